// The pending packets as the admin pages and the memory report see them, and
// the failover of every packet whose destination refused it: records filled
// in by the test, a SIP socket and peers on loopback for the next targets.
#include "sip/transport/pending_status.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/net/ip_port.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/mutex.h"
#include "server/half_mutexes.h"
#include "sip/message/sip_message.h"
#include "sip/transport/pending_packet.h"
#include "sip/transport/sip_listening_ports.h"
#include "tests/sip/transport/transport_test_util.h"

namespace {

using transport_test::log_capture;
using transport_test::loopback4;

sip_message request(const std::string& method, const std::string& uri, const std::string& call_id = "status-call")
{
    return sip_message(str((method + " " + uri + " SIP/2.0\r\n"
                            "Via: SIP/2.0/XXX {x-pre-adr}:{x-pre-port};branch=z9hG4bK-s;rport\r\n"
                            "From: <sip:pbx@example.org>;tag=ours\r\n"
                            "To: <sip:bob@example.org>\r\n"
                            "Call-ID: " + call_id + "\r\n"
                            "CSeq: 1 " + method + "\r\n"
                            "Content-Length: 0\r\n\r\n")
                               .c_str()));
}

sip_message response(int status, const std::string& reason)
{
    return sip_message(str(("SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n"
                            "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK-r\r\n"
                            "From: <sip:bob@example.org>;tag=theirs\r\n"
                            "To: <sip:pbx@example.org>;tag=ours\r\n"
                            "Call-ID: status-call\r\n"
                            "CSeq: 4 INVITE\r\n"
                            "Content-Length: 0\r\n\r\n")
                               .c_str()));
}

class pending_status_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        srv_run_mutex.lock("pending_status_test", 1);
        sip_close_ports();
        ASSERT_TRUE(sip_sockets[str("udp:1")].bind(0, loopback4(), false));
    }
    void TearDown() override
    {
        pending_packets_by_callid.clear();
        pending_packets.clear();
        sip_close_ports();
        srv_run_mutex.unlock("pending_status_test", 2);
    }
    pending_packet& add(int32_t number, const sip_message& message, std::vector<std::string> targets = {})
    {
        pending_packet& packet = pending_packets[number];
        packet.message = message;
        packet.interval = 1;
        packet.retransmit = message.is_request;
        for (const std::string& target : targets) packet.targets.push_back(str(target.c_str()));
        pending_packets_by_callid.insert({message.call_id, number});
        return packet;
    }
};

// Datagrams a socket receives within the wait.
std::vector<std::string> received(udp& socket, int limit_ms = 1000)
{
    std::vector<std::string> result;
    for (;;) {
        pollfd p{socket.get_socket(), POLLIN, 0};
        if (poll(&p, 1, result.empty() ? limit_ms : 50) <= 0) return result;
        str data;
        ip_port source;
        socket.recv(data, source);
        result.push_back(text_of(data));
    }
}

TEST_F(pending_status_test, no_pending_packets_give_an_empty_text)
{
    EXPECT_EQ(get_pending_packets(), "");
    EXPECT_EQ(pending_packets_size(), 0);
}

TEST_F(pending_status_test, one_line_per_packet_newest_first)
{
    add(-3, request("INVITE", "sip:example.com"), {"udp 10.0.0.1 5060", "udp 10.0.0.2 5060"});
    add(-4, response(200, "OK"));
    EXPECT_EQ(get_pending_packets(), "-4 0 200 OK<br>\r\n"
                                     "-3 2 INVITE sip:example.com<br>\r\n");
    EXPECT_EQ(pending_packets_size(), 2);
}

TEST_F(pending_status_test, texts_from_the_network_are_escaped_for_the_page)
{
    struct escape_case {
        const char* name;
        sip_message message;
        const char* line;
    };
    const escape_case cases[] = {
        {"reason phrase with markup", response(486, "<script>alert('x')</script> & \"gone\""),
         "-1 0 486 &lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt; &amp; &quot;gone&quot;<br>\r\n"},
        {"request URI with an ampersand user", request("OPTIONS", "sip:a&b@example.com"),
         "-1 0 OPTIONS sip:a&amp;b@example.com<br>\r\n"},
    };
    for (const escape_case& c : cases) {
        add(-1, c.message);
        EXPECT_EQ(text_of(get_pending_packets()), c.line) << c.name;
        pending_packets_by_callid.clear();
        pending_packets.clear();
    }
}

TEST_F(pending_status_test, refusal_with_nothing_sent_there_is_logged)
{
    log_capture log;
    // Only a UDP packet is pending to that address: a TCP refusal is not its.
    pending_packet& packet = add(-1, request("OPTIONS", "sip:bob@127.0.0.1"), {"udp 127.0.0.1 5999"});
    packet.transport = transport_type(transport_type::udp);
    packet.destination = ip_port(loopback4(), 5098);
    on_connection_refused(str("tcp"), ip_port(loopback4(), 5098));
    EXPECT_EQ(log.level_of("Connection refused on tcp:127.0.0.1:5098"), 5);
    EXPECT_EQ(log.level_of("Could not find packet for connection refused"), 2);
    EXPECT_EQ(packet.targets.size(), 1u);
    EXPECT_EQ(packet.destination, ip_port(loopback4(), 5098));

    unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    v6[15] = 1;
    on_connection_refused(str("udp"), ip_port(str(v6, 16), 5060));
    EXPECT_EQ(log.level_of("Connection refused on udp:[2001:db8::1]:5060"), 5);
}

TEST_F(pending_status_test, every_packet_sent_to_a_refusing_address_moves_to_its_next_target)
{
    udp next;
    ASSERT_TRUE(next.bind(0, loopback4(), false));
    const std::string next_target = "udp 127.0.0.1 " + std::to_string(next.get_port());
    const ip_port refusing(loopback4(), 5097);

    auto sent_to = [&](int32_t number, const char* method, const char* transport, const ip_port& where) -> pending_packet& {
        pending_packet& packet = add(number, request(method, "sip:bob@127.0.0.1", "refused-" + std::to_string(-number)),
                                     {next_target});
        packet.transport = transport_type(str(transport));
        packet.destination = where;
        packet.socket_key = str("udp:1");
        return packet;
    };
    pending_packet& first = sent_to(-1, "OPTIONS", "udp", refusing);
    pending_packet& second = sent_to(-2, "INFO", "udp", refusing);
    pending_packet& over_tcp = sent_to(-3, "NOTIFY", "tcp", refusing);
    pending_packet& elsewhere = sent_to(-4, "MESSAGE", "udp", ip_port(loopback4(), 5096));

    on_connection_refused(str("udp"), refusing);

    const ip_port moved(loopback4(), next.get_port());
    EXPECT_EQ(first.destination, moved);
    EXPECT_EQ(second.destination, moved);
    EXPECT_TRUE(first.targets.empty());
    EXPECT_TRUE(second.targets.empty());
    std::vector<std::string> sent = received(next);
    ASSERT_EQ(sent.size(), 2u);
    std::vector<std::string> methods;
    for (const std::string& text : sent) methods.push_back(text.substr(0, text.find(' ')));
    std::sort(methods.begin(), methods.end());
    EXPECT_EQ(methods, (std::vector<std::string>{"INFO", "OPTIONS"}));
    // Other transports and other addresses stay where they were.
    EXPECT_EQ(over_tcp.destination, refusing);
    EXPECT_EQ(over_tcp.targets.size(), 1u);
    EXPECT_EQ(elsewhere.destination, ip_port(loopback4(), 5096));
    EXPECT_EQ(elsewhere.targets.size(), 1u);
}

TEST_F(pending_status_test, refused_packet_without_targets_waits_for_its_time_out)
{
    log_capture log;
    pending_packet& packet = add(-7, request("OPTIONS", "sip:bob@127.0.0.1"));
    packet.transport = transport_type(transport_type::udp);
    packet.destination = ip_port(loopback4(), 5095);
    on_connection_refused(str("udp"), ip_port(loopback4(), 5095));
    EXPECT_EQ(log.level_of("Could not determine destination address on 7"), 6);
    EXPECT_FALSE(log.has("Could not find packet for connection refused"));
    EXPECT_EQ(pending_packets.count(-7), 1u);
}

}  // namespace
