// Records that settle into their compact form once they only absorb repeats:
// what they keep, that a repeat gets the very bytes sent first (read by a peer
// socket on loopback), which records keep their full form, and that settled
// records still take part in the replacement of a pending answer.
#include "sip/transaction/settled_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_status.h"
#include "sip/transaction/send_packet.h"
#include "sip/transport/sip_listening_ports.h"
#include "tests/sip/transport/transport_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using transport_test::loopback4;

class settled_packet_test : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        srv_run_mutex.lock();
        clear_pending_packets();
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
    }

    // A request the peer sent us; its Via leads answers back to the peer.
    sip_message from_peer(const std::string& method, unsigned cseq_number, const std::string& call_id,
                          const std::string& body = "")
    {
        const std::string text =
            method + " sip:pbx@127.0.0.1 SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.get_port()) + ";branch=z9hG4bK-peer" +
            std::to_string(cseq_number) + "\r\n"
            "From: <sip:alice@example.org>;tag=theirs\r\n"
            "To: <sip:pbx@example.org>\r\n"
            "Call-ID: " + call_id + "\r\n"
            "CSeq: " + std::to_string(cseq_number) + " " + method + "\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return sip_message(str(text.c_str()), transport_type(transport_type::udp));
    }
    // Our answer to it, sent; the number of its record.
    int32_t answer(const sip_message& request, int status, const char* reason, int port_slot = -1)
        REQUIRES(srv_run_mutex)
    {
        sip_message response(status, str(reason), request);
        response.to.set_tag(str("ours"));
        response.port_slot = port_slot;
        send_packet(response);
        return last_pending_packet_number;
    }
    std::vector<std::string> received(int limit_ms = 1000)
    {
        return transport_test::received_datagrams(peer, limit_ms);
    }

    udp peer;
    ip_port peer_address;
};

TEST_F(settled_packet_test, a_repeat_gets_the_bytes_first_sent_from_the_settled_record)
{
    mutex_guard engine(srv_run_mutex);
    struct answer_case {
        const char* name;
        const char* method;
        int status;
        const char* reason;
        // The answer is repeated until the ACK and settles only then.
        bool acknowledged;
    };
    const answer_case cases[] = {
        {"200 to BYE: settles as soon as it is sent", "BYE", 200, "OK", false},
        {"486 to INVITE: settles at its ACK", "INVITE", 486, "Busy Here", true},
    };
    for (const answer_case& c : cases) {
        const std::string call_id = std::string("settle-") + c.method;
        const sip_message request = from_peer(c.method, 7, call_id);
        const int32_t number = answer(request, c.status, c.reason);
        std::vector<std::string> first = received();
        ASSERT_EQ(first.size(), 1u) << c.name;
        if (c.acknowledged) {
            ASSERT_NE(find_pending_packet(number), nullptr) << c.name;
            EXPECT_EQ(find_settled_packet(number), nullptr) << c.name;
            // A repeat while the answer is still being repeated is not ours.
            EXPECT_FALSE(message_repetition(request, str("udp"))) << c.name;
            EXPECT_FALSE(message_repetition(from_peer("ACK", 7, call_id), str("udp"))) << c.name;
        }

        // No parsed message left: only the compact form under the number.
        EXPECT_EQ(find_pending_packet(number), nullptr) << c.name;
        const settled_packet* settled = find_settled_packet(number);
        ASSERT_NE(settled, nullptr) << c.name;
        EXPECT_EQ(settled->wire_text(), str(first[0].c_str())) << c.name;
        EXPECT_FALSE(settled->is_request) << c.name;
        EXPECT_EQ(settled->status, c.status) << c.name;
        EXPECT_EQ(settled->cseq, 7u) << c.name;
        EXPECT_EQ(settled->cseq_method(), str(c.method)) << c.name;
        EXPECT_EQ(settled->from_tag(), str("theirs")) << c.name;
        EXPECT_EQ(settled->call_id, str(call_id.c_str())) << c.name;
        EXPECT_EQ(settled->destination(), peer_address) << c.name;
        EXPECT_EQ(settled->completed, c.acknowledged) << c.name;
        EXPECT_EQ(pending_packets_size(), 1) << c.name;
        // The admin list reads the same as for the full record.
        EXPECT_EQ(text_of(get_pending_packets()),
                  std::to_string(number) + " 0 " + std::to_string(c.status) + " " + c.reason + "<br>\r\n")
            << c.name;

        // Repeats of the request get the same bytes again, each time.
        for (int repeat = 0; repeat < 2; repeat++) {
            EXPECT_TRUE(message_repetition(request, str("udp"))) << c.name;
            std::vector<std::string> again = received();
            ASSERT_EQ(again.size(), 1u) << c.name;
            EXPECT_EQ(again[0], first[0]) << c.name;
        }
        // Another transaction of the Call-ID is not answered by it.
        EXPECT_FALSE(message_repetition(from_peer(c.method, 8, call_id), str("udp"))) << c.name;
        EXPECT_TRUE(received(150).empty()) << c.name;
        clear_pending_packets();
    }
}

TEST_F(settled_packet_test, our_completed_invite_and_its_ack_settle_and_the_ack_is_sent_again_as_it_was)
{
    mutex_guard engine(srv_run_mutex);
    const str call_id("settle-ours");
    create_dialog_cseq(call_id, str("ours"), true);
    const std::string path = "udp 127.0.0.1 " + std::to_string(peer.get_port());
    sip_message invite(str("INVITE"), from_to_spec(str("<sip:pbx@example.org>;tag=ours")),
                       from_to_spec(str("<sip:bob@example.org>")), call_id, str("INVITE"));
    invite.request_uri = sip_uri(str("sip:bob@127.0.0.1"));
    invite.route_steps = str(path.c_str());
    send_packet(invite);
    const int32_t invite_number = last_pending_packet_number;
    ASSERT_EQ(received().size(), 1u);
    const pending_packet* waiting = find_pending_packet(invite_number);
    ASSERT_NE(waiting, nullptr);
    const uint32_t cseq = waiting->message.cseq;
    const str branch = waiting->message.branch;

    // The far end's 486: the transaction is complete, the record settles.
    sip_message busy(486, str("Busy Here"), waiting->message);
    busy.to.set_tag(str("far"));
    EXPECT_FALSE(message_repetition(busy, str("udp")));
    EXPECT_EQ(find_pending_packet(invite_number), nullptr);
    const settled_packet* settled_invite = find_settled_packet(invite_number);
    ASSERT_NE(settled_invite, nullptr);
    EXPECT_TRUE(settled_invite->completed);
    EXPECT_TRUE(settled_invite->is_request);
    EXPECT_EQ(settled_invite->method(), str("INVITE"));
    EXPECT_EQ(settled_invite->branch(), branch);
    // It sends nothing again: only answers and ACKs keep their text.
    EXPECT_TRUE(settled_invite->wire_text().empty());

    // Our ACK settles as soon as it is sent.
    sip_message ack(str("ACK"), busy.from, busy.to, call_id, str("ACK"));
    ack.request_uri = invite.request_uri;
    ack.route_steps = str(path.c_str());
    ack.invite_ack = true;
    send_packet(ack);
    const int32_t ack_number = last_pending_packet_number;
    std::vector<std::string> first = received();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("CSeq: " + std::to_string(cseq) + " ACK"), std::string::npos);
    ASSERT_NE(find_settled_packet(ack_number), nullptr);
    EXPECT_EQ(find_pending_packet(ack_number), nullptr);

    // The 486 repeated: the ACK goes again, byte for byte, and the 486 is
    // absorbed.
    EXPECT_TRUE(message_repetition(busy, str("udp")));
    std::vector<std::string> again = received();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], first[0]);

    // A CANCEL still finds the INVITE's path and branch in its settled record.
    sip_message cancel(str("CANCEL"), invite.from, invite.to, call_id, str("CANCEL"));
    cancel.request_uri = sip_uri(str("sip:bob@192.0.2.99"));
    send_packet(cancel);
    std::vector<std::string> cancels = received();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].rfind("CANCEL ", 0), 0u);
    EXPECT_NE(cancels[0].find(text_of(branch)), std::string::npos);
    delete_dialog_cseq(call_id, str("ours"));
}

TEST_F(settled_packet_test, records_with_something_left_to_do_keep_their_full_form)
{
    mutex_guard engine(srv_run_mutex);
    // A request of ours waiting for its answer: its time-out answers 408.
    sip_message options(str("OPTIONS"), from_to_spec(str("<sip:pbx@example.org>;tag=ours")),
                        from_to_spec(str("<sip:bob@example.org>")), str("full-1"), str("OPTIONS"));
    options.request_uri = sip_uri(str("sip:bob@127.0.0.1"));
    options.route_steps = str::sprintf("udp 127.0.0.1 %d", str::make_arg(peer.get_port()));
    send_packet(options);
    EXPECT_NE(find_pending_packet(last_pending_packet_number), nullptr);

    // A provisional answer to a call leg's INVITE: its time-out ends the call.
    const int32_t ringing = answer(from_peer("INVITE", 3, "full-2"), 180, "Ringing", 5);
    EXPECT_NE(find_pending_packet(ringing), nullptr);
    // The same without a call leg has nothing left to do.
    const int32_t bare = answer(from_peer("INVITE", 4, "full-3"), 180, "Ringing");
    EXPECT_NE(find_settled_packet(bare), nullptr);
    EXPECT_EQ(received().size(), 3u);
    EXPECT_EQ(pending_record_count(), 3u);
    EXPECT_EQ(pending_packets_by_callid.size(), 3u);
}

TEST_F(settled_packet_test, a_final_answer_replaces_a_settled_provisional_one)
{
    mutex_guard engine(srv_run_mutex);
    const sip_message invite = from_peer("INVITE", 9, "replace-1");
    const int32_t ringing = answer(invite, 180, "Ringing");
    ASSERT_NE(find_settled_packet(ringing), nullptr);
    // Another transaction of the dialog stays.
    const int32_t other = answer(from_peer("INFO", 10, "replace-1"), 200, "OK");
    const int32_t ok = answer(invite, 200, "OK");
    EXPECT_EQ(find_settled_packet(ringing), nullptr);
    EXPECT_NE(find_settled_packet(other), nullptr);
    // Repeated until its ACK: still full.
    EXPECT_NE(find_pending_packet(ok), nullptr);
    EXPECT_EQ(pending_record_count(), 2u);
    EXPECT_EQ(pending_packets_by_callid.count(str("replace-1")), 2u);
    EXPECT_EQ(received().size(), 3u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
