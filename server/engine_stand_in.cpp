// The link between the halves as far as it is built: the engine's command
// queue and its drain on the engine timer thread, the two commands the
// engine handles so far, the builders of the commands the control half sends
// at start-up, and the start-up wiring of the engine's parts.
#include "server/engine_stand_in.h"

#include <deque>
#include <map>
#include <set>

#include "core/string/str.h"
#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/semaphore.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "runtime/sync/half_mutexes.h"
#include "server/restore_restart.h"
#include "server/settings.h"
#include "sip/message/address_placeholders.h"
#include "sip/transport/request_router.h"
#include "sip/transport/response_router.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_thread.h"
#include "sip/transport/sip_tls_binding.h"

namespace {

// The engine drains the queue as it runs; the bound only matters while no
// engine timer thread runs (tools, tests), which must not grow without end.
constexpr size_t max_queued_commands = 100000;

constinit lasting_mutex srv_queue_storage;
mutex& srv_queue_mutex = srv_queue_storage.m;
std::deque<str>& srv_queue = *new std::deque<str>;
// One handle for every post: re-arming a pending run moves it, so any number
// of posts before the drain runs lead to one run.
timeout& srv_queue_timer = *new timeout;

// The local name of an element name: the text after its namespace prefix.
str local_name(const str& name)
{
    const str second = name.field(1, ':');
    return second.empty() ? name.field(0, ':') : second;
}

// Cuts the next child element off the front of a raw body; false when no
// element is left. Text between elements is skipped.
bool next_child(str& rest, xml_tree& child)
{
    while (!rest.empty()) {
        const str piece = xml_cut_element(rest).trim(whitespace_str);
        if (piece.empty() || piece[0] != '<') continue;
        child = xml_tree(piece, false);
        if (!child.get_name().empty()) return true;
    }
    return false;
}

bool all_zero(const str& bytes)
{
    const unsigned char* p = bytes.peek_bytes();
    for (int i = 0; i < bytes.length(); i++)
        if (p[i] != 0) return false;
    return true;
}

void dispatch_command(const xml_tree& command)
{
    const str kind = local_name(command.get_name());
    if (kind == "Setting") {
        soap_setting(command.get_body());
    } else if (kind == "ReplicateDomains") {
        soap_replicate_domains(command.get_body());
    } else if (log_enabled(log_category::SOAP, 7)) {
        log_add_message(log_category::SOAP, 7, 0,
                        str::sprintf("SOAP: No engine handler for %s, dropped", str::make_arg(kind)), empty_str);
    }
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
    if (srv_queue.size() > max_queued_commands) srv_queue.pop_front();
    srv_queue_mutex.unlock("morvek_post", 2);
    srv_queue_timer.callback(sip_thread_queue, 0, callback_argument(morvek_soap));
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

void morvek_soap()
{
    srv_run_mutex.must_own("morvek_soap", 1);
    srv_queue_mutex.lock("morvek_soap", 2);
    while (!srv_queue.empty()) {
        // The poster's thread may still share the buffer.
        const str text = srv_queue.front().midstr(0);
        srv_queue.pop_front();
        srv_queue_mutex.unlock("morvek_soap", 3);
        morvek_soap_dispatch(text);
        // The SIP and media threads get their turn between two commands.
        srv_run_mutex.unlock("morvek_soap", 4);
        srv_run_mutex.lock("morvek_soap", 5);
        srv_queue_mutex.lock("morvek_soap", 6);
    }
    srv_queue_mutex.unlock("morvek_soap", 7);
}

void morvek_soap_dispatch(const str& text)
{
    if (text.empty()) return;
    const xml_tree first(text, true);
    const str first_name = local_name(first.get_name());
    if (first_name.empty()) {
        if (log_enabled(log_category::SOAP, 5))
            log_add_message(log_category::SOAP, 5, 0, str("SOAP: Unrecognized type, expect envelope"), text);
        return;
    }
    if (first_name != "Envelope") {
        // The control half's builders post the command element itself.
        dispatch_command(first);
        return;
    }
    str envelope_children = first.get_body();
    xml_tree body(false);
    while (next_child(envelope_children, body)) {
        if (local_name(body.get_name()) != "Body") continue;
        str commands = body.get_body();
        xml_tree command(false);
        while (next_child(commands, command)) dispatch_command(command);
    }
}

void soap_replicate_domains(const str& inner_text)
{
    srv_run_mutex.must_own("soap_replicate_domains", 1);
    srv_domain_aliases.clear();
    srv_domain_addresses.clear();
    str domains_text = inner_text;
    xml_tree domain(false);
    while (next_child(domains_text, domain)) {
        if (local_name(domain.get_name()) != "Domain") continue;
        int id = 0;
        std::set<str> names;
        std::set<str> addresses;
        str fields = domain.get_body();
        xml_tree field(false);
        while (next_child(fields, field)) {
            const str field_name = local_name(field.get_name());
            if (field_name == "ID") {
                id = field.get_value().to_int();
            } else if (field_name == "Alias") {
                const str alias = field.get_value();
                // The intake looks request hosts up in lower case.
                names.insert(alias.to_lower());
                const str address = parse_ip_address(alias);
                if ((address.length() == 4 || address.length() == 16) && !all_zero(address))
                    addresses.insert(address);
            }
        }
        if (id == 0) continue;
        srv_domain_addresses[id] = addresses;
        for (const str& name : names) srv_domain_aliases[name] = id;
    }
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
    setting_write_hooks.announce = send_setting;
    engine_setting_hooks.sip_set_port = sip_set_port;
    engine_setting_hooks.reload_ip_representations = load_ip_replacement_list;
    // A restored configuration may name other SIP ports.
    restart_hooks.sip_set_port = sip_set_port;
    install_sip_intake();
    install_sip_tls_binding();
    // Received requests and responses reach their routers, repetitions are
    // absorbed, and requests waiting for a destination that refused move on.
    install_request_router();
    install_response_handling();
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

void* audio_func(void*)
{
    idle_forever();
}
