// tcp and tcp::connection: exchange on 127.0.0.1 and ::1, hundreds of
// connections in one poller, binding and its failures, the shared lifetimes,
// the output queue (slices, partial writes, would-block, hard errors), refused
// peers and the access check at accept.
#include "runtime/net/tcp_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/own_ports.h"
#include "runtime/net/poller.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/mutex.h"
#include "tests/support/descriptor_limit.h"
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

bool descriptor_is_open(int fd)
{
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

// Keeps the GENERAL lines of the system log in memory for the test to read.
using log_capture = system_log_capture;

// Bounded wait for one descriptor.
bool wait_for(int fd, unsigned interest, int timeout_ms = 2000)
{
    poller p;
    return p.add(fd, interest) && p.wait(timeout_ms) == 1;
}

// Reads until n bytes arrived, the connection ended or the time ran out.
std::string read_bytes(tcp::connection& c, size_t n, int timeout_ms = 5000)
{
    std::string got;
    poller p;
    p.add(c.get_socket(), poller::want_read);
    auto deadline = steady_clock::now() + milliseconds(timeout_ms);
    while (got.size() < n && c.connected() && steady_clock::now() < deadline) {
        if (p.wait(100) == 0) continue;
        got += text_of(c.recv());
    }
    return got;
}

// A listener on loopback with one accepted connection and its client.
struct connected_pair {
    tcp listener;
    tcp::connection client;
    tcp::connection server;
    bool make(const str& address, bool sip = false)
    {
        if (!listener.bind(0, sip, address)) return false;
        client.connect(ip_port(address, listener.get_port()), sip);
        if (!client.connected() || !wait_for(listener.get_socket(), poller::want_read)) return false;
        server.accept(listener);
        return server.connected() && wait_for(client.get_socket(), poller::want_write);
    }
};

void enlarge_buffers(int fd, int bytes)
{
    // The forced forms pass the system's ceiling (the tests run as root);
    // the plain forms are the fallback.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

std::string pattern(size_t length, int seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; i++) bytes[i] = char((i * 31 + size_t(seed) * 7 + i / 251) & 0xff);
    return bytes;
}

struct family_case {
    const char* name;
    bool ipv6;
};

class tcp_exchange : public ::testing::TestWithParam<family_case> {};

TEST_P(tcp_exchange, connect_accept_and_talk_on_loopback)
{
    const family_case& family = GetParam();
    if (family.ipv6 && !ipv6_loopback_usable(SOCK_STREAM))
        GTEST_SKIP() << "IPv6 is off on this host: ::1 cannot be bound";
    str loopback = family.ipv6 ? ipv6_loopback() : ipv4_loopback;

    tcp listener;
    ASSERT_TRUE(listener.bind(0, false, loopback));
    ASSERT_GT(listener.get_port(), 0);
    EXPECT_EQ(listener.get_binding(), loopback);
    ASSERT_GE(listener.get_socket(), 0);

    tcp::connection client(ip_port(loopback, listener.get_port()), false);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.get_peer(), ip_port(loopback, listener.get_port()));
    ASSERT_TRUE(wait_for(listener.get_socket(), poller::want_read));
    tcp::connection server(listener);
    ASSERT_TRUE(server.connected());
    EXPECT_EQ(server.get_local(), ip_port(loopback, listener.get_port()));
    EXPECT_EQ(server.get_peer(), client.get_local());
    EXPECT_EQ(client.get_local().address, loopback);
    // The peer's address alone, byte-exact: another address, another
    // family's form of it or none is not it.
    EXPECT_TRUE(server.peer_address_is(loopback));
    EXPECT_FALSE(server.peer_address_is(family.ipv6 ? ipv4_loopback : ipv6_loopback()));
    EXPECT_FALSE(server.peer_address_is(str()));
    EXPECT_FALSE(server.peer_address_is(str("\x7f\x00\x00\x02", 4)));
    EXPECT_TRUE(tcp::connection().peer_address_is(str()));

    // Nothing to read yet: a would-block read keeps the connection.
    EXPECT_TRUE(server.recv().empty());
    EXPECT_TRUE(server.connected());

    // The caller's cycle: queue first, write once the socket is writable.
    client.append(str("REGISTER sip:example.org SIP/2.0\r\n\r\n"));
    EXPECT_TRUE(client.output_pending());
    ASSERT_TRUE(wait_for(client.get_socket(), poller::want_write));
    EXPECT_TRUE(client.send(str()));
    EXPECT_FALSE(client.output_pending());
    EXPECT_EQ(read_bytes(server, 36), "REGISTER sip:example.org SIP/2.0\r\n\r\n");

    EXPECT_TRUE(server.send(str("SIP/2.0 200 OK\r\n\r\n")));
    EXPECT_EQ(read_bytes(client, 18), "SIP/2.0 200 OK\r\n\r\n");

    // The peer's close: an empty read and the connection is over.
    client.close();
    ASSERT_TRUE(wait_for(server.get_socket(), poller::want_read));
    EXPECT_TRUE(server.recv().empty());
    EXPECT_FALSE(server.connected());
    EXPECT_TRUE(server.recv().empty());
}

INSTANTIATE_TEST_SUITE_P(families, tcp_exchange,
                         ::testing::Values(family_case{"ipv4", false}, family_case{"ipv6", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(tcp, one_poller_serves_more_than_1100_connection_sockets)
{
    constexpr int pairs = 600;
    ASSERT_TRUE(raise_descriptor_limit(4096)) << "cannot raise the descriptor limit for the test";
    tcp listener;
    ASSERT_TRUE(listener.bind(0, false, ipv4_loopback));
    listener.listen(128);

    std::vector<std::unique_ptr<tcp::connection>> clients, servers;
    for (int i = 0; i < pairs; i++) {
        clients.push_back(std::make_unique<tcp::connection>(ip_port(ipv4_loopback, listener.get_port()), false));
        ASSERT_TRUE(clients.back()->connected()) << i;
        ASSERT_TRUE(wait_for(listener.get_socket(), poller::want_read)) << i;
        servers.push_back(std::make_unique<tcp::connection>(listener));
        ASSERT_TRUE(servers.back()->connected()) << i;
    }
    ASSERT_GT(clients.back()->get_socket(), 1100);
    ASSERT_GT(servers.back()->get_socket(), 1100);

    // Tags: clients 0..599, servers 600..1199. Every client says its number;
    // every server echoes what it reads; every client must get its own back.
    poller p;
    for (int i = 0; i < pairs; i++) {
        ASSERT_TRUE(p.add(clients[i]->get_socket(), poller::want_read, uint32_t(i)));
        ASSERT_TRUE(p.add(servers[i]->get_socket(), poller::want_read, uint32_t(pairs + i)));
        ASSERT_TRUE(clients[i]->send(str(("ping " + std::to_string(i)).c_str())));
    }
    std::vector<std::string> echoed(pairs);
    int complete = 0;
    auto deadline = steady_clock::now() + seconds(20);
    while (complete < pairs && steady_clock::now() < deadline) {
        int n = p.wait(500);
        for (int e = 0; e < n; e++) {
            uint32_t tag = p.ready(e).tag;
            ASSERT_LT(tag, uint32_t(2 * pairs));
            if (tag >= uint32_t(pairs)) {
                tcp::connection& server = *servers[tag - pairs];
                ASSERT_EQ(p.ready(e).fd, server.get_socket());
                str data = server.recv();
                if (!data.empty()) {
                    ASSERT_TRUE(server.send(data));
                }
            } else {
                tcp::connection& client = *clients[tag];
                ASSERT_EQ(p.ready(e).fd, client.get_socket());
                std::string expected = "ping " + std::to_string(tag);
                echoed[tag] += text_of(client.recv());
                if (echoed[tag] == expected) complete++;
            }
        }
    }
    EXPECT_EQ(complete, pairs);
    for (int i = 0; i < pairs; i += 97) EXPECT_EQ(echoed[i], "ping " + std::to_string(i));
}

TEST(tcp, bind_failures_and_opening_lines)
{
    log_capture log;
    tcp listener;
    EXPECT_FALSE(listener.bind(5060, false, str(192, 0, 2, 1)));
    EXPECT_EQ(log.level_of("TCP(IPv4): Could not bind socket to port 5060 on IP 192.0.2.1"), 0);
    EXPECT_EQ(listener.get_socket(), -1);

    // Neither IPv4 nor IPv6: refused, never widened to the any address.
    EXPECT_FALSE(listener.bind(0, false, str("\x7f\x00\x00\x01\x00", 5)));
    EXPECT_EQ(log.level_of("TCP(IPv4): bind address of 5 bytes is not an IPv4 or IPv6 address"), 0);
    EXPECT_EQ(listener.get_socket(), -1);
    EXPECT_FALSE(listener.bind(70000, false, str()));
    EXPECT_EQ(listener.get_socket(), -1);

    ASSERT_TRUE(listener.bind(0, false, ipv4_loopback));
    int port = listener.get_port();
    EXPECT_EQ(log.level_of("TCP(IPv4): Opening socket on 127.0.0.1:" + std::to_string(port)), 7);

    tcp second;
    EXPECT_FALSE(second.bind(port, false, ipv4_loopback));
    EXPECT_EQ(log.level_of("TCP(IPv4): Could not bind socket to port " + std::to_string(port) + " on IP 127.0.0.1"), 0);

    if (ipv6_loopback_usable(SOCK_STREAM)) {
        // The IPv6 any address serves IPv6 only, so IPv4 can share the port.
        // Another process may hold the IPv4 side of a port the system gave
        // the IPv6 socket: then the pair is tried on another port.
        bool shared = false;
        for (int attempt = 0; attempt < 20 && !shared; attempt++) {
            tcp v6, v4;
            ASSERT_TRUE(v6.bind(0, false, str(static_cast<unsigned char>(0), 16)));
            EXPECT_EQ(log.level_of("TCP(IPv6): Opening socket on [::]:" + std::to_string(v6.get_port())), 7);
            if (!v4.bind(v6.get_port(), false, str())) continue;
            EXPECT_EQ(log.level_of("TCP(IPv4): Opening socket on :" + std::to_string(v6.get_port())), 7);
            shared = true;
        }
        EXPECT_TRUE(shared);
    }
}

TEST(tcp, a_rebound_listener_listens_again)
{
    tcp listener;
    ASSERT_TRUE(listener.bind(0, false, ipv4_loopback));
    int first_port = listener.get_port();
    ASSERT_TRUE(listener.bind(0, false, ipv4_loopback));
    ASSERT_NE(listener.get_port(), first_port);
    tcp::connection client(ip_port(ipv4_loopback, listener.get_port()), false);
    ASSERT_TRUE(wait_for(listener.get_socket(), poller::want_read));
    tcp::connection server(listener);
    EXPECT_TRUE(server.connected());
}

TEST(tcp, listener_lives_while_an_accepted_connection_does)
{
    tcp::connection server;
    tcp::connection client;
    int listen_fd;
    {
        tcp listener;
        ASSERT_TRUE(listener.bind(0, false, ipv4_loopback));
        listen_fd = listener.get_socket();
        tcp copy(listener);
        tcp assigned;
        assigned = copy;
        EXPECT_EQ(assigned.get_socket(), listen_fd);
        client.connect(ip_port(ipv4_loopback, listener.get_port()), false);
        ASSERT_TRUE(wait_for(listen_fd, poller::want_read));
        server.accept(assigned);
        ASSERT_TRUE(server.connected());
    }
    EXPECT_TRUE(descriptor_is_open(listen_fd));
    // A copy of the connection keeps it too.
    tcp::connection copy(server);
    server.close();
    EXPECT_TRUE(descriptor_is_open(listen_fd));
    EXPECT_TRUE(copy.connected());
    EXPECT_TRUE(copy.send(str("still here")));
    EXPECT_EQ(read_bytes(client, 10), "still here");
    int connection_fd = copy.get_socket();
    copy.close();
    EXPECT_FALSE(descriptor_is_open(listen_fd));
    EXPECT_FALSE(descriptor_is_open(connection_fd));
    EXPECT_FALSE(copy.connected());
}

TEST(tcp, one_send_writes_one_slice_of_at_most_65536_bytes)
{
    connected_pair pair;
    ASSERT_TRUE(pair.make(ipv4_loopback));
    enlarge_buffers(pair.client.get_socket(), 8 << 20);
    enlarge_buffers(pair.server.get_socket(), 8 << 20);

    std::string big = pattern(200000, 1);
    ASSERT_TRUE(pair.client.send(value_of(big)));
    EXPECT_EQ(read_bytes(pair.server, 65536).size(), 65536u);
    // 65536 + 65536 + 65536 + 3392: three more flushes finish it.
    for (int flush = 1; flush <= 3; flush++) {
        EXPECT_TRUE(pair.client.output_pending()) << flush;
        ASSERT_TRUE(pair.client.send(str()));
    }
    EXPECT_FALSE(pair.client.output_pending());
    std::string rest = read_bytes(pair.server, 200000 - 65536);
    EXPECT_TRUE(rest == big.substr(65536)) << "the stream arrived out of order or incomplete";

    // Two queued PDUs of 40000: both move into the buffer (40000 < 65536
    // when the second is taken), one slice of 65536 goes, 14464 stay.
    std::string a = pattern(40000, 2), b = pattern(40000, 3);
    pair.client.append(value_of(a));
    pair.client.append(value_of(b));
    EXPECT_TRUE(pair.client.output_pending());
    ASSERT_TRUE(pair.client.send(str()));
    EXPECT_EQ(read_bytes(pair.server, 65536), (a + b).substr(0, 65536));
    EXPECT_TRUE(pair.client.output_pending());
    ASSERT_TRUE(pair.client.send(str()));
    EXPECT_FALSE(pair.client.output_pending());
    EXPECT_EQ(read_bytes(pair.server, 14464), (a + b).substr(65536));
}

TEST(tcp, partial_and_blocked_writes_keep_the_stream_in_order)
{
    connected_pair pair;
    ASSERT_TRUE(pair.make(ipv4_loopback));
    int small = 4096;
    setsockopt(pair.client.get_socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    // Far more than the socket buffers hold while the server does not read:
    // the writes block, and a blocked write is no end of the connection.
    std::string expected;
    for (int i = 0; i < 60; i++) {
        std::string pdu = pattern(size_t(1000 + i * 997), i);
        expected += pdu;
        pair.client.append(value_of(pdu));
    }
    for (int i = 0; i < 50; i++) EXPECT_TRUE(pair.client.send(str()));
    EXPECT_TRUE(pair.client.connected());
    EXPECT_TRUE(pair.client.output_pending());

    // Now both sides run from one poller until everything is across.
    poller p;
    ASSERT_TRUE(p.add(pair.client.get_socket(), poller::want_write, 1));
    ASSERT_TRUE(p.add(pair.server.get_socket(), poller::want_read, 2));
    std::string got;
    auto deadline = steady_clock::now() + seconds(20);
    while (got.size() < expected.size() && steady_clock::now() < deadline) {
        int n = p.wait(200);
        for (int e = 0; e < n; e++) {
            if (p.ready(e).tag == 1) {
                ASSERT_TRUE(pair.client.send(str()));
                if (!pair.client.output_pending()) p.modify(pair.client.get_socket(), 0, 1);
            } else {
                got += text_of(pair.server.recv());
            }
        }
    }
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "bytes were lost, doubled or reordered";
}

TEST(tcp, a_hard_send_error_ends_the_connection_without_splicing_the_stream)
{
    log_capture log;
    connected_pair pair;
    ASSERT_TRUE(pair.make(ipv4_loopback));
    // The server resets the connection.
    pair.server.set_linger();
    linger reset{};
    socklen_t length = sizeof reset;
    ASSERT_EQ(getsockopt(pair.server.get_socket(), SOL_SOCKET, SO_LINGER, &reset, &length), 0);
    EXPECT_EQ(reset.l_onoff, 1);
    EXPECT_EQ(reset.l_linger, 0);
    pair.server.close();
    ASSERT_TRUE(wait_for(pair.client.get_socket(), poller::want_read));

    // A loop that checks a connection with SO_ERROR takes the reset with it;
    // the next write then meets EPIPE, which without MSG_NOSIGNAL would end
    // the whole process by SIGPIPE.
    int pending_error = 0;
    length = sizeof pending_error;
    ASSERT_EQ(getsockopt(pair.client.get_socket(), SOL_SOCKET, SO_ERROR, &pending_error, &length), 0);
    EXPECT_EQ(pending_error, ECONNRESET);
    pair.client.append(str("first"));
    EXPECT_FALSE(pair.client.send(str("second")));
    EXPECT_EQ(log.level_of("Could not send 11 bytes to 127.0.0.1, error code ", true), 5);
    EXPECT_FALSE(pair.client.connected());
    EXPECT_FALSE(pair.client.output_pending());
    // Nothing queued later may go out on a stream with a hole in it.
    EXPECT_FALSE(pair.client.send(str("third")));
    EXPECT_EQ(log.level_of("Could not send via TCP: 5 bytes to 127.0.0.1, invalid socket"), 1);
    EXPECT_FALSE(pair.client.output_pending());
}

TEST(tcp, a_refused_peer_leaves_an_unconnected_handle)
{
    int port;
    {
        tcp probe;
        ASSERT_TRUE(probe.bind(0, false, ipv4_loopback));
        port = probe.get_port();
    }
    tcp::connection client(ip_port(ipv4_loopback, port), true);
    if (client.connected()) {
        ASSERT_TRUE(wait_for(client.get_socket(), poller::want_read | poller::want_write));
        EXPECT_TRUE(client.recv().empty());
    }
    EXPECT_FALSE(client.connected());

    // No address is no destination.
    log_capture log;
    tcp::connection nowhere(ip_port(str(), 5060), true);
    EXPECT_FALSE(nowhere.connected());
    EXPECT_EQ(log.level_of("Could not connect to ", true), 3);
}

TEST(tcp, accept_asks_the_access_lists_with_the_listeners_transport)
{
    log_capture log;
    bw_clear_all();
    tcp sip_listener, web_listener;
    ASSERT_TRUE(sip_listener.bind(0, true, ipv4_loopback));
    ASSERT_TRUE(web_listener.bind(0, false, ipv4_loopback));

    // One client's exact address and port is black on the SIP stream list:
    // the SIP listener (transport 2) turns it away.
    tcp::connection sip_client(ip_port(ipv4_loopback, sip_listener.get_port()), true);
    bw_add_source(sip_client.get_local(), 48, false, bw_transport::sip_stream);
    ASSERT_TRUE(wait_for(sip_listener.get_socket(), poller::want_read));
    tcp::connection refused(sip_listener);
    EXPECT_FALSE(refused.connected());
    EXPECT_EQ(log.level_of("Rejecting blacklisted IP address 127.0.0.1"), 8);
    // The client sees the end.
    ASSERT_TRUE(wait_for(sip_client.get_socket(), poller::want_read));
    sip_client.recv();
    EXPECT_FALSE(sip_client.connected());

    // The same kind of entry on the SIP list does not touch the web
    // listener, which asks the control list (transport 3).
    tcp::connection web_client(ip_port(ipv4_loopback, web_listener.get_port()), false);
    bw_add_source(web_client.get_local(), 48, false, bw_transport::sip_stream);
    ASSERT_TRUE(wait_for(web_listener.get_socket(), poller::want_read));
    tcp::connection admitted(web_listener);
    EXPECT_TRUE(admitted.connected());

    // A black prefix entry covers every transport.
    bw_add_source(ip_port(ipv4_loopback, 0), 32, false, bw_transport::prefix_only);
    tcp::connection second_web_client(ip_port(ipv4_loopback, web_listener.get_port()), false);
    ASSERT_TRUE(wait_for(web_listener.get_socket(), poller::want_read));
    tcp::connection refused_web(web_listener);
    EXPECT_FALSE(refused_web.connected());
    bw_clear_all();
}

TEST(tcp, operations_without_a_connection)
{
    log_capture log;
    tcp::connection none;
    EXPECT_FALSE(none.send(str("abc")));
    EXPECT_EQ(log.level_of("Could not send via TCP: 3 bytes, no connection"), 1);
    none.append(str("abc"));
    EXPECT_EQ(log.level_of("Could not append PDU because no connection reference available"), 0);
    EXPECT_FALSE(none.connected());
    EXPECT_FALSE(none.output_pending());
    EXPECT_EQ(none.get_socket(), -1);
    EXPECT_TRUE(none.get_peer().empty());
    EXPECT_TRUE(none.get_local().empty());
    EXPECT_TRUE(none.recv().empty());
    none.set_linger();
    none.set_tos(str("ef"));
    none.close();

    // An accept with nothing pending leaves a handle without a connection.
    tcp listener;
    ASSERT_TRUE(listener.bind(0, false, ipv4_loopback));
    tcp::connection nothing(listener);
    EXPECT_FALSE(nothing.connected());
    EXPECT_TRUE(nothing.recv().empty());
}

TEST(tcp, accepted_connections_send_without_waiting_for_acknowledgements)
{
    connected_pair pair;
    ASSERT_TRUE(pair.make(ipv4_loopback));
    int no_delay = 0;
    socklen_t length = sizeof no_delay;
    ASSERT_EQ(getsockopt(pair.server.get_socket(), IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
    EXPECT_NE(no_delay, 0);
}

TEST(tcp, set_tos_marks_the_connection)
{
    connected_pair pair;
    ASSERT_TRUE(pair.make(ipv4_loopback));
    pair.client.set_tos(str("af41"));
    int tos = -1;
    socklen_t length = sizeof tos;
    ASSERT_EQ(getsockopt(pair.client.get_socket(), IPPROTO_IP, IP_TOS, &tos, &length), 0);
    EXPECT_EQ(tos, 0x88);

    if (ipv6_loopback_usable(SOCK_STREAM)) {
        connected_pair v6;
        ASSERT_TRUE(v6.make(ipv6_loopback()));
        v6.server.set_tos(str("ef"));
        int traffic_class = -1;
        length = sizeof traffic_class;
        ASSERT_EQ(getsockopt(v6.server.get_socket(), IPPROTO_IPV6, IPV6_TCLASS, &traffic_class, &length), 0);
        EXPECT_EQ(traffic_class, 0xb8);
    }
}

// The server's own services are never reached by a connection the process
// opens, however the host is spelled; only a SIP connection reaches its own
// SIP ports. A closed listener is no longer one of them.
TEST(tcp, no_connection_reaches_the_servers_own_ports_but_sip_its_sip_ports)
{
    system_log_capture log;
    tcp web;
    ASSERT_TRUE(web.bind(0, false, ipv4_loopback));
    web.mark_own_service();
    tcp sip_listener;
    ASSERT_TRUE(sip_listener.bind(0, true, ipv4_loopback));
    sip_listener.mark_own_service();
    const int web_port = web.get_port();
    const int sip_port = sip_listener.get_port();
    const struct {
        str address;
        int port;
        bool sip;
        bool opened;
    } cases[] = {
        {ipv4_loopback, web_port, false, false},
        {ipv4_loopback, web_port, true, false},
        {str("\x7f\x00\x00\x05", 4), web_port, true, false},
        {str(static_cast<unsigned char>(0), 4), web_port, true, false},
        {str("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x7f\x00\x00\x01", 16), web_port, true, false},
        {ipv4_loopback, sip_port, false, false},
        {ipv4_loopback, sip_port, true, true},
        {ipv4_loopback, web_port + 65536, true, false},
        {ipv4_loopback, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text_of(ip_port_to_text(ip_port(c.address, c.port))) + (c.sip ? " sip" : ""));
        tcp::connection opened(ip_port(c.address, c.port), c.sip);
        EXPECT_EQ(opened.get_socket() >= 0, c.opened);
    }
    EXPECT_TRUE(log.has("Refusing to connect to 127.0.0.1:" + std::to_string(web_port) +
                        ": it is one of this server's own ports"));
    EXPECT_TRUE(log.has("Refusing to connect to 127.0.0.1:" + std::to_string(web_port) +
                        ": it is one of this server's own ports that speak no SIP"));
    // A listener bound for a test, or any socket not marked, is no service.
    tcp unmarked;
    ASSERT_TRUE(unmarked.bind(0, false, ipv4_loopback));
    EXPECT_GE(tcp::connection(ip_port(ipv4_loopback, unmarked.get_port()), false).get_socket(), 0);
    web.close();
    EXPECT_GE(tcp::connection(ip_port(ipv4_loopback, web_port), false).get_socket(), 0);
}

// A connection accepted from an end point this process connected from is
// the process itself, trusted for no address, until it closes.
TEST(tcp, a_connection_the_process_opened_is_known_by_its_local_end)
{
    tcp listener;
    ASSERT_TRUE(listener.bind(0, true, ipv4_loopback));
    listener.mark_own_service();
    ip_port peer;
    {
        tcp::connection client(ip_port(ipv4_loopback, listener.get_port()), true);
        ASSERT_GE(client.get_socket(), 0);
        ASSERT_TRUE(wait_for(listener.get_socket(), poller::want_read));
        tcp::connection accepted(listener);
        ASSERT_TRUE(accepted.connected());
        peer = accepted.get_peer();
        EXPECT_TRUE(opened_by_this_process(peer));
        EXPECT_FALSE(opened_by_this_process(ip_port(str("\x7f\x00\x00\x02", 4), peer.port)));
        EXPECT_FALSE(opened_by_this_process(ip_port(ipv4_loopback, listener.get_port())));
    }
    EXPECT_FALSE(opened_by_this_process(peer));
}

// SIP datagrams are refused the server's own datagram services on this
// host, never another host's port of the same number.
TEST(udp, a_marked_service_port_takes_no_sip_datagram)
{
    udp service;
    ASSERT_TRUE(service.bind(0, ipv4_loopback, true));
    const ip_port own(ipv4_loopback, service.get_port());
    EXPECT_EQ(own_datagram_port_refusal(own), nullptr);
    service.mark_own_service();
    EXPECT_NE(own_datagram_port_refusal(own), nullptr);
    EXPECT_NE(own_datagram_port_refusal(ip_port(str(static_cast<unsigned char>(0), 4), service.get_port())), nullptr);
    EXPECT_EQ(own_datagram_port_refusal(ip_port(str("\xc0\x00\x02\x01", 4), service.get_port())), nullptr);
    service.close();
    EXPECT_EQ(own_datagram_port_refusal(own), nullptr);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
