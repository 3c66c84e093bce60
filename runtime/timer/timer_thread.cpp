// The timer thread loop. Waits are computed from rtimestamp and slept on the
// semaphore's monotonic timed wait, so a wall-clock step never stalls a timer.
#include "runtime/timer/timer_thread.h"

#include "runtime/sync/mutex.h"
#include "runtime/sync/mutex_turn.h"
#include "runtime/sync/semaphore.h"
#include "runtime/timer/timeout.h"

void run_timer_queue(timeout_queue& queue, mutex& half_mutex, const char* tag, bool precise,
                     const std::atomic<bool>& stop)
{
    run_timer_queue_with_turns(queue, half_mutex, tag, precise, stop, nullptr);
}

void run_timer_queue_with_turns(timeout_queue& queue, mutex& half_mutex, const char* tag, bool precise,
                     const std::atomic<bool>& stop, mutex_turn* turn)
{
    semaphore wakeup;
    half_mutex.lock(tag, 1);
    while (!stop.load()) {
        int id = 0;
        rtimestamp now;
        int wait_ms = queue.delay(now, id, precise);
        int result = 1;
        if (wait_ms != 0) {
            queue.register_wakeup(&wakeup);
            // Threads of the other half arm without our half's mutex: an entry
            // that became the earliest between delay() and the registration
            // signalled nobody, so look again instead of sleeping past it.
            // Likewise a stop requested in that gap.
            if (queue.wait_id() != id || stop.load()) {
                result = 2;
            } else {
                half_mutex.unlock(tag, 2);
                result = wakeup.wait(wait_ms);
                // Every entry armed from here on is seen by the look after
                // the lock. Signals given while this thread woke (a busy
                // half's mutex can take a while) are dropped: each would
                // otherwise make a wake-up of its own later, which takes the
                // mutex only to find nothing due, again and again while the
                // other threads of the half wait for it.
                queue.unregister_wakeup();
                wakeup.drain();
                half_mutex.lock(tag, 3);
            }
            queue.unregister_wakeup();
        }
        // A wait of the longest length was cut short: the entry is further out.
        if (result == 1 && wait_ms != longest_timer_wait_ms && !stop.load() && queue.wait_id() == id) {
            queue.next();
            // A queue of due entries is run one after another; a thread
            // that must not wait long gets its turn between two.
            if (turn) turn->give(half_mutex, tag, 5);
        }
    }
    half_mutex.unlock(tag, 4);
}

void stop_timer_queue(timeout_queue& queue, std::atomic<bool>& stop)
{
    stop.store(true);
    queue.trigger_wakeup();
}
