// send_packet and the pending packet records: packet numbers, the Call-ID
// index, the first routing targets of requests and responses, the pushed
// Via, the path over an existing stream connection, the replacement of a
// transaction's earlier response, NTLM signing, browser legs handed to the
// control half, and the messages that are dropped.
#include "sip/transaction/send_packet.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/branch_tag.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/retransmission.h"
#include "sip/transaction/settled_packet.h"
#include "sip/transport/sip_identity.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/link_test_util.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/sipp_scenario.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

sip_message make_request(const char* method, const char* uri = "sip:bob@example.org")
{
    sip_message request{str(method), from_to_spec(str("<sip:alice@example.org>;tag=from-1")),
                        from_to_spec(str("<sip:bob@example.org>")), str("call-1@example.org"), str()};
    request.request_uri = sip_uri(str(uri));
    return request;
}

sip_message make_response(int status, const char* reason, const sip_message& request)
{
    return sip_message(status, str(reason), request);
}

std::vector<std::string> targets_of(const pending_packet& packet)
{
    std::vector<std::string> result;
    for (const str& target : packet.targets) result.push_back(text_of(target));
    return result;
}

std::vector<int32_t> index_numbers(const char* call_id)
{
    std::vector<int32_t> result;
    auto range = pending_packets_by_callid.equal_range(str(call_id));
    for (auto entry = range.first; entry != range.second; ++entry) result.push_back(entry->second);
    return result;
}

std::string header_line(const std::string& packet, const std::string& name)
{
    size_t at = packet.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    at += 2;
    return packet.substr(at, packet.find("\r\n", at) - at);
}

// What the fake neighbours saw.
struct neighbour_record {
    // The SipRequest and SipResponse texts posted for the control half, read
    // off the link's queue.
    std::vector<std::string> posted_requests() const
    {
        std::vector<std::string> texts;
        for (const sip_request_message& m : posted_messages<sip_request_message>()) texts.push_back(text_of(m.text));
        return texts;
    }
    std::vector<std::string> posted_responses() const
    {
        std::vector<std::string> texts;
        for (const sip_response_message& m : posted_messages<sip_response_message>()) texts.push_back(text_of(m.text));
        return texts;
    }
    std::vector<int> allocations;
    std::vector<std::string> signed_for;
};
neighbour_record* seen = nullptr;

// Slot 5: a browser leg of Call-ID "browser-call" in domain 3; slot 6: an
// ordinary leg of Call-ID "ordinary-call" in domain 4. Our tag is "from-1"
// in both. Every other slot is empty.
bool fake_call_leg(int slot, call_leg_view& view)
{
    if (slot == 5) {
        view.browser = true;
        view.call_id = "browser-call";
        view.local_tag = "from-1";
        view.domain_id = 3;
        return true;
    }
    if (slot == 6) {
        view.call_id = "ordinary-call";
        view.local_tag = "from-1";
        view.domain_id = 4;
        return true;
    }
    return false;
}
int fake_allocate_ports(int slot)
{
    seen->allocations.push_back(slot);
    return 40000;
}
bool fake_find_lync_client(const str& key)
{
    return key == "lync-1";
}
void fake_add_ntlm_signature(const str& key, sip_message& message)
{
    seen->signed_for.push_back(text_of(key));
    message.add_other_header(str("Authorization"), str("NTLM qop=\"auth\", opaque=\"signed\""));
}

// Every test starts with no records, no ports, no connections, an empty
// timer queue and the engine mutex held.
class send_packet_test : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        seen = &neighbours;
        srv_run_mutex.lock();
        reset();
        set_engine_setting(setting::no_rport, str());
        set_engine_setting(setting::max_call_duration, str());
        send_packet_hooks = send_packet_functions();
        send_packet_hooks.call_leg = fake_call_leg;
        send_packet_hooks.allocate_ports = fake_allocate_ports;
        send_packet_hooks.find_lync_client = fake_find_lync_client;
        send_packet_hooks.add_ntlm_signature = fake_add_ntlm_signature;
        clear_ctrl_queue();
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        reset();
        send_packet_hooks = send_packet_functions();
        set_engine_setting(setting::no_rport, str());
        set_engine_setting(setting::max_call_duration, str());
        srv_run_mutex.unlock();
        seen = nullptr;
    }
    static void reset() REQUIRES(srv_run_mutex) { clear_sip_tables(); }

    // A loopback stream whose server end is entered in sip_connections;
    // the key is the connection's name.
    std::string open_connection(stream_pair& pair, bool tls = false) REQUIRES(srv_run_mutex)
    {
        EXPECT_TRUE(pair.open());
        sip_connection connection(pair.server_end);
        connection.key = ip_port_to_text(pair.server_end.get_peer());
        connection.tls_flag = tls;
        EXPECT_NE(insert_sip_connection(connection), nullptr);
        return text_of(connection.key);
    }

    neighbour_record neighbours;
};

// ---- records and numbers ---------------------------------------------------------

TEST_F(send_packet_test, packet_numbers_count_down_from_minus_one_and_wrap_past_the_most_negative)
{
    mutex_guard engine(srv_run_mutex);
    const int32_t saved = last_pending_packet_number;
    last_pending_packet_number = 0;
    const int32_t first = create_pending_packet(str("numbers"));
    const int32_t second = create_pending_packet(str("numbers"));
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -2);
    EXPECT_EQ(find_pending_packet(first)->interval, 1);
    EXPECT_EQ(find_pending_packet(first)->max_steps, 50);
    EXPECT_FALSE(find_pending_packet(first)->transport.valid());

    // A log line about the second record shows it as 2.
    {
        log_capture log;
        EXPECT_EQ(erase_pending_packet(second, str("numbers")), 1);
        resend_packet(second);
        EXPECT_EQ(log.level_of("resend_packet: Could not find packet with number 2"), 0);
    }

    // After INT32_MIN the count starts at -1 again and passes over -1, whose
    // record still lives; it never turns positive.
    last_pending_packet_number = INT32_MIN + 1;
    EXPECT_EQ(create_pending_packet(str("numbers")), INT32_MIN);
    EXPECT_EQ(create_pending_packet(str("numbers")), -2);
    last_pending_packet_number = saved;
}

TEST_F(send_packet_test, the_call_id_index_keeps_the_order_of_adding_and_erase_removes_one_entry)
{
    mutex_guard engine(srv_run_mutex);
    const int32_t a = create_pending_packet(str("same-call"));
    const int32_t other = create_pending_packet(str("other-call"));
    const int32_t b = create_pending_packet(str("same-call"));
    const int32_t c = create_pending_packet(str("same-call"));
    EXPECT_EQ(index_numbers("same-call"), (std::vector<int32_t>{a, b, c}));

    EXPECT_EQ(erase_pending_packet(b, str("same-call")), 1);
    EXPECT_EQ(index_numbers("same-call"), (std::vector<int32_t>{a, c}));
    EXPECT_EQ(find_pending_packet(b), nullptr);
    EXPECT_NE(find_pending_packet(a), nullptr);
    EXPECT_EQ(erase_pending_packet(b, str("same-call")), 0);

    // Erasing a record stops both its timers.
    pending_packet& record = *find_pending_packet(other);
    record.retransmit_timer.callback(sip_thread_queue, rtimestamp::s2ticks(100),
                                     callback_argument(resend_packet, other));
    record.transaction_timer.callback(sip_thread_queue, rtimestamp::s2ticks(100),
                                      callback_argument(pending_packet_timeout, other));
    const int queued = sip_thread_queue.size();
    EXPECT_EQ(erase_pending_packet(other, str("other-call")), 1);
    EXPECT_EQ(sip_thread_queue.size(), queued - 2);
    EXPECT_TRUE(index_numbers("other-call").empty());

    pending_packet secure;
    EXPECT_FALSE(refuse_insecure_transport(secure));
    secure.message.require_secure = true;
    EXPECT_TRUE(refuse_insecure_transport(secure));
}

// ---- targets of requests -----------------------------------------------------------

struct request_target_case {
    const char* name;
    void (*prepare)(sip_message& request);
    std::vector<std::string> targets;
    int max_steps;
};

TEST_F(send_packet_test, request_targets_follow_route_steps_proxy_route_set_and_request_uri)
{
    mutex_guard engine(srv_run_mutex);
    const request_target_case cases[] = {
        {"plain request-URI", [](sip_message&) {}, {"url sip:bob@example.org"}, 50},
        {"first Route with loose routing",
         [](sip_message& r) {
             r.add_route(str("<sip:edge.example.net;lr>, <sip:core.example.net;lr>"));
         },
         {"url sip:edge.example.net;lr"}, 50},
        {"strict routing ignores the Route",
         [](sip_message& r) {
             r.add_route(str("<sip:edge.example.net>"));
             r.strict_route = true;
         },
         {"url sip:bob@example.org"}, 50},
        {"outbound proxy without scheme gets sip:",
         [](sip_message& r) { r.outbound_proxy = "proxy.example.net:5070"; }, {"url sip:proxy.example.net:5070"}, 50},
        {"outbound proxy is not used when a Route decides",
         [](sip_message& r) {
             r.outbound_proxy = "sip:proxy.example.net";
             r.add_route(str("<sip:edge.example.net;lr>"));
         },
         {"url sip:edge.example.net;lr"}, 50},
        {"maddr with TLS and no port",
         [](sip_message& r) { r.outbound_proxy = "sip:192.0.2.50;maddr=192.0.2.1;transport=TLS"; },
         {"aaaa tls 192.0.2.1 5061", "a tls 192.0.2.1 5061"}, 50},
        {"maddr without transport, with port",
         [](sip_message& r) { r.request_uri = sip_uri(str("sip:bob@example.org:5080;maddr=198.51.100.1")); },
         {"aaaa udp 198.51.100.1 5080", "a udp 198.51.100.1 5080"}, 50},
        {"ENUM request-URI",
         [](sip_message& r) { r.request_uri = sip_uri(str("sip:+4930123@e164.arpa;enum=TRUE")); },
         {"enum 3.2.1.0.3.9.4.e164.arpa"}, 50},
        {"ENUM of a user with letters falls back to the URI",
         [](sip_message& r) { r.request_uri = sip_uri(str("sip:bob@e164.arpa;enum=true")); },
         {"url sip:bob@e164.arpa;enum=true"}, 50},
        {"three route steps, whatever Route and URI say",
         [](sip_message& r) {
             r.add_route(str("<sip:edge.example.net;lr>"));
             r.outbound_proxy = "sip:proxy.example.net";
             r.route_steps = "udp 192.0.2.1 5060\r\ntcp 192.0.2.2 5062\n\rurl sip:x.example.org\r\n";
         },
         {"udp 192.0.2.1 5060", "tcp 192.0.2.2 5062", "url sip:x.example.org"}, 62},
        {"route steps on CR alone",
         [](sip_message& r) { r.route_steps = "a udp host.example 5060\rsrv udp _sip._udp.example.org"; },
         {"a udp host.example 5060", "srv udp _sip._udp.example.org"}, 58},
        {"max_steps grows only while below 100",
         [](sip_message& r) {
             str steps;
             for (int i = 0; i < 20; i++) steps += "udp 192.0.2.1 5060\r\n";
             r.route_steps = steps;
         },
         std::vector<std::string>(20, "udp 192.0.2.1 5060"), 102},
    };
    for (const request_target_case& c : cases) {
        SCOPED_TRACE(c.name);
        sip_message request = make_request("OPTIONS");
        c.prepare(request);
        pending_packet packet;
        request_targets(packet, request);
        EXPECT_EQ(targets_of(packet), c.targets);
        EXPECT_EQ(packet.max_steps, c.max_steps);
    }
}

TEST_F(send_packet_test, the_loopback_proxy_takes_the_first_wildcard_or_loopback_udp_socket)
{
    auto loopback_targets = [] {
        mutex_guard engine(srv_run_mutex);
        sip_message request = make_request("OPTIONS");
        request.outbound_proxy = "sip:loopback";
        pending_packet packet;
        request_targets(packet, request);
        return targets_of(packet);
    };
    // Without such a socket the next hop stays empty and routing fails on it.
    EXPECT_EQ(loopback_targets(), (std::vector<std::string>{"url "}));

    ASSERT_TRUE(sip_sockets[str("udp:1")].bind(0, loopback6(), false));
    const int v6_port = sip_sockets[str("udp:1")].get_port();
    EXPECT_EQ(loopback_targets(), (std::vector<std::string>{"udp ::1 " + std::to_string(v6_port)}));

    // "udp:0" sorts first: the IPv4 socket now decides.
    ASSERT_TRUE(sip_sockets[str("udp:0")].bind(0, loopback4(), false));
    const int v4_port = sip_sockets[str("udp:0")].get_port();
    EXPECT_EQ(loopback_targets(), (std::vector<std::string>{"udp 127.0.0.1 " + std::to_string(v4_port)}));
}

TEST_F(send_packet_test, a_cancel_takes_the_destination_and_branch_of_its_invite)
{
    mutex_guard engine(srv_run_mutex);
    sip_message invite = make_request("INVITE");
    invite.cseq = 314;
    invite.branch = ";branch=z9hG4bK-invite";
    const int32_t number = create_pending_packet(invite.call_id);
    pending_packet& record = *find_pending_packet(number);
    record.message = invite;
    record.transport = transport_type::udp;
    record.destination = ip_port(str(192, 0, 2, 10), 5062);
    // A newer request of another dialog is passed over.
    const int32_t other = create_pending_packet(str("other-call"));
    find_pending_packet(other)->message = make_request("INVITE");
    find_pending_packet(other)->message.call_id = "other-call";
    find_pending_packet(other)->transport = transport_type::udp;

    sip_message cancel = make_request("CANCEL");
    cancel.cseq = 314;
    cancel.branch = ";branch=z9hG4bK-own";
    pending_packet packet;
    request_targets(packet, cancel);
    // Where the INVITE went, and nowhere else.
    EXPECT_EQ(targets_of(packet), (std::vector<std::string>{"udp 192.0.2.10 5062"}));
    EXPECT_EQ(text_of(cancel.branch), ";branch=z9hG4bK-invite");

    // IPv6 destinations are written in brackets.
    unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    v6[15] = 0x10;
    record.destination = ip_port(str(v6, 16), 5062);
    pending_packet packet6;
    request_targets(packet6, cancel);
    EXPECT_EQ(targets_of(packet6).front(), "udp [2001:db8::10] 5062");

    // An INVITE sent on a stream connection has no destination: the CANCEL is
    // routed like any request and keeps its own branch.
    record.transport.clear();
    record.destination.clear();
    sip_message lone = make_request("CANCEL");
    lone.cseq = 314;
    lone.branch = ";branch=z9hG4bK-own";
    pending_packet packet_tcp;
    request_targets(packet_tcp, lone);
    EXPECT_EQ(targets_of(packet_tcp), (std::vector<std::string>{"url sip:bob@example.org"}));
    EXPECT_EQ(text_of(lone.branch), ";branch=z9hG4bK-own");

    // Another CSeq is another transaction.
    record.transport = transport_type::udp;
    record.destination = ip_port(str(192, 0, 2, 10), 5062);
    lone.cseq = 315;
    pending_packet packet_other;
    request_targets(packet_other, lone);
    EXPECT_EQ(targets_of(packet_other), (std::vector<std::string>{"url sip:bob@example.org"}));
}

// ---- targets of responses ------------------------------------------------------------

struct response_target_case {
    const char* name;
    const char* via;
    const char* socket_name;
    std::vector<std::string> targets;
};

TEST_F(send_packet_test, response_targets_come_from_the_top_via)
{
    mutex_guard engine(srv_run_mutex);
    const response_target_case cases[] = {
        {"received and rport", "SIP/2.0/UDP 198.51.100.7:5070;rport=6000;received=192.0.2.5", "",
         {"udp 192.0.2.5 6000"}},
        {"received without rport keeps the sent-by port", "SIP/2.0/UDP 198.51.100.7:5070;received=192.0.2.5", "",
         {"udp 192.0.2.5 5070"}},
        {"received without any port", "SIP/2.0/UDP 198.51.100.7;received=192.0.2.5", "", {"udp 192.0.2.5 5060"}},
        {"received over TLS defaults to 5061", "SIP/2.0/TLS peer.example.org;received=192.0.2.5", "",
         {"tls 192.0.2.5 5061"}},
        {"IPv6 received in brackets", "SIP/2.0/UDP [2001:db8::7]:5070;received=2001:db8::5;rport=7000", "",
         {"udp [2001:db8::5] 7000"}},
        {"sent-by alone", "SIP/2.0/UDP 198.51.100.7:5070;branch=z9hG4bK1",  "",
         {"aaaa udp 198.51.100.7 5070", "a udp 198.51.100.7 5070"}},
        {"sent-by name over TLS without port", "SIP/2.0/TLS phone.example.org;branch=z9hG4bK1", "",
         {"aaaa tls phone.example.org 5061", "a tls phone.example.org 5061"}},
        {"rport without received replaces the port", "SIP/2.0/udp 198.51.100.7;rport=6000", "",
         {"aaaa udp 198.51.100.7 6000", "a udp 198.51.100.7 6000"}},
        {"IPv6 sent-by loses its brackets", "SIP/2.0/UDP [2001:db8::7]:5070", "",
         {"aaaa udp 2001:db8::7 5070", "a udp 2001:db8::7 5070"}},
        {"blanks around the sent-by colon", "SIP/2.0/UDP  198.51.100.7 : 5071 ;branch=z9hG4bK1", "",
         {"aaaa udp 198.51.100.7 5071", "a udp 198.51.100.7 5071"}},
        {"maddr wins over received", "SIP/2.0/UDP 198.51.100.7:5070;maddr=239.0.0.1;received=192.0.2.5", "",
         {"aaaa udp 239.0.0.1 5070", "a udp 239.0.0.1 5070"}},
        {"the stream a TCP request came over", "SIP/2.0/TCP 198.51.100.7:5070;received=192.0.2.5",
         "192.0.2.5:40000", {"tcp 192.0.2.5 40000"}},
        {"the stream of an IPv6 TLS request", "SIP/2.0/TLS [2001:db8::7]:5061", "[2001:db8::9]:40001",
         {"tls 2001:db8::9 40001"}},
        {"a UDP socket name is no stream", "SIP/2.0/UDP 198.51.100.7:5070;received=192.0.2.5", "udp:1",
         {"udp 192.0.2.5 5070"}},
        {"an rport that is no port is ignored", "SIP/2.0/UDP 198.51.100.7:5070;rport=99999;received=192.0.2.5", "",
         {"udp 192.0.2.5 5070"}},
        {"a sent-by port that is no port gives the default", "SIP/2.0/UDP 198.51.100.7:5o70", "",
         {"aaaa udp 198.51.100.7 5060", "a udp 198.51.100.7 5060"}},
        {"a received that is no address is ignored", "SIP/2.0/UDP 198.51.100.7:5070;received=\"1 2\"", "",
         {"aaaa udp 198.51.100.7 5070", "a udp 198.51.100.7 5070"}},
        {"blanks around the slashes", "SIP / 2.0 / UDP 192.0.2.2;branch=z9hG4bK1", "",
         {"aaaa udp 192.0.2.2 5060", "a udp 192.0.2.2 5060"}},
        {"a folded sent-protocol", "SIP  /   2.0\r\n /UDP\r\n    192.0.2.2;branch=390skdjuw", "",
         {"aaaa udp 192.0.2.2 5060", "a udp 192.0.2.2 5060"}},
        {"another SIP version still gets its answer", "SIP/7.0/UDP 192.0.2.2:5070;received=192.0.2.5", "",
         {"udp 192.0.2.5 5070"}},
        {"no sent-by", "SIP/2.0/UDP", "", {}},
        {"unsupported transport", "SIP/2.0/SCTP 198.51.100.7:5070;received=192.0.2.5", "", {}},
        {"unsupported transport without received", "SIP/2.0/SCTP 198.51.100.7:5070", "", {}},
    };
    for (const response_target_case& c : cases) {
        SCOPED_TRACE(c.name);
        sip_message response = make_response(200, "OK", make_request("OPTIONS"));
        response.add_via(str(c.via));
        response.socket_name = c.socket_name;
        pending_packet packet;
        response_targets(packet, response);
        EXPECT_EQ(targets_of(packet), c.targets);
    }

    log_capture log;
    sip_message response = make_response(200, "OK", make_request("OPTIONS"));
    response.add_via(str("SIP/2.0/SCTP 198.51.100.7:5070"));
    pending_packet packet;
    response_targets(packet, response);
    EXPECT_EQ(log.level_of("Unsupported transport layer in SIP/2.0/SCTP"), 0);
    EXPECT_EQ(log.level_of("Unsupported transport layer SIP/2.0/SCTP 198.51.100.7:5070"), 5);
}

// ---- the stream connection path -------------------------------------------------------

TEST_F(send_packet_test, a_request_on_an_open_connection_is_written_at_once_with_our_via)
{
    mutex_guard engine(srv_run_mutex);
    for (const bool no_rport : {false, true}) {
        SCOPED_TRACE(no_rport ? "no_rport true" : "no_rport empty");
        reset();
        set_engine_setting(setting::no_rport, no_rport ? str("true") : str());
        stream_pair pair;
        const std::string key = open_connection(pair);
        log_capture log({log_category::SIP, log_category::PACKETS});

        sip_message invite = make_request("INVITE");
        invite.socket_name = key.c_str();
        invite.timeout_seconds = 60;
        send_packet(invite);

        ASSERT_EQ(pending_packets.size(), 1u);
        const pending_packet& record = pending_packets.begin()->second;
        const sip_message& sent = record.message;
        // A branch drawn for this request, and the Via carries it.
        const std::string branch = text_of(sent.branch);
        EXPECT_EQ(branch.rfind(";branch=z9hG4bK-", 0), 0u) << branch;
        EXPECT_EQ(branch.size(), 16u + 32u);
        ASSERT_EQ(sent.vias.size(), 1u);
        EXPECT_EQ(text_of(sent.vias[0]), "SIP/2.0/TCP {x-pre-adr}:{x-pre-port}" + branch + (no_rport ? "" : ";rport"));
        EXPECT_TRUE(record.retransmit);
        EXPECT_FALSE(record.transport.valid());
        EXPECT_TRUE(record.destination.empty());
        EXPECT_EQ(record.caller_message, nullptr);
        EXPECT_FALSE(record.retransmit_timer.pending());
        EXPECT_EQ(record.transaction_timer.remaining_seconds(), 60);
        // The caller's message is left as it was.
        EXPECT_TRUE(invite.vias.empty());
        EXPECT_TRUE(invite.branch.empty());

        const std::string wire = pair.client_read(2000, 100);
        ip_port local = pair.server_end.get_local();
        EXPECT_EQ(wire.rfind("INVITE sip:bob@example.org SIP/2.0\r\n", 0), 0u) << wire;
        EXPECT_EQ(header_line(wire, "Via"), "Via: SIP/2.0/TCP 127.0.0.1:" + std::to_string(local.port) + branch +
                                                (no_rport ? "" : ";rport"));
        EXPECT_EQ(header_line(wire, "CSeq"), "CSeq: " + std::to_string(sent.cseq) + " INVITE");
        EXPECT_EQ(log.count_containing("SIP Tx tcp:" + key + ":"), 1);
    }
}

TEST_F(send_packet_test, a_tls_connection_gets_a_tls_via_and_an_ack_lives_32_seconds_unrepeated)
{
    mutex_guard engine(srv_run_mutex);
    stream_pair pair;
    const std::string key = open_connection(pair, true);
    sip_message ack = make_request("ACK");
    ack.socket_name = key.c_str();
    send_packet(ack);
    ASSERT_EQ(pending_packets.size(), 1u);
    const pending_packet& record = pending_packets.begin()->second;
    EXPECT_EQ(text_of(record.message.vias[0]).rfind("SIP/2.0/TLS {x-pre-adr}:{x-pre-port};branch=z9hG4bK-", 0), 0u);
    EXPECT_FALSE(record.retransmit);
    EXPECT_EQ(record.transaction_timer.remaining_seconds(), 32);
}

TEST_F(send_packet_test, a_later_response_replaces_the_pending_one_of_its_transaction)
{
    mutex_guard engine(srv_run_mutex);
    stream_pair pair;
    const std::string key = open_connection(pair);
    set_engine_setting(setting::max_call_duration, str("3600"));
    sip_message invite = make_request("INVITE");
    invite.cseq = 7;
    invite.add_via(str("SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK-peer"));
    invite.socket_name = key.c_str();

    sip_message ringing = make_response(180, "Ringing", invite);
    ringing.to.set_tag(str("to-1"));
    send_packet(ringing);
    ASSERT_EQ(pending_record_count(), 1u);
    // A call now runs on the connection: it must outlive the idle drop.
    EXPECT_EQ(find_sip_connection(str(key.c_str()))->drop_timeout, 3608);

    // Another transaction of the same dialog stays.
    sip_message info = make_request("INFO");
    info.cseq = 8;
    info.add_via(str("SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK-peer2"));
    info.socket_name = key.c_str();
    send_packet(make_response(200, "OK", info));
    ASSERT_EQ(pending_record_count(), 2u);

    sip_message ok = make_response(200, "OK", invite);
    ok.to.set_tag(str("to-1"));
    send_packet(ok);
    ASSERT_EQ(pending_record_count(), 2u);
    // Written on the connection and answering no repeat, these answers keep
    // only their compact form.
    EXPECT_TRUE(pending_packets.empty());
    std::vector<std::string> kept;
    for (const auto& [number, record] : settled_packets) {
        kept.push_back(std::to_string(record.status) + " " + text_of(record.cseq_method()));
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"200 INVITE", "200 INFO"}));
    EXPECT_EQ(index_numbers("call-1@example.org").size(), 2u);
    EXPECT_EQ(settled_packets.begin()->second.cseq, 7u);
    // Responses get no Via of ours and no new CSeq.
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    };
    std::string written;
    for (int i = 0; i < 20 && count(written, "\r\n\r\n") < 3; i++) written += pair.client_read(200);
    EXPECT_EQ(count(written, "\r\n\r\n"), 3u) << written;
    EXPECT_EQ(count(written, "\r\nVia:"), 3u) << written;
    EXPECT_NE(written.find("CSeq: 7 INVITE"), std::string::npos);

    // The drop time-out is raised once, from the idle value only.
    EXPECT_EQ(find_sip_connection(str(key.c_str()))->drop_timeout, 3608);
}

TEST_F(send_packet_test, an_ntlm_placeholder_is_replaced_by_the_lync_clients_signature)
{
    mutex_guard engine(srv_run_mutex);
    stream_pair pair;
    const std::string key = open_connection(pair);
    sip_message request = make_request("REGISTER");
    request.add_other_header(str("Authorization"), str("NTLM lync-1"));
    request.auth_attempts = 2;
    request.socket_name = key.c_str();
    send_packet(request);
    ASSERT_EQ(neighbours.signed_for, (std::vector<std::string>{"lync-1"}));
    const sip_message& sent = pending_packets.begin()->second.message;
    EXPECT_EQ(sent.auth_attempts, 0);
    EXPECT_EQ(text_of(sent.get_other_header("Authorization", "")), "NTLM qop=\"auth\", opaque=\"signed\"");
    EXPECT_EQ(sent.get_other_headers("Authorization", "", false, ',').size(), 1u);

    // An unknown client leaves the header alone.
    sip_message unknown = make_request("REGISTER");
    unknown.add_other_header(str("Authorization"), str("NTLM nobody"));
    unknown.socket_name = key.c_str();
    send_packet(unknown);
    EXPECT_EQ(neighbours.signed_for.size(), 1u);
    EXPECT_EQ(text_of(pending_packets.begin()->second.message.get_other_header("Authorization", "")),
              "NTLM nobody");
}

// ---- browser legs and dropped messages ------------------------------------------------------

TEST_F(send_packet_test, browser_legs_go_to_the_control_half_numbered_and_never_to_the_network)
{
    mutex_guard engine(srv_run_mutex);
    stream_pair pair;
    const std::string key = open_connection(pair);

    // A response of a browser leg: SipResponse, media ports bound.
    sip_message invite = make_request("INVITE");
    invite.add_via(str("SIP/2.0/TLS 127.0.0.1:5999;branch=z9hG4bK-b"));
    invite.call_id = "browser-call";
    sip_message ok = make_response(200, "OK", invite);
    // Our answer: our tag is its To tag.
    ok.to.set_tag(str("from-1"));
    ok.port_slot = 5;
    send_packet(ok);
    ASSERT_EQ(neighbours.posted_responses().size(), 1u);
    EXPECT_EQ(neighbours.posted_responses()[0].rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(neighbours.allocations, (std::vector<int>{5}));
    EXPECT_TRUE(pending_packets.empty());

    // Every request in that dialog goes up the browser's socket and nowhere
    // else, numbered and with our Via, since the browser's answer carries
    // both back. The WebSocket is reliable: the record that takes the answer
    // repeats nothing and has no target on the network, even where a stream
    // connection is named. An ACK keeps no record, as over a stream; a
    // CANCEL and an ACK take the INVITE's number.
    create_dialog_cseq(str("browser-call"), str("from-1"), true);
    ASSERT_TRUE(load_dialog_cseq(str("browser-call"), str("from-1"), 40));
    const uint32_t first = get_dialog_cseq(str("BYE"), str("browser-call"), str("from-1"));
    ASSERT_NE(first, 0u);
    struct socket_case {
        const char* method;
        uint32_t cseq;
        bool recorded;
    } cases[] = {
        {"BYE", first, true},          {"INFO", first + 1, true},   {"INVITE", first + 2, true},
        {"UPDATE", first + 3, true},   {"PRACK", first + 4, true},  {"NOTIFY", first + 5, true},
        {"REFER", first + 6, true},    {"CANCEL", first + 2, true}, {"ACK", first + 2, false},
    };
    size_t posted = neighbours.posted_responses().size();
    std::vector<std::string> branches;
    for (const socket_case& c : cases) {
        SCOPED_TRACE(c.method);
        sip_message request = make_request(c.method);
        request.call_id = "browser-call";
        request.port_slot = 5;
        request.socket_name = key.c_str();
        if (std::string(c.method) == "CANCEL") request.invite_ack = true;
        const size_t records = pending_packets.size();
        send_packet(request);
        ASSERT_EQ(neighbours.posted_responses().size(), ++posted);
        const std::string text = neighbours.posted_responses().back();
        EXPECT_EQ(text.rfind(std::string(c.method) + " sip:bob@example.org SIP/2.0\r\n", 0), 0u);
        EXPECT_EQ(header_line(text, "CSeq"), "CSeq: " + std::to_string(c.cseq) + " " + c.method);
        const std::string via = header_line(text, "Via");
        EXPECT_EQ(via.rfind("Via: SIP/2.0/TLS ", 0), 0u) << via;
        const size_t branch_at = via.find(";branch=z9hG4bK-");
        ASSERT_NE(branch_at, std::string::npos) << via;
        branches.push_back(via.substr(branch_at, via.find(';', branch_at + 1) - branch_at));
        EXPECT_EQ(via.find("{x-pre"), std::string::npos) << via;
        ASSERT_EQ(pending_packets.size(), records + (c.recorded ? 1 : 0));
        if (!c.recorded) continue;
        const pending_packet& record = pending_packets.begin()->second;
        EXPECT_EQ(record.message.method, c.method);
        EXPECT_EQ(record.message.cseq, c.cseq);
        EXPECT_FALSE(record.retransmit);
        EXPECT_FALSE(record.retransmit_timer.pending());
        EXPECT_TRUE(record.transaction_timer.pending());
        EXPECT_TRUE(record.targets.empty());
        EXPECT_FALSE(record.transport.valid());
    }
    // The CANCEL is known by its INVITE's branch.
    EXPECT_EQ(branches[7], branches[2]);
    EXPECT_NE(branches[0], branches[1]);
    EXPECT_TRUE(neighbours.posted_requests().empty());
    EXPECT_EQ(neighbours.allocations, (std::vector<int>{5}));
    delete_dialog_cseq(str("browser-call"), str("from-1"));
    clear_pending_packets();

    // An INVITE towards a browser from an ordinary leg: SipRequest, numbered
    // and with our Via too, since the browser's answers carry them back; its
    // record waits for them without repeating anything.
    sip_message towards = make_request("INVITE", "sip:carol@example.org;wrtc=true");
    towards.call_id = "ordinary-call";
    towards.port_slot = 6;
    send_packet(towards);
    ASSERT_EQ(neighbours.posted_requests().size(), 1u);
    const std::string offered = neighbours.posted_requests()[0];
    EXPECT_EQ(offered.rfind("INVITE sip:carol@example.org;wrtc=true SIP/2.0\r\n", 0), 0u);
    EXPECT_EQ(header_line(offered, "Via").rfind("Via: SIP/2.0/TLS ", 0), 0u) << offered;
    EXPECT_NE(header_line(offered, "Via").find(";branch=z9hG4bK-"), std::string::npos) << offered;
    EXPECT_NE(header_line(offered, "CSeq"), "CSeq: 0 INVITE") << offered;
    EXPECT_EQ(neighbours.allocations, (std::vector<int>{5, 6}));
    ASSERT_EQ(pending_packets.size(), 1u);
    EXPECT_FALSE(pending_packets.begin()->second.retransmit_timer.pending());
    EXPECT_TRUE(pending_packets.begin()->second.targets.empty());

    // The value must be "true" exactly.
    sip_message not_quite = make_request("INVITE", "sip:carol@example.org;wrtc=TRUE");
    not_quite.socket_name = key.c_str();
    send_packet(not_quite);
    EXPECT_EQ(neighbours.posted_requests().size(), 1u);
    EXPECT_EQ(pending_packets.size(), 2u);

    // A message whose Contact is a browser's never reaches the network.
    sip_message notify = make_request("NOTIFY");
    notify.add_contact(str("<sip:x@df7jal23ls0d.invalid;transport=ws;WRTC=true>"));
    notify.socket_name = key.c_str();
    send_packet(notify);
    EXPECT_EQ(pending_packets.size(), 2u);
}

TEST_F(send_packet_test, requests_without_from_to_or_call_id_and_responses_without_via_are_dropped)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    sip_message no_from = make_request("OPTIONS");
    no_from.from = from_to_spec();
    send_packet(no_from);
    EXPECT_EQ(log.level_of("send_packet OPTIONS: From missing call-1@example.org"), 0);

    sip_message no_to = make_request("OPTIONS");
    no_to.to = from_to_spec();
    send_packet(no_to);
    EXPECT_EQ(log.level_of("send_packet OPTIONS: To missing call-1@example.org"), 0);

    sip_message no_call_id = make_request("MESSAGE");
    no_call_id.call_id.clear();
    send_packet(no_call_id);
    EXPECT_EQ(log.level_of("send_packet MESSAGE: Call-ID missing "), 0);

    sip_message response = make_response(200, "OK", make_request("OPTIONS"));
    send_packet(response);
    EXPECT_EQ(log.level_of("Via and source address are empty for SIP/2.0, cannot send reply"), 3);
    response.source = ip_port(str(192, 0, 2, 7), 5070);
    response.transport = transport_type::udp;
    send_packet(response);
    EXPECT_EQ(log.level_of("Via is empty for SIP/2.0, cannot send reply to udp:192.0.2.7:5070"), 3);

    // Nobody answers an ACK.
    sip_message to_ack = make_response(200, "OK", make_request("ACK"));
    to_ack.add_via(str("SIP/2.0/UDP 192.0.2.7:5070"));
    send_packet(to_ack);

    EXPECT_TRUE(pending_packets.empty());
    EXPECT_TRUE(pending_packets_by_callid.empty());
}

// ---- sipp as the far end of a cancelled INVITE --------------------------------------

// sipp answers the INVITE with 100 and the CANCEL with 200, each echoing the
// request's Via, so the branches it saw come back to us.
const std::string cancel_scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="cancelled invite">
  <recv request="INVITE"/>
)" + sipp_answer_last("SIP/2.0 100 Trying") + R"(  <recv request="CANCEL"/>
)" + sipp_answer_last() + R"(  <pause milliseconds="200"/>
</scenario>
)";

std::string datagram_on(const char* socket_name, int bound_ms)
{
    const auto deadline = steady_clock::now() + milliseconds(bound_ms);
    while (steady_clock::now() < deadline) {
        str packet;
        ip_port source;
        sip_sockets[str(socket_name)].recv(packet, source);
        if (!packet.empty()) return text_of(packet);
        std::this_thread::sleep_for(milliseconds(10));
    }
    return std::string();
}

TEST_F(send_packet_test, sipp_sees_the_cancel_on_the_path_branch_and_number_of_its_invite)
{
    mutex_guard engine(srv_run_mutex);
    test_namespace ns("sipcancel");
    if (!ns.ready) PEER_MISSING("could not create the network namespace " << ns.name << " (needs root)");
    REQUIRE_PROGRAMS("sipp");
    inside_namespace inside(ns.name);
    ASSERT_TRUE(inside.entered);
    ASSERT_TRUE(sip_sockets[str("udp:1")].bind(5060, loopback4(), false));

    sipp_folder files;
    ASSERT_TRUE(files.make("cancel", cancel_scenario));
    child_process sipp;
    ASSERT_TRUE(sipp.start({"ip", "netns", "exec", ns.name, "sipp", "-sf", files.scenario, "-t", "u1", "-i",
                            "127.0.0.1", "-p", "5070", "-m", "1", "-nr", "-nostdin", "-timeout", "10s",
                            "-timeout_error", "-trace_err", "-error_file", files.errors},
                           files.out, files.err));
    ASSERT_TRUE(wait_until([] { return udp_port_in_use(AF_INET, 5070); }, std::chrono::seconds(5)));

    // The request-URI names an address that cannot be reached from the
    // namespace: only the INVITE's own path leads the CANCEL to sipp. A
    // dialog counter gives the CANCEL the INVITE's number.
    sip_message invite = make_request("INVITE", "sip:sipp@192.0.2.1:5999");
    invite.call_id = "cancel-call";
    create_dialog_cseq(invite.call_id, invite.from.tag(), true);
    invite.route_steps = "udp 127.0.0.1 5070";
    send_packet(invite);
    const std::string trying = datagram_on("udp:1", 5000);
    ASSERT_EQ(trying.rfind("SIP/2.0 100 Trying\r\n", 0), 0u) << trying;

    sip_message cancel = make_request("CANCEL", "sip:sipp@192.0.2.1:5999");
    cancel.call_id = "cancel-call";
    cancel.invite_ack = true;
    send_packet(cancel);
    const std::string ok = datagram_on("udp:1", 5000);
    ASSERT_EQ(ok.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << ok;

    const std::string invite_via = header_line(trying, "Via");
    EXPECT_NE(invite_via.find(";branch=z9hG4bK-"), std::string::npos) << invite_via;
    EXPECT_EQ(header_line(ok, "Via"), invite_via);
    const std::string invite_cseq = header_line(trying, "CSeq");
    ASSERT_GT(invite_cseq.size(), 13u);
    EXPECT_EQ(header_line(ok, "CSeq"), invite_cseq.substr(0, invite_cseq.size() - 6) + "CANCEL");

    sipp.finish(seconds(15));
    EXPECT_EQ(sipp.exit_code(), 0) << files.report();
    delete_dialog_cseq(str("cancel-call"), str("from-1"));
    sip_close_ports();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
