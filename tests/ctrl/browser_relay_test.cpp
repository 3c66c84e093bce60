// SIP toward browsers as it reaches their websocket connections: a call
// offered to the first idle connection of the Request-URI's line, answers
// and ends of the browser's call by its Call-ID, and what each connection's
// call state becomes.
#include "ctrl/browser_relay.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/string/xml_escape.h"
#include "core/xml/soap_envelope.h"
#include "ctrl/engine_link.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/mutex.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<browser_connection>& table = *new std::vector<browser_connection>;
std::vector<std::pair<int, std::string>>& frames = *new std::vector<std::pair<int, std::string>>;

const std::string sdp = "v=0\r\nc=IN IP4 192.0.2.7\r\nm=audio 40000 RTP/AVP 0\r\na=sendrecv\r\n";

std::string sip_text(const std::string& start, const std::string& call_id, const std::string& cseq,
                     const std::string& body, const char* length_name = "Content-Length")
{
    return start + "\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\nFrom: \"Anna\" <sip:40@d>;tag=f\r\n"
                   "To: <sip:41@d>;tag=t\r\nCall-ID: " +
           call_id + "\r\nCSeq: 1 " + cseq + "\r\n" + length_name + ": " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

class browser_relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.clear();
        frames.clear();
        for (int id = 1; id <= 3; id++) {
            browser_connection connection;
            connection.id = id;
            connection.line = id == 3 ? str("other") : str("ab12cd34");
            connection.fingerprint = str(("FP" + std::to_string(id)).c_str());
            table.push_back(connection);
        }
        browser_connections.connections = [] {
            std::vector<browser_connection*> all;
            for (browser_connection& connection : table) all.push_back(&connection);
            return all;
        };
        browser_connections.send_text = [](int id, const str& json) { frames.push_back({id, text_of(json)}); };
    }
    void TearDown() override { browser_connections = browser_connection_duties(); }

    static void deliver(const char* kind, const std::string& text)
    {
        mutex_guard control(ctrl_run_mutex);
        vantrel_soap_dispatch(soap_envelope(str("<sns:") + kind + ">" + xml_escape(value_of(text)) + "</sns:" + kind +
                                            ">"));
    }
};

TEST_F(browser_relay, an_offer_seizes_the_first_idle_connection_of_its_line)
{
    deliver("SipRequest", sip_text("INVITE sip:41@d;line=ab12cd34 SIP/2.0", "c1", "INVITE", sdp));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first, 1);
    // The fingerprint of the last idle connection of the line.
    EXPECT_NE(frames[0].second.find("a=setup:actpass\\r\\na=rtcp-mux\\r\\na=ice-ufrag:"), std::string::npos)
        << frames[0].second;
    EXPECT_NE(frames[0].second.find("a=fingerprint:sha-256 FP2\\r\\n"), std::string::npos) << frames[0].second;
    EXPECT_NE(frames[0].second.find("\"from\":\"\\\"Anna\\\" <sip:40@d>;tag=f\""), std::string::npos)
        << frames[0].second;
    EXPECT_EQ(frames[1].second,
              "{\"candidate\":\"a=candidate:3410491555 1 udp 2113937161 192.0.2.7 40000 typ host generation 0\\r\\n\"}");
    EXPECT_EQ(text_of(table[0].state), "seized");
    EXPECT_EQ(text_of(table[0].call_id), "c1");
    EXPECT_EQ(table[0].ice.ufrag.length(), 16);
    EXPECT_EQ(text_of(table[1].state), "idle");

    // The next one takes the second; then nobody is left on the line.
    deliver("SipRequest", sip_text("INVITE sip:41@d;line=ab12cd34 SIP/2.0", "c2", "INVITE", sdp));
    deliver("SipRequest", sip_text("INVITE sip:41@d;line=ab12cd34 SIP/2.0", "c3", "INVITE", sdp));
    EXPECT_EQ(frames.size(), 4u);
    EXPECT_EQ(text_of(table[1].call_id), "c2");
    // No SDP found (the compact Content-Length), or no INVITE: nothing.
    table[0].state = str("idle");
    frames.clear();
    deliver("SipRequest", sip_text("INVITE sip:41@d;line=ab12cd34 SIP/2.0", "c4", "INVITE", sdp, "l"));
    deliver("SipRequest", sip_text("MESSAGE sip:41@d;line=ab12cd34 SIP/2.0", "c5", "MESSAGE", sdp));
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(text_of(table[0].state), "idle");
}

TEST_F(browser_relay, an_invite_without_a_line_seizes_no_page_even_one_that_holds_none)
{
    // A page that never registered holds no line; an INVITE marked for
    // browsers but naming none is no call for it.
    table[0].line.clear();
    for (const char* uri : {"INVITE sip:41@d;wrtc=true SIP/2.0", "INVITE sip:41@d;line=;wrtc=true SIP/2.0"}) {
        deliver("SipRequest", sip_text(uri, "c9", "INVITE", sdp));
        EXPECT_TRUE(frames.empty()) << uri;
        for (const browser_connection& connection : table) EXPECT_EQ(text_of(connection.state), "idle") << uri;
    }
}

TEST_F(browser_relay, answers_and_ends_of_the_browsers_call)
{
    // The browsers' WebSockets reached the server at 127.0.0.1, and no
    // routing list names another media address: the answer gives that one.
    for (browser_connection& connection : table) {
        connection.call_id = str("call");
        connection.ice = ice_credentials{str("u"), str("p")};
        connection.local_address = str("127.0.0.1");
    }
    struct answer_case {
        std::string text;
        std::vector<std::string> sent;  // to each of the three connections
        const char* state;
    };
    const answer_case cases[] = {
        {sip_text("SIP/2.0 180 Ringing", "call", "INVITE", ""), {}, "idle"},
        {sip_text("SIP/2.0 183 Session Progress", "call", "INVITE", sdp),
         {"{\"sdp\":\"v=0\\r\\nc=IN IP4 127.0.0.1\\r\\na=group:BUNDLE audio\\r\\n"
          "m=audio 40000 UDP/TLS/RTP/SAVPF 0\\r\\na=mid:audio\\r\\na=setup:passive\\r\\na=rtcp-mux\\r\\n"
          "a=ice-ufrag:u\\r\\na=ice-pwd:p\\r\\na=fingerprint:sha-256 FP3\\r\\na=sendrecv\\r\\n\", "
          "\"to\":\"<sip:41@d>;tag=t\"}",
          "{\"candidate\":\"candidate:0 1 UDP 2128609535 127.0.0.1 40000 typ host generation 0\\r\\n\"}"},
         "connected"},
        {sip_text("BYE sip:x@d SIP/2.0", "call", "BYE", ""), {"{\"bye\":\"true\"}"}, "connected"},
        // A refused request inside the call leaves the call on the page.
        {sip_text("SIP/2.0 488 Not Acceptable Here", "call", "UPDATE", ""), {}, "connected"},
        {sip_text("SIP/2.0 200 OK", "call", "CANCEL", ""), {"{\"cancelresponse\":\"true\"}"}, "idle"},
        // A failed call: the status says that no BYE waits for an answer.
        {sip_text("SIP/2.0 486 Busy Here", "call", "INVITE", ""), {"{\"bye\":\"true\", \"status\":486}"}, "idle"},
    };
    for (const answer_case& c : cases) {
        frames.clear();
        deliver("SipResponse", c.text);
        // A BYE goes to the first connection only; the others to each.
        const size_t receivers = c.text.rfind("BYE", 0) == 0 ? 1 : 3;
        ASSERT_EQ(frames.size(), c.sent.size() * receivers) << c.text;
        for (size_t i = 0; i < frames.size(); i++) EXPECT_EQ(frames[i].second, c.sent[i % c.sent.size()]) << c.text;
        EXPECT_EQ(text_of(table[2].state), c.state) << c.text;
    }
    // After the 486 the names are the response's To, then its From.
    EXPECT_EQ(text_of(table[0].from), "<sip:41@d>;tag=t");
    EXPECT_EQ(text_of(table[0].to), "\"Anna\" <sip:40@d>;tag=f");
}

// An entry of ip_routing_list for browser legs names the media address:
// the engine has written it, and the address the WebSocket reached does not
// replace it. Without the entry it does.
TEST_F(browser_relay, a_routing_list_entry_keeps_the_engines_media_address)
{
    for (browser_connection& connection : table) {
        connection.call_id = str("call");
        connection.local_address = str("127.0.0.1");
    }
    for (const char* routes : {"8.8.8.8/255.255.255.255/192.0.2.7", "192.0.2.0/255.255.255.0/192.0.2.1", ""}) {
        SCOPED_TRACE(routes);
        update_ip_routing_list(str(routes));
        const bool named = std::string(routes).rfind("8.8.8.8", 0) == 0;
        frames.clear();
        deliver("SipResponse", sip_text("SIP/2.0 200 OK", "call", "INVITE", sdp));
        ASSERT_EQ(frames.size(), 6u);
        EXPECT_NE(frames[0].second.find(named ? "c=IN IP4 192.0.2.7" : "c=IN IP4 127.0.0.1"), std::string::npos)
            << frames[0].second;
        EXPECT_NE(frames[1].second.find(named ? " 192.0.2.7 40000 " : " 127.0.0.1 40000 "), std::string::npos)
            << frames[1].second;
    }
    update_ip_routing_list(str());
}

// The far end's re-INVITE, UPDATE, PRACK and REFER in the browser's call
// are answered in the browser's name at once, with what the answer carries
// back kept; a new offer's answering direction also reaches the page.
TEST_F(browser_relay, requests_in_the_call_are_answered_without_the_page)
{
    static std::vector<int>& answered = *new std::vector<int>;
    static std::vector<std::string>& waiting = *new std::vector<std::string>;
    static std::vector<std::string>& offers = *new std::vector<std::string>;
    answered.clear();
    waiting.clear();
    browser_connections.answer_request = [](int id) {
        answered.push_back(id);
        const browser_connection& c = table[size_t(id - 1)];
        waiting.push_back(text_of(c.dialog_cseq) + "|" + text_of(c.answer_direction) + "|" + text_of(c.dialog_from) +
                          "|" + text_of(c.dialog_to) + "|" + text_of(c.dialog_via));
        offers.push_back(text_of(c.dialog_offer));
    };
    table[1].call_id = str("call");
    table[1].state = str("connected");
    const std::string held = "v=0\r\nc=IN IP4 192.0.2.7\r\nm=audio 40000 RTP/AVP 0\r\na=sendonly\r\n";
    struct request_case {
        std::string text;
        std::string kept;
        std::vector<std::string> sent;
    } cases[] = {
        {sip_text("INVITE sip:40@d SIP/2.0", "call", "INVITE", held),
         "1 INVITE|recvonly|\"Anna\" <sip:40@d>;tag=f|<sip:41@d>;tag=t|Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n",
         {"{\"direction\":\"recvonly\"}"}},
        {sip_text("UPDATE sip:40@d SIP/2.0", "call", "UPDATE", sdp), "1 UPDATE|sendrecv|", {"{\"direction\":\"sendrecv\"}"}},
        {sip_text("UPDATE sip:40@d SIP/2.0", "call", "UPDATE", ""), "1 UPDATE||", {}},
        {sip_text("PRACK sip:40@d SIP/2.0", "call", "PRACK", ""), "1 PRACK||", {}},
        {sip_text("REFER sip:40@d SIP/2.0", "call", "REFER", ""), "1 REFER||", {}},
    };
    for (const request_case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 6));
        frames.clear();
        answered.clear();
        waiting.clear();
        offers.clear();
        deliver("SipResponse", c.text);
        ASSERT_EQ(answered, std::vector<int>{2});
        EXPECT_EQ(waiting[0].substr(0, c.kept.size()), c.kept);
        // The offer itself is kept for the answer's media sections.
        EXPECT_EQ(offers[0], c.sent.empty() ? std::string() : c.text.substr(c.text.find("\r\n\r\n") + 4));
        ASSERT_EQ(frames.size(), c.sent.size());
        for (size_t i = 0; i < frames.size(); i++) {
            EXPECT_EQ(frames[i].first, 2);
            EXPECT_EQ(frames[i].second, c.sent[i]);
        }
        // The call stays as it was.
        EXPECT_EQ(text_of(table[1].state), "connected");
        EXPECT_EQ(text_of(table[1].from), "");
    }
    // Another call's request reaches nobody.
    answered.clear();
    deliver("SipResponse", sip_text("REFER sip:40@d SIP/2.0", "other-call", "REFER", ""));
    EXPECT_TRUE(answered.empty());
}

TEST(sdp_directions, the_first_media_section_decides_and_the_answer_mirrors_it)
{
    const struct {
        const char* sdp;
        const char* offered;
        const char* answer;
    } cases[] = {
        {"v=0\r\nm=audio 1 RTP/AVP 0\r\n", "sendrecv", "sendrecv"},
        {"v=0\r\na=sendonly\r\nm=audio 1 RTP/AVP 0\r\n", "sendonly", "recvonly"},
        {"v=0\r\na=sendonly\r\nm=audio 1 RTP/AVP 0\r\na=inactive\r\n", "inactive", "inactive"},
        {"v=0\r\nm=audio 1 RTP/AVP 0\r\na=recvonly\r\nm=video 2 RTP/AVP 96\r\na=sendonly\r\n", "recvonly", "sendonly"},
        {"v=0\nm=audio 1 RTP/AVP 0\na=sendrecv\n", "sendrecv", "sendrecv"},
        // Not a direction: an attribute that only starts like one.
        {"v=0\r\nm=audio 1 RTP/AVP 0\r\na=sendonlyx\r\n", "sendrecv", "sendrecv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sdp);
        EXPECT_EQ(text_of(sdp_direction(str(c.sdp))), c.offered);
        EXPECT_EQ(text_of(answering_direction(sdp_direction(str(c.sdp)))), c.answer);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
