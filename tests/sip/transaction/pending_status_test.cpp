// The pending packets as the admin pages and the memory report see them, and
// the failover of every packet whose destination refused it: records filled
// in by the test, a SIP socket and peers on loopback for the next targets,
// and the whole road of an ICMP refusal through the running SIP loop.
#include "sip/transaction/pending_status.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/net/ip_port.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/pending_destinations.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/response_router.h"
#include "sip/transaction/send_packet.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_thread.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using transport_test::clear_sip_tables;
using transport_test::log_capture;
using transport_test::loopback4;
using transport_test::loopback6;
using transport_test::sip_loop_thread;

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
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        srv_run_mutex.lock();
        sip_close_ports();
        clear_refusal_tally();
        ASSERT_TRUE(sip_sockets[str("udp:1")].bind(0, loopback4(), false));
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        clear_pending_packets();
        clear_refusal_tally();
        while (sip_thread_queue.size() > 0) sip_thread_queue.next();
        sip_close_ports();
        srv_run_mutex.unlock();
    }
    // The record went to that destination, as routing notes it.
    static void sent(int32_t number, pending_packet& packet, const char* transport, const ip_port& where)
        REQUIRES(srv_run_mutex)
    {
        packet.transport = transport_type(str(transport));
        packet.destination = where;
        note_pending_destination(number, packet.transport, packet.destination);
    }
    // A request of the call leg in the slot, sent to the destination.
    void sent_for_leg(int32_t number, const char* method, const char* call_id, int slot, const ip_port& where)
        REQUIRES(srv_run_mutex)
    {
        sip_message message = request(method, "sip:41@127.0.0.1", call_id);
        message.port_slot = slot;
        sent(number, add(number, message), "udp", where);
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

// The answers handed to call legs: slot, status, method, and "local" for
// one the engine made up.
std::vector<std::string>& answers_to_legs()
{
    static std::vector<std::string> seen;
    return seen;
}

void note_leg_answer(int slot, sip_message& response)
{
    answers_to_legs().push_back(std::to_string(slot) + " " + std::to_string(response.status) + " " +
                                text_of(response.cseq_method) + (response.local_response ? " local" : ""));
}

// Datagrams a socket receives within the wait.
std::vector<std::string> received(udp& socket, int limit_ms = 1000)
{
    return transport_test::received_datagrams(socket, limit_ms);
}

TEST_F(pending_status_test, no_pending_packets_give_an_empty_text)
{
    mutex_guard engine(srv_run_mutex);
    EXPECT_EQ(get_pending_packets(), "");
    EXPECT_EQ(pending_packets_size(), 0);
}

TEST_F(pending_status_test, one_line_per_packet_newest_first)
{
    mutex_guard engine(srv_run_mutex);
    add(-3, request("INVITE", "sip:example.com"), {"udp 10.0.0.1 5060", "udp 10.0.0.2 5060"});
    add(-4, response(200, "OK"));
    EXPECT_EQ(get_pending_packets(), "-4 0 200 OK<br>\r\n"
                                     "-3 2 INVITE sip:example.com<br>\r\n");
    EXPECT_EQ(pending_packets_size(), 2);
}

TEST_F(pending_status_test, texts_from_the_network_are_escaped_for_the_page)
{
    mutex_guard engine(srv_run_mutex);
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
        clear_pending_packets();
    }
}

TEST_F(pending_status_test, a_burst_of_refusals_is_said_once_with_its_count)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    // Only a UDP packet is pending to that address: a TCP refusal is not its.
    pending_packet& packet = add(-1, request("OPTIONS", "sip:bob@127.0.0.1"), {"udp 127.0.0.1 5999"});
    sent(-1, packet, "udp", ip_port(loopback4(), 5098));
    on_connection_refused(str("tcp"), ip_port(loopback4(), 5098));
    EXPECT_EQ(log.level_of("Connection refused on tcp:127.0.0.1:5098, no pending packet was sent there"), 5);
    EXPECT_EQ(packet.targets.size(), 1u);
    EXPECT_EQ(packet.destination, ip_port(loopback4(), 5098));

    // The rest of the burst waits for the end of the interval, and is then
    // said in one line with its count.
    unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    v6[15] = 1;
    const size_t lines = log.entries().size();
    for (int i = 0; i < 500; i++) on_connection_refused(str("udp"), ip_port(str(v6, 16), 5060));
    EXPECT_EQ(log.entries().size(), lines);
    ASSERT_EQ(sip_thread_queue.size(), 1);
    sip_thread_queue.next();
    EXPECT_EQ(log.level_of("Connection refused on udp:[2001:db8::1]:5060 and 499 times more within 10 s, "
                           "500 of them for no pending packet"),
              5);
    EXPECT_EQ(log.entries().size(), lines + 1);
    EXPECT_EQ(log.count_containing("Connection refused"), 2);
}

// The refusal finds its records through the destination index: records
// sent elsewhere, by another transport, or moved on since are not its, and
// an erased record leaves no entry behind.
TEST_F(pending_status_test, the_destination_index_follows_the_records)
{
    mutex_guard engine(srv_run_mutex);
    const ip_port refusing(loopback4(), 5093);
    for (int32_t number = -1; number >= -20000; number--) {
        pending_packet& packet = add(number, request("OPTIONS", "sip:bob@127.0.0.1", "many-" + std::to_string(-number)));
        sent(number, packet, "udp", ip_port(loopback4(), 20000 + int(-number % 40000)));
    }
    EXPECT_EQ(pending_destination_count(), 20000u);
    std::vector<int32_t> found;
    find_pending_destinations(transport_type(transport_type::udp), ip_port(loopback4(), 20007), found);
    EXPECT_EQ(found, (std::vector<int32_t>{-7}));
    found.clear();
    find_pending_destinations(transport_type(transport_type::tcp), ip_port(loopback4(), 20007), found);
    EXPECT_TRUE(found.empty());
    // Moved on: noted under the new destination only.
    note_pending_destination(-7, transport_type(transport_type::udp), refusing);
    note_pending_destination(-8, transport_type(transport_type::udp), refusing);
    find_pending_destinations(transport_type(transport_type::udp), ip_port(loopback4(), 20007), found);
    EXPECT_TRUE(found.empty());
    find_pending_destinations(transport_type(transport_type::udp), refusing, found);
    EXPECT_EQ(found, (std::vector<int32_t>{-8, -7}));
    // Erased, settled or not: gone from the index.
    erase_pending_packet(-8, str("many-8"));
    EXPECT_EQ(pending_destination_count(), 19999u);
    found.clear();
    find_pending_destinations(transport_type(transport_type::udp), refusing, found);
    EXPECT_EQ(found, (std::vector<int32_t>{-7}));
    clear_pending_packets();
    EXPECT_EQ(pending_destination_count(), 0u);
}

TEST_F(pending_status_test, every_packet_sent_to_a_refusing_address_moves_to_its_next_target)
{
    mutex_guard engine(srv_run_mutex);
    udp next;
    ASSERT_TRUE(next.bind(0, loopback4(), false));
    const std::string next_target = "udp 127.0.0.1 " + std::to_string(next.get_port());
    const ip_port refusing(loopback4(), 5097);

    auto sent_to = [&](int32_t number, const char* method, const char* transport, const ip_port& where)
        REQUIRES(srv_run_mutex) -> pending_packet& {
        pending_packet& packet = add(number, request(method, "sip:bob@127.0.0.1", "refused-" + std::to_string(-number)),
                                     {next_target});
        sent(number, packet, transport, where);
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

// Records without a target left end at the first refusal of their
// destination and leave the index with one line each: the refusals that
// follow find nothing, however many come and at whatever log level.
TEST_F(pending_status_test, a_refused_record_without_targets_ends_once_and_leaves_the_index)
{
    mutex_guard engine(srv_run_mutex);
    answers_to_legs().clear();
    const response_router_functions saved = response_router_hooks;
    response_router_hooks.handle_response = note_leg_answer;
    log_capture log;
    const ip_port gone(loopback4(), 5095);
    sent_for_leg(-7, "OPTIONS", "gone-options", 2, gone);
    sip_message answer = response(401, "Unauthorized");
    pending_packet& challenge = add(-8, answer);
    sent(-8, challenge, "udp", gone);
    challenge.socket_key = str("udp:1");
    challenge.retransmit = true;
    challenge.sent_text = str("SIP/2.0 401 Unauthorized\r\n\r\n");
    for (int i = 0; i < 300; i++) on_connection_refused(str("udp"), gone);
    while (sip_thread_queue.size() > 0) sip_thread_queue.next();

    EXPECT_EQ(answers_to_legs(), std::vector<std::string>{"2 503 OPTIONS local"});
    EXPECT_EQ(pending_packets.count(-7), 0u);
    // The challenge only absorbs repeats now.
    EXPECT_EQ(find_pending_packet(-8), nullptr);
    ASSERT_NE(find_settled_packet(-8), nullptr);
    EXPECT_TRUE(find_settled_packet(-8)->completed);
    EXPECT_EQ(pending_destination_count(), 0u);
    EXPECT_EQ(log.count_containing("no target left: its transaction ends"), 2);
    EXPECT_EQ(log.level_of("OPTIONS sip:41@127.0.0.1 refused by udp:127.0.0.1:5095, no target left: its "
                           "transaction ends"),
              6);
    EXPECT_EQ(log.count_containing("Could not determine destination address"), 0);
    // The first refusal at once, the other 299 in one line at the interval's end.
    EXPECT_EQ(log.count_containing("Connection refused on udp:127.0.0.1:5095"), 2);
    EXPECT_EQ(log.count_containing("and 298 times more within 10 s, 299 of them for no pending packet"), 1);
    response_router_hooks = saved;
}

// A CANCEL whose destination refuses it has no target left: the far end is
// gone, so the leg learns it at once through the CANCEL's failure, and the
// INVITE it cancels goes with it, so that no later end of it reaches the
// leg's slot. Another request sent there fails to its owner as well.
TEST_F(pending_status_test, a_refused_cancel_ends_its_leg_at_once)
{
    mutex_guard engine(srv_run_mutex);
    answers_to_legs().clear();
    const response_router_functions saved = response_router_hooks;
    response_router_hooks.handle_response = note_leg_answer;
    const ip_port gone(loopback4(), 5094);
    sent_for_leg(-1, "INVITE", "gone-phone", 3, gone);
    sent_for_leg(-2, "OPTIONS", "other", 4, gone);
    sent_for_leg(-3, "CANCEL", "gone-phone", 3, gone);

    on_connection_refused(str("udp"), gone);

    EXPECT_EQ(answers_to_legs(), (std::vector<std::string>{"3 503 CANCEL local", "4 503 OPTIONS local"}));
    EXPECT_EQ(pending_record_count(), 0u);
    EXPECT_EQ(pending_destination_count(), 0u);
    response_router_hooks = saved;
}

// A CANCEL belongs where its INVITE went: refused there, it ends at once
// and is sent nowhere else, even with a target left, where another request
// of the leg moves on to that target. The leg hears of the CANCEL's
// failure once.
TEST_F(pending_status_test, a_refused_cancel_is_sent_nowhere_else)
{
    mutex_guard engine(srv_run_mutex);
    const response_router_functions saved = response_router_hooks;
    response_router_hooks.handle_response = note_leg_answer;
    udp next;
    ASSERT_TRUE(next.bind(0, loopback4(), false));
    const std::string next_target = "udp 127.0.0.1 " + std::to_string(next.get_port());
    const ip_port gone(loopback4(), 5092);
    struct cancel_case {
        const char* method;
        std::vector<std::string> answers;
        size_t sent_to_next;
    };
    const cancel_case cases[] = {
        {"CANCEL", {"3 503 CANCEL local"}, 0},
        {"INFO", {}, 1},
    };
    for (const cancel_case& c : cases) {
        SCOPED_TRACE(c.method);
        answers_to_legs().clear();
        sip_message message = request(c.method, "sip:41@127.0.0.1", "dying-phone");
        message.port_slot = 3;
        pending_packet& packet = add(-1, message, {next_target});
        sent(-1, packet, "udp", gone);
        packet.socket_key = str("udp:1");

        on_connection_refused(str("udp"), gone);
        on_connection_refused(str("udp"), gone);

        EXPECT_EQ(answers_to_legs(), c.answers);
        EXPECT_EQ(received(next, 300).size(), c.sent_to_next);
        EXPECT_EQ(find_pending_packet(-1) != nullptr, c.sent_to_next > 0);
        clear_pending_packets();
    }
    response_router_hooks = saved;
}

// Several records of one call leg meet one refusal. The newest one's
// failure ends the leg (the BYE's); the older one (a re-INVITE) is then
// erased without a word, so that the leg's end is reported once.
TEST_F(pending_status_test, a_leg_that_one_refused_record_ended_hears_of_no_other)
{
    mutex_guard engine(srv_run_mutex);
    static std::vector<int> erased;
    static bool leg_there;
    answers_to_legs().clear();
    erased.clear();
    leg_there = true;
    const response_router_functions saved_router = response_router_hooks;
    const send_packet_functions saved_send = send_packet_hooks;
    response_router_hooks.handle_response = note_leg_answer;
    response_router_hooks.answered = [](int) { return leg_there; };
    response_router_hooks.erase_call_port = [](int slot) {
        erased.push_back(slot);
        leg_there = false;
    };
    send_packet_hooks.call_leg = [](int slot, call_leg_view& view) {
        if (!leg_there || slot != 5) return false;
        view.call_id = str("talking");
        view.local_tag = str("ours");
        return true;
    };
    const ip_port gone(loopback4(), 5093);
    sent_for_leg(-1, "INVITE", "talking", 5, gone);
    sent_for_leg(-2, "BYE", "talking", 5, gone);

    on_connection_refused(str("udp"), gone);

    EXPECT_EQ(answers_to_legs(), std::vector<std::string>{"5 503 BYE local"});
    EXPECT_EQ(erased, std::vector<int>{5});
    EXPECT_EQ(pending_record_count(), 0u);
    response_router_hooks = saved_router;
    send_packet_hooks = saved_send;
}

// ---- The refusal over the wire ------------------------------------------------

// The SIP loop runs on a thread of its own with the engine mutex really
// locking; the engine's port code opens the SIP UDP sockets on 127.0.0.1
// (udp:1) and, where it can be bound, ::1 (udp:2), and the transaction
// layer's handling is installed. No timer thread runs sip_thread_queue, so
// no retransmission can move a request: only the refusal the loop reads
// from the socket can.
class refusal_over_the_wire : public ::testing::Test {
protected:
    void SetUp() override
    {
        was_single_threaded = single_threaded;
        single_threaded = false;
        saved_ipv4 = ipv4_enabled;
        saved_ipv6 = ipv6_enabled;
        ipv6 = ipv6_loopback_usable();
        ipv4_enabled = true;
        ipv6_enabled = ipv6;
        const int port = free_sip_port();
        ASSERT_GT(port, 0);
        std::string ports = "127.0.0.1:" + std::to_string(port);
        if (ipv6) ports += " [::1]:" + std::to_string(port);
        set_engine_setting(setting::ip_sip_udp_port, value_of(ports));
        set_engine_setting(setting::ip_sip_tcp_port, str());
        set_engine_setting(setting::ip_sip_tls_port, str());
        set_engine_setting(setting::multicast, str("false"));
        srv_run_mutex.lock();
        sip_close_ports();
        sip_intake.travel_backward = travel_backward;
        sip_intake.message_repetition = message_repetition;
        sip_thread_hooks.connection_refused = on_connection_refused;
        srv_run_mutex.unlock();
        sip_loop.start();
        // Opened by this thread while the SIP thread waits, as at start-up.
        srv_run_mutex.lock();
        sip_set_port();
        const size_t opened = sip_sockets.size();
        srv_run_mutex.unlock();
        ASSERT_EQ(opened, ipv6 ? 2u : 1u);
    }
    void TearDown() override
    {
        sip_loop.stop();
        srv_run_mutex.lock();
        clear_sip_tables();
        sip_intake = sip_intake_functions();
        sip_thread_hooks = sip_thread_functions();
        srv_run_mutex.unlock();
        for (setting which : {setting::ip_sip_udp_port, setting::ip_sip_tcp_port, setting::ip_sip_tls_port,
                              setting::multicast})
            set_engine_setting(which, str());
        ipv4_enabled = saved_ipv4;
        ipv6_enabled = saved_ipv6;
        single_threaded = was_single_threaded;
    }
    // A UDP port free on 127.0.0.1 and, when in use, on ::1.
    int free_sip_port()
    {
        for (int attempt = 0; attempt < 20; attempt++) {
            udp probe;
            if (!probe.bind(0, loopback4(), false)) return 0;
            const int port = probe.get_port();
            probe.close();
            if (!ipv6 || !udp_port_in_use(AF_INET6, port)) return port;
        }
        return 0;
    }

    log_capture log;
    sip_loop_thread sip_loop;
    bool ipv6 = false, saved_ipv4 = true, saved_ipv6 = true, was_single_threaded = true;
};

// A request whose sender names two direct targets. When nothing listens at
// the first, the ICMP port unreachable comes back to the SIP socket, the
// loop reads it and the request moves on to the second; when the first
// listens, it gets the request and the second never does.
TEST_F(refusal_over_the_wire, a_refused_first_target_moves_the_request_to_the_next)
{
    struct refusal_case {
        const char* name;
        bool v6;
        bool first_listens;
    };
    const refusal_case cases[] = {
        {"IPv4, nothing listens at the first target", false, false},
        {"IPv4, the first target listens", false, true},
        {"IPv6, nothing listens at the first target", true, false},
        {"IPv6, the first target listens", true, true},
    };
    int row = 0;
    for (const refusal_case& c : cases) {
        if (c.v6 && !ipv6) continue;
        SCOPED_TRACE(c.name);
        const str address = c.v6 ? loopback6() : loopback4();
        const std::string address_text = c.v6 ? "::1" : "127.0.0.1";
        udp first, second;
        ASSERT_TRUE(first.bind(0, address, false));
        ASSERT_TRUE(second.bind(0, address, false));
        const int first_port = first.get_port();
        if (!c.first_listens) first.close();
        const ip_port first_target(address, first_port);
        const ip_port second_target(address, second.get_port());
        const ip_port sip_socket = [&] {
            srv_run_mutex.lock();
            ip_port local = sip_sockets[str(c.v6 ? "udp:2" : "udp:1")].get_local();
            srv_run_mutex.unlock();
            return local;
        }();
        log.clear();
        // Each row's refusal is said at once, not as part of a burst.
        srv_run_mutex.lock();
        clear_refusal_tally();
        srv_run_mutex.unlock();

        const std::string call_id = "refusal-" + std::to_string(++row) + "@pbx.test";
        const std::string uri = c.v6 ? "sip:bob@[::1]" : "sip:bob@127.0.0.1";
        sip_message request{str("OPTIONS"), from_to_spec(str("<sip:pbx@pbx.test>;tag=refusal")),
                            from_to_spec(value_of("<" + uri + ">")), value_of(call_id), str()};
        request.request_uri = sip_uri(value_of(uri));
        request.route_steps = value_of("udp " + address_text + " " + std::to_string(first_port) + "\r\n" + "udp " +
                                       address_text + " " + std::to_string(second.get_port()) + "\r\n");
        srv_run_mutex.lock();
        send_packet(request);
        srv_run_mutex.unlock();

        const std::string request_line = "OPTIONS " + uri + " SIP/2.0";
        udp& expected = c.first_listens ? first : second;
        const std::vector<std::string> arrived = received(expected, 3000);
        ASSERT_EQ(arrived.size(), 1u);
        EXPECT_EQ(arrived[0].substr(0, arrived[0].find("\r\n")), request_line);
        EXPECT_NE(arrived[0].find("Call-ID: " + call_id + "\r\n"), std::string::npos);
        if (c.first_listens) {
            EXPECT_TRUE(received(second, 300).empty());
        }

        const std::string refused_line = "Connection refused on udp:" + text_of(ip_port_to_text(first_target));
        srv_run_mutex.lock();
        EXPECT_EQ(pending_packets.size(), 1u);
        if (!pending_packets.empty()) {
            const pending_packet& packet = pending_packets.begin()->second;
            EXPECT_EQ(packet.destination, c.first_listens ? first_target : second_target);
            EXPECT_EQ(packet.targets.size(), c.first_listens ? 1u : 0u);
            // The request left by the SIP socket of its family, the one that
            // reads the refusal.
            auto socket = sip_sockets.find(packet.socket_key);
            EXPECT_TRUE(socket != sip_sockets.end() && socket->second.get_local() == sip_socket)
                << text_of(packet.socket_key);
        }
        clear_pending_packets();
        srv_run_mutex.unlock();
        if (c.first_listens) {
            EXPECT_FALSE(log.has(refused_line));
        } else {
            EXPECT_EQ(log.level_of(refused_line), 5);
        }
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
