// The two queues of the internal message link and their drain jobs.
#include "server/message_link.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/string/batched_writes.h"
#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/mutex_turn.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "server/link_messages.h"

message_link_dispatchers link_dispatchers;
VANTREL_BOUNDARY(link_dispatchers, engine, control, engine_message, control_message)

namespace {

void sleep_microseconds(int microseconds)
{
    timespec wait{microseconds / 1000000, long(microseconds % 1000000) * 1000};
    while (nanosleep(&wait, &wait) != 0) {
    }
}

constexpr int full_line_interval_s = 60;

// One queued message: a posted struct, or a text posted as such.
struct link_entry {
    str text;
    std::unique_ptr<posted_message> message;
};

// One direction of the link. The mutex guards the messages and the state of
// the refusal line and nothing else; it is always the innermost lock (the log
// and the timer queue are taken after it is released).
struct link_queue {
    link_queue(const char* queue_label, mutex& guard, std::deque<link_entry>& queued, timeout& drain_timer,
               str (*envelope)(const str& body))
        : label(queue_label), queue_mutex(guard), entries(queued), timer(drain_timer), wrap(envelope)
    {
    }

    const char* label;
    mutex& queue_mutex;
    std::deque<link_entry>& entries;
    // Beside each message, the latest ticket of the row-write batches when it
    // was posted: the message is not handed on before that ticket is durable.
    std::deque<uint64_t> tickets;
    // Read by the memory report without the lock.
    std::atomic<int> count{0};
    // One handle for every post: re-arming a pending run moves it, so any
    // number of posts before the drain runs lead to one run.
    timeout& timer;
    // The envelope a posted message's text is shown in: the one its text
    // would have travelled in.
    str (*const wrap)(const str& body);
    bool full = false;
    rtimestamp last_full_line;
    // Refused since the last line said so.
    int refused = 0;

    // The text of an entry, as a log line or a view shows it.
    str text_of(const link_entry& entry) const
    {
        return entry.message ? wrap(entry.message->body()) : entry.text;
    }

    // False at the bound (the entry is left as it was); refused_before is
    // then the number to report, or 0 when no line is due.
    bool append(link_entry& entry, int& refused_before)
    {
        mutex_guard guard(queue_mutex);
        if (entries.size() >= max_queued_texts) {
            const rtimestamp now = rtimestamp::now();
            refused++;
            if (!full || now.seconds_since(last_full_line) >= full_line_interval_s) {
                last_full_line = now;
                refused_before = refused;
                refused = 0;
            }
            full = true;
            return false;
        }
        full = false;
        refused = 0;
        entries.push_back(std::move(entry));
        // Soft writes (bindings, records) are left out: no answer waits for them.
        tickets.push_back(latest_firm_ticket());
        count.store(int(entries.size()), std::memory_order_relaxed);
        return true;
    }

    bool post(link_entry entry, timeout_queue& receiver, void (*drain)())
    {
        int refused_count = 0;
        if (!append(entry, refused_count)) {
            // The count keeps two reports of one full spell apart, which the
            // log would otherwise fold into one.
            if (refused_count > 0 && log_enabled(log_category::SOAP, 2))
                log_add_message(log_category::SOAP, 2, 0,
                                str::sprintf("SOAP: %S is full (%d texts), %d refused since the last report",
                                             str::make_arg(label), str::make_arg(int(max_queued_texts)),
                                             str::make_arg(refused_count)),
                                text_of(entry));
            return false;
        }
        timer.callback(receiver, 0, callback_argument(drain));
        return true;
    }

    bool post_text(const str& text, timeout_queue& receiver, void (*drain)())
    {
        // The poster's thread may still share the buffer.
        return post(link_entry{text.midstr(0), nullptr}, receiver, drain);
    }

    // Takes the oldest message off; the queue's mutex is held by the caller.
    link_entry take_front()
    {
        link_entry entry = std::move(entries.front());
        entries.pop_front();
        tickets.pop_front();
        count.store(int(entries.size()), std::memory_order_relaxed);
        return entry;
    }

    str text_at(int index)
    {
        mutex_guard guard(queue_mutex);
        if (index < 0 || size_t(index) >= entries.size()) return str();
        return text_of(entries[size_t(index)]).midstr(0);
    }

    void clear()
    {
        mutex_guard guard(queue_mutex);
        entries.clear();
        tickets.clear();
        count.store(0, std::memory_order_relaxed);
        full = false;
        refused = 0;
    }
};

constinit lasting_mutex srv_queue_storage;
constinit lasting_mutex ctrl_queue_storage;

// Never destroyed: a timer thread may still drain while the process exits.
link_queue& srv_queue =
    *new link_queue("srv_queue", srv_queue_storage.m, *new std::deque<link_entry>, *new timeout, soap_envelope);
link_queue& ctrl_queue = *new link_queue("ctrl_queue", ctrl_queue_storage.m, *new std::deque<link_entry>,
                                         *new timeout, soap_envelope_short);

// The engine's drain stopped at a command whose row writes are not durable
// yet; the batch writer's hook then arms the drain again.
std::atomic<bool> engine_waits_for_writes{false};

void release_held_commands()
{
    if (engine_waits_for_writes.exchange(false)) srv_queue.timer.callback(sip_thread_queue, 0, callback_argument(morvek_soap));
}

// Installed before main, before the writer can start.
const bool release_hook_installed = add_batch_durable_hook(release_held_commands);

// The front command may not go yet: it was posted after row writes of the
// control half that are still on their way to the disk, and the engine acting
// on it (answering a phone, say) would report them done.
bool front_is_held(link_queue& queue)
{
    const uint64_t needed = queue.tickets.front();
    if (needed <= durable_ticket()) return false;
    engine_waits_for_writes.store(true);
    // The batch may have landed between the two looks, before the flag was up.
    return needed > durable_ticket();
}

void log_no_dispatcher(const char* half, const str& text)
{
    if (log_enabled(log_category::SOAP, 1))
        log_add_message(log_category::SOAP, 1, 0,
                        str::sprintf("SOAP: No dispatcher for the %S half, message dropped", str::make_arg(half)),
                        text);
}

// Hands one message to the engine; true when it started a dialog.
bool dispatch_to_engine(const link_entry& entry) REQUIRES(srv_run_mutex)
{
    if (entry.message && link_dispatchers.engine_message) return link_dispatchers.engine_message(*entry.message);
    if (link_dispatchers.engine) return link_dispatchers.engine(srv_queue.text_of(entry));
    log_no_dispatcher("engine", srv_queue.text_of(entry));
    return false;
}

void dispatch_to_control(const link_entry& entry) REQUIRES(ctrl_run_mutex)
{
    if (entry.message && link_dispatchers.control_message) return link_dispatchers.control_message(*entry.message);
    if (link_dispatchers.control) return link_dispatchers.control(ctrl_queue.text_of(entry));
    log_no_dispatcher("control", ctrl_queue.text_of(entry));
}

}  // namespace

void (*link_pause)(int microseconds) = sleep_microseconds;
mutex& ctrl_queue_mutex = ctrl_queue_storage.m;

bool morvek_post(const str& text)
{
    // The command's ticket must cover the rows the control half wrote before it.
    row_write_batch::hand_off_deferred();
    return srv_queue.post_text(text, sip_thread_queue, morvek_soap);
}

bool morvek_post(std::unique_ptr<posted_message> message)
{
    row_write_batch::hand_off_deferred();
    return srv_queue.post(link_entry{str(), std::move(message)}, sip_thread_queue, morvek_soap);
}

bool send_to_morvek(const str& body)
{
    return morvek_post(soap_envelope(body));
}

int srv_queue_size()
{
    return srv_queue.count.load(std::memory_order_relaxed);
}

str srv_queue_text(int index)
{
    return srv_queue.text_at(index);
}

void clear_srv_queue()
{
    srv_queue.clear();
}

void morvek_soap()
{
    srv_run_mutex.must_own();
    mutex_guard queue(srv_queue.queue_mutex);
    for (int taken = 0; !srv_queue.entries.empty(); taken++) {
        if (front_is_held(srv_queue)) break;
        if (taken == max_texts_per_drain) {
            // The rest in a run of its own, after the sockets.
            queue.unlock();
            srv_queue.timer.callback(sip_thread_queue, 0, callback_argument(morvek_soap));
            return;
        }
        const link_entry entry = srv_queue.take_front();
        queue.unlock();
        const bool started_dialog = dispatch_to_engine(entry);
        // The SIP and media threads get their turn between two commands; a
        // mere release would not give it to a waiting SIP loop, as this
        // thread takes the mutex straight back.
        if (started_dialog) {
            srv_run_mutex.unlock();
            link_pause(dialog_start_pause_us);
            srv_run_mutex.lock();
        } else {
            sip_loop_turn.give(srv_run_mutex, "morvek_soap", 1);
        }
        queue.lock();
    }
}

bool out_post(const str& text)
{
    return ctrl_queue.post_text(text, http_thread_queue, vantrel_soap);
}

bool out_post(std::unique_ptr<posted_message> message)
{
    return ctrl_queue.post(link_entry{str(), std::move(message)}, http_thread_queue, vantrel_soap);
}

namespace {

// Counts the drains for a stop that waits on the engine's events.
struct drain_signal {
    std::mutex guard;
    std::condition_variable done;
    uint64_t count = 0;
};

drain_signal& control_drains()
{
    // Never destroyed: a drain may still end while the process exits.
    static drain_signal* const signal = new drain_signal;
    return *signal;
}

}  // namespace

void vantrel_soap()
{
    {
        // The engine's events are the calls: the rows they write go to the
        // batches, off this thread, and the commands they send wait above
        // until those rows are durable.
        row_write_batch batch;
        mutex_guard queue(ctrl_queue.queue_mutex);
        while (!ctrl_queue.entries.empty()) {
            const link_entry entry = ctrl_queue.take_front();
            queue.unlock();
            dispatch_to_control(entry);
            queue.lock();
        }
    }
    drain_signal& drains = control_drains();
    {
        std::lock_guard<std::mutex> lock(drains.guard);
        drains.count++;
    }
    drains.done.notify_all();
}

uint64_t control_drain_count()
{
    drain_signal& drains = control_drains();
    std::lock_guard<std::mutex> lock(drains.guard);
    return drains.count;
}

void wait_for_control_drain(uint64_t seen, int64_t max_ms)
{
    if (max_ms <= 0) return;
    drain_signal& drains = control_drains();
    std::unique_lock<std::mutex> lock(drains.guard);
    drains.done.wait_for(lock, std::chrono::milliseconds(max_ms), [&] { return drains.count != seen; });
}

int ctrl_queue_size()
{
    return ctrl_queue.count.load(std::memory_order_relaxed);
}

str ctrl_queue_text(int index)
{
    return ctrl_queue.text_at(index);
}

void clear_ctrl_queue()
{
    ctrl_queue.clear();
}
