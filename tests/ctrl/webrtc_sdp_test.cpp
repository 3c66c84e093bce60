// SDP for browsers: offers and answers of any phone rewritten line by line
// into a DTLS-SRTP section (with or without a direction line, on hold, with
// a second section), the address the browser is given, the SDP found by
// Content-Length only, the JSON frames, and ICE credentials of the fixed
// form.
#include "ctrl/webrtc_sdp.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const ice_credentials ice{str("uf"), str("pw")};

std::string attributes(const std::string& role)
{
    return "a=mid:audio\r\na=setup:" + role +
           "\r\na=rtcp-mux\r\na=ice-ufrag:uf\r\na=ice-pwd:pw\r\na=fingerprint:sha-256 AA:BB\r\n";
}

// Whatever the far end's phone wrote (a direction line or none, SDES keys,
// extended reports, attributes of its own ICE), the browser gets one secure
// audio section with our ICE and DTLS attributes before the section's own.
TEST(webrtc_sdp, every_phones_sdp_becomes_a_dtls_srtp_section)
{
    struct rewrite_case {
        const char* what;
        bool offer;
        std::string sdp;
        std::string expected;
        std::string address;
        std::string port;
    };
    const std::string head = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n";
    const rewrite_case cases[] = {
        {"a phone's offer with keys and reports", true,
         head + "m=audio 40000 RTP/AVP 0 8 101\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\r\n"
                "a=rtcp-xr:rcvr-rtt=all\r\nc=IN IP4 192.0.2.9\na=sendrecv\n\r",
         head + "a=group:BUNDLE audio\r\nm=audio 40000 UDP/TLS/RTP/SAVPF 0 8 101\r\nc=IN IP4 192.0.2.9\r\n" +
             attributes("actpass") + "a=sendrecv\r\n",
         "192.0.2.9", "40000"},
        {"the same as an answer", false,
         head + "m=audio 40000 RTP/AVP 0 8 101\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\r\n"
                "c=IN IP4 192.0.2.9\r\na=sendrecv\r\n",
         head + "a=group:BUNDLE audio\r\nm=audio 40000 UDP/TLS/RTP/SAVPF 0 8 101\r\nc=IN IP4 192.0.2.9\r\n" +
             attributes("passive") + "a=sendrecv\r\n",
         "192.0.2.9", "40000"},
        {"an answer without a direction line", false, head + "m=audio 6000 RTP/AVP 0\r\n",
         head + "a=group:BUNDLE audio\r\nm=audio 6000 UDP/TLS/RTP/SAVPF 0\r\n" + attributes("passive"),
         "192.0.2.1", "6000"},
        {"a call on hold", false, head + "m=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendonly\r\n",
         head + "a=group:BUNDLE audio\r\nm=audio 6000 UDP/TLS/RTP/SAVPF 0\r\n" + attributes("passive") +
             "a=rtpmap:0 PCMU/8000\r\na=sendonly\r\n",
         "192.0.2.1", "6000"},
        {"attributes of the text's own and a second section", true,
         head + "a=group:BUNDLE 0\r\nm=audio 6000 RTP/AVP 0\r\na=mid:0\r\na=setup:active\r\na=ice-ufrag:x\r\n"
                "m=video 6002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
         head + "a=group:BUNDLE audio\r\nm=audio 6000 UDP/TLS/RTP/SAVPF 0\r\n" + attributes("actpass") +
             "m=video 6002 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
         "192.0.2.1", "6000"},
    };
    for (const rewrite_case& c : cases) {
        SCOPED_TRACE(c.what);
        const webrtc_sdp result = rewrite_webrtc_sdp(value_of(c.sdp), c.offer, ice, str("AA:BB"));
        EXPECT_EQ(text_of(result.sdp), c.expected);
        EXPECT_EQ(text_of(result.address), c.address);
        EXPECT_EQ(text_of(result.port), c.port);
    }
}

// The address given replaces the engine's in the origin and in every c=
// line, with the family it has; without one the engine's stands.
TEST(webrtc_sdp, the_address_the_browser_reached_is_written)
{
    const str sdp("v=0\r\no=- 7 8 IN IP4 0.0.0.0\r\ns=-\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                  "m=audio 6000 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\n");
    struct address_case {
        std::string given;
        std::string origin;
        std::string connection;
    };
    for (const address_case& c : {address_case{"127.0.0.1", "o=- 7 8 IN IP4 127.0.0.1", "c=IN IP4 127.0.0.1"},
                                  address_case{"2001:db8::5", "o=- 7 8 IN IP6 2001:db8::5", "c=IN IP6 2001:db8::5"},
                                  address_case{"", "o=- 7 8 IN IP4 0.0.0.0", "c=IN IP4 0.0.0.0"}}) {
        SCOPED_TRACE(c.given);
        const webrtc_sdp result = rewrite_webrtc_sdp(sdp, false, ice, str("AA:BB"), value_of(c.given));
        const std::string text = text_of(result.sdp);
        EXPECT_NE(text.find(c.origin + "\r\n"), std::string::npos) << text;
        size_t lines = 0;
        for (size_t at = text.find("\r\nc="); at != std::string::npos; at = text.find("\r\nc=", at + 1)) {
            EXPECT_EQ(text.compare(at + 2, c.connection.size() + 2, c.connection + "\r\n"), 0) << text;
            lines++;
        }
        EXPECT_EQ(lines, 2u) << text;
        EXPECT_EQ(text_of(result.address), c.given.empty() ? "0.0.0.0" : c.given);
    }
}

TEST(webrtc_sdp, the_sdp_is_found_by_content_length_only)
{
    const std::string body = "v=0\r\n";
    EXPECT_EQ(text_of(sdp_of_sip_text(value_of("SIP/2.0 200 OK\r\ncontent-length:  5 \r\n\r\n" + body))), body);
    EXPECT_EQ(text_of(sdp_of_sip_text(value_of("SIP/2.0 200 OK\r\nl: 5\r\n\r\n" + body))), "");
    EXPECT_EQ(text_of(sdp_of_sip_text(value_of("SIP/2.0 200 OK\r\n\r\n" + body))), "");
}

TEST(webrtc_sdp, json_frames_for_the_browser)
{
    EXPECT_EQ(text_of(offer_message(str("v=0\r\n"), str("\"A\" <sip:40@d>"), str("<sip:41@d>"))),
              "{\"invitesdp\":\"v=0\\r\\n\", \"from\":\"\\\"A\\\" <sip:40@d>\", \"to\":\"<sip:41@d>\" }");
    EXPECT_EQ(text_of(answer_message(str("v=0\r\n"), str("\"Carl\" <sip:41@d>;tag=x"))),
              "{\"sdp\":\"v=0\\r\\n\", \"to\":\"\\\"Carl\\\" <sip:41@d>;tag=x\"}");
    EXPECT_EQ(text_of(offer_candidate_message(str("192.0.2.9"), str("40000"))),
              "{\"candidate\":\"a=candidate:3410491555 1 udp 2113937161 192.0.2.9 40000 typ host generation "
              "0\\r\\n\"}");
    EXPECT_EQ(text_of(answer_candidate_message(str("192.0.2.9"), str("40000"))),
              "{\"candidate\":\"candidate:0 1 UDP 2128609535 192.0.2.9 40000 typ host generation 0\\r\\n\"}");
}

TEST(webrtc_sdp, ice_credentials_have_the_fixed_form_and_differ)
{
    std::set<std::string> seen;
    for (int i = 0; i < 20; i++) {
        const ice_credentials made = make_ice_credentials();
        const std::string ufrag = text_of(made.ufrag);
        const std::string pwd = text_of(made.pwd);
        EXPECT_EQ(ufrag.size(), 16u);
        EXPECT_EQ(pwd.size(), 24u);
        EXPECT_EQ((ufrag + pwd).find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
        seen.insert(ufrag);
    }
    EXPECT_EQ(seen.size(), 20u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
