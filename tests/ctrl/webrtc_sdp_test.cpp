// SDP for browsers: an offer and an answer rewritten line by line, an SDP
// without "a=sendrecv" left without ICE and DTLS, the last c= line giving
// the candidate's address, the SDP found by Content-Length only, the JSON
// frames, and ICE credentials of the fixed form.
#include "ctrl/webrtc_sdp.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/str_test_util.h"

namespace {

const ice_credentials ice{str("uf"), str("pw")};

TEST(webrtc_sdp, offer_and_answer_are_rewritten)
{
    const std::string sdp = "v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 40000 RTP/AVP 0 8 101\r\n"
                            "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\r\na=rtcp-xr:rcvr-rtt=all\r\n"
                            "c=IN IP4 192.0.2.9\na=sendrecv\n\r";
    struct rewrite_case {
        bool offer;
        std::string expected;
    };
    const std::string attributes = "a=rtcp-mux\r\na=ice-ufrag:uf\r\na=ice-pwd:pw\r\na=fingerprint:sha-256 AA:BB\r\n";
    for (const rewrite_case& c :
         {rewrite_case{true, "v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 40000 UDP/TLS/RTP/SAVPF 0 8 101\r\n"
                             "c=IN IP4 192.0.2.9\r\na=group:BUNDLE audio\r\na=setup:actpass\r\n" +
                                 attributes + "a=sendrecv\r\n"},
          rewrite_case{false, "v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 40000 RTP/AVP 0 8 101\r\n"
                              "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\r\nc=IN IP4 192.0.2.9\r\n"
                              "a=group:BUNDLE audio\r\na=setup:passive\r\n" +
                                  attributes + "a=sendrecv\r\n"}}) {
        const webrtc_sdp result = rewrite_webrtc_sdp(value_of(sdp), c.offer, ice, str("AA:BB"));
        EXPECT_EQ(text_of(result.sdp), c.expected) << c.offer;
        EXPECT_EQ(text_of(result.address), "192.0.2.9");
        EXPECT_EQ(text_of(result.port), "40000");
    }
    // Without "a=sendrecv" no ICE and no DTLS.
    EXPECT_EQ(text_of(rewrite_webrtc_sdp(str("v=0\r\nm=audio 5 RTP/AVP 0\r\na=sendonly\r\n"), false, ice, str("F")).sdp),
              "v=0\r\nm=audio 5 RTP/AVP 0\r\na=sendonly\r\n");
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
    EXPECT_EQ(text_of(answer_message(str("v=0\r\n"))), "{\"sdp\":\"v=0\\r\\n\"}");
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
