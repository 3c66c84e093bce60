// The one lock type of the system: a recursive mutex whose every operation
// is recorded under the place it was called from (the function and the line,
// taken by the compiler), and mutex_guard, which holds one for a scope. At a
// debug level above 0 it records its owner and last operations and reports
// misuse to "mutex.txt" (mutex_debug.cpp). Inert while start-up is
// single-threaded.
#pragma once
#include <cstdint>
#include <pthread.h>
#include <source_location>

#include "runtime/sync/thread_annotations.h"

// True from process start until the threads are created; while it holds,
// every mutex operation returns at once.
extern bool single_threaded;

class CAPABILITY("mutex") mutex {
public:
    // One remembered operation. Written only by the holder; reports on other
    // threads read it field by field (relaxed atomics), so a report may show
    // the state of a moment before.
    struct history_entry {
        const char* tag = nullptr;  // the caller's constant; not copied
        int32_t step = 0;
        int32_t depth = 0;          // lock depth after the operation
        uint8_t kind = 0;           // 0 lock or unlock, 1 ownership check
        int64_t time = 0;           // of an ownership check at level 2+: monotonic ns; 0 none
    };
    static constexpr uint32_t history_size = 128;

    constexpr mutex() : system_mutex(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
    ~mutex();
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void set_name(const char* display_name) { name = display_name; }
    const char* get_name() const { return name; }
    // The level may change while other threads use the mutex, hence the
    // relaxed atomic access (the header stays free of <atomic>).
    void set_debug(int level) { __atomic_store_n(&debug, level, __ATOMIC_RELAXED); }
    int get_debug() const { return __atomic_load_n(&debug, __ATOMIC_RELAXED); }

    // Each operation is recorded under its caller's function and line. Level
    // 0 is one test of the flag, one of the level and the system call: the
    // debug mode costs nothing until a level is set.
    void lock(std::source_location at = std::source_location::current()) ACQUIRE()
    {
        lock(at.function_name(), int(at.line()));
    }
    void unlock(std::source_location at = std::source_location::current()) RELEASE()
    {
        unlock(at.function_name(), int(at.line()));
    }
    void must_own(std::source_location at = std::source_location::current())
    {
        must_own(at.function_name(), int(at.line()));
    }
    void must_not_own(std::source_location at = std::source_location::current())
    {
        must_not_own(at.function_name(), int(at.line()));
    }

    // The same under a name and step of the caller's choosing, for code that
    // locks on behalf of its caller (a timer loop named after its thread).
    // These are the lock itself, below what the analysis sees.
    void lock(const char* tag, int step) ACQUIRE() NO_THREAD_SAFETY_ANALYSIS
    {
        if (single_threaded) return;
        if (get_debug() > 0) lock_debug(tag, step);
        else pthread_mutex_lock(&system_mutex);
    }
    void unlock(const char* tag, int step) RELEASE() NO_THREAD_SAFETY_ANALYSIS
    {
        if (single_threaded) return;
        if (get_debug() > 0) unlock_debug(tag, step);
        else pthread_mutex_unlock(&system_mutex);
    }
    // Ownership checks report only at a debug level above 0. They guarantee
    // nothing, so they tell the analysis nothing: REQUIRES and EXCLUDES on the
    // function that checks state the rule.
    void must_own(const char* tag, int step)
    {
        if (!single_threaded && get_debug() > 0) check_owned(tag, step);
    }
    void must_not_own(const char* tag, int step)
    {
        if (!single_threaded && get_debug() > 0) check_not_owned(tag, step);
    }

    // Appends a problem report with the recent history to "mutex.txt" in the
    // working directory; tag may be null. Takes no lock and never fails.
    void alert(int step, const char* message, const char* tag);

private:
    void lock_debug(const char* tag, int step);
    void unlock_debug(const char* tag, int step);
    void check_owned(const char* tag, int step);
    void check_not_owned(const char* tag, int step);
    void record(const char* tag, int step, int depth, uint8_t kind, int64_t time);
    int previous_depth() const;

    pthread_mutex_t system_mutex;
    const char* name = nullptr;
    int debug = 0;
    // Debug state, see history_entry for who writes and reads it.
    uintptr_t owner = 0;    // tag of the holding thread; 0 none
    int64_t lock_time = 0;  // monotonic ns of the latest lock at level 2+; 0 none
    history_entry history[history_size] = {};
    uint32_t count = 0;     // valid entries, up to history_size
    uint32_t next = 0;      // slot of the next entry
};

// A mutex that is never destroyed: for locks that code run during process
// exit (destructors of other globals) may still take.
union lasting_mutex {
    mutex m;
    constexpr lasting_mutex() : m() {}
    ~lasting_mutex() {}
};

// Holds a mutex from its construction to the end of the scope, recorded
// under the place it was made; unlock and lock again let a holder step out
// and back in (a wait, a call that must not run under the lock). No early
// return can leave the mutex held.
class SCOPED_CAPABILITY mutex_guard {
public:
    explicit mutex_guard(mutex& m, std::source_location at = std::source_location::current()) ACQUIRE(m)
        : held(m), place(at)
    {
        held.lock(place);
    }
    ~mutex_guard() RELEASE()
    {
        if (locked) held.unlock(place);
    }
    mutex_guard(const mutex_guard&) = delete;
    mutex_guard& operator=(const mutex_guard&) = delete;

    void unlock(std::source_location at = std::source_location::current()) RELEASE()
    {
        held.unlock(at);
        locked = false;
    }
    void lock(std::source_location at = std::source_location::current()) ACQUIRE()
    {
        held.lock(at);
        locked = true;
    }

private:
    mutex& held;
    std::source_location place;
    bool locked = true;
};
