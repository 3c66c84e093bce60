// The working directory's lock: an exclusive flock on the lock file, whose
// descriptor stays open (and closed on exec, so that no program the server
// starts keeps the directory locked after the server ends).
#include "server/directory_lock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/string/decimal.h"

const char* const directory_lock_file = "vantrel.lock";

namespace {

int lock_fd = -1;

int recorded_holder(int fd)
{
    unsigned char text[24];
    const ssize_t n = pread(fd, text, sizeof text, 0);
    if (n <= 0) return 0;
    const decimal_run run = read_decimal(text, int(n), 0x7FFFFFFF);
    return run.over ? 0 : int(run.value);
}

}  // namespace

bool lock_working_directory(int& holder)
{
    holder = 0;
    if (lock_fd >= 0) return true;
    const int fd = open(directory_lock_file, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            holder = recorded_holder(fd);
            close(fd);
            return false;
        }
        // A file system without locks: nothing can be told, as without the file.
        close(fd);
        return true;
    }
    lock_fd = fd;
    record_directory_lock_holder();
    return true;
}

void record_directory_lock_holder()
{
    if (lock_fd < 0) return;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d\n", int(getpid()));
    if (ftruncate(lock_fd, 0) != 0 || pwrite(lock_fd, text, size_t(n), 0) != n) {
        // The lock holds all the same; only the name of its holder is missing.
    }
}
