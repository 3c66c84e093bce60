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

    void lock(const char* tag, int step);
    void unlock(const char* tag, int step);
    void must_own(const char* tag, int step);
    void must_not_own(const char* tag, int step);

private:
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
