// Knobs of the mutex debug mode: the clock it times holds with, how long a
// debug lock waits before it reports, and the parser that turns the
// "thread_level" setting ("ctrl=1 log=2") into debug levels of named mutexes.
#pragma once
#include <cstdint>

class mutex;

// Monotonic nanoseconds; never 0 in practice, since 0 means "no time". Tests
// point mutex_clock at a clock they drive, before any thread uses a debug mutex.
int64_t mutex_monotonic_clock();
extern int64_t (*mutex_clock)();

// Milliseconds a debug lock waits before it reports "Locking the mutex timed
// out" and goes on waiting without limit.
extern int mutex_lock_limit_ms;

// One mutex whose level a thread_level text may set.
struct mutex_level_name {
    const char* name;
    mutex* target;
};

// Sets the level of every listed mutex from a blank-separated list of
// name=level items (length bytes at text, no NUL needed): a listed name the
// text lacks gets 0, names the list lacks are ignored, names compare
// case-sensitively and the last item of a name wins. A level is read as a
// decimal integer; text that is not one reads as 0.
void apply_mutex_levels(const char* text, int length, const mutex_level_name* names, int count);
