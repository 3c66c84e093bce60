// epoll with an eventfd for the wake-up. Level-triggered, so a loop that
// leaves data unread is told again on its next wait, as select() would.
#include "runtime/net/poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The wake-up descriptor is told apart from the callers' by a tag no caller's
// fd can carry in the low half (descriptors are never negative).
constexpr uint64_t wake_marker = ~uint64_t(0);

uint64_t pack(int fd, uint32_t tag)
{
    return uint64_t(uint32_t(fd)) | (uint64_t(tag) << 32);
}

uint32_t epoll_bits(unsigned interest)
{
    uint32_t bits = 0;
    if (interest & poller::want_read) bits |= EPOLLIN;
    if (interest & poller::want_write) bits |= EPOLLOUT;
    return bits;
}

}  // namespace

poller::poller()
{
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_fd < 0 || wake_fd < 0) return;
    epoll_event wake_event{};
    wake_event.events = EPOLLIN;
    wake_event.data.u64 = wake_marker;
    if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &wake_event) != 0) {
        ::close(wake_fd);
        wake_fd = -1;
    }
}

poller::~poller()
{
    if (wake_fd >= 0) ::close(wake_fd);
    if (epoll_fd >= 0) ::close(epoll_fd);
}

bool poller::add(int fd, unsigned interest, uint32_t tag)
{
    if (fd < 0 || epoll_fd < 0) return false;
    epoll_event watched{};
    watched.events = epoll_bits(interest);
    watched.data.u64 = pack(fd, tag);
    if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &watched) == 0) return true;
    return errno == EEXIST && epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &watched) == 0;
}

bool poller::modify(int fd, unsigned interest, uint32_t tag)
{
    if (fd < 0 || epoll_fd < 0) return false;
    epoll_event watched{};
    watched.events = epoll_bits(interest);
    watched.data.u64 = pack(fd, tag);
    return epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &watched) == 0;
}

void poller::remove(int fd)
{
    if (fd < 0 || epoll_fd < 0) return;
    epoll_event unused{};
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, &unused);
}

int poller::wait(int timeout_ms)
{
    was_woken = false;
    if (epoll_fd < 0) return 0;
    epoll_event raw[max_events];
    int n = epoll_wait(epoll_fd, raw, max_events, timeout_ms < 0 ? -1 : timeout_ms);
    if (n <= 0) return 0;
    int count = 0;
    for (int i = 0; i < n; i++) {
        if (raw[i].data.u64 == wake_marker) {
            uint64_t value;
            // Drains every wake() made so far; one wait answers them all.
            while (read(wake_fd, &value, sizeof value) > 0) {
            }
            was_woken = true;
            continue;
        }
        event& e = events[count++];
        e.fd = int(uint32_t(raw[i].data.u64));
        e.tag = uint32_t(raw[i].data.u64 >> 32);
        e.failed = (raw[i].events & (EPOLLERR | EPOLLHUP)) != 0;
        e.readable = (raw[i].events & EPOLLIN) != 0 || e.failed;
        e.writable = (raw[i].events & EPOLLOUT) != 0;
    }
    return count;
}

void poller::wake()
{
    if (wake_fd < 0) return;
    uint64_t one = 1;
    // A full counter (never reached in practice) already means "wake".
    ssize_t written = write(wake_fd, &one, sizeof one);
    (void)written;
}
