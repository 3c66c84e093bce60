// The repetition check against pending packets filled in by the test: which
// received messages are absorbed, what is sent again (read by a peer socket
// on loopback), which retransmissions stop, the PRACK stop, and challenges
// answered once through the real sending path; sipp as the challenging
// peer and as a caller that acknowledges our 200 late.
#include "sip/transaction/message_repetition.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/md5.h"
#include "runtime/net/access_list.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/branch_tag.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_status.h"
#include "sip/transaction/response_router.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/settled_packet.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_packet_log.h"
#include "tests/sip/transport/transport_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using transport_test::log_capture;
using transport_test::loopback4;
using transport_test::sipp_folder;

const char* our_tag = "ours";
const char* their_tag = "theirs";

// A request we sent (From tag ours) or received (From tag theirs).
std::string request_text(const std::string& method, unsigned cseq, const std::string& from_tag,
                         const std::string& call_id = "rep-call", const std::string& extra = "")
{
    return method + " sip:bob@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-orig;rport\r\n"
           "From: <sip:alice@example.org>;tag=" + from_tag + "\r\n"
           "To: <sip:bob@example.org>\r\n"
           "Call-ID: " + call_id + "\r\n"
           "CSeq: " + std::to_string(cseq) + " " + method + "\r\n"
           "Contact: <sip:alice@127.0.0.1>\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

std::string response_text(int status, const std::string& reason, const std::string& cseq_method, unsigned cseq,
                          const std::string& from_tag, const std::string& call_id = "rep-call",
                          const std::string& extra = "")
{
    return "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-orig\r\n"
           "From: <sip:alice@example.org>;tag=" + from_tag + "\r\n"
           "To: <sip:bob@example.org>;tag=far\r\n"
           "Call-ID: " + call_id + "\r\n"
           "CSeq: " + std::to_string(cseq) + " " + cseq_method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// The text with its Via line replaced by one with the value given.
std::string with_via(std::string text, const std::string& via)
{
    const size_t start = text.find("Via: ");
    const size_t end = text.find("\r\n", start);
    return text.replace(start, end - start, "Via: " + via);
}

sip_message parse(const std::string& text)
{
    return sip_message(str(text.c_str()), transport_type(transport_type::udp));
}

// What the fake authentication helper saw and gave.
struct challenge_record {
    int calls = 0;
    std::vector<std::string> www;
    std::vector<std::string> proxy;
    std::string user;
    std::string password;
    int port_slot = -2;
    bool answer = true;
};
challenge_record* challenges = nullptr;

std::string quoted_parameter(const std::string& value, const std::string& name)
{
    const size_t start = value.find(name + "=\"");
    if (start == std::string::npos) return std::string();
    const size_t begin = start + name.size() + 2;
    return value.substr(begin, value.find('"', begin) - begin);
}

std::string md5_text(const std::string& text)
{
    return text_of(md5_hex(str(text.c_str())));
}

bool fake_answer_challenge(const sip_message&, sip_message& request, const std::vector<str>& www,
                           const std::vector<str>& proxy, const str& user, const str& password, int port_slot)
{
    challenges->calls++;
    challenges->www.clear();
    challenges->proxy.clear();
    for (const str& value : www) challenges->www.push_back(text_of(value));
    for (const str& value : proxy) challenges->proxy.push_back(text_of(value));
    challenges->user = text_of(user);
    challenges->password = text_of(password);
    challenges->port_slot = port_slot;
    if (!challenges->answer) return false;
    // A plain RFC 2617 digest (no qop), enough for a peer to verify.
    const std::string value = text_of(www.empty() ? proxy.front() : www.front());
    const std::string realm = quoted_parameter(value, "realm");
    const std::string nonce = quoted_parameter(value, "nonce");
    sip_uri uri(request.request_uri);
    const std::string uri_text = text_of(uri.serialize());
    const std::string ha1 = md5_text(text_of(user) + ":" + realm + ":" + text_of(password));
    const std::string ha2 = md5_text(text_of(request.method) + ":" + uri_text);
    const std::string answer = md5_text(ha1 + ":" + nonce + ":" + ha2);
    request.add_other_header(str(www.empty() ? "Proxy-Authorization" : "Authorization"),
                             str(("Digest username=\"" + text_of(user) + "\", realm=\"" + realm + "\", nonce=\"" +
                                  nonce + "\", uri=\"" + uri_text + "\", response=\"" + answer +
                                  "\", algorithm=MD5")
                                     .c_str()));
    return true;
}

// A SIP socket "udp:1" and a peer on loopback; records are filled by hand.
class message_repetition_test : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        challenges = &challenge;
        message_repetition_hooks.answer_challenge = fake_answer_challenge;
        srv_run_mutex.lock();
        sip_close_ports();
        ASSERT_TRUE(sip_sockets[str("udp:1")].bind(0, loopback4(), false));
        ASSERT_TRUE(peer.bind(0, loopback4(), false));
        peer_address = ip_port(loopback4(), peer.get_port());
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        clear_pending_packets();
        sip_close_ports();
        srv_run_mutex.unlock();
        message_repetition_hooks = message_repetition_functions();
        challenges = nullptr;
    }

    // A record as send_packet leaves it after sending to the peer.
    pending_packet& add(int32_t number, const std::string& text, transport_type::type transport = transport_type::udp,
                        bool timer_armed = false)
    {
        pending_packet& packet = pending_packets[number];
        packet.message = parse(text);
        packet.transport = transport_type(transport);
        packet.destination = peer_address;
        packet.socket_key = str("udp:1");
        packet.interval = 1;
        if (timer_armed) arm(packet);
        pending_packets_by_callid.insert({packet.message.call_id, number});
        return packet;
    }
    static void arm(pending_packet& packet)
    {
        packet.retransmit_timer.callback(sip_thread_queue, int64_t(3600) * 1000000000, callback_argument());
    }
    // Datagrams the peer receives within the wait.
    std::vector<std::string> received(int limit_ms = 300)
    {
        return transport_test::received_datagrams(peer, limit_ms);
    }
    static std::string first_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }
    // Completed, in whichever form the record has by now.
    static bool completed(int32_t number) REQUIRES(srv_run_mutex)
    {
        if (const pending_packet* full = find_pending_packet(number)) return full->completed;
        const settled_packet* settled = find_settled_packet(number);
        return settled != nullptr && settled->completed;
    }
    static bool retransmitting(int32_t number) REQUIRES(srv_run_mutex)
    {
        const pending_packet* full = find_pending_packet(number);
        return full != nullptr && full->retransmit_timer.pending();
    }

    challenge_record challenge;
    udp peer;
    ip_port peer_address;
};

TEST_F(message_repetition_test, repeated_request_is_answered_from_the_stored_response)
{
    mutex_guard engine(srv_run_mutex);
    struct repeat_case {
        const char* name;
        transport_type::type transport;
        bool timer_armed;
        std::string repeated;
        bool absorbed;
        bool answer_sent;
    };
    const std::string bye = request_text("BYE", 5, their_tag);
    const std::string old_via = "SIP/2.0/UDP 127.0.0.1:5060;branch=old-1";
    const repeat_case cases[] = {
        {"BYE over UDP after our 200", transport_type::udp, false, bye, true, true},
        {"the same over TCP: absorbed, not answered", transport_type::tcp, false, bye, true, false},
        {"a repeat with the sent-by written otherwise", transport_type::udp, false,
         with_via(bye, "SIP/2.0/udp  127.0.0.1:5060 ;branch=z9hG4bK-orig"), true, true},
        {"200 still being retransmitted", transport_type::udp, true, bye, false, false},
        {"another branch is a new request", transport_type::udp, false,
         with_via(request_text("BYE", 6, their_tag), "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-next"), false, false},
        // Two devices may choose the same Call-ID, CSeq and even From tag;
        // their branches and sent-by tell them apart.
        {"another device with the same Call-ID, CSeq and From tag", transport_type::udp, false,
         with_via(bye, "SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-other"), false, false},
        {"the same branch from another sent-by", transport_type::udp, false,
         with_via(bye, "SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-orig"), false, false},
        {"another method is not answered by it", transport_type::udp, false, request_text("INFO", 5, their_tag),
         false, false},
        // Without the magic cookie the older rule: the whole top Via, From tag
        // and CSeq.
        {"an RFC 2543 request against an answer to another Via", transport_type::udp, false, with_via(bye, old_via),
         false, false},
    };
    for (const repeat_case& c : cases) {
        add(-1, response_text(200, "OK", "BYE", 5, their_tag), c.transport, c.timer_armed);
        EXPECT_EQ(message_repetition(parse(c.repeated), str("udp")), c.absorbed) << c.name;
        std::vector<std::string> sent = received(c.answer_sent ? 1000 : 150);
        if (c.answer_sent) {
            ASSERT_EQ(sent.size(), 1u) << c.name;
            EXPECT_EQ(first_line(sent[0]), "SIP/2.0 200 OK") << c.name;
            EXPECT_NE(sent[0].find("CSeq: 5 BYE"), std::string::npos) << c.name;
        } else {
            EXPECT_TRUE(sent.empty()) << c.name;
        }
        clear_pending_packets();
    }
}

TEST_F(message_repetition_test, requests_without_the_magic_cookie_match_by_via_from_tag_and_cseq)
{
    mutex_guard engine(srv_run_mutex);
    const std::string old_via = "SIP/2.0/UDP 127.0.0.1:5060;branch=old-1";
    const struct {
        const char* name;
        std::string repeated;
        bool absorbed;
    } cases[] = {
        {"the same request again", with_via(request_text("BYE", 5, their_tag), old_via), true},
        {"another From tag", with_via(request_text("BYE", 5, "other"), old_via), false},
        {"another CSeq", with_via(request_text("BYE", 6, their_tag), old_via), false},
        {"another Via", with_via(request_text("BYE", 5, their_tag), old_via + "2"), false},
    };
    for (const auto& c : cases) {
        add(-1, with_via(response_text(200, "OK", "BYE", 5, their_tag), old_via), transport_type::udp, false);
        EXPECT_EQ(message_repetition(parse(c.repeated), str("udp")), c.absorbed) << c.name;
        received(c.absorbed ? 1000 : 150);
        clear_pending_packets();
    }
}

// A request held unanswered is matched with its repeats by the rule of
// server transactions, without any record of ours.
TEST(same_request_transaction, repeats_of_a_held_request)
{
    const std::string held = request_text("SUBSCRIBE", 2, their_tag);
    const std::string old_via = "SIP/2.0/UDP 127.0.0.1:5060;branch=old-1";
    const struct {
        const char* name;
        std::string earlier;
        std::string received;
        bool repeat;
    } cases[] = {
        {"the same request again", held, held, true},
        {"sent-by written otherwise", held,
         with_via(held, "SIP/2.0/udp  127.0.0.1:5060 ;branch=z9hG4bK-orig;rport=5060;received=127.0.0.1"), true},
        {"another branch", held, with_via(held, "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-next"), false},
        {"another sender, same branch", held, with_via(held, "SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK-orig"),
         false},
        {"another method", held, request_text("REGISTER", 2, their_tag), false},
        {"another Call-ID", held, request_text("SUBSCRIBE", 2, their_tag, "other-call"), false},
        {"no magic cookie, same request", with_via(held, old_via), with_via(held, old_via), true},
        {"no magic cookie, next CSeq", with_via(held, old_via),
         with_via(request_text("SUBSCRIBE", 3, their_tag), old_via), false},
        {"a response is no request", held, response_text(200, "OK", "SUBSCRIBE", 2, their_tag), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_request_transaction(parse(c.earlier), parse(c.received)), c.repeat) << c.name;
}

TEST_F(message_repetition_test, ack_marks_every_final_invite_response_and_is_never_absorbed)
{
    mutex_guard engine(srv_run_mutex);
    pending_packet& ok = add(-1, response_text(200, "OK", "INVITE", 9, their_tag), transport_type::udp, true);
    pending_packet& early = add(-2, response_text(183, "Session Progress", "INVITE", 9, their_tag), transport_type::udp,
                                true);
    pending_packet& failed = add(-3, response_text(486, "Busy Here", "INVITE", 9, their_tag), transport_type::udp, true);
    pending_packet& other = add(-4, response_text(200, "OK", "INVITE", 10, their_tag), transport_type::udp, true);

    EXPECT_FALSE(message_repetition(parse(request_text("ACK", 9, their_tag)), str("udp")));
    EXPECT_TRUE(ok.completed);
    EXPECT_FALSE(ok.retransmit_timer.pending());
    EXPECT_TRUE(failed.completed);
    EXPECT_FALSE(failed.retransmit_timer.pending());
    // A provisional answer is not acknowledged by an ACK, nor another
    // transaction's final one.
    EXPECT_FALSE(early.completed);
    EXPECT_TRUE(early.retransmit_timer.pending());
    EXPECT_FALSE(other.completed);
    EXPECT_TRUE(other.retransmit_timer.pending());
    EXPECT_TRUE(received(150).empty());
}

// Once an INVITE transaction has its final answer, its record only absorbs
// repeats, for 64*T1: it no longer lives out the ring time it was armed for,
// and a record due sooner keeps its own time.
TEST_F(message_repetition_test, an_answered_invite_is_kept_32_seconds_not_its_ring_time)
{
    mutex_guard engine(srv_run_mutex);
    const auto arm_for = [](pending_packet& packet, int seconds) {
        packet.transaction_timer.callback(sip_thread_queue, rtimestamp::s2ticks(seconds), callback_argument());
    };
    const auto within = [](const rtimestamp& due, const rtimestamp& before, const rtimestamp& after, int ms) {
        rtimestamp low = before;
        low += rtimestamp::ms2ticks(ms);
        rtimestamp high = after;
        high += rtimestamp::ms2ticks(ms);
        return !(due < low) && !(high < due);
    };
    struct answer_case {
        const char* name;
        bool our_answer;  // our 200 acknowledged, else their answer to our INVITE
        int status;
        int armed_seconds;
        int kept_ms;
    };
    const answer_case cases[] = {
        {"our 200, acknowledged", true, 200, 92, answered_invite_keep_ms},
        {"our 486, acknowledged", true, 486, 92, answered_invite_keep_ms},
        {"their 200 to our INVITE", false, 200, 92, answered_invite_keep_ms},
        {"their 486 to our INVITE", false, 486, 92, answered_invite_keep_ms},
        {"our 200, due sooner", true, 200, 5, 5000},
        {"their 200, due sooner", false, 200, 5, 5000},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* reason = c.status == 200 ? "OK" : "Busy Here";
        pending_packet& packet = c.our_answer ? add(-1, response_text(c.status, reason, "INVITE", 9, their_tag),
                                                    transport_type::udp, true)
                                              : add(-1, request_text("INVITE", 20, our_tag), transport_type::udp, true);
        if (c.our_answer) packet.sent_text = str("SIP/2.0 200 OK\r\n\r\n");
        const rtimestamp armed_at = rtimestamp::now();
        arm_for(packet, c.armed_seconds);
        const rtimestamp before = rtimestamp::now();
        if (c.our_answer)
            message_repetition(parse(request_text("ACK", 9, their_tag)), str("udp"));
        else
            message_repetition(parse(response_text(c.status, reason, "INVITE", 20, our_tag)), str("udp"));
        const rtimestamp after = rtimestamp::now();
        const settled_packet* settled = find_settled_packet(-1);
        ASSERT_NE(settled, nullptr);
        // Kept from the answer on, or until its own earlier time.
        const bool own_time = c.kept_ms == c.armed_seconds * 1000;
        EXPECT_TRUE(own_time ? within(settled->due, armed_at, before, c.kept_ms)
                             : within(settled->due, before, after, c.kept_ms));
        clear_pending_packets();
    }
}

TEST_F(message_repetition_test, response_stops_the_retransmission_of_its_request)
{
    mutex_guard engine(srv_run_mutex);
    struct response_case {
        int status;
        const char* reason;
        bool absorbed;
        bool completed;
    };
    const response_case cases[] = {
        // The first provisional answer goes on to the call leg, whose
        // CANCEL may wait for it.
        {100, "Trying", false, false},
        {101, "Early", false, false},
        {180, "Ringing", false, false},
        {183, "Session Progress", false, false},
        {200, "OK", false, true},
        {302, "Moved Temporarily", false, true},
        {486, "Busy Here", false, true},
        {603, "Decline", false, true},
    };
    for (const response_case& c : cases) {
        add(-1, request_text("INVITE", 20, our_tag), transport_type::udp, true);
        EXPECT_EQ(message_repetition(parse(response_text(c.status, c.reason, "INVITE", 20, our_tag)), str("udp")),
                  c.absorbed)
            << c.status;
        EXPECT_EQ(completed(-1), c.completed) << c.status;
        EXPECT_FALSE(retransmitting(-1)) << c.status;
        // A final answer ends the transaction: the record keeps only its
        // compact form; a provisional one leaves it waiting, in full.
        EXPECT_EQ(find_settled_packet(-1) != nullptr, c.completed) << c.status;
        EXPECT_EQ(find_pending_packet(-1) != nullptr, !c.completed) << c.status;
        // Completion sticks: a later provisional does not undo it.
        if (c.completed) {
            EXPECT_TRUE(message_repetition(parse(response_text(100, "Trying", "INVITE", 20, our_tag)), str("udp")));
            EXPECT_TRUE(completed(-1)) << c.status;
        }
        clear_pending_packets();
    }

    // Another transaction, or a Call-ID without pending packets, is not ours.
    pending_packet& options = add(-1, request_text("OPTIONS", 30, our_tag), transport_type::udp, true);
    EXPECT_FALSE(message_repetition(parse(response_text(100, "Trying", "OPTIONS", 31, our_tag)), str("udp")));
    EXPECT_FALSE(message_repetition(parse(response_text(100, "Trying", "OPTIONS", 30, "not-ours")), str("udp")));
    EXPECT_FALSE(
        message_repetition(parse(response_text(100, "Trying", "OPTIONS", 30, our_tag, "unknown-call")), str("udp")));
    EXPECT_TRUE(options.retransmit_timer.pending());
    EXPECT_TRUE(received(150).empty());
}

TEST_F(message_repetition_test, repeated_final_answer_to_an_invite_gets_our_ack_again)
{
    mutex_guard engine(srv_run_mutex);
    // The INVITE was created before its ACK and shares its CSeq number.
    pending_packet& invite = add(-1, request_text("INVITE", 40, our_tag));
    invite.completed = true;
    add(-2, request_text("ACK", 40, our_tag));
    for (int status : {200, 486}) {
        EXPECT_TRUE(message_repetition(parse(response_text(status, "X", "INVITE", 40, our_tag)), str("udp")))
            << status;
        std::vector<std::string> sent = received(1000);
        ASSERT_EQ(sent.size(), 1u) << status;
        EXPECT_EQ(first_line(sent[0]), "ACK sip:bob@127.0.0.1 SIP/2.0") << status;
    }
}

// The final answer to the INVITE of a leg that has gone (the ring time ended
// it while its CANCEL was out) is closed by the transaction layer: a failure
// gets the ACK of the INVITE's transaction, a late 2xx its ACK and a BYE to
// the answer's Contact. While the leg holds its slot, the leg does that.
TEST_F(message_repetition_test, the_final_answer_to_a_gone_legs_invite_is_closed_here)
{
    mutex_guard engine(srv_run_mutex);
    static bool leg_there;
    const send_packet_functions saved = send_packet_hooks;
    // Slot 7 holds the leg of "late-call" while it is there, else another
    // call that took the slot.
    send_packet_hooks.call_leg = [](int slot, call_leg_view& view) {
        if (slot != 7) return false;
        view.call_id = str(leg_there ? "late-call" : "next-call");
        view.local_tag = str(leg_there ? our_tag : "next");
        return true;
    };
    const std::string contact = "Contact: <sip:bob@127.0.0.1:" + std::to_string(peer.get_port()) + ">\r\n";
    struct gone_case {
        const char* name;
        bool leg_there;
        int status;
        std::vector<std::string> sent;  // request line and CSeq of each
    };
    const gone_case cases[] = {
        {"487 after the leg has gone", false, 487, {"ACK sip:bob@127.0.0.1 SIP/2.0|CSeq: 40 ACK"}},
        {"408 after the leg has gone", false, 408, {"ACK sip:bob@127.0.0.1 SIP/2.0|CSeq: 40 ACK"}},
        {"200 after the leg has gone", false, 200,
         {"ACK sip:bob@127.0.0.1:" + std::to_string(peer.get_port()) + " SIP/2.0|CSeq: 40 ACK",
          "BYE sip:bob@127.0.0.1:" + std::to_string(peer.get_port()) + " SIP/2.0|CSeq: 41 BYE"}},
        {"487 while the leg is there", true, 487, {}},
        {"200 while the leg is there", true, 200, {}},
    };
    for (const gone_case& c : cases) {
        SCOPED_TRACE(c.name);
        leg_there = c.leg_there;
        // Far from the numbers send_packet gives the requests it makes.
        pending_packet& invite = add(-1000000, request_text("INVITE", 40, our_tag, "late-call"));
        invite.message.port_slot = 7;
        invite.message.socket_name = str("udp:1");
        invite.message.branch = str(";branch=z9hG4bK-drawn-for-40");
        sip_message answer = parse(response_text(c.status, "X", "INVITE", 40, our_tag, "late-call", contact));
        // The intake finds no leg for the answer of a gone one.
        answer.port_slot = c.leg_there ? 7 : -1;
        EXPECT_EQ(message_repetition(answer, str("udp")), !c.leg_there);
        std::vector<std::string> sent = received(c.sent.empty() ? 150 : 1000);
        std::vector<std::string> lines;
        for (const std::string& text : sent) {
            const size_t cseq = text.find("CSeq: ");
            lines.push_back(first_line(text) + "|" + text.substr(cseq, text.find("\r\n", cseq) - cseq));
        }
        EXPECT_EQ(lines, c.sent);
        if (c.status >= 300 && !sent.empty()) {
            // The ACK of a failure belongs to the INVITE's transaction: the
            // branch our INVITE of that number had.
            EXPECT_NE(sent[0].find(";branch=z9hG4bK-drawn-for-40"), std::string::npos) << sent[0];
            // A repeat of the answer gets the same ACK again, and nothing more.
            EXPECT_TRUE(message_repetition(answer, str("udp")));
            std::vector<std::string> again = received(1000);
            ASSERT_EQ(again.size(), 1u);
            EXPECT_EQ(again[0], sent[0]);
        }
        clear_pending_packets();
    }
    EXPECT_EQ(get_dialog_cseq(str("BYE"), str("late-call"), str(our_tag)), 0u);
    send_packet_hooks = saved;
}

TEST_F(message_repetition_test, prack_stops_the_matching_reliable_provisional_response)
{
    mutex_guard engine(srv_run_mutex);
    pending_packet& first = add(-1, response_text(183, "Session Progress", "INVITE", 314, their_tag), transport_type::udp,
                                true);
    pending_packet& second = add(-2, response_text(183, "Session Progress", "INVITE", 314, their_tag),
                                 transport_type::udp, true);
    pending_packet& final_answer = add(-3, response_text(200, "OK", "INVITE", 314, their_tag), transport_type::udp, true);
    pending_packet& other_number = add(-4, response_text(180, "Ringing", "INVITE", 315, their_tag), transport_type::udp,
                                       true);
    pending_packet& other_call = add(-5, response_text(180, "Ringing", "INVITE", 314, their_tag, "other-call"),
                                     transport_type::udp, true);
    pending_packet& request = add(-6, request_text("INVITE", 314, our_tag), transport_type::udp, true);

    // RAck: 1 314 INVITE.
    stop_message_repetition(str("rep-call"), 314, str("INVITE"));
    EXPECT_FALSE(first.retransmit_timer.pending());
    // Only the first qualifying packet of the Call-ID.
    EXPECT_TRUE(second.retransmit_timer.pending());
    EXPECT_TRUE(final_answer.retransmit_timer.pending());
    EXPECT_TRUE(other_number.retransmit_timer.pending());
    EXPECT_TRUE(other_call.retransmit_timer.pending());
    EXPECT_TRUE(request.retransmit_timer.pending());
    EXPECT_FALSE(first.completed);

    // Nothing qualifies: nothing changes.
    stop_message_repetition(str("rep-call"), 314, str("UPDATE"));
    EXPECT_TRUE(second.retransmit_timer.pending());
}

TEST_F(message_repetition_test, challenge_that_cannot_be_answered_reaches_the_router)
{
    mutex_guard engine(srv_run_mutex);
    const std::string www = "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n1\"\r\n";
    struct unanswered_case {
        const char* name;
        int status;
        std::string headers;
        std::string user;
        int attempts;
        bool helper_answers;
        int helper_calls;
    };
    const unanswered_case cases[] = {
        {"no credentials", 401, www, "", 0, true, 0},
        {"already answered once", 401, www, "alice", 1, true, 0},
        {"no challenge header", 401, "", "alice", 0, true, 0},
        {"not a 4xx", 302, www, "alice", 0, true, 0},
        {"the helper finds nothing to answer", 407, www, "alice", 0, false, 1},
    };
    for (const unanswered_case& c : cases) {
        challenge = challenge_record();
        challenge.answer = c.helper_answers;
        pending_packet& invite = add(-1, request_text("INVITE", 50, our_tag), transport_type::udp, true);
        invite.message.auth_user = str(c.user.c_str());
        invite.message.auth_password = str("secret");
        invite.message.auth_attempts = c.attempts;
        sip_message answer = parse(response_text(c.status, "Unauthorized", "INVITE", 50, our_tag, "rep-call",
                                                 c.headers));
        EXPECT_FALSE(message_repetition(answer, str("udp"))) << c.name;
        EXPECT_EQ(challenge.calls, c.helper_calls) << c.name;
        EXPECT_TRUE(completed(-1)) << c.name;
        EXPECT_EQ(pending_record_count(), 1u) << c.name;
        clear_pending_packets();
    }
    EXPECT_TRUE(received(150).empty());

    // No helper at all: nothing is answered, but the attempt counts.
    message_repetition_hooks.answer_challenge = nullptr;
    challenge = challenge_record();
    pending_packet& invite = add(-1, request_text("INVITE", 51, our_tag));
    invite.message.auth_user = str("alice");
    const sip_message unanswered = parse(response_text(401, "Unauthorized", "INVITE", 51, our_tag, "rep-call", www));
    EXPECT_FALSE(message_repetition(unanswered, str("udp")));
    // The 401 ended the transaction: the record is settled, and a repeat of
    // the challenge is not taken for a new one.
    ASSERT_NE(find_settled_packet(-1), nullptr);
    message_repetition_hooks.answer_challenge = fake_answer_challenge;
    EXPECT_FALSE(message_repetition(unanswered, str("udp")));
    EXPECT_EQ(challenge.calls, 0);
}

// Far below the numbers send_packet hands out in this process.
constexpr int32_t hand_filled = -2000000000;

// The record of a request of that method that send_packet made (not the
// one the test filled in), or null.
pending_packet* sent_record(const char* method)
{
    for (auto& [number, packet] : pending_packets) {
        if (number != hand_filled && packet.message.is_request && packet.message.method == method) return &packet;
    }
    return nullptr;
}

// The same among the settled records (an ACK settles once it has gone out).
settled_packet* settled_record(const char* method)
{
    for (auto& [number, packet] : settled_packets) {
        if (number != hand_filled && packet.is_request && packet.method() == method) return &packet;
    }
    return nullptr;
}

TEST_F(message_repetition_test, challenge_to_an_invite_is_answered_once_straight_to_its_sender)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    const str call_id("auth-call");
    create_dialog_cseq(call_id, str(our_tag), true);
    const uint32_t number = next_cseq(str("INVITE"), call_id, str(our_tag));
    pending_packet& invite = add(hand_filled, request_text("INVITE", number, our_tag, "auth-call"), transport_type::udp,
                                 true);
    invite.message.auth_user = str("alice");
    invite.message.auth_password = str("secret");
    invite.message.port_slot = 17;
    invite.message.domain_id = 3;
    invite.message.socket_name = str("udp:1");

    const std::string challenge_headers =
        "WWW-Authenticate: Digest realm=\"a\", nonce=\"1\"\r\n"
        "WWW-Authenticate: Digest realm=\"b\", nonce=\"2\"\r\n"
        "Proxy-Authenticate: Digest realm=\"p\", nonce=\"3\"\r\n";
    sip_message challenge_401 =
        parse(response_text(401, "Unauthorized", "INVITE", number, our_tag, "auth-call", challenge_headers));
    EXPECT_TRUE(message_repetition(challenge_401, str("udp")));
    EXPECT_EQ(log.level_of("Answer challenge with username alice"), 8);

    // The helper got the whole header values, the credentials and the slot.
    EXPECT_EQ(challenge.calls, 1);
    EXPECT_EQ(challenge.www, (std::vector<std::string>{"Digest realm=\"b\", nonce=\"2\"",
                                                        "Digest realm=\"a\", nonce=\"1\""}));
    EXPECT_EQ(challenge.proxy, (std::vector<std::string>{"Digest realm=\"p\", nonce=\"3\""}));
    EXPECT_EQ(challenge.user, "alice");
    EXPECT_EQ(challenge.password, "secret");
    EXPECT_EQ(challenge.port_slot, 17);
    EXPECT_TRUE(completed(hand_filled));
    EXPECT_NE(find_settled_packet(hand_filled), nullptr);

    // An ACK for the 401, then the INVITE with credentials, both to the peer
    // that challenged.
    std::vector<std::string> sent = received(1000);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(first_line(sent[0]), "ACK sip:bob@127.0.0.1 SIP/2.0");
    EXPECT_NE(sent[0].find("To: <sip:bob@example.org>;tag=far"), std::string::npos);
    EXPECT_NE(sent[0].find("CSeq: " + std::to_string(number) + " ACK"), std::string::npos);
    EXPECT_EQ(first_line(sent[1]), "INVITE sip:bob@127.0.0.1 SIP/2.0");
    EXPECT_NE(sent[1].find("Authorization: Digest username=\"alice\""), std::string::npos);
    EXPECT_NE(sent[1].find("CSeq: " + std::to_string(number + 1) + " INVITE"), std::string::npos);
    // One Via: our own, with a new branch.
    EXPECT_EQ(sent[1].find("branch=z9hG4bK-orig"), std::string::npos);

    // The ACK went out and settled: what it keeps names the call leg and the
    // peer it went to by the challenger's path.
    EXPECT_EQ(sent_record("ACK"), nullptr);
    settled_packet* ack = settled_record("ACK");
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->port_slot, 17);
    EXPECT_EQ(ack->destination(), peer_address);
    EXPECT_EQ(ack->wire_text(), str(sent[0].c_str()));
    pending_packet* resent = sent_record("INVITE");
    ASSERT_NE(resent, nullptr);
    EXPECT_EQ(resent->message.auth_attempts, 1);
    const std::string path = "udp 127.0.0.1 " + std::to_string(peer.get_port()) + " udp:1";
    EXPECT_EQ(text_of(resent->message.route_steps), path);
    EXPECT_EQ(resent->destination, peer_address);

    // A repetition of the 401 gets the ACK again and goes no further.
    EXPECT_TRUE(message_repetition(challenge_401, str("udp")));
    sent = received(1000);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(first_line(sent[0]), "ACK sip:bob@127.0.0.1 SIP/2.0");

    // A second challenge to the answered INVITE is the requester's to see.
    int32_t resent_number = 0;
    for (auto& [number, packet] : pending_packets)
        if (&packet == resent) resent_number = number;
    sip_message second = parse(response_text(401, "Unauthorized", "INVITE", resent->message.cseq, our_tag, "auth-call",
                                             challenge_headers));
    EXPECT_FALSE(message_repetition(second, str("udp")));
    EXPECT_EQ(challenge.calls, 1);
    EXPECT_TRUE(completed(resent_number));
    delete_dialog_cseq(call_id, str(our_tag));
}

TEST_F(message_repetition_test, challenge_to_a_cancel_resends_it_with_its_number_and_no_ack)
{
    mutex_guard engine(srv_run_mutex);
    const str call_id("cancel-call");
    create_dialog_cseq(call_id, str(our_tag), true);
    const uint32_t number = next_cseq(str("INVITE"), call_id, str(our_tag));
    pending_packet& cancel = add(hand_filled, request_text("CANCEL", number, our_tag, "cancel-call"), transport_type::udp,
                                 true);
    cancel.message.auth_user = str("alice");
    cancel.message.auth_password = str("secret");
    cancel.message.socket_name = str("udp:1");

    EXPECT_TRUE(message_repetition(parse(response_text(407, "Proxy Authentication Required", "CANCEL", number, our_tag,
                                                       "cancel-call", "Proxy-Authenticate: Digest nonce=\"x\"\r\n")),
                                   str("udp")));
    std::vector<std::string> sent = received(1000);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(first_line(sent[0]), "CANCEL sip:bob@127.0.0.1 SIP/2.0");
    EXPECT_NE(sent[0].find("Proxy-Authorization: Digest"), std::string::npos);
    EXPECT_NE(sent[0].find("CSeq: " + std::to_string(number) + " CANCEL"), std::string::npos);
    EXPECT_EQ(sent_record("ACK"), nullptr);
    EXPECT_EQ(settled_record("ACK"), nullptr);
    delete_dialog_cseq(call_id, str(our_tag));
}

TEST_F(message_repetition_test, challenge_without_a_known_destination_leaves_routing_to_the_request)
{
    mutex_guard engine(srv_run_mutex);
    // Sent over a connection: no transport or destination in the record.
    const str call_id("conn-call");
    create_dialog_cseq(call_id, str(our_tag), true);
    const uint32_t number = next_cseq(str("OPTIONS"), call_id, str(our_tag));
    pending_packet& options = add(hand_filled, request_text("OPTIONS", number, our_tag, "conn-call"), transport_type::none);
    options.destination = ip_port();
    options.message.auth_user = str("alice");
    options.message.request_uri = sip_uri(str(("sip:bob@127.0.0.1:" + std::to_string(peer.get_port())).c_str()));
    EXPECT_TRUE(message_repetition(
        parse(response_text(401, "Unauthorized", "OPTIONS", number, our_tag, "conn-call",
                            "WWW-Authenticate: Digest nonce=\"x\"\r\n")),
        str("udp")));
    pending_packet* resent = sent_record("OPTIONS");
    ASSERT_NE(resent, nullptr);
    EXPECT_TRUE(resent->message.route_steps.empty());
    // Routed from its request URI instead.
    std::vector<std::string> sent = received(1000);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("Authorization: Digest"), std::string::npos);
    delete_dialog_cseq(call_id, str(our_tag));
}


// ---- sipp as the challenging peer ---------------------------------------------

// The peer challenges the INVITE, wants the ACK and then the INVITE again
// with a digest it verifies, and challenges that one too; a third INVITE
// while it waits would abort its call.
const char* challenging_peer = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="challenge once">
  <recv request="INVITE"/>
  <send>
    <![CDATA[
SIP/2.0 401 Unauthorized
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
WWW-Authenticate: Digest realm="sipp.test", nonce="first-nonce", algorithm=MD5
Content-Length: 0

    ]]>
  </send>
  <recv request="ACK"/>
  <recv request="INVITE">
    <action>
      <verifyauth assign_to="authvalid" username="alice" password="secret"/>
    </action>
  </recv>
  <nop hide="true" test="authvalid" next="verified"/>
  <recv request="DIGEST-WAS-WRONG" timeout="100"/>
  <label id="verified"/>
  <send>
    <![CDATA[
SIP/2.0 401 Unauthorized
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
WWW-Authenticate: Digest realm="sipp.test", nonce="second-nonce", algorithm=MD5
Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="1500"/>
</scenario>
)";

// True once something listens on the UDP port of 127.0.0.1.
bool udp_port_bound(int port)
{
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X ", port);
    return transport_test::read_file("/proc/net/udp").find(local) != std::string::npos;
}

std::vector<int>* routed_statuses = nullptr;

int e2e_find_port(const str& call_id, const str&, const str&)
{
    return call_id == "e2e-challenge" ? 5 : -1;
}

void e2e_handle_response(int, sip_message& response)
{
    routed_statuses->push_back(response.status);
}

// Runs the timer entries that are due, as the engine timer thread would.
void run_due_timers()
{
    for (;;) {
        rtimestamp now;
        int id = 0;
        if (sip_thread_queue.delay(now, id, false) != 0) return;
        sip_thread_queue.next();
    }
}

TEST_F(message_repetition_test, sipp_challenge_is_answered_once)
{
    mutex_guard engine(srv_run_mutex);
    REQUIRE_PROGRAMS("sipp");
    sipp_folder files;
    ASSERT_TRUE(files.make("challenge", challenging_peer));

    udp probe;
    ASSERT_TRUE(probe.bind(0, loopback4(), false));
    const int peer_port = probe.get_port();
    probe.close();

    transport_test::child_process sipp;
    ASSERT_TRUE(sipp.start({"sipp", "-sf", files.scenario, "-i", "127.0.0.1", "-p", std::to_string(peer_port), "-t",
                            "u1", "-m", "1", "-nostdin", "-timeout", "20s", "-timeout_error", "-trace_err",
                            "-error_file", files.errors},
                           files.out, files.err));
    ASSERT_TRUE(wait_until([&] { return udp_port_bound(peer_port) || !sipp.running(); }, std::chrono::seconds(5)));

    const sip_packet_function saved_receiver = sip_packet_receiver;
    const sip_intake_functions saved_intake = sip_intake;
    std::vector<int> statuses;
    routed_statuses = &statuses;
    sip_packet_receiver = handle_sip_packet;
    sip_intake.travel_backward = travel_backward;
    sip_intake.message_repetition = message_repetition;
    sip_thread_hooks.connection_refused = on_connection_refused;
    sip_intake.find_port = e2e_find_port;
    response_router_hooks.handle_response = e2e_handle_response;
    bw_clear_all();

    const str call_id("e2e-challenge");
    create_dialog_cseq(call_id, str(our_tag), true);
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(peer_port);
    sip_message invite(str("INVITE"), from_to_spec(str("<sip:alice@example.org>;tag=ours")),
                       from_to_spec(str(("<" + target + ">").c_str())), call_id, str());
    invite.request_uri = sip_uri(str(target.c_str()));
    invite.add_contact(str("<sip:alice@{x-pre-adr}:{x-pre-port}>"));
    invite.auth_user = str("alice");
    invite.auth_password = str("secret");
    send_packet(invite);

    transport_test::serving_loop loop;
    sipp.finish(std::chrono::seconds(25), [&]() REQUIRES(srv_run_mutex) {
        loop.pass(20);
        run_due_timers();
    });
    EXPECT_EQ(sipp.exit_code(), 0) << files.report();
    // Answered by the engine once; the second challenge went to the call leg.
    EXPECT_EQ(challenge.calls, 1);
    EXPECT_EQ(statuses, std::vector<int>{401});

    delete_dialog_cseq(call_id, str(our_tag));
    response_router_hooks = response_router_functions();
    sip_intake = saved_intake;
    sip_packet_receiver = saved_receiver;
    routed_statuses = nullptr;
    bw_clear_all();
}

// ---- sipp acknowledging our 200 late ------------------------------------------

// The caller takes its time with the ACK: our 200 is repeated meanwhile and
// not after the ACK (the caller's pause after it outlasts the 3.5 s repetition).
std::string late_ack_caller(int engine_port)
{
    const std::string target = "sip:pbx@127.0.0.1:" + std::to_string(engine_port);
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="late ack">
  <send retrans="500">
    <![CDATA[
INVITE )" + target + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <)" + target + R"(>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:sipp@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
  <pause milliseconds="2200"/>
  <send>
    <![CDATA[
ACK )" + target + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="3500"/>
</scenario>
)";
}

struct sent_answer {
    std::string direction;
    std::string first_line;
    std::chrono::steady_clock::time_point when;
};
struct late_ack_record {
    std::vector<sent_answer> sent;
    std::chrono::steady_clock::time_point ack_time;
    int acks = 0;
    bool completed_at_ack = false;
    bool timer_idle_at_ack = false;
};
late_ack_record* late_ack = nullptr;

void record_leg_packet(int, const str& packet, const str& direction, const str&, const ip_port&, const ip_port&)
{
    const std::string text = text_of(packet);
    late_ack->sent.push_back({text_of(direction), text.substr(0, text.find("\r\n")), std::chrono::steady_clock::now()});
}

// The call leg of the test: answers the INVITE with 200, notes the ACK.
void answer_invite(sip_message& request, const str&, bool) REQUIRES(srv_run_mutex)
{
    if (request.method == "INVITE") {
        sip_message ok(200, str("OK"), request);
        ok.to.set_tag(str("pbx-tag"));
        ok.add_contact(str("<sip:pbx@{x-pre-adr}:{x-pre-port}>"));
        ok.port_slot = 9;
        send_packet(ok);
    } else if (request.method == "ACK") {
        late_ack->acks++;
        late_ack->ack_time = std::chrono::steady_clock::now();
        for (auto& [number, packet] : pending_packets) {
            if (!packet.message.is_request && packet.message.call_id == request.call_id) {
                late_ack->completed_at_ack = packet.completed;
                late_ack->timer_idle_at_ack = !packet.retransmit_timer.pending();
            }
        }
        // Once acknowledged the 200's record is settled, with no timer at all.
        for (auto& [number, packet] : settled_packets) {
            if (!packet.is_request && packet.call_id == request.call_id) {
                late_ack->completed_at_ack = packet.completed;
                late_ack->timer_idle_at_ack = true;
            }
        }
    }
}

TEST_F(message_repetition_test, sipp_ack_stops_the_repetition_of_our_200)
{
    REQUIRE_PROGRAMS("sipp");
    sipp_folder files;
    ASSERT_TRUE(files.make("late_ack", late_ack_caller(sip_sockets[str("udp:1")].get_port())));

    const sip_packet_function saved_receiver = sip_packet_receiver;
    const sip_intake_functions saved_intake = sip_intake;
    const call_leg_packet_function saved_leg_log = sip_packet_log_hooks.call_leg;
    late_ack_record record;
    late_ack = &record;
    sip_packet_receiver = handle_sip_packet;
    sip_intake.travel_backward = travel_backward;
    sip_intake.message_repetition = message_repetition;
    sip_thread_hooks.connection_refused = on_connection_refused;
    sip_intake.travel_forward = answer_invite;
    sip_packet_log_hooks.call_leg = record_leg_packet;
    bw_clear_all();

    udp probe;
    ASSERT_TRUE(probe.bind(0, loopback4(), false));
    const int caller_port = probe.get_port();
    probe.close();
    transport_test::child_process sipp;
    ASSERT_TRUE(sipp.start({"sipp", "127.0.0.1:" + std::to_string(sip_sockets[str("udp:1")].get_port()), "-sf",
                            files.scenario, "-i", "127.0.0.1", "-p", std::to_string(caller_port), "-t", "u1", "-m",
                            "1", "-nostdin", "-timeout", "20s", "-timeout_error", "-trace_err", "-error_file",
                            files.errors},
                           files.out, files.err));
    transport_test::serving_loop loop;
    sipp.finish(std::chrono::seconds(25), [&]() REQUIRES(srv_run_mutex) {
        loop.pass(20);
        run_due_timers();
    });
    EXPECT_EQ(sipp.exit_code(), 0) << files.report();

    EXPECT_EQ(record.acks, 1);
    EXPECT_TRUE(record.completed_at_ack);
    EXPECT_TRUE(record.timer_idle_at_ack);
    int before_ack = 0, after_ack = 0, first_sends = 0;
    for (const sent_answer& answer : record.sent) {
        EXPECT_EQ(answer.first_line, "SIP/2.0 200 OK");
        if (answer.direction == "Tx") first_sends++;
        if (record.acks > 0 && answer.when > record.ack_time) after_ack++;
        else before_ack++;
    }
    EXPECT_EQ(first_sends, 1);
    // Sent at 0 and repeated at 0.5 and 1.5 s before the ACK at 2.2 s.
    EXPECT_EQ(before_ack, 3);
    EXPECT_EQ(after_ack, 0);

    sip_packet_log_hooks.call_leg = saved_leg_log;
    sip_intake = saved_intake;
    sip_packet_receiver = saved_receiver;
    late_ack = nullptr;
    bw_clear_all();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
