// The engine half's stand-in: the recorded command queue, the builders of the
// commands the control half sends at start-up, and thread loops that idle.
#include "server/engine_stand_in.h"

#include <deque>

#include "core/string/str.h"
#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/semaphore.h"
#include "runtime/timer/timeout.h"
#include "runtime/timer/timer_thread.h"
#include "server/half_mutexes.h"
#include "server/settings.h"

namespace {

// Commands are kept for inspection, not acted on; a process that runs for
// months must not grow without end, so the oldest go first past this.
constexpr size_t max_recorded_commands = 100000;

constinit lasting_mutex srv_queue_storage;
mutex& srv_queue_mutex = srv_queue_storage.m;
std::deque<str>& srv_queue = *new std::deque<str>;

// The local name of an element name: the text after its namespace prefix.
str local_name(const str& name)
{
    const str second = name.field(1, ':');
    return second.empty() ? name.field(0, ':') : second;
}

// Nothing ever signals it: an idle engine thread sleeps here for good.
[[noreturn]] void idle_forever()
{
    semaphore never;
    for (;;) never.wait();
}

}  // namespace

void morvek_post(const str& text)
{
    const str copy = text.midstr(0);
    srv_queue_mutex.lock("morvek_post", 1);
    srv_queue.push_back(copy);
    if (srv_queue.size() > max_recorded_commands) srv_queue.pop_front();
    srv_queue_mutex.unlock("morvek_post", 2);
}

int srv_queue_size()
{
    return int(srv_queue.size());
}

str srv_queue_text(int index)
{
    str result;
    srv_queue_mutex.lock("srv_queue_text", 1);
    if (index >= 0 && size_t(index) < srv_queue.size()) result = srv_queue[size_t(index)].midstr(0);
    srv_queue_mutex.unlock("srv_queue_text", 2);
    return result;
}

void clear_srv_queue()
{
    srv_queue_mutex.lock("clear_srv_queue", 1);
    srv_queue.clear();
    srv_queue_mutex.unlock("clear_srv_queue", 2);
}

void send_to_morvek(const str& body)
{
    morvek_post(body);
}

void send_setting(const str& name, const str& value)
{
    send_to_morvek(str::sprintf("<sns:Setting><Name>%m</Name><Value>%m</Value></sns:Setting>", str::make_arg(name),
                                str::make_arg(value)));
}

void send_replicate_domains()
{
    str body("<sns:ReplicateDomains>");
    const str domain_column("domain");
    const str name_column("name");
    for (int id = domains.first(); id != 0; id = domains.next(id)) {
        body += str::sprintf("<Domain><ID>%d</ID>", str::make_arg(id));
        // select gives the ids in ascending order.
        for (int alias : domain_alias.select(domain_column, str(id, 1)))
            body += str::sprintf("<Alias>%m</Alias>", str::make_arg(domain_alias.get(alias, name_column)));
        body += "</Domain>";
    }
    body += "</sns:ReplicateDomains>";
    send_to_morvek(body);
}

void install_engine_stand_in()
{
    setting_announcer = send_setting;
}

void vantrel_soap_dispatch(const str& text)
{
    const xml_tree envelope(text, true);
    if (local_name(envelope.get_name()) == "Envelope") return;
    if (log_enabled(log_category::SOAP, 5)) {
        log_add_message(log_category::SOAP, 5, 0,
                        str::sprintf("SOAP: Unrecognized type %s, expect envelope", str::make_arg(envelope.get_name())),
                        empty_str);
    }
}

void run_morvek_rtp()
{
    idle_forever();
}

void run_morvek_sip()
{
    idle_forever();
}

void run_morvek_sip_timer()
{
    const std::atomic<bool> never_stop{false};
    run_timer_queue(sip_thread_queue, srv_run_mutex, "run_morvek_sip_timer", false, never_stop);
    idle_forever();
}

void* audio_func(void*)
{
    idle_forever();
}
