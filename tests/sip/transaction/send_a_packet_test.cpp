// Sending one pending packet over real loopback sockets: the datagram or
// stream text with the placeholders filled for the socket it leaves by, the
// choice of the UDP socket, opening and reusing connections, the TLS client
// set-up, what is refused, and the packet log. sipp answers as a real peer.
#include "sip/transaction/send_a_packet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/clock/timestamp.h"
#include "runtime/net/access_list.h"
#include "runtime/net/udp_socket.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_packet_log.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

constexpr int32_t record_number = -900;

// Our own request as send_packet leaves it: the protocol of the top Via is a
// stand-in, every local address a placeholder.
std::string request_text(const std::string& method = "OPTIONS")
{
    return method + " sip:peer@example.com SIP/2.0\r\n"
                    "Via: SIP/2.0/XXX {x-pre-adr}:{x-pre-port};branch=z9hG4bK-sendtest;rport\r\n"
                    "From: <sip:pbx@example.com>;tag=from1\r\n"
                    "To: <sip:peer@example.com>\r\n"
                    "Call-ID: send-a-packet-1\r\n"
                    "CSeq: 7 " + method + "\r\n"
                    "Contact: <sip:pbx@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>\r\n"
                    "X-Media: {x-pre-lport}\r\n"
                    "Content-Length: 0\r\n\r\n";
}

std::string address_text(const str& address, int port)
{
    return text_of(ip_port_to_text(ip_port(address, port)));
}

std::string header_line(const std::string& packet, const std::string& name)
{
    size_t at = packet.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    at += 2;
    return packet.substr(at, packet.find("\r\n", at) - at);
}

sockaddr_storage socket_address(const ip_port& end, socklen_t& length)
{
    sockaddr_storage where{};
    if (end.is_ipv6()) {
        ip_port_to_sockaddr6(end, reinterpret_cast<sockaddr_in6&>(where));
        length = sizeof(sockaddr_in6);
    } else {
        ip_port_to_sockaddr(end, reinterpret_cast<sockaddr_in&>(where));
        length = sizeof(sockaddr_in);
    }
    return where;
}

// A datagram receiver of the test on a loopback port.
struct udp_peer {
    int fd = -1;
    ip_port local;
    bool open(const str& address)
    {
        fd = socket(address.length() == 16 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        socklen_t length;
        sockaddr_storage where = socket_address(ip_port(address, 0), length);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&where), length) != 0) return false;
        length = sizeof where;
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
        local = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&where));
        return local.port > 0;
    }
    // One datagram within the wait, with its source; empty when none came.
    std::string receive(ip_port* source = nullptr, int timeout_ms = 2000)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return std::string();
        char buffer[65536];
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return std::string();
        if (source) *source = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&from));
        return std::string(buffer, size_t(n));
    }
    ~udp_peer()
    {
        if (fd >= 0) close(fd);
    }
};

// A stream listener of the test; what its one accepted connection receives
// is read while the serving loop writes our side.
struct tcp_peer {
    int listener = -1;
    int accepted = -1;
    ip_port local;
    ip_port remote;  // our end of the connection, as the peer sees it
    std::string received;

    bool open(const str& address)
    {
        listener = socket(address.length() == 16 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length;
        sockaddr_storage where = socket_address(ip_port(address, 0), length);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&where), length) != 0) return false;
        if (listen(listener, 4) != 0) return false;
        length = sizeof where;
        getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
        local = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&where));
        return local.port > 0;
    }
    // Serves until the peer holds at least count message ends, or the wait
    // is over.
    bool read_messages(serving_loop& loop, int count, int timeout_ms = 3000) REQUIRES(srv_run_mutex)
    {
        return read_until(loop, [&] { return message_count() >= count; }, timeout_ms);
    }
    bool read_until(serving_loop& loop, const std::function<bool()>& done, int timeout_ms) REQUIRES(srv_run_mutex)
    {
        auto deadline = steady_clock::now() + milliseconds(timeout_ms);
        while (!done()) {
            if (steady_clock::now() >= deadline) return false;
            loop.pass(5);
            pump(5);
        }
        return true;
    }
    void pump(int timeout_ms)
    {
        if (accepted < 0) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) return;
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            accepted = accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
            if (accepted >= 0) remote = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&from));
            return;
        }
        pollfd p{accepted, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return;
        char buffer[65536];
        ssize_t n = recv(accepted, buffer, sizeof buffer, 0);
        if (n > 0) received.append(buffer, size_t(n));
    }
    int message_count() const
    {
        int count = 0;
        for (size_t at = received.find("\r\n\r\n"); at != std::string::npos; at = received.find("\r\n\r\n", at + 4))
            count++;
        return count;
    }
    ~tcp_peer()
    {
        if (accepted >= 0) close(accepted);
        if (listener >= 0) close(listener);
    }
};

// Packets handed to the call legs' own log.
struct call_leg_line {
    int slot;
    std::string packet;
    std::string direction;
    std::string peer;
};
std::vector<call_leg_line> call_leg_lines;

void record_call_leg_packet(int slot, const str& packet, const str& direction, const str& peer, const ip_port&,
                            const ip_port&)
{
    call_leg_lines.push_back({slot, text_of(packet), text_of(direction), text_of(peer)});
}

class send_a_packet_test : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        srv_run_mutex.lock();
        reset();
        saved_tls = sip_tls;
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        reset();
        sip_tls = saved_tls;
        srv_run_mutex.unlock();
    }
    void reset() REQUIRES(srv_run_mutex)
    {
        pending_packets.erase(record_number);
        sip_connections.clear();
        sip_close_ports();
        while (sip_thread_queue.size() > 0) sip_thread_queue.next();
        send_a_packet_hooks = send_a_packet_functions();
        sip_packet_log_hooks.call_leg = nullptr;
        call_leg_lines.clear();
        bw_clear_all();
    }
    // A fresh record for the request (or other text) towards the destination.
    pending_packet& make_record(transport_type transport, const ip_port& destination,
                                const std::string& text = request_text())
    {
        pending_packets.erase(record_number);
        pending_packet& record = pending_packets[record_number];
        record.message = sip_message(str(text.c_str()));
        record.transport = transport;
        record.destination = destination;
        return record;
    }
    static udp& open_udp(const char* name, const str& address)
    {
        udp& socket = sip_sockets[str(name)];
        EXPECT_TRUE(socket.bind(0, address, true)) << name;
        return socket;
    }
    // The PACKETS lines with their label and peer, and the packet attached.
    std::vector<std::pair<std::string, std::string>> packet_lines() const
    {
        std::vector<std::pair<std::string, std::string>> lines;
        for (const auto& entry : log.entries()) {
            if (entry.category == log_category::PACKETS) lines.push_back({text_of(entry.text), text_of(entry.tag)});
        }
        return lines;
    }

    log_capture log{{log_category::GENERAL, log_category::SIP, log_category::PACKETS}};
    serving_loop loop;
    sip_tls_functions saved_tls;
};

std::vector<str> loopbacks()
{
    std::vector<str> result{loopback4()};
    if (ipv6_loopback_usable(SOCK_DGRAM) && ipv6_loopback_usable(SOCK_STREAM)) result.push_back(loopback6());
    return result;
}

// ---- UDP ------------------------------------------------------------------------

TEST_F(send_a_packet_test, a_udp_request_leaves_by_the_chosen_socket_and_names_it_in_its_placeholders)
{
    mutex_guard engine(srv_run_mutex);
    for (const str& address : loopbacks()) {
        SCOPED_TRACE(text_of(ip_to_text(address, false)));
        reset();
        log.clear();
        udp& socket = open_udp("udp:1", address);
        udp_peer peer;
        ASSERT_TRUE(peer.open(address));
        pending_packet& record = make_record(transport_type::udp, peer.local);
        const uint64_t transmitted = sip_transmit;

        send_a_packet(record, "Tx");

        ip_port source;
        const std::string datagram = peer.receive(&source);
        ASSERT_FALSE(datagram.empty());
        const std::string local = address_text(address, socket.get_port());
        EXPECT_EQ(source, ip_port(address, socket.get_port()));
        EXPECT_EQ(datagram.rfind("OPTIONS sip:peer@example.com SIP/2.0\r\n", 0), 0u);
        EXPECT_EQ(header_line(datagram, "Via"), "Via: SIP/2.0/UDP " + local + ";branch=z9hG4bK-sendtest;rport");
        EXPECT_EQ(header_line(datagram, "Contact"), "Contact: <sip:pbx@" + local + ";transport=udp>");
        EXPECT_EQ(header_line(datagram, "X-Media"), "X-Media: 0");
        EXPECT_EQ(record.socket_key, "udp:1");
        EXPECT_EQ(sip_transmit, transmitted + 1);

        // The log shows the label, the peer and exactly what went out.
        auto lines = packet_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, "SIP Tx udp:" + address_text(address, peer.local.port) + ":");
        EXPECT_EQ(lines[0].second, datagram);
    }
}

TEST_F(send_a_packet_test, the_udp_socket_follows_the_record_key_then_the_trunk_port_then_the_family)
{
    mutex_guard engine(srv_run_mutex);
    static int trunk_port = 0;
    open_udp("udp:1", loopback4());
    udp& second = open_udp("udp:2", loopback4());
    const bool with_ipv6 = loopbacks().size() > 1;
    if (with_ipv6) open_udp("udp:3", loopback6());
    trunk_port = second.get_port();
    send_a_packet_hooks.trunk_sip_port = [](const str& key) { return key == "trunk-a" ? trunk_port : 0; };

    struct socket_case {
        const char* name;
        const char* socket_key;
        const char* trunk;
        bool ipv6;
        const char* expected;
    };
    const socket_case cases[] = {
        {"no key, no trunk: the first of the family", "", "", false, "udp:1"},
        {"the record's key", "udp:2", "", false, "udp:2"},
        {"a trunk with its own port", "", "trunk-a", false, "udp:2"},
        {"a trunk without one", "", "trunk-b", false, "udp:1"},
        // A key left by a stream step names no UDP socket.
        {"a connection key", "127.0.0.1:5060", "", false, "udp:1"},
        {"a key of the other family", "udp:2", "", true, "udp:3"},
    };
    for (const socket_case& c : cases) {
        if (c.ipv6 && !with_ipv6) continue;
        SCOPED_TRACE(c.name);
        udp_peer peer;
        ASSERT_TRUE(peer.open(c.ipv6 ? loopback6() : loopback4()));
        std::string text = request_text();
        pending_packet& record = make_record(transport_type::udp, peer.local, text);
        record.socket_key = c.socket_key;
        record.message.trunk_key = c.trunk;

        send_a_packet(record, "Tx");

        ip_port source;
        const std::string datagram = peer.receive(&source);
        ASSERT_FALSE(datagram.empty());
        EXPECT_EQ(record.socket_key, c.expected);
        const udp& used = sip_sockets[str(c.expected)];
        EXPECT_EQ(source.port, used.get_port());
        EXPECT_EQ(header_line(datagram, "Via"),
                  "Via: SIP/2.0/UDP " + address_text(used.get_local().address, used.get_port()) +
                      ";branch=z9hG4bK-sendtest;rport");
    }
}

// ---- streams --------------------------------------------------------------------

TEST_F(send_a_packet_test, a_tcp_request_opens_one_connection_that_later_requests_reuse)
{
    mutex_guard engine(srv_run_mutex);
    for (const str& address : loopbacks()) {
        SCOPED_TRACE(text_of(ip_to_text(address, false)));
        reset();
        log.clear();
        tcp_peer peer;
        ASSERT_TRUE(peer.open(address));
        const std::string key = address_text(address, peer.local.port);
        pending_packet& record = make_record(transport_type::tcp, peer.local);
        const uint64_t transmitted = sip_transmit;

        send_a_packet(record, "Tx");

        sip_connection* entry = find_sip_connection(key.c_str());
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->tls_flag);
        EXPECT_EQ(entry->drop_timeout, 60);
        EXPECT_TRUE(entry->drop_timer.pending());
        EXPECT_EQ(log.level_of("Create SIP connection to " + key), 8);
        EXPECT_EQ(text_of(record.socket_key), key);
        EXPECT_EQ(text_of(record.message.socket_name), key);
        // Queued until the connect completes.
        EXPECT_TRUE(entry->connection.output_pending());

        // A second request while the first still waits goes the same way.
        std::string second = request_text("INFO");
        pending_packet other;
        other.message = sip_message(str(second.c_str()));
        other.transport = transport_type::tcp;
        other.destination = peer.local;
        send_a_packet(other, "Tx");
        EXPECT_EQ(sip_connections.size(), 1u);
        EXPECT_EQ(log.count_containing("Create SIP connection"), 1);
        EXPECT_EQ(sip_transmit, transmitted + 2);

        ASSERT_TRUE(peer.read_messages(loop, 2)) << peer.received;
        // Our end of the connection is what the placeholders name.
        const std::string local = address_text(peer.remote.address, peer.remote.port);
        EXPECT_EQ(entry->connection.get_local(), peer.remote);
        const size_t split = peer.received.find("INFO ");
        ASSERT_NE(split, std::string::npos);
        const std::string first_text = peer.received.substr(0, split);
        EXPECT_EQ(first_text.rfind("OPTIONS ", 0), 0u);
        EXPECT_EQ(header_line(first_text, "Via"), "Via: SIP/2.0/TCP " + local + ";branch=z9hG4bK-sendtest;rport");
        EXPECT_EQ(header_line(first_text, "Contact"), "Contact: <sip:pbx@" + local + ";transport=tcp>");
        EXPECT_EQ(header_line(peer.received.substr(split), "Via"),
                  "Via: SIP/2.0/TCP " + local + ";branch=z9hG4bK-sendtest;rport");

        auto lines = packet_lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].first, "SIP Tx tcp:" + key + ":");
        EXPECT_EQ(lines[0].second, first_text);
    }
}

TEST_F(send_a_packet_test, a_packet_moved_from_udp_to_tcp_names_each_transport_and_a_resend_is_labelled)
{
    mutex_guard engine(srv_run_mutex);
    udp& socket = open_udp("udp:1", loopback4());
    udp_peer datagrams;
    ASSERT_TRUE(datagrams.open(loopback4()));
    tcp_peer stream;
    ASSERT_TRUE(stream.open(loopback4()));
    pending_packet& record = make_record(transport_type::udp, datagrams.local);

    send_a_packet(record, "Tx");
    const std::string first = datagrams.receive();
    send_a_packet(record, "Tr");
    const std::string again = datagrams.receive();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(again, first);
    EXPECT_EQ(header_line(first, "Via"), "Via: SIP/2.0/UDP " + address_text(loopback4(), socket.get_port()) +
                                             ";branch=z9hG4bK-sendtest;rport");

    // Routing moves on to a TCP target.
    record.transport = transport_type::tcp;
    record.destination = stream.local;
    send_a_packet(record, "Tx");
    ASSERT_TRUE(stream.read_messages(loop, 1));
    EXPECT_EQ(header_line(stream.received, "Via"),
              "Via: SIP/2.0/TCP " + address_text(stream.remote.address, stream.remote.port) +
                  ";branch=z9hG4bK-sendtest;rport");

    auto lines = packet_lines();
    ASSERT_EQ(lines.size(), 3u);
    const std::string udp_peer_text = "udp:" + address_text(loopback4(), datagrams.local.port) + ":";
    EXPECT_EQ(lines[0].first, "SIP Tx " + udp_peer_text);
    EXPECT_EQ(lines[1].first, "SIP Tr " + udp_peer_text);
    EXPECT_EQ(lines[1].second, again);
    EXPECT_EQ(lines[2].first, "SIP Tx tcp:" + address_text(loopback4(), stream.local.port) + ":");
}

TEST_F(send_a_packet_test, a_response_goes_only_over_an_existing_connection_with_the_peer_via_unchanged)
{
    mutex_guard engine(srv_run_mutex);
    // The peer's Via, in a spelling our stand-in rewrite would spoil.
    const std::string response = "SIP/2.0 200 OK\r\n"
                                 "Via: SIP / 2.0 / tcp 127.0.0.1:5099;branch=z9hG4bK-peer\r\n"
                                 "From: <sip:peer@example.com>;tag=p1\r\n"
                                 "To: <sip:pbx@example.com>;tag=us\r\n"
                                 "Call-ID: send-a-packet-2\r\n"
                                 "CSeq: 3 OPTIONS\r\n"
                                 "Content-Length: 0\r\n\r\n";
    stream_pair pair;
    ASSERT_TRUE(pair.open());
    const ip_port peer_end = pair.server_end.get_peer();
    const std::string key = text_of(ip_port_to_text(peer_end));

    // Gone connection: logged, nothing opened, nothing sent.
    pending_packet& record = make_record(transport_type::tcp, peer_end, response);
    send_a_packet(record, "Tx");
    EXPECT_EQ(log.level_of("Response to " + key + " must be sent over existing connection"), 6);
    EXPECT_TRUE(sip_connections.empty());
    EXPECT_TRUE(packet_lines().empty());

    sip_connection accepted(pair.server_end);
    accepted.key = key.c_str();
    ASSERT_NE(insert_sip_connection(accepted), nullptr);
    send_a_packet(record, "Tx");
    const std::string received = pair.client_read(2000, response.size());
    EXPECT_EQ(received.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(header_line(received, "Via"), "Via: SIP / 2.0 / tcp 127.0.0.1:5099;branch=z9hG4bK-peer");
    EXPECT_EQ(sip_connections.size(), 1u);
}

TEST_F(send_a_packet_test, a_packet_without_a_way_out_is_neither_sent_nor_logged)
{
    mutex_guard engine(srv_run_mutex);
    udp_peer peer;
    ASSERT_TRUE(peer.open(loopback4()));
    struct refused_case {
        const char* name;
        transport_type transport;
        int port;
        const char* log_line;  // with its level, or null for silence
        int level;
    };
    const refused_case cases[] = {
        {"UDP without any SIP socket", transport_type::udp, peer.local.port, nullptr, 0},
        {"TCP to port 0", transport_type::tcp, 0, nullptr, 0},
        {"no transport", transport_type::none, peer.local.port, "send_a_packet: Transport  not supported", 0},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        pending_packet& record = make_record(c.transport, ip_port(loopback4(), c.port));
        const uint64_t transmitted = sip_transmit;
        send_a_packet(record, "Tx");
        EXPECT_EQ(peer.receive(nullptr, 100), "");
        EXPECT_TRUE(sip_connections.empty());
        EXPECT_TRUE(packet_lines().empty());
        EXPECT_EQ(sip_transmit, transmitted);
        EXPECT_TRUE(record.socket_key.empty());
        if (c.log_line) {
            EXPECT_EQ(log.level_of(c.log_line), c.level);
        }
    }
}

TEST_F(send_a_packet_test, a_connect_that_fails_at_once_leaves_no_entry_and_counts_as_refused)
{
    mutex_guard engine(srv_run_mutex);
    // No address: no socket can be made for it.
    const ip_port nowhere(str(), 5060);
    pending_packet record;
    record.message = sip_message(str(request_text().c_str()));
    record.transport = transport_type::tcp;
    record.destination = nowhere;
    const uint64_t transmitted = sip_transmit;
    clear_refusal_tally();

    send_a_packet(record, "Tx");

    EXPECT_TRUE(sip_connections.empty());
    EXPECT_TRUE(packet_lines().empty());
    EXPECT_EQ(sip_transmit, transmitted);
    EXPECT_FALSE(log.has("Create SIP connection to 0.0.0.0:5060"));
    // The refusal runs as a job of the engine timer thread, not inside the
    // routing that called us; this record is in no table, so nothing moves.
    ASSERT_EQ(sip_thread_queue.size(), 1);
    sip_thread_queue.next();
    EXPECT_EQ(log.level_of("Connection refused on tcp:0.0.0.0:5060, no pending packet was sent there"), 5);
    EXPECT_EQ(sip_thread_queue.size(), 0);
}

TEST_F(send_a_packet_test, sending_a_request_leaves_the_destination_failed_login_record_alone)
{
    mutex_guard engine(srv_run_mutex);
    open_udp("udp:1", loopback4());
    udp_peer peer;
    ASSERT_TRUE(peer.open(loopback4()));
    authentication_result(rtimestamp::now(), peer.local, 16, bw_transport::sip_udp, str());
    // A UDP failure is booked for the end point and for its whole address.
    const int booked = authentication_failures_size();
    ASSERT_GE(booked, 1);

    pending_packet& record = make_record(transport_type::udp, peer.local);
    send_a_packet(record, "Tx");
    ASSERT_FALSE(peer.receive().empty());
    EXPECT_EQ(authentication_failures_size(), booked);
}

TEST_F(send_a_packet_test, a_call_leg_gives_its_domain_and_media_port_and_takes_the_packet_log)
{
    mutex_guard engine(srv_run_mutex);
    static int asked_slot = -1;
    send_a_packet_hooks.prepare_call_leg = [](int slot, int& domain, int& media_port) {
        asked_slot = slot;
        if (slot != 7) return false;
        domain = 3;
        media_port = 40000;
        return true;
    };
    sip_packet_log_hooks.call_leg = record_call_leg_packet;
    open_udp("udp:1", loopback4());
    udp_peer peer;
    ASSERT_TRUE(peer.open(loopback4()));

    struct slot_case {
        int slot;
        bool asked;
        const char* media;
        int domain;
    };
    const slot_case cases[] = {
        {7, true, "X-Media: 40000", 3},
        {8, true, "X-Media: 0", 0},     // an empty slot
        {-1, false, "X-Media: 0", 0},   // no call leg
        {512, false, "X-Media: 0", 0},  // beyond the table
    };
    for (const slot_case& c : cases) {
        SCOPED_TRACE(c.slot);
        asked_slot = -1;
        call_leg_lines.clear();
        pending_packet& record = make_record(transport_type::udp, peer.local);
        record.message.port_slot = c.slot;
        send_a_packet(record, "Tx");
        const std::string datagram = peer.receive();
        EXPECT_EQ(header_line(datagram, "X-Media"), c.media);
        EXPECT_EQ(record.message.domain_id, c.domain);
        EXPECT_EQ(asked_slot, c.asked ? c.slot : -1);
        if (c.slot == 7) {
            ASSERT_EQ(call_leg_lines.size(), 1u);
            EXPECT_EQ(call_leg_lines[0].packet, datagram);
            EXPECT_EQ(call_leg_lines[0].direction, "Tx");
        }
    }
}

// ---- TLS ------------------------------------------------------------------------

struct fake_client {
    std::string held;
    bool hello_sent = false;
};
struct client_setup {
    std::string peer_name;
    std::string alt_peer_name;
    std::string description;
    int count = 0;
} setup;

sip_tls_functions fake_client_functions()
{
    sip_tls_functions functions;
    functions.create = [](bool) { return reinterpret_cast<sip_tls_endpoint*>(new fake_client); };
    functions.release = [](sip_tls_endpoint* endpoint) { delete reinterpret_cast<fake_client*>(endpoint); };
    functions.receive = [](sip_tls_endpoint*, const str&) { return str(); };
    // The text waits for a handshake that never completes here; the hello
    // goes out at once.
    functions.send = [](sip_tls_endpoint* endpoint, const str& text) {
        auto* state = reinterpret_cast<fake_client*>(endpoint);
        state->held += text_of(text);
        if (state->hello_sent) return str();
        state->hello_sent = true;
        return str("CLIENTHELLO");
    };
    functions.failed = [](sip_tls_endpoint*) { return false; };
    functions.start_client = [](sip_tls_endpoint*, const str& peer_name, const str& alt_peer_name,
                                const str& description) {
        setup.peer_name = text_of(peer_name);
        setup.alt_peer_name = text_of(alt_peer_name);
        setup.description = text_of(description);
        setup.count++;
    };
    return functions;
}

TEST_F(send_a_packet_test, a_tls_request_sets_the_client_up_and_writes_only_its_hello)
{
    mutex_guard engine(srv_run_mutex);
    sip_tls = fake_client_functions();
    setup = client_setup();
    tcp_peer peer;
    ASSERT_TRUE(peer.open(loopback4()));
    const std::string key = address_text(loopback4(), peer.local.port);
    pending_packet& record = make_record(transport_type::tls, peer.local);
    record.peer_name = "sip.example.net";

    send_a_packet(record, "Tx");

    sip_connection* entry = find_sip_connection(key.c_str());
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->tls_flag);
    EXPECT_EQ(setup.count, 1);
    EXPECT_EQ(setup.peer_name, "example.com");
    EXPECT_EQ(setup.alt_peer_name, "sip.example.net");
    EXPECT_EQ(setup.description, "SIP " + key);
    ASSERT_TRUE(peer.read_until(loop, [&] { return peer.received.size() >= 11; }, 3000));
    EXPECT_EQ(peer.received, "CLIENTHELLO");
    // The text waits inside the TLS layer, written for this connection.
    const std::string held = reinterpret_cast<fake_client*>(entry->tls_endpoint.get())->held;
    EXPECT_EQ(header_line(held, "Via"), "Via: SIP/2.0/TLS " + address_text(peer.remote.address, peer.remote.port) +
                                            ";branch=z9hG4bK-sendtest;rport");
    EXPECT_EQ(header_line(held, "Contact"),
              "Contact: <sip:pbx@" + address_text(peer.remote.address, peer.remote.port) + ";transport=tls>");

    // Without a TLS layer nothing is opened.
    sip_connections.clear();
    sip_tls = sip_tls_functions();
    tcp_peer other;
    ASSERT_TRUE(other.open(loopback4()));
    pending_packet& second = make_record(transport_type::tls, other.local);
    send_a_packet(second, "Tx");
    EXPECT_TRUE(sip_connections.empty());
    EXPECT_TRUE(log.has("No TLS client for " + address_text(loopback4(), other.local.port)));
}

// ---- sipp as the peer -----------------------------------------------------------

bool tcp_port_listening(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in where{};
    ip_port_to_sockaddr(ip_port(loopback4(), port), where);
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    const int error = errno;
    close(fd);
    return bound != 0 && error == EADDRINUSE;
}

// sipp receives one OPTIONS, checks the protocol of its top Via and answers
// 200 to where it came from.
std::string answering_scenario(const std::string& via_pattern)
{
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="answer">
  <recv request="OPTIONS">
    <action>
      <ereg regexp=")" + via_pattern + R"(" search_in="hdr" header="Via:" check_it="true" assign_to="via"/>
      <log message="[$via]"/>
    </action>
  </recv>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]sipp
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
  </send>
</scenario>
)";
}

TEST_F(send_a_packet_test, sipp_accepts_what_we_send_and_its_answer_comes_back_our_way)
{
    mutex_guard engine(srv_run_mutex);
    REQUIRE_PROGRAMS("sipp");
    udp& socket = open_udp("udp:1", loopback4());

    struct sipp_case {
        const char* transport;
        transport_type ours;
    };
    for (const sipp_case& c : {sipp_case{"u1", transport_type::udp}, sipp_case{"t1", transport_type::tcp}}) {
        SCOPED_TRACE(c.transport);
        packet_recorder recorder;
        const int port = free_tcp_port();
        ASSERT_GT(port, 0);
        // Over UDP sipp sees the socket we chose; over TCP a port of the
        // connection's own.
        const std::string via = c.ours.is_udp()
                                    ? "^ *SIP/2\\.0/UDP 127\\.0\\.0\\.1:" + std::to_string(socket.get_port()) + ";branch="
                                    : "^ *SIP/2\\.0/TCP 127\\.0\\.0\\.1:[0-9]+;branch=";
        sipp_folder files;
        ASSERT_TRUE(files.make("send", answering_scenario(via)));
        child_process sipp;
        ASSERT_TRUE(sipp.start({"sipp", "-sf", files.scenario, "-t", c.transport, "-i", "127.0.0.1", "-p",
                                std::to_string(port), "-m", "1", "-nostdin", "-timeout", "10s", "-timeout_error",
                                "-trace_err", "-error_file", files.errors},
                               files.out, files.err));
        auto deadline = steady_clock::now() + seconds(5);
        auto up = [&] { return c.ours.is_udp() ? udp_port_in_use(AF_INET, port) : tcp_port_listening(port); };
        while (!up() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
        ASSERT_TRUE(up()) << read_file(files.err);

        pending_packet& record = make_record(c.ours, ip_port(loopback4(), port));
        send_a_packet(record, "Tx");
        EXPECT_TRUE(loop.run_until([&] { return !recorder.packets.empty(); }, 5000)) << read_file(files.err);
        ASSERT_EQ(recorder.packets.size(), 1u);
        const delivered_packet& answer = recorder.packets[0];
        EXPECT_EQ(answer.packet.rfind("SIP/2.0 200 OK", 0), 0u);
        EXPECT_EQ(answer.socket_name, text_of(record.socket_key));
        EXPECT_EQ(answer.transport, text_of(c.ours.serialize()));

        sipp.finish(seconds(10));
        EXPECT_EQ(sipp.exit_code(), 0) << files.report();
        sip_connections.clear();
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
