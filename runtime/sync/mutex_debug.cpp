// The debug mode of mutex: owner and a ring of the last 128 operations, a lock
// that reports when it waits too long, hold-time warnings and the appended
// problem reports in "mutex.txt". This sits below the string type (str takes
// str_mutex), so nothing here allocates or uses str: reports are formatted
// into a fixed buffer with snprintf and written with plain POSIX calls.
#include "runtime/sync/mutex.h"
#include "runtime/sync/mutex_debug.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int hold_warning_ms = 500;

// The holder writes the debug state while reports and must_not_own on other
// threads read it: every access is a relaxed atomic one.
template <typename t>
t load(const t& field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

template <typename t>
void store(t& field, t value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

// A per-thread address: unique among live threads and never 0.
uintptr_t thread_tag()
{
    static thread_local char tag;
    return reinterpret_cast<uintptr_t>(&tag);
}

// Rounded half up, like the millisecond readings of the monotonic time stamps.
int64_t rounded_ms(int64_t ns)
{
    return (ns + 500000) / 1000000;
}

// Collects report lines and writes them in as few writes as possible. Each
// write goes to a descriptor opened with O_APPEND, so reports of different
// threads never interleave inside one buffer.
class report_writer {
public:
    explicit report_writer(int descriptor) : fd(descriptor) {}

    __attribute__((format(printf, 2, 3))) void line(const char* format, ...)
    {
        char text[line_max];
        va_list arguments;
        va_start(arguments, format);
        int n = vsnprintf(text, sizeof text - 2, format, arguments);
        va_end(arguments);
        if (n < 0) return;
        // A line longer than the room keeps its start and still ends in CR LF.
        if (n > int(sizeof text) - 3) n = int(sizeof text) - 3;
        text[n++] = '\r';
        text[n++] = '\n';
        if (used + size_t(n) > sizeof buffer) flush();
        std::memcpy(buffer + used, text, size_t(n));
        used += size_t(n);
    }

    void flush()
    {
        size_t done = 0;
        while (done < used) {
            ssize_t written = write(fd, buffer + done, used - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            done += size_t(written);
        }
        used = 0;
    }

private:
    static constexpr int line_max = 512;
    int fd;
    size_t used = 0;
    char buffer[16384];
};

} // namespace

int64_t mutex_monotonic_clock()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t (*mutex_clock)() = mutex_monotonic_clock;
int mutex_lock_limit_ms = 15000;

void mutex::record(const char* tag, int step, int depth, uint8_t kind, int64_t time)
{
    uint32_t slot = load(next) % history_size;
    history_entry& entry = history[slot];
    store(entry.tag, tag);
    store(entry.step, int32_t(step));
    store(entry.depth, int32_t(depth));
    store(entry.kind, kind);
    store(entry.time, time);
    uint32_t valid = load(count);
    if (valid < history_size) store(count, valid + 1);
    store(next, (slot + 1) % history_size);
}

int mutex::previous_depth() const
{
    if (load(count) == 0) return 0;
    uint32_t slot = (load(next) + history_size - 1) % history_size;
    return load(history[slot].depth);
}

namespace {

// Locks with a deadline on the monotonic clock. The thread sanitizer does
// not see pthread_mutex_clocklock take the mutex and reports every later
// unlock as one of an unlocked mutex, so its builds wait in steps of
// trylock instead: the same limit, the same result.
int timed_lock(pthread_mutex_t* system_mutex, const timespec& deadline)
{
#if defined(__SANITIZE_THREAD__)
    for (;;) {
        const int result = pthread_mutex_trylock(system_mutex);
        if (result != EBUSY) return result;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            return ETIMEDOUT;
        const timespec step{0, 100000};
        nanosleep(&step, nullptr);
    }
#else
    return pthread_mutex_clocklock(system_mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

}  // namespace

void mutex::lock_debug(const char* tag, int step)
{
    int level = get_debug();
    if (pthread_mutex_trylock(&system_mutex) != 0) {
        // A timed wait on the monotonic clock: a wall-clock step neither
        // shortens nor stretches the limit.
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        int64_t limit_ms = mutex_lock_limit_ms < 0 ? 0 : mutex_lock_limit_ms;
        deadline.tv_sec += time_t(limit_ms / 1000);
        deadline.tv_nsec += long(limit_ms % 1000) * 1000000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000;
        }
        int result;
        do {
            result = timed_lock(&system_mutex, deadline);
        } while (result == EINTR);
        if (result != 0) {
            if (result == ETIMEDOUT) alert(step, "Locking the mutex timed out", tag);
            pthread_mutex_lock(&system_mutex);
        }
    }
    store(owner, thread_tag());
    record(tag, step, load(count) == 0 ? 1 : previous_depth() + 1, 0, 0);
    store(lock_time, level >= 2 ? mutex_clock() : int64_t(0));
}

void mutex::unlock_debug(const char* tag, int step)
{
    uintptr_t holder = load(owner);
    if (holder != 0 && holder != thread_tag()) {
        // Another thread holds the mutex: its history, owner and hold time
        // are left alone, or its own next unlock and ownership checks would
        // see a wrong depth and report falsely. The release fails and says so.
        if (pthread_mutex_unlock(&system_mutex) != 0) alert(step, "Unlocking the mutex failed", tag);
        return;
    }
    if (load(count) == 0) alert(step, "Unlocking without previous locking", tag);
    if (get_debug() >= 2) {
        int64_t since = load(lock_time);
        if (since != 0 && rounded_ms(mutex_clock() - since) > hold_warning_ms) {
            alert(step, "Mutex was locked for more than 500 ms", tag);
        }
    }
    int depth = load(count) == 0 ? 0 : previous_depth() - 1;
    record(tag, step, depth, 0, 0);
    if (depth <= 0) {
        store(owner, uintptr_t(0));
        store(lock_time, int64_t(0));
    }
    if (pthread_mutex_unlock(&system_mutex) != 0) alert(step, "Unlocking the mutex failed", tag);
}

void mutex::check_owned(const char* tag, int step)
{
    if (load(owner) != thread_tag()) {
        alert(step, "Must own", tag);
        return;
    }
    record(tag, step, previous_depth(), 1, get_debug() >= 2 ? mutex_clock() : int64_t(0));
}

void mutex::check_not_owned(const char* tag, int step)
{
    if (load(owner) == thread_tag()) alert(step, "Must not own", tag);
}

void mutex::alert(int step, const char* message, const char* tag)
{
    int saved_errno = errno;
    int fd;
    do {
        fd = open("mutex.txt", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        errno = saved_errno;
        return;
    }
    report_writer out(fd);
    if (tag) out.line("%s: %s %d", message, tag, step);
    else out.line("Alert: %s %d", message, step);
    const char* display_name = name;
    if (display_name) out.line("Name: %s", display_name);
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    out.line("Time: %lld", static_cast<long long>(wall.tv_sec));
    out.line("PID: %d", int(getpid()));

    uint32_t valid = load(count);
    if (valid > history_size) valid = history_size;
    uint32_t slot = load(next) % history_size;
    int64_t held_since = load(lock_time);
    for (uint32_t i = 0; i < valid; i++) {
        slot = (slot + history_size - 1) % history_size;
        const history_entry& entry = history[slot];
        const char* entry_tag = load(entry.tag);
        if (!entry_tag) entry_tag = "";
        int entry_step = load(entry.step);
        if (load(entry.kind) == 0) {
            out.line("  [%d] %s:%d", int(load(entry.depth)), entry_tag, entry_step);
            continue;
        }
        int64_t checked = load(entry.time);
        if (checked != 0 && held_since != 0) {
            out.line("  [T] %lld %s:%d", static_cast<long long>(rounded_ms(checked - held_since)), entry_tag,
                     entry_step);
        } else {
            out.line("  [T] %s:%d", entry_tag, entry_step);
        }
    }
    out.flush();
    close(fd);
    errno = saved_errno;
}
