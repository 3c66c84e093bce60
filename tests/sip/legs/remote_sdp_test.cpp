// The peer's descriptions: the audio section read into the port (payload
// types, codec list, DTMF mode, ptime, RTCP, SDES keys, hold by 0.0.0.0),
// repeated descriptions, and the relay road for media the port does not
// handle.
#include <gtest/gtest.h>

#include <string>

#include "sip/legs/leg_sdp.h"
#include "tests/sip/legs/leg_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using remote_sdp_test = leg_sdp_test;

const char* const offer_0_8_101 =
    "v=0\no=- 1 1 IN IP4 10.0.0.5\ns=-\nc=IN IP4 10.0.0.5\nt=0 0\n"
    "m=audio 4000 RTP/AVP 0 8 101\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n";

std::string port_line(const call_port& port, const std::string& text)
{
    return "Port " + std::to_string(port.index) + ": " + text;
}

TEST_F(remote_sdp_test, static_and_rtpmap_payload_types_make_the_codec_list)
{
    call_port& port = new_port(str("codecs"));
    system_log_capture log({log_category::MEDIA});
    EXPECT_TRUE(port.process_remote_sdp(description(offer_0_8_101), false));
    EXPECT_EQ(port.offer_state, 1);
    EXPECT_EQ(port.payload_map.codec_list,
              (std::vector<int>{codec_id::pcmu, codec_id::pcma, codec_id::telephone_event}));
    EXPECT_EQ(port.payload_map.get_payload_type(codec_id::telephone_event), 101);
    EXPECT_FALSE(port.dtmf_info);
    EXPECT_EQ(port.sdp_destination, ip_port(str("\x0a\x00\x00\x05", 4), 4000));
    EXPECT_EQ(log.level_of(port_line(port, "Added predefined codec 2 (mapped to 0)")), 8);
    EXPECT_EQ(log.level_of(port_line(port, "Added predefined codec 3 (mapped to 8)")), 8);
    EXPECT_EQ(log.level_of(port_line(port, "Added rtpmap codec 1 (mapped to 101)")), 8);

    // An rtpmap of a payload type already mapped statically adds nothing;
    // a codec keeps the first payload type it got; a new name is learned.
    log.clear();
    port.offer_state = 0;
    port.process_remote_sdp(description("v=0\nc=IN IP4 10.0.0.5\nm=audio 4000 RTP/AVP 0 97 98\n"
                                        "a=rtpmap:0 PCMU/8000\na=rtpmap:97 PCMA/8000\na=rtpmap:98 opus/48000/2\n"),
                            false);
    EXPECT_EQ(log.count_containing("rtpmap codec 2 "), 0);
    EXPECT_EQ(log.count_containing("rtpmap codec 3 "), 1);
    EXPECT_EQ(port.payload_map.get_payload_type(codec_id::pcmu), 0);
    EXPECT_EQ(port.payload_map.codec_list.size(), 3u);
    EXPECT_GE(port.payload_map.codec_list.back(), int(codec_id::first_learned));
}

TEST_F(remote_sdp_test, dtmf_goes_by_info_as_the_mode_and_the_offer_say)
{
    const struct {
        const char* mode;
        bool offer_has_event;
        bool info;
    } cases[] = {{"", true, false}, {"", false, true}, {"auto", false, true},
                 {"false", false, false}, {"true", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.offer_has_event ? " with event" : " without"));
        call_port& port = new_port(str("dtmf"));
        port.dtmf_mode = c.mode;
        port.process_remote_sdp(
            description(c.offer_has_event ? offer_0_8_101 : "v=0\nc=IN IP4 10.0.0.5\nm=audio 4000 RTP/AVP 0 8\n"),
            false);
        EXPECT_EQ(port.dtmf_info, c.info);
        erase_call_port(port.index);
    }
}

TEST_F(remote_sdp_test, a_ptime_must_be_whole_tens_of_milliseconds)
{
    set_engine_setting(setting::packet_size, str("30"));
    const struct {
        const char* ptime;
        int packet_size;
        const char* kept;
        const char* log;
        int level;
    } cases[] = {{"20", 20, "20", "Set packet length to 20", 7},
                 {"25", 30, "", "Cannot process ptime 25", 4},
                 {"0", 30, "", "Cannot process ptime 0", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ptime);
        call_port& port = new_port(str("ptime"));
        system_log_capture log({log_category::MEDIA});
        port.process_remote_sdp(description((std::string("v=0\nc=IN IP4 10.0.0.5\nm=audio 4000 RTP/AVP 0\na=ptime:") +
                                             c.ptime + "\n")
                                                .c_str()),
                                false);
        EXPECT_EQ(port.packet_size, c.packet_size);
        EXPECT_EQ(port.remote_ptime, c.kept);
        EXPECT_EQ(log.level_of(port_line(port, c.log)), c.level);
        erase_call_port(port.index);
    }
}

TEST_F(remote_sdp_test, rtcp_goes_where_the_rtcp_attribute_says_or_next_to_rtp)
{
    const str rtp_address("\x0a\x00\x00\x05", 4);
    const struct {
        const char* attribute;
        ip_port rtcp;
    } cases[] = {{"", ip_port(rtp_address, 4001)},
                 {"a=rtcp:5001\n", ip_port(rtp_address, 5001)},
                 {"a=rtcp:5001 IN IP4 10.0.0.9\n", ip_port(str("\x0a\x00\x00\x09", 4), 5001)},
                 {"a=rtcp:5001 XX IP4 10.0.0.9\n", ip_port(rtp_address, 5001)},
                 {"a=rtcp:5001 in ip6 ::1\n", ip_port(str("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16), 5001)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute);
        call_port& port = new_port(str("rtcp"));
        port.process_remote_sdp(
            description((std::string("v=0\nc=IN IP4 10.0.0.5\nm=audio 4000 RTP/AVP 0\n") + c.attribute).c_str()),
            false);
        EXPECT_EQ(port.rtcp_destination, c.rtcp);
        erase_call_port(port.index);
    }
}

TEST_F(remote_sdp_test, the_same_description_twice_is_ignored_unless_it_answers_our_offer)
{
    call_port& port = new_port(str("double"));
    system_log_capture log({log_category::MEDIA});
    port.process_remote_sdp(description(offer_0_8_101), false);
    port.payload_map.clear();
    port.process_remote_sdp(description(offer_0_8_101), false);
    EXPECT_TRUE(log.has(port_line(port, "Ignore double SDP")));
    EXPECT_TRUE(port.payload_map.codec_list.empty());
    EXPECT_EQ(port.offer_state, 1);

    // After our offer the same text is the answer: the first codec of the
    // list is what we send.
    log.clear();
    clear_ctrl_queue();
    port.offer_state = 3;
    port.process_remote_sdp(description(offer_0_8_101), false);
    EXPECT_FALSE(log.has(port_line(port, "Ignore double SDP")));
    EXPECT_EQ(port.offer_state, 2);
    EXPECT_EQ(port.send_codec, codec_id::pcmu);
    EXPECT_EQ(log.level_of(port_line(port, "Choose codec PCMU/8000 in answer")), 6);
    EXPECT_NE(posted().find(str_view(str("PCMU"))), -1);
}

TEST_F(remote_sdp_test, an_offer_to_the_null_address_is_a_hold)
{
    const char* const null_offer = "v=0\nc=IN IP4 0.0.0.0\nm=audio 4000 RTP/AVP 0\na=sendrecv\n";
    const struct {
        const char* name;
        int state_before;
        bool browser;
        const char* direction;
    } cases[] = {{"offer", 0, false, "sendonly"},
                 {"browser offer", 0, true, "sendrecv"},
                 {"answer", 3, false, "sendrecv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = new_port(str("hold"));
        port.offer_state = c.state_before;
        port.webrtc = c.browser;
        port.process_remote_sdp(description(null_offer), false);
        EXPECT_EQ(port.remote_sdp.get_audio_direction(), c.direction);
        erase_call_port(port.index);
    }

    // A description whose address is only on the media line is no hold.
    call_port& port = new_port(str("media address"));
    port.process_remote_sdp(description("v=0\nm=audio 4000 RTP/AVP 0\nc=IN IP4 10.0.0.7\na=sendrecv\n"), false);
    EXPECT_EQ(port.sdp_destination, ip_port(str("\x0a\x00\x00\x07", 4), 4000));
    EXPECT_EQ(port.remote_sdp.get_audio_direction(), "sendrecv");
}

TEST_F(remote_sdp_test, sdes_keys_are_taken_over_tls_from_authenticating_suites_only)
{
    // 30 bytes of key and salt: 0x01 to 0x1e.
    const std::string key = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e";
    str key_bytes;
    for (int i = 1; i <= 30; i++) key_bytes += char(i);
    const struct {
        const char* name;
        std::string crypto;
        bool over_tls;
        bool taken;
        int tag_length;
        int mki;
        int mki_length;
    } cases[] = {
        {"32 over TLS", "a=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:" + key + "\n", true, true, 4, 0, 0},
        {"80 with MKI", "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|1:4\n", true, true, 10, 1, 4},
        {"MKI without lifetime", "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|1:4\n", true, true, 10, 0, 0},
        {"over UDP", "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\n", false, false, 0, 0, 0},
        {"no authentication", "a=crypto:3 AES_CM_128_HMAC_SHA1_0 inline:" + key + "\n", true, false, 0, 0, 0},
        {"unknown suite first", "a=crypto:1 F8_128_HMAC_SHA1_80 inline:" + key +
                                    "\na=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:" + key + "\n",
         true, true, 4, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = new_port(str("sdes"));
        const bool taken = port.process_remote_sdp(
            description(("v=0\nc=IN IP4 10.0.0.5\nm=audio 4000 RTP/SAVP 0\n" + c.crypto).c_str()), c.over_tls);
        // Secure audio is never taken as plain RTP: without a key it is refused.
        EXPECT_EQ(taken, c.taken);
        if (c.taken) {
            EXPECT_EQ(port.srtp_rx_key, key_bytes);
            EXPECT_EQ(port.installed_rx_key, key_bytes);
            EXPECT_EQ(port.remote_crypto_tag, 3);
            EXPECT_EQ(port.remote_profile, "RTP/SAVP");
            // The answer takes the peer's suite and tag.
            EXPECT_EQ(port.crypto_local_suite, port.remote_crypto_suite);
            EXPECT_EQ(port.crypto_tag, 3);
            port.update_local_sdp();
            int crypto_lines = 0;
            for (const m_line& media : port.local_sdp.m_lines) {
                for (const str& line : media.lines) {
                    if (line.leftstr(9) != "a=crypto:") continue;
                    crypto_lines++;
                    EXPECT_EQ(line.leftstr(11 + port.remote_crypto_suite.length()),
                              str("a=crypto:3 ") + port.remote_crypto_suite);
                }
            }
            EXPECT_EQ(crypto_lines, 1);
            EXPECT_EQ(port.srtp_tx_key.length(), 30);
        } else {
            EXPECT_TRUE(port.srtp_rx_key.empty());
            EXPECT_TRUE(port.remote_crypto_suite.empty());
            EXPECT_TRUE(port.remote_sdp.m_lines.empty());
        }
        EXPECT_EQ(port.srtp_tag_length, c.tag_length);
        EXPECT_EQ(port.srtp_rx_mki, c.mki);
        EXPECT_EQ(port.srtp_rx_mki_length, c.mki_length);
        erase_call_port(port.index);
    }
}

TEST_F(remote_sdp_test, a_description_without_usable_audio_updates_address_and_rtcp_only)
{
    call_port& port = new_port(str("no audio"));
    port.payload_map.add(0, codec_id::pcmu);
    port.sdp_destination.port = 6000;
    port.process_remote_sdp(description("v=0\nc=IN IP4 10.0.0.8\nm=audio 4000 RTP/XYZ 0\n"), false);
    EXPECT_TRUE(port.payload_map.codec_list.empty());
    EXPECT_EQ(port.payload_map.get_codec(0), -1);
    EXPECT_EQ(port.sdp_destination, ip_port(str("\x0a\x00\x00\x08", 4), 6000));
    EXPECT_EQ(port.rtcp_destination, ip_port(str("\x0a\x00\x00\x08", 4), 6001));
    EXPECT_EQ(port.remote_sdp.m_lines.front().protocol, "RTP/XYZ");
}

TEST_F(remote_sdp_test, video_is_relayed_to_the_other_leg_unless_audio_is_searched)
{
    const char* const audio_video =
        "v=0\no=peer 5 5 IN IP4 10.0.0.5\ns=call\nc=IN IP4 10.0.0.5\nt=0 0\n"
        "m=audio 4000 RTP/AVP 0\nm=video 4002 RTP/AVP 96\nc=IN IP4 10.0.0.6\na=rtpmap:96 H264/90000\n";

    set_engine_setting(setting::search_audio, str("true"));
    call_port& port = new_port(str("relay"));
    call_port& other = new_port(str("other"));
    port.add_destination(other.index);
    port.process_remote_sdp(description(audio_video), false);
    EXPECT_EQ(port.transparent_state, 0);
    EXPECT_EQ(port.payload_map.codec_list, std::vector<int>{codec_id::pcmu});

    set_engine_setting(setting::search_audio, str("false"));
    port.offer_state = 0;
    port.process_remote_sdp(description(audio_video), false);
    EXPECT_EQ(port.transparent_state, 2);
    EXPECT_EQ(other.transparent_state, 2);
    ASSERT_EQ(port.transparent_ports.count(2), 1u);
    ASSERT_EQ(other.transparent_ports.count(2), 1u);
    EXPECT_EQ(port.transparent_ports[2].destination, ip_port(str("\x0a\x00\x00\x06", 4), 4002));
    ASSERT_TRUE(port.transparent_ports[2].socket.open());
    ASSERT_TRUE(other.transparent_ports[2].socket.open());
    const int relay_port = other.transparent_ports[2].socket.get_port();
    EXPECT_GE(relay_port, 30000);
    EXPECT_LT(relay_port, 40000);

    // The other leg's peer is offered the relay: our addresses and ports.
    const sdp& relayed = port.passthrough_sdp;
    EXPECT_EQ(relayed.connection_address, "{x-pre-adrs}");
    EXPECT_EQ(relayed.m_lines[0].port, "{x-pre-lport}");
    EXPECT_EQ(relayed.m_lines[1].port, str(relay_port, 0));
    EXPECT_EQ(relayed.m_lines[1].lines.front(), "c=IN {x-pre-ipv} {x-pre-adrs}");

    // Another description while relaying stays on the relay road and moves
    // a stream that has not latched; one latched to its source stays there.
    std::string moved = audio_video;
    moved.replace(moved.find("4002"), 4, "4004");
    port.process_remote_sdp(description(moved.c_str()), false);
    EXPECT_EQ(port.transparent_state, 3);
    EXPECT_EQ(other.transparent_state, 3);
    EXPECT_EQ(port.transparent_ports[2].destination.port, 4004);
    EXPECT_TRUE(port.transparent_ports[2].carries_rtp);
    const ip_port source(str("\x0a\x00\x00\x06", 4), 5000);
    port.transparent_ports[2].lock.latched = source;
    port.transparent_ports[2].destination = source;
    moved.replace(moved.find("4004"), 4, "4006");
    port.process_remote_sdp(description(moved.c_str()), false);
    EXPECT_EQ(port.transparent_ports[2].destination, source);
    EXPECT_EQ(port.transparent_ports[2].lock.signalled.port, 4006);
}

TEST_F(remote_sdp_test, relay_kinds_and_media_addresses)
{
    const struct {
        const char* media;
        const char* protocol;
        int kind;
    } kinds[] = {{"image", "udptl", 1},     {"video", "RTP/AVP", 2}, {"video", "RTP/SAVP", 2},
                 {"video", "RTP/SAVPF", 0}, {"audio", "RTP/AVP", 0}, {"image", "RTP/AVP", 0}};
    for (const auto& k : kinds) {
        m_line media;
        media.media = k.media;
        media.protocol = k.protocol;
        EXPECT_EQ(media_relay_kind(media), k.kind) << k.media << " " << k.protocol;
    }
    m_line media;
    EXPECT_EQ(media_connection_address(media, str("session")), "session");
    media.lines = {str("a=x"), str("c=IN IP4 10.0.0.1"), str("c=IN IP6 ::2")};
    EXPECT_EQ(media_connection_address(media, str("session")), str("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\2", 16));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
