// Offer/answer of a leg: which message carries its description in each
// offer/answer state, the codecs and attributes of its answer, the check for
// a common codec before it is answered, and the relayed description.
#include <gtest/gtest.h>

#include <string>

#include "sip/legs/leg_sdp.h"
#include "tests/sip/legs/leg_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using offer_answer_test = leg_sdp_test;

const char* const offer_8_0_101 =
    "v=0\no=- 1 1 IN IP4 10.0.0.5\ns=-\nc=IN IP4 10.0.0.5\nt=0 0\n"
    "m=audio 4000 RTP/AVP 8 0 101\na=rtpmap:101 telephone-event/8000\na=ptime:30\n";

// An incoming leg that took the peer's offer and waits to answer it; its
// requests go straight to the peer.
call_port& offered_leg(call_port& port, const char* offer) REQUIRES(srv_run_mutex)
{
    port.incoming = true;
    port.received_invite = peer_invite(port.call_id);
    port.from = port.received_invite.to;
    port.to = port.received_invite.from;
    port.route_sets[port.to.tag()].routes = {from_to_spec(str("<sip:40@127.0.0.1:5099;lr>"))};
    port.process_remote_sdp(description(offer), false);
    return port;
}

// The requests the leg sent: its last INVITE and its last other request.
std::vector<sip_message> sent_requests(const call_port& port)
{
    std::vector<sip_message> sent;
    for (const sip_message* request : {&port.invite_request, &port.other_request}) {
        if (!request->empty()) sent.push_back(*request);
    }
    return sent;
}

TEST_F(offer_answer_test, the_message_that_carries_the_description_follows_the_state)
{
    const struct {
        const char* name;
        int offer_state;
        int state_code;
        bool pending_invite;
        bool allow_update;
        bool ring_180;
        int new_state;
        // What went out: an INVITE response with this status (0: none), or
        // a request with this method.
        int response;
        const char* request;
        const char* type;
    } cases[] = {
        {"early answer", 1, 183, true, false, false, 4, 183, "", "answer"},
        {"final answer", 1, 200, true, false, false, 5, 200, "", "answer"},
        {"early answer made final", 4, 200, true, false, false, 5, 200, "", "answer"},
        {"answer again in 5", 5, 200, true, false, false, 5, 200, "", "answer"},
        {"answered leg updates", 5, 200, false, true, false, 5, 0, "UPDATE", "answer"},
        {"answered leg re-invites", 5, 200, false, false, false, 5, 0, "INVITE", "answer"},
        {"new offer after ours was answered", 2, 200, false, true, false, 3, 0, "UPDATE", "offer"},
        {"new offer in an early dialog needs UPDATE", 2, 180, false, false, false, 3, 0, "", ""},
        {"ringing with 180 repeats it", 1, 180, true, false, true, 1, 180, "", ""},
        {"trying sends nothing", 1, 100, true, false, false, 1, 0, "", ""},
        {"a failed leg keeps quiet", 1, 486, true, true, false, 1, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_pending_packets();
        call_port& port = new_port(str("update"));
        port.preferred_codecs = {codec_id::pcmu, codec_id::pcma, codec_id::telephone_event};
        offered_leg(port, offer_8_0_101);
        port.update_codec_list();
        port.update_local_sdp();
        if (!c.pending_invite) port.received_invite.clear();
        port.offer_state = c.offer_state;
        port.state_code = c.state_code;
        port.state_reason = "Reason";
        port.peer_supports[3] = c.allow_update;
        port.ring_180 = c.ring_180;
        port.secure = true;
        port.send_codec_update();

        EXPECT_EQ(port.offer_state, c.new_state);
        const std::vector<sip_message> responses = sent_of_kind(port.call_id, false);
        if (c.response != 0) {
            ASSERT_EQ(responses.size(), 1u);
            EXPECT_EQ(responses[0].status, c.response);
            EXPECT_EQ(responses[0].sdps.size(), c.response != 180 ? 1u : 0u);
            if (c.response != 180 && !responses[0].sdps.empty()) {
                EXPECT_EQ(responses[0].sdps[0].type, c.type);
            }
        } else {
            EXPECT_TRUE(responses.empty());
        }
        const std::vector<sip_message> requests = sent_requests(port);
        if (*c.request != 0) {
            ASSERT_EQ(requests.size(), 1u);
            const sip_message& request = requests[0];
            EXPECT_EQ(request.method, c.request);
            EXPECT_EQ(request.content_type, "application/sdp");
            ASSERT_EQ(request.sdps.size(), 1u);
            EXPECT_EQ(request.sdps[0].type, c.type);
            EXPECT_TRUE(request.require_secure);
            EXPECT_EQ(request.get_other_header(str("Allow"), str()),
                      "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
            EXPECT_EQ(request.get_other_header(str("Supported"), str()), "100rel, replaces, norefersub");
            EXPECT_EQ(port.invite_sent, request.method == "INVITE");
        } else {
            EXPECT_TRUE(requests.empty());
        }
        erase_call_port(port.index);
    }
}

TEST_F(offer_answer_test, the_answer_orders_codecs_by_preference_and_echoes_what_the_peer_asked)
{
    const struct {
        const char* name;
        std::vector<int> preference;
        const char* offer;
        std::vector<str> formats;
        int send_codec;
        const char* ptime;
    } cases[] = {
        {"preference decides the order", {codec_id::pcmu, codec_id::pcma, codec_id::telephone_event}, offer_8_0_101,
         {str("0"), str("8"), str("101")}, codec_id::pcmu, "a=ptime:30"},
        {"only what the peer offered", {codec_id::g729, codec_id::pcma, codec_id::telephone_event}, offer_8_0_101,
         {str("8"), str("101")}, codec_id::pcma, "a=ptime:30"},
        {"no telephone-event unless offered",
         {codec_id::pcma, codec_id::telephone_event},
         "v=0\nc=IN IP4 10.0.0.5\nm=audio 4000 RTP/AVP 8 0\n",
         {str("8")}, codec_id::pcma, ""},
        {"the peer's payload type for a codec",
         {codec_id::pcmu, codec_id::telephone_event},
         "v=0\nc=IN IP4 10.0.0.5\nm=audio 4000 RTP/AVP 0 96\na=rtpmap:96 telephone-event/8000\n",
         {str("0"), str("96")}, codec_id::pcmu, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_pending_packets();
        call_port& port = new_port(str("answer"));
        port.preferred_codecs = c.preference;
        offered_leg(port, c.offer);
        port.state_code = 200;
        port.state_reason = "OK";
        port.connect_media();

        const std::vector<sip_message> responses = sent_of_kind(port.call_id, false);
        ASSERT_EQ(responses.size(), 1u);
        ASSERT_EQ(responses[0].sdps.size(), 1u);
        const sdp& answer = responses[0].sdps[0];
        EXPECT_EQ(answer.type, "answer");
        EXPECT_EQ(answer.m_lines[0].formats, c.formats);
        bool has_ptime = false;
        for (const str& line : answer.m_lines[0].lines) has_ptime = has_ptime || line == c.ptime;
        EXPECT_EQ(has_ptime, *c.ptime != 0);
        EXPECT_EQ(port.send_codec, c.send_codec);
        EXPECT_EQ(port.offer_state, 5);
        EXPECT_FALSE(port.connect_time.empty());
        // From now on the payload map holds our own payload types.
        EXPECT_EQ(port.payload_map.get_codec(c.formats[0].to_int()), c.send_codec);
        erase_call_port(port.index);
    }
}

TEST_F(offer_answer_test, without_a_common_codec_the_leg_gets_415_and_is_hung_up)
{
    call_port& port = new_port(str("no codec"));
    // A codec locked to G.729 meets a peer that only offers G.711.
    port.set_codec_preference(str("g729"), true, str());
    offered_leg(port, offer_8_0_101);
    port.state_code = 200;
    system_log_capture log({log_category::MEDIA});
    port.connect_media();
    EXPECT_EQ(port.state_code, 415);
    EXPECT_EQ(port.state_reason, "Unsupported Media Type");
    EXPECT_TRUE(port.connect_time.empty());
    // The hang-up answers the peer's INVITE with that failure.
    const std::vector<sip_message> responses = sent_of_kind(port.call_id, false);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 415);
    EXPECT_TRUE(responses[0].sdps.empty());
    EXPECT_EQ(log.level_of("Port " + std::to_string(port.index) +
                           ": Available codec list is empty when trying to connect"),
              5);
}

TEST_F(offer_answer_test, the_codec_hint_puts_the_partner_peers_codec_first)
{
    call_port& partner = new_port(str("partner"));
    partner.process_remote_sdp(description("v=0\nc=IN IP4 10.0.0.9\nm=audio 5000 RTP/AVP 8\n"), false);
    call_port& port = new_port(str("hinted"));
    port.preferred_codecs = {codec_id::pcmu, codec_id::pcma, codec_id::telephone_event};
    port.set_codec_hint(partner.index);
    offered_leg(port, offer_8_0_101);
    port.state_code = 200;
    port.connect_media();
    const std::vector<sip_message> responses = sent_of_kind(port.call_id, false);
    ASSERT_EQ(responses.size(), 1u);
    ASSERT_EQ(responses[0].sdps.size(), 1u);
    EXPECT_EQ(responses[0].sdps[0].m_lines[0].formats,
              (std::vector<str>{str("8"), str("0"), str("101")}));
    EXPECT_EQ(port.send_codec, codec_id::pcma);
}

TEST_F(offer_answer_test, a_secure_offer_is_answered_with_our_key_or_refused)
{
    const std::string key = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e";
    for (bool peer_key : {true, false}) {
        SCOPED_TRACE(peer_key);
        clear_pending_packets();
        call_port& port = new_port(str("srtp"));
        port.profile = "RTP/SAVP";
        port.preferred_codecs = {codec_id::pcmu, codec_id::telephone_event};
        port.incoming = true;
        port.received_invite = peer_invite(port.call_id);
        const std::string crypto = peer_key ? "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\n" : "";
        const bool taken = port.process_remote_sdp(
            description(("v=0\nc=IN IP4 10.0.0.5\nm=audio 4000 RTP/SAVP 0\n" + crypto).c_str()), true);
        // Without a key the offer is refused (488), never answered as RTP/AVP.
        EXPECT_EQ(taken, peer_key);
        if (!taken) {
            erase_call_port(port.index);
            continue;
        }
        port.state_code = 200;
        port.connect_media();
        const std::vector<sip_message> responses = sent_of_kind(port.call_id, false);
        ASSERT_EQ(responses.size(), 1u);
        ASSERT_EQ(responses[0].sdps.size(), 1u);
        const m_line& audio = responses[0].sdps[0].m_lines[0];
        const str first = audio.lines.front();
        EXPECT_EQ(first.leftstr(9) == "a=crypto:", peer_key);
        if (peer_key) {
            EXPECT_EQ(audio.protocol, "RTP/SAVP");
        }
        erase_call_port(port.index);
    }
}

TEST_F(offer_answer_test, an_update_is_answered_with_a_new_version_only_when_it_carries_sdp)
{
    call_port& port = new_port(str("update"));
    port.preferred_codecs = {codec_id::pcmu, codec_id::telephone_event};
    port.local_sdp.session_version = "199";
    sip_message update = peer_invite(port.call_id);
    update.method = update.cseq_method = "UPDATE";
    port.received_request = update;
    port.offer_state = 2;
    port.answer_update(update);
    EXPECT_EQ(port.offer_state, 2);
    EXPECT_EQ(port.local_sdp.session_version, "199");
    EXPECT_TRUE(port.received_request.empty());

    update.sdps.push_back(description(offer_8_0_101));
    port.process_remote_sdp(update.sdps[0], false);
    port.received_request = update;
    port.answer_update(update);
    EXPECT_EQ(port.offer_state, 5);
    EXPECT_EQ(port.local_sdp.session_version, "200");
    EXPECT_EQ(port.local_sdp.type, "answer");
    EXPECT_EQ(port.send_codec, codec_id::pcmu);
}

TEST_F(offer_answer_test, the_relayed_description_carries_our_session_and_placeholders)
{
    call_port& port = new_port(str("transparent"));
    EXPECT_TRUE(port.make_passthrough_sdp().m_lines.empty());

    call_port& other = new_port(str("source"));
    port.add_destination(other.index);
    other.passthrough_sdp = description("v=0\no=peer 7 7 IN IP4 10.0.0.5\ns=talk\nc=IN IP4 10.0.0.5\nt=0 0\n"
                                        "m=audio 4000 RTP/AVP 0\nm=video 4002 RTP/AVP 96\nc=IN IP4 10.0.0.6\n");
    port.local_sdp.session_id = "555";
    port.local_sdp.session_version = "9";
    const sdp relayed = port.make_passthrough_sdp();
    EXPECT_EQ(relayed.user, "-");
    EXPECT_EQ(relayed.session_name, "-");
    EXPECT_EQ(relayed.session_id, "555");
    EXPECT_EQ(relayed.session_version, "10");
    EXPECT_EQ(port.local_sdp.session_version, "10");
    EXPECT_EQ(relayed.origin_address, "{x-pre-adrs}");
    EXPECT_EQ(relayed.m_lines[0].port, "{x-pre-lport}");
    EXPECT_EQ(relayed.m_lines[1].port, "4002");
    EXPECT_EQ(relayed.m_lines[1].lines, std::vector<str>{str("c=IN {x-pre-ipv} {x-pre-adrs}")});

    // A relaying leg answers the pending INVITE with the relayed description.
    port.transparent_state = 2;
    port.state_code = 200;
    port.offer_state = 1;
    port.received_invite = peer_invite(port.call_id);
    port.send_codec_update();
    const std::vector<sip_message> responses = sent_of_kind(port.call_id, false);
    ASSERT_EQ(responses.size(), 1u);
    ASSERT_EQ(responses[0].sdps.size(), 1u);
    EXPECT_EQ(responses[0].sdps[0].session_version, "11");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
