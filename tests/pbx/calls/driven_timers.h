// The control half's call timers on a monotonic clock the test drives,
// beside the call fixture's wall clock: moving both on runs every timer
// that falls due on the way, at its own time and in order, so a test sees
// a five-minute timer fire without waiting five minutes.
#pragma once
#include <cstdint>

#include "runtime/clock/timestamp.h"
#include "runtime/timer/timeout.h"
#include "tests/pbx/calls/call_fixture.h"

inline rtimestamp& fake_monotonic()
{
    static rtimestamp now;
    return now;
}

struct driven_timers {
    static void start()
    {
        fake_monotonic() = rtimestamp();
        fake_monotonic() += rtimestamp::s2ticks(1000);
        rtimestamp_source = [] { return fake_monotonic(); };
    }
    static void stop() { rtimestamp_source = monotonic_clock; }
    static void step(int64_t ns)
    {
        fake_monotonic() += ns;
        test_wall_time().add_ms(int(ns / 1000000));
    }
    static void advance_ms(int64_t ms)
    {
        const int64_t target_ns = ms * 1000000;
        int64_t moved = 0;
        for (;;) {
            rtimestamp now;
            int id = 0;
            const int wait = http_thread_queue.delay(now, id, true);
            if (wait < 0 || moved + int64_t(wait) * 1000000 > target_ns) break;
            step(int64_t(wait) * 1000000);
            moved += int64_t(wait) * 1000000;
            // The queue tells a far entry's wait only up to its longest
            // wait: the entry runs once it is really due.
            if (http_thread_queue.delay(now, id, true) == 0) http_thread_queue.next();
        }
        step(target_ns - moved);
    }
    // Entries due now (a zero delay still waits for the timer thread).
    static void run_due(int within_ms)
    {
        for (;;) {
            rtimestamp now;
            int id = 0;
            const int wait = http_thread_queue.delay(now, id, true);
            if (wait < 0 || wait > within_ms) return;
            http_thread_queue.next();
        }
    }
};
