// udp: datagram exchange on 127.0.0.1 and ::1, binding and its failures,
// handle sharing, sends that must not go out, DSCP texts, and the DSCP byte
// as tshark sees it on the loopback of a network namespace the test creates.
#include "runtime/net/udp_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/poller.h"
#include "runtime/sync/mutex.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

const str ipv4_loopback(127, 0, 0, 1);

str ipv6_loopback()
{
    unsigned char bytes[16] = {};
    bytes[15] = 1;
    return str(bytes, 16);
}

str ipv6_any()
{
    return str(static_cast<unsigned char>(0), 16);
}

bool descriptor_is_open(int fd)
{
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

// Keeps the GENERAL lines of the system log in memory for the test to read.
using log_capture = system_log_capture;

// Waits (bounded) until the socket has a datagram, then reads it.
bool receive(udp& socket, str& data, ip_port& source, int timeout_ms = 2000)
{
    poller p;
    if (!p.add(socket.get_socket(), poller::want_read)) return false;
    if (p.wait(timeout_ms) != 1) return false;
    socket.recv(data, source);
    return true;
}

struct family_case {
    const char* name;
    bool ipv6;
};

class udp_exchange : public ::testing::TestWithParam<family_case> {};

TEST_P(udp_exchange, datagrams_go_both_ways_on_loopback)
{
    const family_case& family = GetParam();
    if (family.ipv6 && !ipv6_loopback_usable()) GTEST_SKIP() << "IPv6 is off on this host: ::1 cannot be bound";
    str loopback = family.ipv6 ? ipv6_loopback() : ipv4_loopback;

    udp a, b;
    ASSERT_TRUE(a.bind(0, loopback, true));
    ASSERT_TRUE(b.bind(0, loopback, true));
    EXPECT_EQ(a.ipv6(), family.ipv6);
    EXPECT_TRUE(a.open());
    ASSERT_GT(a.get_port(), 0);
    EXPECT_NE(a.get_port(), b.get_port());
    EXPECT_EQ(a.get_local(), ip_port(loopback, a.get_port()));

    ASSERT_TRUE(a.set(b.get_local()));
    ASSERT_TRUE(a.send(str("INVITE sip:41@example.org SIP/2.0")));
    str data;
    ip_port source;
    ASSERT_TRUE(receive(b, data, source));
    EXPECT_EQ(data, str("INVITE sip:41@example.org SIP/2.0"));
    EXPECT_EQ(source, a.get_local());

    // The answer goes back to the source as read; binary bytes pass unchanged
    // and the length form sends only its prefix.
    const unsigned char binary[] = {0x80, 0x00, 0xff, 0x0d, 0x0a, 0x00, 0x7f};
    b.set(source);
    ASSERT_TRUE(b.send(str(binary, 7), 5));
    ASSERT_TRUE(receive(a, data, source));
    EXPECT_EQ(data, str(binary, 5));
    EXPECT_EQ(source, b.get_local());

    // A datagram larger than the read buffer is cut to it, never overrun.
    unsigned char small[4];
    ASSERT_TRUE(b.send(str("0123456789")));
    poller p;
    ASSERT_TRUE(p.add(a.get_socket(), poller::want_read));
    ASSERT_EQ(p.wait(2000), 1);
    a.recv_from(data, source, small, sizeof small);
    EXPECT_EQ(data, str("0123"));
}

// try_recv takes what waits and answers false once the socket is empty, so
// that a loop can take every queued datagram; the empty read is not logged.
TEST(udp, try_recv_takes_what_waits_and_stops_quietly)
{
    log_capture log;
    udp a;
    udp b;
    ASSERT_TRUE(a.bind(0, ipv4_loopback, true));
    ASSERT_TRUE(b.bind(0, ipv4_loopback, true));
    str data;
    ip_port source;
    EXPECT_FALSE(b.try_recv(data, source));
    ASSERT_TRUE(a.set(b.get_local()));
    for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(a.send(str(text)));
    poller p;
    ASSERT_TRUE(p.add(b.get_socket(), poller::want_read));
    ASSERT_EQ(p.wait(2000), 1);
    std::vector<std::string> read;
    for (int i = 0; i < 10 && b.try_recv(data, source); i++) {
        read.push_back(text_of(data));
        EXPECT_EQ(source, a.get_local());
    }
    EXPECT_EQ(read, (std::vector<std::string>{"one", "two", "three"}));
    auto would_block_lines = [&log] {
        int n = 0;
        for (const auto& entry : log.entries())
            if (text_of(entry.text).find("EAGAIN") != std::string::npos) n++;
        return n;
    };
    EXPECT_EQ(would_block_lines(), 0);
    // The plain read of an empty socket still says so in the log.
    b.recv(data, source);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(would_block_lines(), 1);
}

// A batch read takes what waits in one call, in arrival order and bounded
// by its limit, with each datagram's sender; an empty socket gives an empty
// batch without a log line, and a refusal of an earlier send is one entry of
// no data naming the refusing destination, as recv reports it.
TEST(udp, batch_reads_take_what_waits_up_to_the_limit)
{
    log_capture log;
    udp a;
    udp c;
    udp b;
    ASSERT_TRUE(a.bind(0, ipv4_loopback, true));
    ASSERT_TRUE(c.bind(0, ipv4_loopback, true));
    ASSERT_TRUE(b.bind(0, ipv4_loopback, true));
    udp_batch batch(4);
    EXPECT_EQ(batch.capacity(), 4);
    b.try_recv_batch(batch, 4);
    EXPECT_EQ(batch.size(), 0);

    a.set(b.get_local());
    c.set(b.get_local());
    const std::vector<std::pair<udp*, std::string>> sent = {
        {&a, "one"}, {&c, "two"}, {&a, "three"}, {&c, std::string(3000, 'x')}, {&a, "five"}, {&c, "six"}};
    for (const auto& [sender, text] : sent) ASSERT_TRUE(sender->send(str(text.c_str())));
    poller p;
    ASSERT_TRUE(p.add(b.get_socket(), poller::want_read));
    ASSERT_EQ(p.wait(2000), 1);

    std::vector<int> sizes;
    size_t next = 0;
    for (int limit : {3, 10, 10}) {
        b.try_recv_batch(batch, limit);
        sizes.push_back(batch.size());
        for (int i = 0; i < batch.size(); i++, next++) {
            ASSERT_LT(next, sent.size());
            EXPECT_EQ(text_of(batch.data(i)), sent[next].second);
            EXPECT_EQ(batch.source(i), sent[next].first->get_local());
        }
    }
    // The limit, then the capacity, then nothing left.
    EXPECT_EQ(sizes, (std::vector<int>{3, 3, 0}));
    for (const auto& entry : log.entries()) EXPECT_EQ(text_of(entry.text).find("recvfrom"), std::string::npos);

    udp closed;
    ASSERT_TRUE(closed.bind(0, ipv4_loopback, true));
    const ip_port refused_at(ipv4_loopback, closed.get_port());
    closed.close();
    udp sender;
    ASSERT_TRUE(sender.bind(0, ipv4_loopback, true));
    sender.report_unreachable();
    sender.set(refused_at);
    ASSERT_TRUE(sender.send(str("OPTIONS")));
    poller refused;
    ASSERT_TRUE(refused.add(sender.get_socket(), poller::want_read));
    ASSERT_EQ(refused.wait(2000), 1);
    sender.try_recv_batch(batch, 4);
    ASSERT_EQ(batch.size(), 1);
    EXPECT_TRUE(batch.data(0).empty());
    EXPECT_EQ(batch.source(0), refused_at);
    sender.try_recv_batch(batch, 4);
    EXPECT_EQ(batch.size(), 0);
}

INSTANTIATE_TEST_SUITE_P(families, udp_exchange,
                         ::testing::Values(family_case{"ipv4", false}, family_case{"ipv6", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(udp, bind_failures_are_refused_with_their_log_line)
{
    log_capture log;
    udp socket;
    EXPECT_FALSE(socket.bind(-1, str(), true));
    EXPECT_FALSE(socket.bind(65536, str(), true));
    EXPECT_TRUE(log.has("UDP: Illegal port number"));
    EXPECT_EQ(log.level_of("UDP: Illegal port number"), 0);

    // An address of a length that is neither IPv4 nor IPv6 must not bind the
    // any address instead.
    EXPECT_FALSE(socket.bind(0, str("\x7f\x00\x00\x01\x00", 5), true));
    EXPECT_FALSE(socket.open());
    EXPECT_TRUE(log.has("UDP: bind address of 5 bytes is not an IPv4 or IPv6 address"));

    // An address that is not on this host (a documentation address: bind
    // fails at once and nothing is sent).
    EXPECT_FALSE(socket.bind(5060, str(192, 0, 2, 1), true));
    EXPECT_TRUE(log.has("UDP(IPv4): bind() to port 192.0.2.1:5060 failed"));
    EXPECT_EQ(socket.get_socket(), -1);
    EXPECT_EQ(socket.get_port(), 0);

    // A port in use; without log_failures nothing is logged.
    udp holder;
    ASSERT_TRUE(holder.bind(0, ipv4_loopback, true));
    int port = holder.get_port();
    clear_log();
    EXPECT_FALSE(socket.bind(port, ipv4_loopback, false));
    EXPECT_FALSE(log.has("UDP(IPv4): bind() to port 127.0.0.1:" + std::to_string(port) + " failed"));
    EXPECT_FALSE(log.has("UDP(IPv4): Opening socket on 127.0.0.1:" + std::to_string(port)));
    EXPECT_FALSE(socket.bind(port, ipv4_loopback, true));
    EXPECT_TRUE(log.has("UDP(IPv4): bind() to port 127.0.0.1:" + std::to_string(port) + " failed"));

    if (ipv6_loopback_usable()) {
        udp holder6;
        ASSERT_TRUE(holder6.bind(0, ipv6_loopback(), true));
        int port6 = holder6.get_port();
        EXPECT_TRUE(log.has("UDP(IPv6): Opening socket on [::1]"));
        EXPECT_EQ(log.level_of("UDP(IPv6): Opening socket on [::1]"), 7);
        EXPECT_FALSE(socket.bind(port6, ipv6_loopback(), true));
        EXPECT_TRUE(log.has("UDP(IPv6): bind() to port [::1]:" + std::to_string(port6) + " failed (errno=" +
                            std::to_string(EADDRINUSE) + ")"));
    }
}

TEST(udp, opening_lines_and_their_levels)
{
    log_capture log;
    udp socket;
    ASSERT_TRUE(socket.bind(0, ipv4_loopback, false));
    EXPECT_EQ(log.level_of("UDP(IPv4): Opening socket on 127.0.0.1"), 9);
    int port = socket.get_port();
    socket.close();
    ASSERT_TRUE(socket.bind(port, ipv4_loopback, true));
    EXPECT_EQ(log.level_of("UDP(IPv4): Opening socket on 127.0.0.1:" + std::to_string(port)), 7);
    EXPECT_EQ(socket.get_port(), port);
}

TEST(udp, ipv6_and_ipv4_any_address_share_a_port)
{
    if (!ipv6_loopback_usable()) GTEST_SKIP() << "IPv6 is off on this host: ::1 cannot be bound";
    udp v6, v4;
    ASSERT_TRUE(v6.bind(0, ipv6_any(), true));
    ASSERT_TRUE(v4.bind(v6.get_port(), str(), true));
    EXPECT_EQ(v4.get_port(), v6.get_port());
    // An empty address is the IPv4 any address; the local address keeps the
    // bytes it was given.
    EXPECT_FALSE(v4.ipv6());
    EXPECT_TRUE(v4.get_local().address.empty());
}

TEST(udp, copies_share_one_socket_until_the_last_lets_go)
{
    int fd;
    {
        udp first;
        ASSERT_TRUE(first.bind(0, ipv4_loopback, true));
        fd = first.get_socket();
        udp second(first);
        EXPECT_EQ(second.get_socket(), fd);
        // The destination set through one handle is the other's too.
        udp receiver;
        ASSERT_TRUE(receiver.bind(0, ipv4_loopback, true));
        second.set(receiver.get_local());
        ASSERT_TRUE(first.send(str("shared")));
        str data;
        ip_port source;
        ASSERT_TRUE(receive(receiver, data, source));
        EXPECT_EQ(data, str("shared"));

        {
            udp third;
            third = first;
            EXPECT_EQ(third.get_socket(), fd);
            third = third;
            EXPECT_EQ(third.get_socket(), fd);
        }
        // reset lets go of the shared record only.
        second.reset();
        EXPECT_FALSE(second.open());
        EXPECT_TRUE(first.open());
        EXPECT_TRUE(descriptor_is_open(fd));
    }
    EXPECT_FALSE(descriptor_is_open(fd));

    // A copy of a closed handle gets a closed record of its own: binding it
    // leaves the original closed.
    udp closed;
    udp copy(closed);
    ASSERT_TRUE(copy.bind(0, ipv4_loopback, true));
    EXPECT_FALSE(closed.open());
    EXPECT_EQ(closed.get_port(), 0);
    EXPECT_EQ(&closed.get_local(), &ip_port::empty_value());

    // Closing through one of two sharing handles closes it for both.
    udp other(copy);
    other.close();
    EXPECT_FALSE(copy.open());
    EXPECT_EQ(copy.get_socket(), -1);
    EXPECT_TRUE(copy.get_local().empty());
}

TEST(udp, sends_without_a_usable_destination_send_nothing)
{
    udp socket;
    ASSERT_TRUE(socket.bind(0, ipv4_loopback, true));
    udp receiver;
    ASSERT_TRUE(receiver.bind(0, ipv4_loopback, true));

    struct send_case {
        const char* name;
        ip_port destination;
        str text;
    } cases[] = {
        {"no destination yet", ip_port(), str("x")},
        {"port 0", ip_port(ipv4_loopback, 0), str("x")},
        // Would have gone to 0.0.0.0, which is this host itself.
        {"port without address", ip_port(str(), receiver.get_port()), str("x")},
        {"address of 5 bytes", ip_port(str("\x7f\x00\x00\x01\x00", 5), receiver.get_port()), str("x")},
        {"empty text", receiver.get_local(), str()},
    };
    for (const send_case& c : cases) {
        socket.set(c.destination);
        EXPECT_FALSE(socket.send(c.text)) << c.name;
        EXPECT_FALSE(socket.send(c.text, 1)) << c.name;
    }
    socket.set(receiver.get_local());
    EXPECT_FALSE(socket.send_bytes("x", -1));
    str data;
    ip_port source;
    EXPECT_FALSE(receive(receiver, data, source, 100)) << "a refused send reached the receiver";

    // A closed socket fails in the system call.
    socket.close();
    socket.set(receiver.get_local());
    EXPECT_FALSE(socket.send(str("x")));
}

TEST(udp, reading_an_empty_socket_gives_nothing_and_logs_the_error)
{
    log_capture log;
    udp socket;
    ASSERT_TRUE(socket.bind(0, ipv4_loopback, true));
    str data("stale");
    ip_port source(ipv4_loopback, 1);
    socket.recv(data, source);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(socket.open());
    bool logged = false;
    log_mutex.lock();
    for (const auto& entry : get_system_log().entries) {
        std::string text = text_of(entry.text);
        if (text.rfind("UDP: recvfrom ", 0) == 0 && text.size() > 15 &&
            text.compare(text.size() - 15, 15, " returns EAGAIN") == 0) {
            logged = entry.level == 5;
        }
    }
    log_mutex.unlock();
    EXPECT_TRUE(logged);
}

// A send to a closed port comes back as ICMP port unreachable; with the
// report on, the next read names that destination and no data, and the
// socket does not stay ready afterwards. Without it the refusal goes unseen.
TEST(udp, a_refused_destination_is_named_by_the_next_read)
{
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        if (ipv6 && !ipv6_loopback_usable()) continue;
        const str loopback = ipv6 ? ipv6_loopback() : ipv4_loopback;
        udp closed;
        ASSERT_TRUE(closed.bind(0, loopback, true));
        const ip_port refused_at(loopback, closed.get_port());
        closed.close();

        for (bool report : {true, false}) {
            SCOPED_TRACE(report ? "reported" : "not reported");
            udp sender;
            ASSERT_TRUE(sender.bind(0, loopback, true));
            if (report) sender.report_unreachable();
            sender.set(refused_at);
            ASSERT_TRUE(sender.send(str("OPTIONS")));
            poller ready;
            ASSERT_TRUE(ready.add(sender.get_socket(), poller::want_read));
            if (!report) {
                EXPECT_EQ(ready.wait(300), 0);
                continue;
            }
            ASSERT_EQ(ready.wait(2000), 1);
            str data("stale");
            ip_port source;
            sender.recv(data, source);
            EXPECT_TRUE(data.empty());
            EXPECT_EQ(source, refused_at);
            EXPECT_EQ(ready.wait(100), 0);
        }
    }
}

// Closed ports of the family's loopback, each taken from a socket bound and
// closed again: sends to them are refused at once.
std::vector<ip_port> closed_ports(const str& loopback, int count)
{
    std::vector<ip_port> ports;
    std::vector<udp> held(static_cast<size_t>(count));
    for (udp& socket : held) {
        if (!socket.bind(0, loopback, true)) return {};
        ports.emplace_back(loopback, socket.get_port());
    }
    return ports;
}

// A burst of refusals, and sends of the socket itself that take over the
// refusal pending at that moment (as a SIP socket answering many phones
// does), leave entries queued that no plain read returns: the socket polls
// as failed while every read would block. A loop that reads the batch with
// the poller's failure takes each queued refusal once, naming its
// destination for the reader to report, and leaves the socket quiet; a send
// made while a refusal was pending still goes out.
TEST(udp, a_burst_of_refusals_is_read_to_the_end)
{
    constexpr int burst = 40;
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        if (ipv6 && !ipv6_loopback_usable()) continue;
        const str loopback = ipv6 ? ipv6_loopback() : ipv4_loopback;
        log_capture log;
        udp receiver;
        ASSERT_TRUE(receiver.bind(0, loopback, true));
        udp sender;
        ASSERT_TRUE(sender.bind(0, loopback, true));
        sender.report_unreachable();
        const std::vector<ip_port> refusing = closed_ports(loopback, burst);
        ASSERT_EQ(int(refusing.size()), burst);

        int sent_to_closed = 0;
        for (const ip_port& port : refusing) {
            sender.set(port);
            sent_to_closed += sender.send(str("OPTIONS")) ? 1 : 0;
        }
        // Every send went out, none swallowed by an earlier refusal.
        EXPECT_EQ(sent_to_closed, burst);
        sender.set(receiver.get_local());
        ASSERT_TRUE(sender.send(str("still sent")));
        str data;
        ip_port source;
        ASSERT_TRUE(receive(receiver, data, source));
        EXPECT_EQ(text_of(data), "still sent");

        poller watch;
        ASSERT_TRUE(watch.add(sender.get_socket(), poller::want_read));
        ASSERT_EQ(watch.wait(2000), 1);
        ASSERT_TRUE(watch.ready(0).failed);
        // What the loop of a SIP socket does: read on while batches come.
        udp_batch batch(8);
        std::map<std::string, int> named;
        for (int pass = 0; pass < 2 * burst; pass++) {
            sender.try_recv_batch(batch, 8, true);
            if (batch.size() == 0) break;
            for (int i = 0; i < batch.size(); i++) {
                EXPECT_TRUE(batch.data(i).empty());
                named[text_of(ip_port_to_text(batch.source(i)))]++;
            }
        }
        EXPECT_EQ(watch.wait(0), 0) << "the socket still polls as ready";
        // Each refusal once. The system may drop one of a burst (its ICMP
        // limit), but never names a destination that was not refused.
        EXPECT_GE(named.size(), 1u);
        for (const auto& [destination, times] : named) EXPECT_EQ(times, 1) << destination;
        for (const ip_port& port : refusing) named.erase(text_of(ip_port_to_text(port)));
        EXPECT_TRUE(named.empty());
        // The reader reports them (in bursts, with their count): the socket
        // writes no line per datagram.
        for (const auto& entry : log.entries())
            EXPECT_EQ(text_of(entry.text).find("ECONNREFUSED"), std::string::npos) << text_of(entry.text);
    }
}

TEST(udp, dscp_texts_give_the_type_of_service_byte)
{
    struct dscp_case {
        const char* text;
        int tos;
    } cases[] = {
        {"ef", 184},    {"EF", 184},    {"af41", 136}, {"AF11", 40}, {"af43", 152}, {"cs5", 160},
        {"CS0", 0},     {"cs7", 224},   {"46", 46},    {" 184 ", 184}, {"0", 0},    {"224", 224},
        {"300", 224},   {"-5", 0},      {"99999999999999999999", 224}, {"4294967480", 224},
        {"", 0},        {"x", 0},       {"af4", 0},    {"cs", 0},    {"efx", 0},   {"best-effort", 0},
    };
    for (const dscp_case& c : cases) EXPECT_EQ(dscp_to_tos(str(c.text)), c.tos) << '"' << c.text << '"';
}

TEST(udp, set_tos_marks_the_socket)
{
    log_capture log;
    udp v4;
    ASSERT_TRUE(v4.bind(0, ipv4_loopback, true));
    v4.set_tos(str("af41"));
    int tos = -1;
    socklen_t length = sizeof tos;
    ASSERT_EQ(getsockopt(v4.get_socket(), IPPROTO_IP, IP_TOS, &tos, &length), 0);
    EXPECT_EQ(tos, 0x88);

    if (ipv6_loopback_usable()) {
        udp v6;
        ASSERT_TRUE(v6.bind(0, ipv6_loopback(), true));
        v6.set_tos(str("ef"));
        int traffic_class = -1;
        length = sizeof traffic_class;
        ASSERT_EQ(getsockopt(v6.get_socket(), IPPROTO_IPV6, IPV6_TCLASS, &traffic_class, &length), 0);
        EXPECT_EQ(traffic_class, 0xb8);
    }

    udp closed;
    closed.set_tos(str("ef"));
    EXPECT_TRUE(log.has("UDP: TOS could not be set"));
    EXPECT_EQ(log.level_of("UDP: TOS could not be set"), 1);
}

TEST(udp, multicast_and_broadcast_options)
{
    log_capture log;
    udp socket;
    ASSERT_TRUE(socket.bind(0, str(), true));
    socket.set_multicast_ttl(300);
    unsigned char ttl = 0;
    socklen_t length = sizeof ttl;
    ASSERT_EQ(getsockopt(socket.get_socket(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length), 0);
    EXPECT_EQ(ttl, 255);
    socket.set_multicast_ttl(4);
    ASSERT_EQ(getsockopt(socket.get_socket(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length), 0);
    EXPECT_EQ(ttl, 4);

    socket.join_multicast(str(224, 0, 1, 75), ipv4_loopback);
    EXPECT_TRUE(log.has("Joined multicast group 224.0.1.75"));
    EXPECT_EQ(log.level_of("Joined multicast group 224.0.1.75"), 8);
    // Only IPv4 groups are joined.
    unsigned char all_nodes[16] = {0xff, 0x02};
    all_nodes[15] = 1;
    socket.join_multicast(str(all_nodes, 16), str());
    EXPECT_TRUE(log.has("Could not join multicast group [ff02::1]"));
    EXPECT_EQ(log.level_of("Could not join multicast group [ff02::1]"), 0);

    if (ipv6_loopback_usable()) {
        udp v6;
        ASSERT_TRUE(v6.bind(0, ipv6_loopback(), true));
        v6.set_multicast_ttl(7);
        int hops = 0;
        length = sizeof hops;
        ASSERT_EQ(getsockopt(v6.get_socket(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, &length), 0);
        EXPECT_EQ(hops, 7);
    }

    udp broadcast;
    EXPECT_FALSE(broadcast.bind_broadcast(70000));
    ASSERT_TRUE(broadcast.bind_broadcast(0));
    int on = 0;
    length = sizeof on;
    ASSERT_EQ(getsockopt(broadcast.get_socket(), SOL_SOCKET, SO_BROADCAST, &on, &length), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(broadcast.get_local(), ip_port(str(0, 0, 0, 0), 0));
    EXPECT_TRUE(log.has("UDP(IPv4): Opening broadcast socket on 0"));
}

// ---- DSCP on the wire ---------------------------------------------------

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

struct marked_sender {
    const char* dscp;
    bool ipv6;
    int expected_tos;
    udp socket;
};

TEST(udp_on_the_wire, tshark_sees_the_dscp_byte_of_sent_datagrams)
{
    REQUIRE_PROGRAMS("ip", "tshark");
    test_namespace ns("udp");
    if (!ns.ready) PEER_MISSING("could not create the network namespace " << ns.name << " (needs root)");

    marked_sender senders[] = {
        {"ef", false, 0xb8, udp()},
        {"af41", false, 0x88, udp()},
        {"ef", true, 0xb8, udp()},
        {"af41", true, 0x88, udp()},
    };
    udp receiver4, receiver6;
    bool ipv6_on = false;
    {
        inside_namespace inside(ns.name);
        ASSERT_TRUE(inside.entered) << "setns into " << ns.name << " failed";
        ASSERT_TRUE(receiver4.bind(0, ipv4_loopback, true));
        ipv6_on = receiver6.bind(0, ipv6_loopback(), false);
        for (marked_sender& s : senders) {
            if (s.ipv6 && !ipv6_on) continue;
            ASSERT_TRUE(s.socket.bind(0, s.ipv6 ? ipv6_loopback() : ipv4_loopback, true));
            s.socket.set_tos(str(s.dscp));
            s.socket.set(s.ipv6 ? receiver6.get_local() : receiver4.get_local());
        }
    }
    if (!ipv6_on) std::cout << "note: IPv6 is off in the namespace; only IPv4 marking is checked\n";

    std::string filter = "udp dst port " + std::to_string(receiver4.get_port());
    if (ipv6_on) filter += " or udp dst port " + std::to_string(receiver6.get_port());
    char folder_pattern[] = "/tmp/vantrel_tshark_XXXXXX";
    ASSERT_NE(mkdtemp(folder_pattern), nullptr);
    std::string folder = folder_pattern;
    std::string out = folder + "/packets.txt", err = folder + "/tshark.txt";

    peer_process tshark;
    ASSERT_TRUE(tshark.start({"ip", "netns", "exec", ns.name, "tshark", "-i", "lo", "-n", "-l", "-a", "duration:60",
                              "-f", filter, "-T", "fields", "-E", "separator=/t", "-e", "udp.srcport", "-e",
                              "ip.dsfield", "-e", "ipv6.tclass"},
                             out, err));
    wait_until([&] { return read_file(err).find("Capturing on") != std::string::npos || !tshark.running(); },
               seconds(30), milliseconds(50));
    ASSERT_NE(read_file(err).find("Capturing on"), std::string::npos) << "tshark did not start:\n" << read_file(err);

    // Rounds of one datagram per sender until tshark has shown each of them
    // (the first may go out while the capture is still settling).
    std::map<int, int> seen_tos;  // source port -> TOS byte or traffic class
    size_t expected = ipv6_on ? 4 : 2;
    auto deadline = steady_clock::now() + seconds(30);
    while (seen_tos.size() < expected && steady_clock::now() < deadline) {
        for (marked_sender& s : senders) {
            if (s.socket.open()) {
                ASSERT_TRUE(s.socket.send(str(s.dscp)));
            }
        }
        std::this_thread::sleep_for(milliseconds(300));
        std::stringstream lines(read_file(out));
        std::string line;
        while (std::getline(lines, line)) {
            std::stringstream fields(line);
            std::string port, dsfield, tclass;
            std::getline(fields, port, '\t');
            std::getline(fields, dsfield, '\t');
            std::getline(fields, tclass, '\t');
            const std::string& value = dsfield.empty() ? tclass : dsfield;
            if (port.empty() || value.empty()) continue;
            seen_tos[std::atoi(port.c_str())] = int(std::strtol(value.c_str(), nullptr, 0));
        }
    }
    // SIGINT lets tshark flush and stop its capture helper.
    tshark.stop(SIGINT);

    for (marked_sender& s : senders) {
        if (!s.socket.open()) continue;
        auto found = seen_tos.find(s.socket.get_port());
        ASSERT_NE(found, seen_tos.end()) << "tshark saw no packet of the " << s.dscp << (s.ipv6 ? " IPv6" : " IPv4")
                                         << " sender\n" << read_file(out) << read_file(err);
        EXPECT_EQ(found->second, s.expected_tos) << s.dscp << (s.ipv6 ? " over IPv6" : " over IPv4");
    }
    std::remove(out.c_str());
    std::remove(err.c_str());
    rmdir(folder.c_str());
}

}  // namespace

// The system holds a plain request to net.core.rmem_max; a process with
// CAP_NET_ADMIN passes it. Either way the answer is what the socket got.
TEST(udp, the_receive_buffer_answer_is_what_the_socket_got)
{
    std::ifstream limit_file("/proc/sys/net/core/rmem_max");
    int system_max = 0;
    if (!(limit_file >> system_max) || system_max <= 0) GTEST_SKIP() << "net.core.rmem_max cannot be read";
    // Whether this process may pass the maximum, tried on a scratch socket.
    const int beyond = system_max + (1 << 20);
    const int scratch = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(scratch, 0);
    const bool may_force = setsockopt(scratch, SOL_SOCKET, SO_RCVBUFFORCE, &beyond, sizeof beyond) == 0;
    close(scratch);

    udp socket;
    ASSERT_TRUE(socket.bind(0, ipv4_loopback, true));
    // Below any maximum: granted as asked.
    EXPECT_EQ(socket.set_receive_buffer(64 << 10), 64 << 10);
    // Beyond the system's maximum.
    const int got = socket.set_receive_buffer(beyond);
    EXPECT_EQ(got, may_force ? beyond : system_max) << "net.core.rmem_max " << system_max;
    int reported = 0;
    socklen_t size = sizeof reported;
    ASSERT_EQ(getsockopt(socket.get_socket(), SOL_SOCKET, SO_RCVBUF, &reported, &size), 0);
    EXPECT_EQ(reported, 2 * got);

    udp closed;
    EXPECT_EQ(closed.set_receive_buffer(64 << 10), 0);
}

}  // namespace VANTREL_TEST_FILE_ID
