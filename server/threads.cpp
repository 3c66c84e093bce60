// Thread start-up and the thread mains that prepare one thing before entering
// their loop, and the control timer thread.
#include "server/threads.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>

#include "core/string/batched_writes.h"
#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "runtime/timer/timer_thread.h"
#include "server/maintenance.h"
#include "server/settings.h"
#include "server/thread_level.h"

namespace {

void log_general(int level, const str& text)
{
    if (log_enabled(log_category::GENERAL, level)) log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

struct thread_entry {
    void* (*main)(void*);
    // What ps -L shows; at most 15 characters.
    const char* name;
    bool installed;
};

}  // namespace

half_thread_loops thread_loops;
VANTREL_BOUNDARY(thread_loops, media, sip, audio)

void start_threads()
{
    log_general(5, str("Starting threads"));
    ctrl_run_mutex.set_name("ctrl_run_mutex");
    srv_run_mutex.set_name("srv_run_mutex");
    set_thread_level(ctrl_read_registry(setting::thread_level));
    single_threaded = false;
    const thread_entry threads[] = {
        {media_thread, "media", thread_loops.media != nullptr},
        {sip_thread, "sip", thread_loops.sip != nullptr},
        {cthread_func, "ctrl_timer", true},
        {maintenance_thread, "maintenance", true},
        {logging_thread, "logging", true},
        {audio_thread, "audio", thread_loops.audio != nullptr},
    };
    for (const thread_entry& entry : threads) {
        if (!entry.installed) {
            log_general(0, str::sprintf("No loop installed for the %S thread; it is not started",
                                        str::make_arg(entry.name)));
            continue;
        }
        pthread_t handle;
        // A thread that cannot be created is not reported: the system runs
        // on without it.
        if (pthread_create(&handle, nullptr, entry.main, nullptr) == 0) pthread_setname_np(handle, entry.name);
    }
    // Started by the start-up's upgrade already when it had rows to write.
    start_batch_writer();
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

void* media_thread(void*)
{
    raise_media_scheduling();
    thread_loops.media();
    return nullptr;
}

void* sip_thread(void*)
{
    thread_loops.sip();
    return nullptr;
}

void* audio_thread(void*)
{
    thread_loops.audio();
    return nullptr;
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
