// The one lock type of the system: a recursive mutex whose every operation
// names the calling function (tag) and a step inside it, so that a debug
// level above 0 can tell who holds what. Inert while start-up is single-threaded.
#pragma once
#include <pthread.h>

// True from process start until the threads are created; while it holds,
// every mutex operation returns at once.
extern bool single_threaded;

class mutex {
public:
    constexpr mutex() : system_mutex(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
    ~mutex();
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void set_name(const char* display_name) { name = display_name; }
    const char* get_name() const { return name; }
    void set_debug(int level) { debug = level; }
    int get_debug() const { return debug; }

    // The single-threaded test is inline: before the threads start, a lock
    // costs no call.
    void lock(const char* tag, int step)
    {
        if (!single_threaded) lock_system(tag, step);
    }
    void unlock(const char* tag, int step)
    {
        if (!single_threaded) unlock_system(tag, step);
    }
    // Ownership checks report only at a debug level above 0.
    void must_own(const char* tag, int step)
    {
        if (debug > 0 && !single_threaded) check_owner(tag, step, true);
    }
    void must_not_own(const char* tag, int step)
    {
        if (debug > 0 && !single_threaded) check_owner(tag, step, false);
    }

private:
    void lock_system(const char* tag, int step);
    void unlock_system(const char* tag, int step);
    void check_owner(const char* tag, int step, bool should_own);

    pthread_mutex_t system_mutex;
    const char* name = nullptr;
    int debug = 0;
};

// A mutex that is never destroyed: for locks that code run during process
// exit (destructors of other globals) may still take.
union lasting_mutex {
    mutex m;
    constexpr lasting_mutex() : m() {}
    ~lasting_mutex() {}
};
