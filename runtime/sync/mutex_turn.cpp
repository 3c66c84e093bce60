// The hand-over of a mutex to a waiting thread; see mutex_turn.h.
#include "runtime/sync/mutex_turn.h"

#include <sched.h>

#include <chrono>

#include "runtime/sync/mutex.h"

mutex_turn& sip_loop_turn = *new mutex_turn;

void mutex_turn::give(mutex& held, const char* tag, int step)
{
    held.unlock(tag, step);
    if (!waited_for()) {
        held.lock(tag, step);
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(longest_turn_us);
    // The waiter leaves its count once it holds the mutex; from then on the
    // lock below waits until the waiter is done.
    while (waited_for() && std::chrono::steady_clock::now() < until) sched_yield();
    held.lock(tag, step);
}
