// Timers: a timeout is a handle owned by the object that arms it; each arming
// puts one entry, ordered by due time, on a timeout_queue that one timer thread
// runs (timer_thread.h). Arm with timeout::callback, disarm with timeout::clear.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/clock/timestamp.h"
#include "runtime/sync/thread_annotations.h"
#include "runtime/timer/callback_argument.h"

class mutex;
class semaphore;
class timeout_queue;

// Guards every queue and every timeout handle. Lock order: a half's mutex,
// then this, then callback_argument_mutex; no callback runs while it is held.
extern mutex& timeout_mutex;

// Live timeout objects, for the memory report.
extern std::atomic<int> timeout_objects;

// The stored callback is the private base; it is read and written only under
// timeout_mutex, so any thread may arm or clear any handle.
class timeout : private callback_argument {
public:
    timeout();
    // A copy of a pending handle is armed for the same due time with the same
    // callback, after the original; a copy of an idle one is idle and empty.
    timeout(const timeout& other);
    // Disarms this one; when other is pending, arms this one like a copy.
    // Assigning an idle handle leaves this one idle with its old callback.
    timeout& operator=(const timeout& other);
    ~timeout();

    // Arms or re-arms: the callback runs delay_ns from now (at once for a
    // delay of 0 or below). Only the latest arming of a handle ever runs.
    void callback(timeout_queue& queue, int64_t delay_ns, const callback_argument& action);
    void callback(timeout_queue& queue, const rtimestamp& due, const callback_argument& action);
    // Disarms; clearing an idle handle does nothing. A callback already taken
    // off the queue is not stopped, which is why a callback and the code that
    // clears its handle run under the same half's mutex.
    void clear() EXCLUDES(timeout_mutex);
    void clear_nolock() REQUIRES(timeout_mutex);

    bool pending() const;
    // The due time while pending; false, with due unchanged, when idle. For
    // an owner that hands its deadline over to another form of itself.
    bool due_time(rtimestamp& due) const;
    // Whole seconds until the due time, rounded to the nearest; 0 when idle.
    int remaining_seconds() const;
    int remaining_seconds(const rtimestamp& now) const;

private:
    friend class timeout_queue;

    void insert(const rtimestamp& due, const callback_argument& action) REQUIRES(timeout_mutex);
    void clear_pointer() REQUIRES(timeout_mutex) { queue = nullptr; }
    int remaining_seconds_nolock(const rtimestamp& now) const REQUIRES(timeout_mutex);

    // The queue it is pending in, none while idle.
    timeout_queue* queue GUARDED_BY(timeout_mutex) = nullptr;
    // Its entry while pending: the due time and the place among equal ones.
    rtimestamp entry_due GUARDED_BY(timeout_mutex);
    uint64_t entry_order GUARDED_BY(timeout_mutex) = 0;
};

class timeout_queue {
public:
    struct callback_element {
        timeout* owner;
        // One arming: program-wide, from 1 up, never 0.
        int32_t id;
    };

    constexpr timeout_queue() {}
    // Leaves every handle still pending on it idle.
    ~timeout_queue();
    timeout_queue(const timeout_queue&) = delete;
    timeout_queue& operator=(const timeout_queue&) = delete;

    // Adds the entry after all with an equal due time and wakes the queue's
    // thread when it became the earliest. The result is the entry's place
    // among equal due times.
    uint64_t insert(const rtimestamp& due, const callback_element& element) REQUIRES(timeout_mutex);
    void trigger_wakeup_nolock() REQUIRES(timeout_mutex);
    void trigger_wakeup() EXCLUDES(timeout_mutex);
    // The semaphore of the thread sleeping on this queue, signalled when a new
    // earliest entry arrives. A loop checks wait_id() again after registering:
    // an entry armed between its delay() and the registration signalled nobody.
    void register_wakeup(semaphore* wakeup_semaphore);
    // The same for a thread that sleeps in a poller rather than on a
    // semaphore: wake is called with timeout_mutex held, so it only signals.
    void register_wakeup(void (*wake)(void*), void* context);
    void unregister_wakeup();
    // Drops the wake function only, leaving a semaphore another thread
    // registered on the same queue.
    void unregister_wake_function();

    // Milliseconds until the earliest entry is due (0 when it is due, at most
    // longest_timer_wait_ms), or -1 for an empty queue; id is set to the
    // earliest entry's id and now to the time read.
    int delay(rtimestamp& now, int& id, bool precise);
    // The earliest entry's id, 0 when empty.
    int wait_id();
    // Takes the earliest entry off, due or not, and runs its callback with
    // timeout_mutex free; the callback may re-arm, clear or destroy its handle.
    void next() EXCLUDES(timeout_mutex);

    // Entries pending, for the memory report.
    int size();

    // The clock the queue's due times are counted on: rtimestamp::now unless
    // a test's server sets one that runs its half ahead, before any thread
    // arms or runs an entry of the queue.
    rtimestamp (*clock)() = nullptr;
    rtimestamp now(bool precise) const
    {
        return clock ? clock() : precise ? rtimestamp::now() : rtimestamp::now_quick();
    }

private:
    friend class timeout;
    struct entry_map;

    void erase(const rtimestamp& due, uint64_t order) REQUIRES(timeout_mutex);

    entry_map* entries GUARDED_BY(timeout_mutex) = nullptr;
    semaphore* wakeup GUARDED_BY(timeout_mutex) = nullptr;
    void (*wake_function)(void*) GUARDED_BY(timeout_mutex) = nullptr;
    void* wake_context GUARDED_BY(timeout_mutex) = nullptr;
};

// The longest wait delay() asks for. Due times further out give this much and
// the thread looks again, so an entry months away never runs early.
constexpr int longest_timer_wait_ms = 3600 * 1000;

// The three timer queues; they live as long as the process (never destroyed,
// so handles in other globals may still clear themselves during exit).
// Control half, run by cthread_func under ctrl_run_mutex.
extern timeout_queue& http_thread_queue;
// Engine half, run by the engine timer thread under srv_run_mutex: SIP and DNS.
extern timeout_queue& sip_thread_queue;
// Engine half, run by the RTP thread under srv_run_mutex with the precise clock.
extern timeout_queue& rtp_thread_queue;
