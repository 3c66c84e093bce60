// Retransmission and the transaction time-out on a clock the test drives:
// the engine timer queue is run by hand while the fake time advances, and
// every datagram is caught on a loopback peer socket with the time it left.
// Covers the non-INVITE and INVITE schedules, the local 408, streams that
// are never repeated, a 2xx repeated until its ACK, the unacknowledged 2xx
// ending its call, the next direct target, and trunk discovery records.
#include "sip/transaction/retransmission.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/pending_destinations.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_status.h"
#include "sip/transaction/response_router.h"
#include "sip/transaction/send_a_packet.h"
#include "sip/transaction/send_packet.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_packet_log.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

// ---- the fake clock -------------------------------------------------------------

rtimestamp clock_base;
int64_t clock_offset_ms = 0;

rtimestamp fake_clock()
{
    rtimestamp now = clock_base;
    now += rtimestamp::ms2ticks(static_cast<int>(clock_offset_ms));
    return now;
}

// ---- what the neighbours saw --------------------------------------------------------

struct answer_seen {
    int64_t at_ms;
    int slot;  // -1 for the trunk
    int status;
    std::string reason;
    bool local;
    std::string top_via;
};

struct neighbour_record {
    std::vector<answer_seen> answers;
    // Direction label and peer text of each packet of a call leg.
    std::vector<std::string> leg_directions;
    std::vector<std::string> leg_peers;
    std::vector<std::string> leg_actions;
    std::vector<std::string> trusted;
    std::vector<std::string> trunk_states;
    bool answered = false;
};
neighbour_record* seen = nullptr;

void note_answer(int slot, const sip_message& response)
{
    seen->answers.push_back({clock_offset_ms, slot, response.status, text_of(response.reason), response.local_response,
                             response.vias.empty() ? std::string() : text_of(response.vias[0])});
}
str fake_find_from_index(const str& call_id)
{
    return call_id == "register-call" ? str("trunk-1") : str();
}
void fake_trunk_register_response(const str&, sip_message& response)
{
    note_answer(-1, response);
}
void fake_handle_response(int slot, sip_message& response)
{
    note_answer(slot, response);
}
void fake_leg_packet(int, const str&, const str& direction, const str& peer, const ip_port&, const ip_port&)
{
    seen->leg_directions.push_back(text_of(direction));
    seen->leg_peers.push_back(text_of(peer));
}
bool fake_call_answered(int)
{
    return seen->answered;
}
void fake_drop_call_port(int slot)
{
    seen->leg_actions.push_back("drop " + std::to_string(slot) + " at " + std::to_string(clock_offset_ms));
}
void fake_hangup(int slot, const str& reason)
{
    seen->leg_actions.push_back("hangup " + std::to_string(slot) + " " + text_of(reason) + " at " +
                                std::to_string(clock_offset_ms));
}
void fake_add_to_trusted(const str& trunk, const transport_type& transport, const ip_port& address)
{
    seen->trusted.push_back(text_of(trunk) + " " + text_of(transport_ip_port_to_text(transport, address)));
}
bool fake_set_trunk_state(const str& trunk, int state)
{
    seen->trunk_states.push_back(text_of(trunk) + " " + std::to_string(state));
    return true;
}

// A datagram peer on loopback; what it receives is stamped with the fake time.
struct datagram_peer {
    int fd = -1;
    int port = 0;
    std::vector<int64_t> arrivals;
    std::vector<std::string> packets;

    bool open()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in where{};
        ip_port_to_sockaddr(ip_port(loopback4(), 0), where);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) return false;
        socklen_t length = sizeof where;
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
        port = ntohs(where.sin_port);
        return port > 0;
    }
    // Loopback datagrams are queued by the time sendto returns.
    void drain()
    {
        char buffer[65536];
        for (;;) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            arrivals.push_back(clock_offset_ms);
            packets.emplace_back(buffer, size_t(n));
        }
    }
    ~datagram_peer()
    {
        if (fd >= 0) close(fd);
    }
};

std::vector<int64_t> at_ms(std::initializer_list<int64_t> times)
{
    return std::vector<int64_t>(times);
}

class retransmission_test : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        seen = &neighbours;
        srv_run_mutex.lock();
        reset();
        clock_base = monotonic_clock();
        clock_offset_ms = 0;
        rtimestamp_source = fake_clock;
        set_engine_setting(setting::no_rport, str());
        ASSERT_TRUE(sip_sockets[str("udp:1")].bind(0, loopback4(), false));
        ASSERT_TRUE(peer.open());
        response_router_hooks = response_router_functions();
        response_router_hooks.find_from_index = fake_find_from_index;
        response_router_hooks.trunk_register_response = fake_trunk_register_response;
        response_router_hooks.handle_response = fake_handle_response;
        retransmission_hooks.call_answered = fake_call_answered;
        retransmission_hooks.drop_call_port = fake_drop_call_port;
        retransmission_hooks.hangup = fake_hangup;
        retransmission_hooks.add_to_trusted = fake_add_to_trusted;
        retransmission_hooks.set_trunk_state = fake_set_trunk_state;
        saved_leg_log = sip_packet_log_hooks.call_leg;
        sip_packet_log_hooks.call_leg = fake_leg_packet;
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        reset();
        rtimestamp_source = monotonic_clock;
        response_router_hooks = response_router_functions();
        retransmission_hooks = retransmission_functions();
        sip_packet_log_hooks.call_leg = saved_leg_log;
        srv_run_mutex.unlock();
        seen = nullptr;
    }
    static void reset() REQUIRES(srv_run_mutex) { clear_sip_tables(); }
    // A fresh start for one row of a table: no records, the clock at 0,
    // nothing seen.
    void start_row(bool answered = false) REQUIRES(srv_run_mutex)
    {
        reset();
        ASSERT_TRUE(sip_sockets[str("udp:1")].bind(0, loopback4(), false));
        clock_offset_ms = 0;
        neighbours = neighbour_record();
        neighbours.answered = answered;
        peer.arrivals.clear();
        peer.packets.clear();
    }

    // Runs every entry of the engine timer queue that is due now.
    static void run_due()
    {
        for (;;) {
            rtimestamp now;
            int id = 0;
            if (sip_thread_queue.delay(now, id, true) != 0) return;
            sip_thread_queue.next();
        }
    }
    // Moves the fake time forward in 50 ms steps to the given offset,
    // running what falls due and catching what the peer receives.
    void advance_to(int64_t ms)
    {
        peer.drain();
        while (clock_offset_ms < ms) {
            clock_offset_ms += 50;
            run_due();
            peer.drain();
        }
    }

    sip_message request_to_peer(const char* method, const char* call_id, int slot = -1)
    {
        sip_message request(str(method), from_to_spec(str("<sip:pbx@example.org>;tag=ours")),
                            from_to_spec(str("<sip:peer@example.org>")), str(call_id), str());
        request.request_uri = sip_uri(str("sip:peer@example.org"));
        request.route_steps = str::sprintf("udp 127.0.0.1 %d", str::make_arg(peer.port));
        request.port_slot = slot;
        return request;
    }

    neighbour_record neighbours;
    datagram_peer peer;
    call_leg_packet_function saved_leg_log = nullptr;
};

// ---- schedules ---------------------------------------------------------------------

TEST_F(retransmission_test, an_unanswered_register_over_udp_is_repeated_ten_times_and_fails_with_a_local_408)
{
    mutex_guard engine(srv_run_mutex);
    // A call leg slot lets the packet log hand each packet with its label to
    // the test.
    send_packet(request_to_peer("REGISTER", "register-call", 3));
    advance_to(40000);

    EXPECT_EQ(peer.arrivals, at_ms({0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
    std::vector<std::string> labels(11, "Tr");
    labels[0] = "Tx";
    EXPECT_EQ(neighbours.leg_directions, labels);
    EXPECT_EQ(neighbours.leg_peers,
              std::vector<std::string>(11, "udp:127.0.0.1:" + std::to_string(peer.port)));
    // Every repetition is the same text.
    for (const std::string& packet : peer.packets) EXPECT_EQ(packet, peer.packets.front());
    EXPECT_NE(peer.packets.front().find("\r\nVia: SIP/2.0/UDP 127.0.0.1:"), std::string::npos);

    ASSERT_EQ(neighbours.answers.size(), 1u);
    const answer_seen& answer = neighbours.answers[0];
    EXPECT_EQ(answer.at_ms, 32000);
    EXPECT_EQ(answer.slot, -1);
    EXPECT_EQ(answer.status, 408);
    EXPECT_EQ(answer.reason, "Request Timeout");
    EXPECT_TRUE(answer.local);
    // The 408 carries the request's Via list with ours on top.
    EXPECT_EQ(answer.top_via.rfind("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-", 0), 0u);
    EXPECT_TRUE(pending_packets.empty());
    EXPECT_TRUE(pending_packets_by_callid.empty());
}

struct invite_schedule_case {
    const char* name;
    uint32_t timeout_seconds;
    int64_t failure_at_ms;
};

TEST_F(retransmission_test, an_unanswered_invite_doubles_its_interval_until_its_transaction_time_ends)
{
    mutex_guard engine(srv_run_mutex);
    const invite_schedule_case cases[] = {
        {"default transaction time", 0, 32000},
        {"ring time of 45 seconds", 45, 45000},
    };
    for (const invite_schedule_case& c : cases) {
        SCOPED_TRACE(c.name);
        start_row();

        sip_message invite = request_to_peer("INVITE", "invite-call", 7);
        invite.timeout_seconds = c.timeout_seconds;
        send_packet(invite);
        advance_to(60000);

        EXPECT_EQ(peer.arrivals, at_ms({0, 500, 1500, 3500, 7500, 15500, 31500}));
        EXPECT_EQ(neighbours.leg_directions, (std::vector<std::string>{"Tx", "Tr", "Tr", "Tr", "Tr", "Tr", "Tr"}));
        ASSERT_EQ(neighbours.answers.size(), 1u);
        EXPECT_EQ(neighbours.answers[0].at_ms, c.failure_at_ms);
        EXPECT_EQ(neighbours.answers[0].slot, 7);
        EXPECT_EQ(neighbours.answers[0].status, 408);
        EXPECT_TRUE(neighbours.answers[0].local);
        EXPECT_TRUE(pending_packets.empty());
    }
}

TEST_F(retransmission_test, a_request_over_tcp_is_never_repeated_and_still_times_out)
{
    mutex_guard engine(srv_run_mutex);
    tcp listener;
    ASSERT_TRUE(listener.bind(0, false, loopback4()));
    sip_message options = request_to_peer("OPTIONS", "tcp-call", 9);
    options.route_steps = str::sprintf("tcp 127.0.0.1 %d", str::make_arg(listener.get_port()));
    send_packet(options);
    advance_to(33000);
    EXPECT_EQ(neighbours.leg_directions, (std::vector<std::string>{"Tx"}));
    ASSERT_EQ(neighbours.answers.size(), 1u);
    EXPECT_EQ(neighbours.answers[0].at_ms, 32000);
    EXPECT_EQ(neighbours.answers[0].status, 408);
    EXPECT_TRUE(pending_packets.empty());
}

TEST_F(retransmission_test, an_ack_is_sent_once_and_its_record_ends_silently_after_32_seconds)
{
    mutex_guard engine(srv_run_mutex);
    send_packet(request_to_peer("ACK", "ack-call", 10));
    // Sent and not repeated, the ACK keeps only its compact form.
    ASSERT_EQ(pending_record_count(), 1u);
    EXPECT_TRUE(pending_packets.empty());
    advance_to(31950);
    EXPECT_EQ(pending_record_count(), 1u);
    advance_to(40000);
    EXPECT_EQ(peer.arrivals, at_ms({0}));
    EXPECT_TRUE(neighbours.answers.empty());
    EXPECT_EQ(pending_record_count(), 0u);
    EXPECT_TRUE(pending_packets_by_callid.empty());
}

// ---- a 2xx until its ACK --------------------------------------------------------------

struct ok_case {
    const char* name;
    int64_t ack_at_ms;  // 0: no ACK comes
    bool answered;
    std::vector<int64_t> arrivals;
    std::vector<std::string> leg_actions;
};

TEST_F(retransmission_test, a_2xx_to_an_invite_is_repeated_until_its_ack_and_ends_the_call_without_one)
{
    mutex_guard engine(srv_run_mutex);
    const ok_case cases[] = {
        {"ACK after 9 s", 9000, true, at_ms({0, 500, 1500, 3500, 7500}), {}},
        {"no ACK, never answered", 0, false,
         at_ms({0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}), {"drop 8 at 32000"}},
        {"no ACK, answered", 0, true, at_ms({0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}),
         {"hangup 8 timeout at 32000"}},
    };
    for (const ok_case& c : cases) {
        SCOPED_TRACE(c.name);
        start_row(c.answered);
        log_capture log;

        sip_message invite(str("INVITE"), from_to_spec(str("<sip:peer@example.org>;tag=theirs")),
                           from_to_spec(str("<sip:pbx@example.org>")), str("ok-call"), str());
        invite.cseq = 21;
        // As the intake marks it: the peer's real source in received and rport.
        invite.add_via(str::sprintf("SIP/2.0/UDP 192.0.2.99:5999;branch=z9hG4bK-peer;rport=%d;received=127.0.0.1",
                                    str::make_arg(peer.port)));
        invite.port_slot = 8;
        sip_message ok(200, str("OK"), invite);
        ok.to.set_tag(str("ours"));
        send_packet(ok);

        if (c.ack_at_ms > 0) {
            advance_to(c.ack_at_ms);
            sip_message ack(str("ACK"), invite.from, ok.to, str("ok-call"), str());
            ack.cseq = 21;
            EXPECT_FALSE(message_repetition(ack, str("udp")));
        }
        advance_to(40000);
        EXPECT_EQ(peer.arrivals, c.arrivals);
        EXPECT_EQ(neighbours.leg_actions, c.leg_actions);
        EXPECT_EQ(log.has("Did not receive ACK, disconnecting call ok-call"), !c.leg_actions.empty());
        EXPECT_TRUE(neighbours.answers.empty());
        EXPECT_TRUE(pending_packets.empty());
    }
}

// ---- records built by hand ------------------------------------------------------------

TEST_F(retransmission_test, a_record_no_longer_repeated_moves_on_to_its_next_direct_target)
{
    mutex_guard engine(srv_run_mutex);
    const int32_t number = create_pending_packet(str("next-call"));
    pending_packet& record = *find_pending_packet(number);
    record.message = request_to_peer("OPTIONS", "next-call");
    record.message.add_via(str("SIP/2.0/XXX {x-pre-adr}:{x-pre-port};branch=z9hG4bK-next"));
    record.retransmit = true;
    // The current destination is a stream: nothing to repeat there.
    record.transport = transport_type::tcp;
    record.destination = ip_port(loopback4(), 1);
    record.interval = 4;
    record.targets.push_back(str::sprintf("UDP 127.0.0.1 %d", str::make_arg(peer.port)));
    record.targets.push_back(str("udp 192.0.2.1 5060"));

    resend_packet(number);
    pending_packet& moved = *find_pending_packet(number);
    EXPECT_TRUE(moved.transport.is_udp());
    EXPECT_EQ(moved.destination, ip_port(loopback4(), peer.port));
    EXPECT_EQ(moved.interval, 1);
    EXPECT_EQ(moved.targets.size(), 1u);
    advance_to(600);
    EXPECT_EQ(peer.arrivals, at_ms({0, 500}));
    EXPECT_EQ(moved.interval, 2);

    // Once the targets are used up, a record that is not repeated rests.
    moved.retransmit = false;
    moved.retransmit_timer.clear();
    moved.targets.clear();
    resend_packet(number);
    advance_to(5000);
    EXPECT_EQ(peer.arrivals.size(), 2u);
}

TEST_F(retransmission_test, discovery_records_are_never_sent_and_their_time_out_sets_the_trunk_state)
{
    mutex_guard engine(srv_run_mutex);
    for (const bool completed : {false, true}) {
        SCOPED_TRACE(completed ? "completed" : "not completed");
        neighbours = neighbour_record();
        const int32_t number = create_pending_packet(str("discover-call"));
        pending_packet& record = *find_pending_packet(number);
        record.message = request_to_peer("DISCOVER", "discover-call");
        record.message.trunk_key = "trunk-9";
        record.retransmit = true;
        record.completed = completed;
        record.targets.push_back(str("tls [2001:db8::1] 5061"));
        record.targets.push_back(str::sprintf("udp 127.0.0.1 %d", str::make_arg(peer.port)));

        resend_packet(number);
        EXPECT_EQ(neighbours.trusted, (std::vector<std::string>{"trunk-9 tls:[2001:db8::1]:5061",
                                                                "trunk-9 udp:127.0.0.1:" + std::to_string(peer.port)}));
        EXPECT_TRUE(find_pending_packet(number)->targets.empty());
        // Even with an address and UDP, a discovery is not repeated.
        resend_packet(number);
        peer.drain();
        EXPECT_TRUE(peer.arrivals.empty());

        pending_packet_timeout(number);
        EXPECT_EQ(neighbours.trunk_states, (std::vector<std::string>{"trunk-9 4"}));
        EXPECT_TRUE(neighbours.answers.empty());
        EXPECT_EQ(find_pending_packet(number), nullptr);
    }
}

TEST_F(retransmission_test, a_completed_request_times_out_silently_and_a_missing_one_is_ignored)
{
    mutex_guard engine(srv_run_mutex);
    const int32_t number = create_pending_packet(str("register-call"));
    pending_packet& record = *find_pending_packet(number);
    record.message = request_to_peer("REGISTER", "register-call");
    record.message.add_via(str("SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-done"));
    record.completed = true;
    pending_packet_timeout(number);
    EXPECT_TRUE(neighbours.answers.empty());
    EXPECT_EQ(find_pending_packet(number), nullptr);
    EXPECT_TRUE(pending_packets_by_callid.empty());

    // The timer of an erased record finds nothing and does nothing.
    log_capture log;
    pending_packet_timeout(number);
    EXPECT_TRUE(neighbours.answers.empty());
    EXPECT_EQ(log.count_containing("packet"), 0);
}

// ---- a refused destination ------------------------------------------------------------

// What one record does when its destination refuses it at 600 ms, after one
// repetition, with no target left: a request fails to its owner at once as
// a transport error, an answer stops being repeated and ends the call leg of
// an unacknowledged INVITE answer at once, and none of them tells anybody
// anything at the time-out. A repeat of the request an answer was for still
// gets it (sent as a second INVITE at 5 s).
struct refused_case {
    const char* name;
    bool request;  // a request of ours, else an answer to the peer's INVITE
    const char* method;
    int status;  // of the answer
    int slot;
    bool answered;
    std::vector<std::string> answers;  // slot, status, local
    std::vector<std::string> leg_actions;
    std::vector<int64_t> arrivals;
};

TEST_F(retransmission_test, a_refused_destination_ends_the_transactions_sent_there_at_once)
{
    mutex_guard engine(srv_run_mutex);
    const refused_case cases[] = {
        {"INVITE of a call leg", true, "INVITE", 0, 7, false, {"7 503 local"}, {}, at_ms({0, 500})},
        {"REGISTER of a trunk", true, "REGISTER", 0, -1, false, {"-1 503 local"}, {}, at_ms({0, 500})},
        {"ACK", true, "ACK", 0, 7, false, {}, {}, at_ms({0})},
        {"200 to a leg's INVITE, never answered", false, "INVITE", 200, 8, false, {}, {"drop 8 at 600"},
         at_ms({0, 500, 5000})},
        {"200 to a leg's INVITE, answered", false, "INVITE", 200, 8, true, {}, {"hangup 8 timeout at 600"},
         at_ms({0, 500, 5000})},
        {"401 to a stranger's INVITE", false, "INVITE", 401, -1, false, {}, {}, at_ms({0, 500, 5000})},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        start_row(c.answered);

        sip_message invite(str("INVITE"), from_to_spec(str("<sip:peer@example.org>;tag=theirs")),
                           from_to_spec(str("<sip:pbx@example.org>")), str("refused-call"), str());
        invite.cseq = 5;
        invite.add_via(str::sprintf("SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-refused", str::make_arg(peer.port)));
        if (c.request) {
            send_packet(request_to_peer(c.method, c.slot < 0 ? "register-call" : "refused-call", c.slot));
        } else {
            sip_message answer(c.status, str(c.status == 200 ? "OK" : "Unauthorized"), invite);
            answer.to.set_tag(str("ours"));
            answer.port_slot = c.slot;
            send_packet(answer);
        }
        advance_to(600);
        on_connection_refused(str("udp"), ip_port(loopback4(), peer.port));
        EXPECT_EQ(pending_destination_count(), 0u);
        advance_to(5000);
        if (!c.request) {
            sip_message repeat(invite);
            repeat.source = ip_port(loopback4(), peer.port);
            EXPECT_TRUE(message_repetition(repeat, str("udp")));
        }
        advance_to(40000);

        EXPECT_EQ(peer.arrivals, c.arrivals);
        std::vector<std::string> answers;
        for (const answer_seen& answer : neighbours.answers) {
            answers.push_back(std::to_string(answer.slot) + " " + std::to_string(answer.status) +
                              (answer.local ? " local" : ""));
            EXPECT_EQ(answer.at_ms, 600);
        }
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(neighbours.leg_actions, c.leg_actions);
        EXPECT_EQ(pending_record_count(), 0u);
    }
}

// ---- the end of a transaction after its leg has gone -------------------------------------

// Slots are handed out again as calls end. A record's time-out, a refusal
// of it, or the ACK that never came for an answer of a leg reach the leg
// only while its slot still holds it: same Call-ID and our tag. Otherwise
// the call that took the slot since goes on untouched.
struct slot_holder {
    const char* call_id;  // empty: the slot is free
    const char* tag;
};
slot_holder slot_now = {"", ""};

bool fake_call_leg_in_slot(int slot, call_leg_view& view)
{
    if (slot != 7 || slot_now.call_id[0] == '\0') return false;
    view.call_id = str(slot_now.call_id);
    view.local_tag = str(slot_now.tag);
    return true;
}

TEST_F(retransmission_test, the_end_of_a_transaction_reaches_no_call_that_took_its_slot)
{
    mutex_guard engine(srv_run_mutex);
    const send_packet_functions saved = send_packet_hooks;
    send_packet_hooks.call_leg = fake_call_leg_in_slot;
    struct slot_case {
        const char* name;
        const char* method;  // a request of ours, or "200" for our answer to the peer's INVITE
        bool refused;        // refused at 600 ms, else left to time out
        slot_holder holder;
        std::vector<std::string> answers;
        std::vector<std::string> leg_actions;
    };
    const slot_holder same = {"slot-call", "ours"};
    const slot_holder next_call = {"next-call", "next"};
    // The other leg of a call that looped back through us: same Call-ID.
    const slot_holder partner = {"slot-call", "theirs"};
    const slot_holder free_slot = {"", ""};
    const slot_case cases[] = {
        {"INVITE timed out, its leg still there", "INVITE", false, same, {"7 408 local"}, {}},
        {"INVITE timed out, another call in the slot", "INVITE", false, next_call, {}, {}},
        {"INVITE timed out, the loop partner in the slot", "INVITE", false, partner, {}, {}},
        {"INVITE timed out, the slot free", "INVITE", false, free_slot, {}, {}},
        {"CANCEL timed out, another call in the slot", "CANCEL", false, next_call, {}, {}},
        {"INVITE refused, another call in the slot", "INVITE", true, next_call, {}, {}},
        {"unacknowledged 200, its leg still there", "200", false, same, {}, {"drop 7 at 32000"}},
        {"unacknowledged 200, another call in the slot", "200", false, next_call, {}, {}},
        {"refused 200, another call in the slot", "200", true, next_call, {}, {}},
    };
    for (const slot_case& c : cases) {
        SCOPED_TRACE(c.name);
        start_row();
        slot_now = same;
        if (std::string(c.method) == "200") {
            sip_message invite(str("INVITE"), from_to_spec(str("<sip:peer@example.org>;tag=theirs")),
                               from_to_spec(str("<sip:pbx@example.org>")), str("slot-call"), str());
            invite.cseq = 5;
            invite.add_via(str::sprintf("SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-slot", str::make_arg(peer.port)));
            sip_message answer(200, str("OK"), invite);
            answer.to.set_tag(str("ours"));
            answer.port_slot = 7;
            send_packet(answer);
        } else {
            send_packet(request_to_peer(c.method, "slot-call", 7));
        }
        // The leg ends and its slot is taken, or not, before the record ends.
        advance_to(300);
        slot_now = c.holder;
        advance_to(600);
        if (c.refused) on_connection_refused(str("udp"), ip_port(loopback4(), peer.port));
        advance_to(40000);
        std::vector<std::string> answers;
        for (const answer_seen& answer : neighbours.answers)
            answers.push_back(std::to_string(answer.slot) + " " + std::to_string(answer.status) +
                              (answer.local ? " local" : ""));
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(neighbours.leg_actions, c.leg_actions);
        EXPECT_EQ(pending_record_count(), 0u);
    }
    send_packet_hooks = saved;
}

// ---- sipp as the far end ---------------------------------------------------------------

// sipp calls from a Via that names an address it cannot be reached at, so
// only a 200 sent to the received and rport of the intake's marking reaches
// it. It acknowledges the 200 and every repetition of it.
const char* invite_until_ack_scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="invite until ack">
  <send>
    <![CDATA[
INVITE sip:pbx@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] 192.0.2.1:5999;branch=[branch];rport
From: sipp <sip:sipp@192.0.2.1:5999>;tag=[pid]SIPpTag00[call_number]
To: <sip:pbx@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:sipp@192.0.2.1:5999>
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
  <send>
    <![CDATA[
ACK sip:pbx@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] 192.0.2.1:5999;branch=[branch];rport
From: sipp <sip:sipp@192.0.2.1:5999>;tag=[pid]SIPpTag00[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="1500"/>
</scenario>
)";

// One datagram on the engine's SIP socket within the real-time bound.
bool receive_on_sip_socket(const char* name, str& packet, ip_port& source, int bound_ms)
{
    const auto deadline = steady_clock::now() + milliseconds(bound_ms);
    while (steady_clock::now() < deadline) {
        sip_sockets[str(name)].recv(packet, source);
        if (!packet.empty()) return true;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
}

TEST_F(retransmission_test, sipp_gets_the_2xx_at_its_received_and_rport_until_its_ack_stops_the_repetitions)
{
    mutex_guard engine(srv_run_mutex);
    test_namespace ns("sipret");
    if (!ns.ready) PEER_MISSING("could not create the network namespace " << ns.name << " (needs root)");
    REQUIRE_PROGRAMS("sipp");
    inside_namespace inside(ns.name);
    ASSERT_TRUE(inside.entered);
    sip_close_ports();
    ASSERT_TRUE(sip_sockets[str("udp:1")].bind(5060, loopback4(), false));

    sipp_folder files;
    ASSERT_TRUE(files.make("retransmission", invite_until_ack_scenario));
    child_process sipp;
    ASSERT_TRUE(sipp.start({"ip", "netns", "exec", ns.name, "sipp", "127.0.0.1:5060", "-sf", files.scenario, "-t",
                            "u1", "-i", "127.0.0.1", "-p", "5070", "-m", "1", "-nr", "-nostdin", "-timeout", "15s",
                            "-timeout_error", "-trace_err", "-error_file", files.errors},
                           files.out, files.err));
    log_capture log;

    str text;
    ip_port source;
    ASSERT_TRUE(receive_on_sip_socket("udp:1", text, source, 5000));
    sip_message invite(text, transport_type::udp);
    invite.source = source;
    invite.socket_name = "udp:1";
    set_via_received(invite, source);
    sip_message ok(200, str("OK"), invite);
    ok.to.set_tag(str("pbx-tag"));
    ok.port_slot = 11;
    send_packet(ok);
    // Two repetitions before the ACK is read.
    advance_to(1600);

    bool acknowledged = false;
    for (int i = 0; i < 5 && !acknowledged; i++) {
        if (!receive_on_sip_socket("udp:1", text, source, 3000)) break;
        sip_message ack(text, transport_type::udp);
        if (ack.method != "ACK") continue;
        message_repetition(ack, str("udp"));
        acknowledged = true;
    }
    EXPECT_TRUE(acknowledged);
    advance_to(40000);

    EXPECT_EQ(neighbours.leg_directions, (std::vector<std::string>{"Tx", "Tr", "Tr"}));
    EXPECT_EQ(neighbours.leg_peers, std::vector<std::string>(3, "udp:127.0.0.1:5070"));
    EXPECT_TRUE(neighbours.leg_actions.empty());
    EXPECT_FALSE(log.has("Did not receive ACK, disconnecting call " + text_of(invite.call_id)));
    EXPECT_TRUE(pending_packets.empty());

    sipp.finish(seconds(20));
    EXPECT_EQ(sipp.exit_code(), 0) << files.report();
    sip_close_ports();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
