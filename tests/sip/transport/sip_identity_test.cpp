// The local identity: the address and port a peer sees through a named
// socket (and through the placeholders of the message writer), the choice of
// the UDP socket to send from, writing on a named socket or connection, the
// Contact template, and the received/rport marking of the top Via.
#include "sip/transport/sip_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/net/local_interfaces.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/address_placeholders.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"
#include "tests/sip/transport/transport_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

bool host_has_ipv6()
{
    udp probe;
    return probe.bind(0, loopback6(), false);
}

str any4()
{
    return str(0, 0, 0, 0);
}

class identity_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard engine(srv_run_mutex);
        reset();
    }
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        reset();
    }
    static void reset() REQUIRES(srv_run_mutex)
    {
        sip_connections.clear();
        sip_close_ports();
        srv_domain_addresses.clear();
    }
    // A UDP socket entered under name, on a port the system picks.
    static udp& open_udp(const char* name, const str& address)
    {
        udp& socket = sip_sockets[str(name)];
        EXPECT_TRUE(socket.bind(0, address, true)) << name;
        return socket;
    }
    static tcp_tls_socket& open_listener(const char* name, bool tls)
    {
        tcp_tls_socket& listener = sip_listeners[str(name)];
        listener.tls = tls;
        EXPECT_TRUE(listener.listener.bind(0, true, loopback4())) << name;
        return listener;
    }
};

// ---- sip_identity ---------------------------------------------------------------

TEST_F(identity_test, a_udp_socket_shows_its_own_address_or_the_route_towards_the_peer)
{
    mutex_guard engine(srv_run_mutex);
    udp& bound = open_udp("udp:1", loopback4());
    udp& any = open_udp("udp:2", any4());
    ip_port result;

    sip_identity(result, "udp:1", transport_type::udp, loopback4());
    EXPECT_EQ(result, ip_port(loopback4(), bound.get_port()));
    // Bound to the any-address: the local address the host would use.
    sip_identity(result, "udp:2", transport_type::udp, loopback4());
    EXPECT_EQ(result, ip_port(get_ip_adr(loopback4()), any.get_port()));
    EXPECT_EQ(result.address, loopback4());
    // Unknown names fall back to the first socket of the peer's family.
    sip_identity(result, "udp:9", transport_type::udp, loopback4());
    EXPECT_EQ(result.port, bound.get_port());
}

TEST_F(identity_test, without_a_name_the_first_socket_of_the_peer_family_gives_the_port)
{
    mutex_guard engine(srv_run_mutex);
    if (!host_has_ipv6()) GTEST_SKIP() << "IPv6 is off on this host";
    // Names sort as text: udp:10 comes before udp:2.
    udp& v6_second = open_udp("udp:2", loopback6());
    udp& v6_first = open_udp("udp:10", loopback6());
    udp& v4 = open_udp("udp:3", loopback4());
    ASSERT_NE(v6_first.get_port(), v6_second.get_port());
    ip_port result;
    sip_identity(result, str(), transport_type::udp, loopback6());
    EXPECT_EQ(result.port, v6_first.get_port());
    EXPECT_EQ(result.address, loopback6());
    sip_identity(result, str(), transport_type::udp, loopback4());
    EXPECT_EQ(result.port, v4.get_port());

    sip_sockets.erase("udp:2");
    sip_sockets.erase("udp:10");
    sip_identity(result, str(), transport_type::udp, loopback6());
    EXPECT_EQ(result.port, 0);
}

TEST_F(identity_test, streams_take_the_port_of_the_last_listener_of_their_kind)
{
    mutex_guard engine(srv_run_mutex);
    tcp_tls_socket& tcp_listener = open_listener("1", false);
    open_listener("3", true);
    tcp_tls_socket& last_tls = open_listener("4", true);
    ip_port result;
    sip_identity(result, str(), transport_type::tls, loopback4());
    EXPECT_EQ(result, ip_port(loopback4(), last_tls.listener.get_port()));
    sip_identity(result, str(), transport_type::tcp, loopback4());
    EXPECT_EQ(result.port, tcp_listener.listener.get_port());
    sip_identity(result, str(), transport_type::none, loopback4());
    EXPECT_EQ(result.port, 0);
}

TEST_F(identity_test, a_connection_shows_its_local_end)
{
    mutex_guard engine(srv_run_mutex);
    stream_pair pair;
    ASSERT_TRUE(pair.open());
    sip_connection built(pair.server_end);
    built.key = ip_port_to_text(pair.server_end.get_peer());
    ASSERT_NE(insert_sip_connection(built), nullptr);
    ip_port result;
    sip_identity(result, built.key, transport_type::tcp, loopback4());
    EXPECT_EQ(result, ip_port(loopback4(), pair.listener.get_port()));
}

TEST_F(identity_test, the_message_writer_fills_placeholders_from_the_tables)
{
    mutex_guard engine(srv_run_mutex);
    EXPECT_EQ(sip_identity_source, &sip_identity);
    udp& socket = open_udp("udp:1", loopback4());
    str text = expand_address_placeholders("Contact: <sip:pbx@{x-pre-adr}:{x-pre-port}>", "udp:1",
                                           transport_type::udp, loopback4(), 0);
    EXPECT_EQ(text_of(text), "Contact: <sip:pbx@127.0.0.1:" + std::to_string(socket.get_port()) + ">");
}

// ---- find_sip_socket ------------------------------------------------------------

TEST_F(identity_test, the_socket_to_send_from_follows_port_then_domain_then_family)
{
    const str second_address(127, 0, 0, 2);
    udp& first = open_udp("udp:1", loopback4());
    udp& second = open_udp("udp:2", second_address);
    srv_domain_addresses[7] = {second_address};
    srv_domain_addresses[8] = {str(192, 0, 2, 1)};
    bool ipv6 = host_has_ipv6();
    if (ipv6) open_udp("udp:3", loopback6());

    struct choice {
        const char* what;
        str peer;
        int domain;
        int port;
        const char* expected;
    };
    std::vector<choice> choices = {
        {"port decides first", loopback4(), 7, first.get_port(), "udp:1"},
        {"the port of the second socket", loopback4(), 0, second.get_port(), "udp:2"},
        {"a domain address beats the family", loopback4(), 7, 0, "udp:2"},
        {"an unmatched port falls through", loopback4(), 0, 1, "udp:1"},
        {"a domain with no socket of its own", loopback4(), 8, 0, "udp:1"},
        {"an unknown domain", loopback4(), 99, 0, "udp:1"},
    };
    if (ipv6) choices.push_back({"an IPv6 peer", loopback6(), 0, 0, "udp:3"});
    for (const choice& c : choices) {
        EXPECT_EQ(find_sip_socket(c.peer, c.domain, c.port), c.expected) << c.what;
    }
    // The families never cross over.
    sip_sockets.erase("udp:3");
    EXPECT_EQ(find_sip_socket(loopback6(), 0, 0), "");
    sip_sockets.clear();
    if (ipv6) {
        open_udp("udp:4", loopback6());
        EXPECT_EQ(find_sip_socket(loopback4(), 0, 0), "");
    }
}

// ---- send_on_interface ----------------------------------------------------------

TEST_F(identity_test, texts_go_out_on_the_named_socket_or_connection)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    open_udp("udp:1", loopback4());
    udp receiver;
    ASSERT_TRUE(receiver.bind(0, loopback4(), true));
    uint64_t transmitted = sip_transmit;

    EXPECT_TRUE(send_on_interface("udp:1", receiver.get_local(), "SIP/2.0 200 OK\r\n\r\n", transport_type::udp));
    pollfd p{receiver.get_socket(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    str data;
    ip_port source;
    receiver.recv(data, source);
    EXPECT_EQ(data, "SIP/2.0 200 OK\r\n\r\n");
    EXPECT_EQ(source.port, sip_sockets["udp:1"].get_port());
    EXPECT_EQ(sip_transmit, transmitted + 1);

    // A destination without a port is dropped without a word.
    EXPECT_FALSE(send_on_interface("udp:1", ip_port(loopback4(), 0), "x", transport_type::udp));
    EXPECT_EQ(sip_transmit, transmitted + 1);

    // A connection by its key, whatever transport the caller names.
    stream_pair pair;
    ASSERT_TRUE(pair.open());
    sip_connection built(pair.server_end);
    built.key = "127.0.0.1:1234";
    ASSERT_NE(insert_sip_connection(built), nullptr);
    EXPECT_TRUE(send_on_interface("127.0.0.1:1234", ip_port(), "OPTIONS", transport_type::udp));
    EXPECT_EQ(pair.client_read(2000, 7), "OPTIONS");
    EXPECT_EQ(sip_transmit, transmitted + 2);

    EXPECT_FALSE(send_on_interface("udp:7", receiver.get_local(), "x", transport_type::udp));
    EXPECT_EQ(log.level_of("Could not send on socket udp:7"), 3);
    EXPECT_EQ(sip_transmit, transmitted + 2);
}

// ---- sip_get_contact ------------------------------------------------------------

TEST_F(identity_test, the_contact_template_names_the_transport_of_a_connection)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    open_udp("udp:1", loopback4());
    stream_pair pair;
    ASSERT_TRUE(pair.open());
    sip_connection tls_connection(pair.server_end);
    tls_connection.key = "127.0.0.1:5061";
    tls_connection.tls_flag = true;
    ASSERT_NE(insert_sip_connection(tls_connection), nullptr);
    sip_connection tcp_connection(pair.server_end);
    tcp_connection.key = "127.0.0.1:5062";
    ASSERT_NE(insert_sip_connection(tcp_connection), nullptr);

    EXPECT_EQ(sip_get_contact("udp:1").serialize(), "sip:{x-pre-adr}:{x-pre-port}");
    EXPECT_EQ(sip_get_contact("127.0.0.1:5061").serialize(), "sip:{x-pre-adr}:{x-pre-port};transport=tls");
    EXPECT_EQ(sip_get_contact("127.0.0.1:5062").serialize(), "sip:{x-pre-adr}:{x-pre-port};transport=tcp");

    sip_uri unknown = sip_get_contact("udp:5");
    EXPECT_EQ(unknown.get_scheme(), "sip");
    EXPECT_TRUE(unknown.get_host().empty());
    EXPECT_EQ(log.level_of("Socket udp:5 not found"), 4);
}

// ---- set_via_received -----------------------------------------------------------

struct via_case {
    const char* name;
    const char* via;
    ip_port source;
    const char* expected;
    const char* received;
};

ip_port v4_source()
{
    return ip_port(str(198, 51, 100, 9), 40000);
}

ip_port v6_source()
{
    return ip_port(parse_ip_address("2001:db8::9"), 40000);
}

std::vector<via_case> via_cases()
{
    return {
        {"rport_gets_the_port_and_received_is_added", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport", v4_source(),
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport=40000;received=198.51.100.9", "198.51.100.9"},
        {"without_rport_both_are_appended", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1", v4_source(),
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport=40000;received=198.51.100.9", "198.51.100.9"},
        {"an_ipv6_source_gets_received_only", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1", v6_source(),
         "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;received=2001:db8::9", "2001:db8::9"},
        {"a_matching_host_without_rport_stays", "SIP/2.0/UDP 198.51.100.9:5060;branch=z9hG4bK1", v4_source(),
         "SIP/2.0/UDP 198.51.100.9:5060;branch=z9hG4bK1", ""},
        {"a_matching_host_with_rport_gets_the_port", "SIP/2.0/TCP 198.51.100.9;rport;branch=z9hG4bK1", v4_source(),
         "SIP/2.0/TCP 198.51.100.9;rport=40000;branch=z9hG4bK1", ""},
        {"an_ipv6_sent_by_written_otherwise_matches", "SIP/2.0/UDP [2001:DB8:0::9]:5060;branch=z9hG4bK1", v6_source(),
         "SIP/2.0/UDP [2001:DB8:0::9]:5060;branch=z9hG4bK1", ""},
        {"an_ipv6_sent_by_of_another_host", "SIP/2.0/UDP [2001:db8::7]:5060;rport;branch=z9hG4bK1", v6_source(),
         "SIP/2.0/UDP [2001:db8::7]:5060;rport=40000;branch=z9hG4bK1;received=2001:db8::9", "2001:db8::9"},
        {"a_host_name_gets_received", "SIP/2.0/UDP phone.example.com;branch=z9hG4bK1", v4_source(),
         "SIP/2.0/UDP phone.example.com;branch=z9hG4bK1;rport=40000;received=198.51.100.9", "198.51.100.9"},
        {"the_peers_own_received_is_replaced", "SIP/2.0/UDP 10.0.0.5;received=192.0.2.66;branch=z9hG4bK1",
         v4_source(), "SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK1;rport=40000;received=198.51.100.9", "198.51.100.9"},
        {"blanks_around_the_protocol_are_kept", "SIP / 2.0 / UDP 10.0.0.5:5060 ;rport", v4_source(),
         "SIP / 2.0 / UDP 10.0.0.5:5060;rport=40000;received=198.51.100.9", "198.51.100.9"},
        {"a_quoted_semicolon_stays_inside_its_parameter", "SIP/2.0/UDP 10.0.0.5;x=\"a;b\";rport", v4_source(),
         "SIP/2.0/UDP 10.0.0.5;x=\"a;b\";rport=40000;received=198.51.100.9", "198.51.100.9"},
        {"an_rport_with_a_value_is_overwritten", "SIP/2.0/UDP 198.51.100.9:5060;rport=1", v4_source(),
         "SIP/2.0/UDP 198.51.100.9:5060;rport=40000", ""},
    };
}

class via_marking : public ::testing::TestWithParam<via_case> {};

TEST_P(via_marking, the_top_via_names_the_real_source)
{
    const via_case& c = GetParam();
    sip_message request;
    request.is_request = true;
    request.vias.push_back(str(c.via));
    request.vias.push_back(str("SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK2"));
    set_via_received(request, c.source);
    EXPECT_EQ(text_of(request.vias[0]), c.expected);
    EXPECT_EQ(text_of(request.vias[1]), "SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK2");
    EXPECT_EQ(text_of(request.received), c.received);
}

INSTANTIATE_TEST_SUITE_P(intake, via_marking, ::testing::ValuesIn(via_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(via_marking_edge, a_request_without_via_is_left_alone)
{
    sip_message request;
    request.is_request = true;
    set_via_received(request, v4_source());
    EXPECT_TRUE(request.vias.empty());
    EXPECT_TRUE(request.received.empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
