// Knobs of the mutex debug mode: the clock it times holds with and how long a
// debug lock waits before it reports. The levels themselves come from the
// "thread_level" setting, which the server reads (server/thread_level.h).
#pragma once
#include <cstdint>

// Monotonic nanoseconds; never 0 in practice, since 0 means "no time". Tests
// point mutex_clock at a clock they drive, before any thread uses a debug mutex.
int64_t mutex_monotonic_clock();
extern int64_t (*mutex_clock)();

// Milliseconds a debug lock waits before it reports "Locking the mutex timed
// out" and goes on waiting without limit.
extern int mutex_lock_limit_ms;
