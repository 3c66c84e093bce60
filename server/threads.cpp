// Thread start-up and the thread mains that prepare one thing before entering
// their loop, the control timer thread, and the engine-to-control queue with
// its drain job on the control timer queue.
#include "server/threads.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <deque>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "runtime/timer/timer_thread.h"
#include "server/engine_stand_in.h"
#include "runtime/sync/half_mutexes.h"
#include "server/maintenance.h"
#include "server/settings.h"
#include "server/thread_level.h"
#include "sip/transport/sip_thread.h"

namespace {

constexpr int thread_level_setting = 276;

constinit lasting_mutex ctrl_queue_storage;
std::deque<str>& ctrl_queue = *new std::deque<str>;
// Read by the memory report without the lock.
std::atomic<int> ctrl_queue_count{0};
// One handle for every post: re-arming a pending run moves it, so any number
// of posts before the drain runs lead to one run.
timeout& ctrl_queue_timer = *new timeout;

void log_general(int level, const str& text)
{
    if (log_enabled(log_category::GENERAL, level)) log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

struct thread_entry {
    void* (*main)(void*);
    // What ps -L shows; at most 15 characters.
    const char* name;
};

}  // namespace

mutex& ctrl_queue_mutex = ctrl_queue_storage.m;
void (*ctrl_message_dispatch)(const str& text) = vantrel_soap_dispatch;

void start_threads()
{
    log_general(5, str("Starting threads"));
    ctrl_run_mutex.set_name("ctrl_run_mutex");
    srv_run_mutex.set_name("srv_run_mutex");
    set_thread_level(ctrl_read_registry(thread_level_setting));
    single_threaded = false;
    const thread_entry threads[] = {
        {media_thread, "media"},
        {sip_thread, "sip"},
        {sip_timer_thread, "sip_timer"},
        {cthread_func, "ctrl_timer"},
        {maintenance_thread, "maintenance"},
        {logging_thread, "logging"},
        {audio_func, "audio"},
    };
    for (const thread_entry& entry : threads) {
        pthread_t handle;
        // A thread that cannot be created is not reported: the system runs
        // on without it.
        if (pthread_create(&handle, nullptr, entry.main, nullptr) == 0) pthread_setname_np(handle, entry.name);
    }
}

bool raise_media_scheduling()
{
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &parameters) != 0) {
        log_general(1, str("Could not set scheduling priority"));
        return false;
    }
    log_general(5, str::sprintf("Set scheduling priority to %d", str::make_arg(parameters.sched_priority)));
    return true;
}

void open_dns_client_sockets()
{
    // The SIP thread watches these sockets and hands the answers to the
    // resolver, whose queries leave through them from now on.
    open_sip_dns_sockets();
}

int dns_client_socket(bool ipv6)
{
    return ipv6 ? dns_client_udp6.get_socket() : dns_client_udp4.get_socket();
}

void* media_thread(void*)
{
    raise_media_scheduling();
    run_morvek_rtp();
}

void* sip_thread(void*)
{
    open_dns_client_sockets();
    run_morvek_sip();
}

void* sip_timer_thread(void*)
{
    run_morvek_sip_timer();
}

void* cthread_func(void*)
{
    const std::atomic<bool> never_stop{false};
    run_timer_queue(http_thread_queue, ctrl_run_mutex, "cthread_func", false, never_stop);
    return nullptr;
}

void* logging_thread(void*)
{
    run_logging_loop();
}

void out_post(const str& text)
{
    // The engine's value may share its buffer with strings of that thread.
    const str copy = text.midstr(0);
    ctrl_queue_mutex.lock("out_post", 1);
    ctrl_queue.push_back(copy);
    ctrl_queue_count.store(int(ctrl_queue.size()), std::memory_order_relaxed);
    ctrl_queue_mutex.unlock("out_post", 2);
    ctrl_queue_timer.callback(http_thread_queue, 0, callback_argument(vantrel_soap));
}

void vantrel_soap()
{
    ctrl_queue_mutex.lock("vantrel_soap", 1);
    while (!ctrl_queue.empty()) {
        const str text = ctrl_queue.front().midstr(0);
        ctrl_queue.pop_front();
        ctrl_queue_count.store(int(ctrl_queue.size()), std::memory_order_relaxed);
        ctrl_queue_mutex.unlock("vantrel_soap", 2);
        ctrl_message_dispatch(text);
        ctrl_queue_mutex.lock("vantrel_soap", 3);
    }
    ctrl_queue_mutex.unlock("vantrel_soap", 4);
}

int ctrl_queue_size()
{
    return ctrl_queue_count.load(std::memory_order_relaxed);
}
