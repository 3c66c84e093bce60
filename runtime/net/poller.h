// The one readiness wait of every socket loop (control main loop, SIP thread,
// RTP thread, DNS): epoll over any number of descriptors, of any value, plus a
// wake-up that another thread triggers when it hands the loop new work.
#pragma once
#include <cstdint>

class poller {
public:
    // Interest bits for add and modify.
    enum : unsigned { want_read = 1, want_write = 2 };

    struct event {
        int fd;
        // The caller's own number for the descriptor (an index into its table).
        uint32_t tag;
        bool readable;
        bool writable;
        // The peer hung up or the socket has an error pending; readable is set
        // too, so that the owner's read sees the end or the error itself.
        bool failed;
    };

    // Events handed out by one wait; more ready descriptors are reported by
    // the next wait (level-triggered), so none is lost.
    static constexpr int max_events = 256;

    poller();
    ~poller();
    poller(const poller&) = delete;
    poller& operator=(const poller&) = delete;

    // False when the kernel refused the epoll or eventfd descriptor.
    bool ok() const { return epoll_fd >= 0 && wake_fd >= 0; }

    // Watches fd for the interest bits; adding a watched descriptor again
    // changes its interest and tag. Any thread may add, modify and remove.
    bool add(int fd, unsigned interest, uint32_t tag = 0);
    bool modify(int fd, unsigned interest, uint32_t tag = 0);
    // A descriptor that was closed already has left the set by itself;
    // removing it again is harmless.
    void remove(int fd);

    // Waits at most timeout_ms (negative: until something happens) and
    // returns the number of ready events, 0 on a time-out, a wake-up or an
    // interrupted wait. Only the owning thread waits.
    int wait(int timeout_ms);
    const event& ready(int index) const { return events[index]; }
    // The last wait was ended (also) by wake().
    bool woken() const { return was_woken; }

    // Ends the current or the next wait at once. Any thread, any lock held.
    void wake();

private:
    int epoll_fd = -1;
    int wake_fd = -1;
    bool was_woken = false;
    event events[max_events];
};
