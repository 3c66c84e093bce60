// The poller: interest and readiness reporting, the wake-up from another
// thread, and one loop serving more than 1,100 UDP sockets, so descriptors far
// above the old select() limit of 1024 are read as well as the low ones.
#include "runtime/net/poller.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/udp_socket.h"
#include "tests/support/descriptor_limit.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct socket_pair {
    int a = -1;
    int b = -1;
    socket_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, &a), 0); }
    ~socket_pair()
    {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
};

TEST(poller, reports_what_each_descriptor_is_ready_for)
{
    poller p;
    ASSERT_TRUE(p.ok());
    socket_pair pair;
    ASSERT_TRUE(p.add(pair.a, poller::want_read, 7));

    // Nothing to read: the wait times out with no event.
    EXPECT_EQ(p.wait(20), 0);
    EXPECT_FALSE(p.woken());

    ASSERT_EQ(write(pair.b, "x", 1), 1);
    ASSERT_EQ(p.wait(1000), 1);
    EXPECT_EQ(p.ready(0).fd, pair.a);
    EXPECT_EQ(p.ready(0).tag, 7u);
    EXPECT_TRUE(p.ready(0).readable);
    EXPECT_FALSE(p.ready(0).writable);
    EXPECT_FALSE(p.ready(0).failed);

    // Level-triggered: unread data is reported again, as select() would.
    ASSERT_EQ(p.wait(1000), 1);

    // Adding again changes the interest and the tag.
    ASSERT_TRUE(p.add(pair.a, poller::want_write, 9));
    ASSERT_EQ(p.wait(1000), 1);
    EXPECT_TRUE(p.ready(0).writable);
    EXPECT_FALSE(p.ready(0).readable);
    EXPECT_EQ(p.ready(0).tag, 9u);

    ASSERT_TRUE(p.modify(pair.a, poller::want_read | poller::want_write, 3));
    ASSERT_EQ(p.wait(1000), 1);
    EXPECT_TRUE(p.ready(0).readable && p.ready(0).writable);

    p.remove(pair.a);
    EXPECT_EQ(p.wait(20), 0);
    // Removing twice, or a descriptor never added, is harmless.
    p.remove(pair.a);
    p.remove(-1);
    EXPECT_FALSE(p.add(-1, poller::want_read));
    EXPECT_FALSE(p.modify(pair.b, poller::want_read));
}

TEST(poller, hang_up_is_reported_as_readable_and_failed)
{
    poller p;
    socket_pair pair;
    ASSERT_TRUE(p.add(pair.a, poller::want_read));
    close(pair.b);
    pair.b = -1;
    ASSERT_EQ(p.wait(1000), 1);
    EXPECT_TRUE(p.ready(0).readable);
    EXPECT_TRUE(p.ready(0).failed);
}

TEST(poller, wake_from_another_thread_ends_the_wait_at_once)
{
    poller p;
    ASSERT_TRUE(p.ok());
    auto start = steady_clock::now();
    std::thread waker([&p] {
        std::this_thread::sleep_for(milliseconds(50));
        p.wake();
    });
    int count = p.wait(10000);
    auto waited = steady_clock::now() - start;
    waker.join();
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(p.woken());
    EXPECT_LT(waited, milliseconds(2000));

    // A wake-up made before the wait is not lost; several are answered by
    // one wait, and the next wait sleeps again.
    p.wake();
    p.wake();
    start = steady_clock::now();
    EXPECT_EQ(p.wait(10000), 0);
    EXPECT_TRUE(p.woken());
    EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
    EXPECT_EQ(p.wait(20), 0);
    EXPECT_FALSE(p.woken());
}

TEST(poller, wake_arrives_together_with_socket_events)
{
    poller p;
    socket_pair pair;
    ASSERT_TRUE(p.add(pair.a, poller::want_read, 1));
    ASSERT_EQ(write(pair.b, "x", 1), 1);
    p.wake();
    ASSERT_EQ(p.wait(1000), 1);
    EXPECT_TRUE(p.woken());
    EXPECT_EQ(p.ready(0).fd, pair.a);
}

TEST(poller, serves_more_than_1100_udp_sockets)
{
    constexpr int socket_count = 1200;
    ASSERT_TRUE(raise_descriptor_limit(4096)) << "cannot raise the descriptor limit for the test";
    const str loopback(127, 0, 0, 1);

    poller p;
    std::vector<std::unique_ptr<udp>> sockets;
    for (int i = 0; i < socket_count; i++) {
        sockets.push_back(std::make_unique<udp>());
        ASSERT_TRUE(sockets.back()->bind(0, loopback, true)) << "socket " << i;
        ASSERT_TRUE(p.add(sockets.back()->get_socket(), poller::want_read, uint32_t(i)));
    }
    ASSERT_GT(sockets.back()->get_socket(), 1100);

    // Every socket gets one datagram carrying its own index; each must come
    // out of the poller under its own tag.
    udp sender;
    ASSERT_TRUE(sender.bind(0, loopback, true));
    for (int i = 0; i < socket_count; i++) {
        sender.set(ip_port(loopback, sockets[i]->get_port()));
        ASSERT_TRUE(sender.send(str(i, 0)));
    }

    std::vector<bool> seen(socket_count, false);
    int received = 0;
    auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (received < socket_count && steady_clock::now() < deadline) {
        int n = p.wait(500);
        for (int e = 0; e < n; e++) {
            const poller::event& ready = p.ready(e);
            ASSERT_LT(ready.tag, uint32_t(socket_count));
            udp& socket = *sockets[ready.tag];
            ASSERT_EQ(ready.fd, socket.get_socket());
            str data;
            ip_port source;
            socket.recv(data, source);
            ASSERT_EQ(data, str(int(ready.tag), 0));
            EXPECT_EQ(source, sender.get_local());
            EXPECT_FALSE(seen[ready.tag]);
            seen[ready.tag] = true;
            received++;
        }
    }
    EXPECT_EQ(received, socket_count);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
