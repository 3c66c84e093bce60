// The two queues of the internal message link and their drain jobs.
#include "server/message_link.h"

#include <atomic>
#include <deque>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"

void (*engine_message_dispatch)(const str& text) = nullptr;
void (*ctrl_message_dispatch)(const str& text) = nullptr;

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

constinit lasting_mutex ctrl_queue_storage;
std::deque<str>& ctrl_queue = *new std::deque<str>;
// Read by the memory report without the lock.
std::atomic<int> ctrl_queue_count{0};
timeout& ctrl_queue_timer = *new timeout;

void dispatch(void (*dispatcher)(const str& text), const char* half, const str& text)
{
    if (dispatcher) {
        dispatcher(text);
        return;
    }
    if (log_enabled(log_category::SOAP, 1))
        log_add_message(log_category::SOAP, 1, 0,
                        str::sprintf("SOAP: No dispatcher for the %S half, message dropped", str::make_arg(half)),
                        text);
}

}  // namespace

mutex& ctrl_queue_mutex = ctrl_queue_storage.m;

void morvek_post(const str& text)
{
    const str copy = text.midstr(0);
    {
        mutex_guard guard(srv_queue_mutex);
        srv_queue.push_back(copy);
        if (srv_queue.size() > max_queued_commands) srv_queue.pop_front();
    }
    srv_queue_timer.callback(sip_thread_queue, 0, callback_argument(morvek_soap));
}

void send_to_morvek(const str& body)
{
    morvek_post(body);
}

int srv_queue_size()
{
    return int(srv_queue.size());
}

str srv_queue_text(int index)
{
    str result;
    mutex_guard guard(srv_queue_mutex);
    if (index >= 0 && size_t(index) < srv_queue.size()) result = srv_queue[size_t(index)].midstr(0);
    return result;
}

void clear_srv_queue()
{
    mutex_guard guard(srv_queue_mutex);
    srv_queue.clear();
}

void morvek_soap()
{
    srv_run_mutex.must_own();
    mutex_guard queue(srv_queue_mutex);
    while (!srv_queue.empty()) {
        // The poster's thread may still share the buffer.
        const str text = srv_queue.front().midstr(0);
        srv_queue.pop_front();
        queue.unlock();
        dispatch(engine_message_dispatch, "engine", text);
        // The SIP and media threads get their turn between two commands.
        srv_run_mutex.unlock();
        srv_run_mutex.lock();
        queue.lock();
    }
}

void out_post(const str& text)
{
    // The engine's value may share its buffer with strings of that thread.
    const str copy = text.midstr(0);
    {
        mutex_guard guard(ctrl_queue_mutex);
        ctrl_queue.push_back(copy);
        ctrl_queue_count.store(int(ctrl_queue.size()), std::memory_order_relaxed);
    }
    ctrl_queue_timer.callback(http_thread_queue, 0, callback_argument(vantrel_soap));
}

void vantrel_soap()
{
    mutex_guard queue(ctrl_queue_mutex);
    while (!ctrl_queue.empty()) {
        const str text = ctrl_queue.front().midstr(0);
        ctrl_queue.pop_front();
        ctrl_queue_count.store(int(ctrl_queue.size()), std::memory_order_relaxed);
        queue.unlock();
        dispatch(ctrl_message_dispatch, "control", text);
        queue.lock();
    }
}

int ctrl_queue_size()
{
    return ctrl_queue_count.load(std::memory_order_relaxed);
}
