// Offers that cross on a leg's dialog: the peer's re-INVITE or UPDATE that
// meets an offer of ours is refused 491 and leaves the session alone; a 491
// to our re-INVITE arms one retry after the random wait the RFC gives, a
// second one leaves the session as it was, and neither reaches the call
// logic as the end of the call.
#include "sip/legs/leg_glare.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text/random.h"
#include "server/message_link.h"
#include "tests/sip/legs/leg_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const char* const peer_offer =
    "v=0\no=- 1 1 IN IP4 10.0.0.5\ns=-\nc=IN IP4 10.0.0.5\nt=0 0\nm=audio 4000 RTP/AVP 0\n";
const char* const crossing_offer =
    "v=0\no=- 1 2 IN IP4 10.0.0.5\ns=-\nc=IN IP4 10.0.0.77\nt=0 0\nm=audio 4400 RTP/AVP 0\n";

void zero_random(void* buffer, int n)
{
    std::memset(buffer, 0, size_t(n));
}

class leg_glare_test : public leg_sdp_test {
protected:
    void SetUp() override
    {
        leg_sdp_test::SetUp();
        clear_ctrl_queue();
    }
    void TearDown() override
    {
        random_source = system_random;
        clear_ctrl_queue();
        leg_sdp_test::TearDown();
    }

    // An incoming leg that answered the peer's INVITE and talks: its
    // requests go straight to the peer, which allows UPDATE when asked.
    call_port& talking(const char* call_id, bool peer_updates = false) REQUIRES(srv_run_mutex)
    {
        call_port& port = new_port(str(call_id));
        port.preferred_codecs = {codec_id::pcmu, codec_id::telephone_event};
        port.incoming = true;
        const sip_message invite = peer_invite(port.call_id);
        port.from = invite.to;
        port.to = invite.from;
        port.route_sets[port.to.tag()].routes = {from_to_spec(str("<sip:40@127.0.0.1:5099;lr>"))};
        port.process_remote_sdp(description(peer_offer), false);
        port.update_codec_list();
        port.update_local_sdp();
        port.offer_state = 5;
        port.state_code = 200;
        port.state_reason = "Ok";
        port.policy_set = port.caller_authenticated = port.dialog_state_set = true;
        port.peer_supports[3] = peer_updates;
        return port;
    }
    // The peer's answer to our last INVITE.
    static sip_message answer_to_invite(const call_port& port, const char* status)
    {
        sip_message sent = port.invite_request;
        sip_message response(str("SIP/2.0 ") + status + "\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKours\r\n"
                             "From: " + sent.from.serialize() + "\r\nTo: " + sent.to.serialize() +
                             "\r\nCall-ID: " + port.call_id + str::sprintf("\r\nCSeq: %u INVITE\r\n", str::make_arg(sent.cseq)) +
                             "Content-Length: 0\r\n\r\n");
        response.port_slot = port.index;
        return response;
    }
    static int dialog_responses()
    {
        int found = 0;
        for (int i = 0; i < ctrl_queue_size(); i++)
            if (text_of(ctrl_queue_text(i)).find("<sns:DialogResponse>") != std::string::npos) found++;
        return found;
    }
};

TEST(glare_delay, waits_as_long_as_the_rfc_says_for_each_side_in_steps_of_10_ms)
{
    for (const bool owner : {true, false}) {
        SCOPED_TRACE(owner ? "we chose the Call-ID" : "the peer chose it");
        const int low = owner ? 2100 : 0;
        const int high = owner ? 4000 : 2000;
        int least = high, most = low;
        for (int n = 0; n < 500; n++) {
            const int delay = glare_retry_delay_ms(owner);
            EXPECT_GE(delay, low);
            EXPECT_LE(delay, high);
            EXPECT_EQ(delay % 10, 0);
            least = std::min(least, delay);
            most = std::max(most, delay);
        }
        // Drawn from the whole range, not a fixed value.
        EXPECT_LT(least, low + (high - low) / 4);
        EXPECT_GT(most, high - (high - low) / 4);
        random_source = zero_random;
        EXPECT_EQ(glare_retry_delay_ms(owner), low);
        random_source = system_random;
    }
}

TEST_F(leg_glare_test, the_peers_offer_that_crosses_ours_is_refused_491_and_changes_nothing)
{
    const struct {
        const char* name;
        const char* method;
        bool with_offer;
        bool ours_by_update;  // our open offer went by UPDATE, else by re-INVITE
        bool ours_open;
        int answer;
    } cases[] = {
        {"re-INVITE across our re-INVITE", "INVITE", true, false, true, 491},
        {"re-INVITE without offer across our re-INVITE", "INVITE", false, false, true, 491},
        {"UPDATE offer across our re-INVITE", "UPDATE", true, false, true, 491},
        {"re-INVITE across our UPDATE offer", "INVITE", true, true, true, 491},
        {"UPDATE offer across our UPDATE offer", "UPDATE", true, true, true, 491},
        // No offer of its own, or nothing of ours open: taken as ever.
        {"UPDATE without offer across our re-INVITE", "UPDATE", false, false, true, 200},
        {"re-INVITE with nothing of ours open", "INVITE", true, false, false, 200},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mutex_guard engine(srv_run_mutex);
        clear_pending_packets();
        const std::string call_id = "cross-" + std::to_string(n++);
        call_port& port = talking(call_id.c_str(), c.ours_by_update);
        if (c.ours_open) {
            if (c.ours_by_update) port.offer_state = 2;
            port.send_codec_update();
            ASSERT_EQ(c.ours_by_update ? text_of(port.other_request.method) : text_of(port.invite_request.method),
                      c.ours_by_update ? "UPDATE" : "INVITE");
        }
        const sdp before = port.remote_sdp;
        sip_message request = peer_invite(port.call_id);
        request.method = c.method;
        request.cseq_method = c.method;
        request.cseq = 2;
        if (c.with_offer) request.sdps.push_back(description(crossing_offer));
        request.port_slot = port.index;
        request.authenticated = true;
        port.handle_request(request);
        int answered = 0;
        for (const sip_message& response : sent_of_kind(port.call_id, false))
            if (response.cseq_method == c.method) answered = response.status;
        EXPECT_EQ(answered, c.answer);
        if (c.answer == 491) {
            EXPECT_EQ(port.remote_sdp, before) << "the crossing offer was taken";
            EXPECT_TRUE(port.received_invite.empty());
        }
        erase_call_port(port.index);
    }
}

TEST_F(leg_glare_test, a_491_to_our_reinvite_sends_it_once_more_after_the_wait_then_the_session_stays_as_it_was)
{
    mutex_guard engine(srv_run_mutex);
    random_source = zero_random;
    for (const bool peer_chose_the_call_id : {true, false}) {
        SCOPED_TRACE(peer_chose_the_call_id ? "incoming leg" : "outgoing leg");
        clear_pending_packets();
        clear_ctrl_queue();
        call_port& port = talking(peer_chose_the_call_id ? "retry-in" : "retry-out");
        port.incoming = peer_chose_the_call_id;
        port.send_codec_update();
        ASSERT_EQ(text_of(port.invite_request.method), "INVITE");
        const auto invites_sent = [&]() REQUIRES(srv_run_mutex) {
            int sent = 0;
            for (const sip_message& request : sent_of_kind(port.call_id, true)) sent += request.method == "INVITE";
            return sent;
        };
        EXPECT_EQ(invites_sent(), 1);

        const rtimestamp refused_at = rtimestamp::now();
        sip_message refusal = answer_to_invite(port, "491 Request Pending");
        port.handle_response(refusal);
        EXPECT_TRUE(port.invite_request.empty());
        EXPECT_EQ(port.offer_state, 5);
        ASSERT_TRUE(port.glare_timer.pending());
        rtimestamp due;
        ASSERT_TRUE(port.glare_timer.due_time(due));
        const int64_t wait_ms = due.ms_since(refused_at);
        EXPECT_GE(wait_ms, peer_chose_the_call_id ? 0 : 2090);
        EXPECT_LE(wait_ms, peer_chose_the_call_id ? 100 : 2200);
        EXPECT_EQ(dialog_responses(), 0) << "the call logic would end the call";
        // Meanwhile the peer's own re-INVITE is ours to take.
        EXPECT_FALSE(crosses_own_offer(port, peer_invite(port.call_id)));

        glare_retry_due(port.index);
        ASSERT_EQ(text_of(port.invite_request.method), "INVITE");
        EXPECT_EQ(invites_sent(), 2);
        EXPECT_EQ(port.invite_request.sdps.size(), 1u);

        sip_message again = answer_to_invite(port, "491 Request Pending");
        port.handle_response(again);
        EXPECT_TRUE(port.invite_request.empty());
        EXPECT_FALSE(port.glare_timer.pending()) << "a second retry";
        EXPECT_EQ(port.offer_state, 5);
        EXPECT_FALSE(port.disconnected);
        EXPECT_EQ(dialog_responses(), 0);
        // A late expiry of a disarmed timer sends nothing.
        glare_retry_due(port.index);
        EXPECT_TRUE(port.invite_request.empty());

        // The leg goes on: its next re-INVITE is answered as ever.
        port.send_codec_update();
        ASSERT_EQ(text_of(port.invite_request.method), "INVITE");
        sip_message taken = answer_to_invite(port, "200 OK");
        port.handle_response(taken);
        EXPECT_EQ(dialog_responses(), 1);
        EXPECT_FALSE(port.glare_timer.pending());
        erase_call_port(port.index);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
