// RTP receive of a port: the reorder buffer's table, extended sequence
// numbers across the wrap, the stream lock against other sources, DTMF from
// telephone-events and from in-band tones, the plain STUN answer and the
// media relayed into a destination's frame queue. Packets come from a real
// loopback peer through the port's own socket.
#include "media/ports/rtp_receive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/codecs/codec.h"
#include "media/codecs/dtmf.h"
#include "media/ports/reorder_buffer.h"
#include "runtime/net/ip_address.h"
#include "sip/transport/stun.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/media/ports/rtp_receive_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

constexpr int pcmu_pt = 0;
constexpr int gsm_pt = 3;
constexpr int event_pt = 101;

class rtp_receive_test : public port_table_test {
protected:
    call_port& media_port(const char* call_id) REQUIRES(srv_run_mutex)
    {
        call_port& port = new_port(str(call_id));
        allocate_ports(port);
        EXPECT_NE(port.rtp_port, 0);
        port.payload_map.add(pcmu_pt, codec_id::pcmu);
        port.payload_map.add(gsm_pt, codec_id::gsm);
        port.payload_map.add(event_pt, codec_id::telephone_event);
        return port;
    }

    static int count_of(const str& text, const char* part)
    {
        const std::string all(text.get_chars(), text.length());
        int count = 0;
        for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) count++;
        return count;
    }
};

// 160 bytes of linear audio that name the packet they came from.
str marked_audio(int sequence)
{
    return str(static_cast<char>(sequence & 0x7F), 160);
}

// The packets whose audio came out, in order.
std::vector<int> marks_of(const str& audio)
{
    std::vector<int> marks;
    for (int at = 0; at + 160 <= audio.length(); at += 160) marks.push_back(audio[at]);
    return marks;
}

TEST_F(rtp_receive_test, the_reorder_buffer_puts_packets_in_order_and_drops_repeats)
{
    const struct {
        const char* name;
        std::vector<int> arrivals;
        std::vector<int> released;  // in order, over all the arrivals
    } cases[] = {
        {"in order: the first at once, then four late", {1, 2, 3, 4, 5, 6}, {1, 2}},
        {"a late packet goes back in its place", {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 11, 13, 14, 15}, {1, 2, 3, 4, 5, 6, 7, 8, 10, 11}},
        {"repeats of waiting and released numbers", {1, 2, 3, 2, 1, 4, 5, 6, 2, 5}, {1, 2}},
        {"a jump of 20 releases all that waits first", {1, 2, 3, 4, 5, 25}, {1, 2, 3, 4, 5}},
        {"an older packet never displaces the head", {1, 5, 6, 7, 3, 8, 9}, {1, 5, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = new_port(str("reorder"));
        std::vector<int> released;
        for (int sequence : c.arrivals) {
            for (int mark : marks_of(port.reorder_decode(sequence, codec_id::linear, marked_audio(sequence), false)))
                released.push_back(mark);
        }
        EXPECT_EQ(released, c.released);
        EXPECT_LE(port.reorder_count, call_port::reorder_slots);
        erase_call_port(port.index);
    }
}

TEST_F(rtp_receive_test, a_new_stream_releases_everything_and_forgets_the_released_numbers)
{
    call_port& port = new_port(str("new stream"));
    for (int sequence : {1, 2, 3}) port.reorder_decode(sequence, codec_id::linear, marked_audio(sequence), false);
    // The new stream's numbers may repeat the old one's: 1 is not a repeat.
    const std::vector<int> released =
        marks_of(port.reorder_decode(1, codec_id::linear, marked_audio(9), true));
    EXPECT_EQ(released, (std::vector<int>{2, 3, 9}));
}

TEST_F(rtp_receive_test, a_telephone_event_is_rendered_as_tone_of_its_final_duration)
{
    call_port& port = new_port(str("event tone"));
    port.telephone_event_pt = event_pt;
    int bytes = 0;
    // 800 samples in 5 packets of growing duration, then three end packets.
    for (int i = 1; i <= 8; i++) {
        const int duration = std::min(i, 5) * 160;
        bytes += port.reorder_decode(i, codec_id::telephone_event, telephone_event(5, i >= 5, duration), false).length();
    }
    bytes += port.release_reordered(call_port::reorder_slots).length();
    EXPECT_EQ(bytes, 800 * 2);
    // The tone is the digit's, not silence.
    port.dtmf_rx_tone_samples = 0;
    port.reorder_decode(20, codec_id::telephone_event, telephone_event(5, false, 160), false);
    const str tone = port.release_reordered(1);
    EXPECT_EQ(tone.length(), 320);
    int loudest = 0;
    for (int at = 0; at + 1 < tone.length(); at += 2) {
        const int sample = int16_t(uint16_t(uint8_t(tone[at])) | uint16_t(uint8_t(tone[at + 1]) << 8));
        loudest = std::max(loudest, std::abs(sample));
    }
    EXPECT_GT(loudest, 1000);
}

TEST_F(rtp_receive_test, extended_sequence_numbers_follow_the_wrap_both_ways)
{
    const struct {
        int previous;
        int sequence;
        int extended;
    } cases[] = {
        {0x8000, 100, 100},
        {0x8000, 60000, 60000},
        {0xFFFE, 1, 0x10001},          // forward across the wrap
        {0x10001, 0xFFFF, 0xFFFF},      // a late packet from before it
        {0x10001, 3, 0x10003},
        {0x3FFFF, 2, 0x40002},
        {0x40002, 0xFFF0, 0x3FFF0},
        {0x7FFFFFF0, 0xFFFF, 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extend_sequence(c.previous, c.sequence), c.extended) << std::hex << c.previous << " " << c.sequence;
    }
}

TEST_F(rtp_receive_test, sequence_numbers_counted_over_a_wrap_keep_repeats_apart)
{
    call_port& port = media_port("wrap");
    rtp_peer peer;
    const str payload(char(0xFF), 160);
    int sequence = 65530;
    for (int i = 0; i < 12; i++, sequence = (sequence + 1) & 0xFFFF) {
        peer.send_to(port, rtp_packet_bytes(pcmu_pt, sequence, 160u * i, 0x1234, payload));
        ASSERT_TRUE(deliver_one(port));
    }
    EXPECT_EQ(port.rx_seq, 65530 + 11);
    EXPECT_EQ(port.rx_packets, 12);
}

ip_port address_of(const char* text)
{
    const std::string whole(text);
    const size_t colon = whole.rfind(':');
    return ip_port(parse_ip_address(str(whole.substr(0, colon).c_str())), std::stoi(whole.substr(colon + 1)));
}

// The stream lock's rules, on a clock of the test's own: the port latched
// to 10.0.0.1:4000 (SSRC 0x1111, last extended number 0x1FFF0), its peer's
// SDP naming 10.0.0.2:4000, its first packet sent at 0.
TEST_F(rtp_receive_test, the_stream_latches_once_and_only_a_continuation_moves_it)
{
    const rtimestamp start = rtimestamp::now();
    const auto at = [&](int ms) {
        rtimestamp time = start;
        time += rtimestamp::ms2ticks(ms);
        return time;
    };
    const struct {
        const char* name;
        bool latched;
        bool srtp;
        const char* source;
        uint32_t ssrc;
        int sequence16;
        int arrival_ms;
        stream_verdict verdict;
    } cases[] = {
        {"first source in the first seconds", false, false, "10.9.9.9:5000", 0x2222, 1, 5000, stream_verdict::latch},
        {"first source after them", false, false, "10.9.9.9:5000", 0x2222, 1, 11000, stream_verdict::ignore},
        {"the signalled address after them", false, false, "10.0.0.2:4000", 0x2222, 1, 11000, stream_verdict::latch},
        {"the locked stream", true, false, "10.0.0.1:4000", 0x1111, 0xFFF1, 100, stream_verdict::accept},
        {"a new SSRC from the locked source", true, false, "10.0.0.1:4000", 0x3333, 5, 100, stream_verdict::retune},
        {"a new SSRC from elsewhere after 2 s of silence", true, false, "10.9.9.9:5000", 0x2222, 1, 2000,
         stream_verdict::ignore},
        {"a new SSRC from elsewhere after a minute", true, false, "10.9.9.9:5000", 0x2222, 1, 60000,
         stream_verdict::ignore},
        {"the locked SSRC going on from elsewhere", true, false, "10.9.9.9:5000", 0x1111, 0xFFF1, 2000,
         stream_verdict::follow},
        {"the locked SSRC going on across the wrap", true, false, "10.9.9.9:5000", 0x1111, 0x0010, 2000,
         stream_verdict::follow},
        {"the locked SSRC too far ahead", true, false, "10.9.9.9:5000", 0x1111, 0x0031, 2000,
         stream_verdict::ignore},
        {"the locked SSRC repeating its last number", true, false, "10.9.9.9:5000", 0x1111, 0xFFF0, 2000,
         stream_verdict::ignore},
        {"a new SSRC from the signalled address", true, false, "10.0.0.2:4000", 0x4444, 9, 100,
         stream_verdict::retune},
        {"an authenticated packet of the locked SSRC from elsewhere", true, true, "10.9.9.9:5000", 0x1111, 0x8000,
         2000, stream_verdict::follow},
        {"an authenticated new SSRC from elsewhere", true, true, "10.9.9.9:5000", 0x2222, 1, 2000,
         stream_verdict::ignore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = media_port("rules");
        port.sdp_destination = address_of("10.0.0.2:4000");
        port.media_start = start;
        if (c.latched) {
            port.learned_source = address_of("10.0.0.1:4000");
            port.remote_ssrc = be32(0x1111);
            port.rx_seq = 0x1FFF0;
        }
        if (c.srtp) port.srtp_rx_key = str(char(7), 30);
        EXPECT_EQ(judge_stream_packet(port, address_of(c.source), be32(c.ssrc), c.sequence16, at(c.arrival_ms)),
                  c.verdict);
        erase_call_port(port.index);
    }
}

TEST_F(rtp_receive_test, a_forger_cannot_take_a_quiet_stream_but_a_rebound_sender_is_followed)
{
    system_log_capture log({log_category::MEDIA});
    call_port& port = media_port("lock");
    port.symmetric_rtp = true;
    rtp_peer first;
    rtp_peer forger;
    rtp_peer rebound;
    const str payload(char(0xFF), 160);
    rtimestamp now = rtimestamp::now();

    first.send_to(port, rtp_packet_bytes(pcmu_pt, 10, 0, 0x1111, payload));
    ASSERT_TRUE(deliver_one(port, now));
    EXPECT_EQ(port.learned_source, first.address());

    // Silence, hold or mute of the real sender do not reopen the latch.
    for (int packet = 0; packet < 3; packet++) {
        now += rtimestamp::ms2ticks(2000);
        forger.send_to(port, rtp_packet_bytes(pcmu_pt, 500 + packet, 160 * packet, 0x2222, payload));
        ASSERT_TRUE(deliver_one(port, now));
    }
    EXPECT_EQ(port.rx_packets, 1);
    EXPECT_EQ(port.foreign_packets, 3);
    EXPECT_EQ(port.remote_ssrc, be32(0x1111));
    EXPECT_EQ(port.learned_source, first.address());
    EXPECT_EQ(port.rtp_destination, first.address());

    // The real stream going on from a new address (a NAT rebinding).
    now += rtimestamp::ms2ticks(20);
    rebound.send_to(port, rtp_packet_bytes(pcmu_pt, 11, 160, 0x1111, payload));
    ASSERT_TRUE(deliver_one(port, now));
    EXPECT_EQ(port.rx_packets, 2);
    EXPECT_EQ(port.learned_source, rebound.address());
    EXPECT_EQ(port.rtp_destination, rebound.address());

    // A new SSRC from the locked address switches at once and restarts the
    // sequence count.
    now += rtimestamp::ms2ticks(20);
    rebound.send_to(port, rtp_packet_bytes(pcmu_pt, 7, 0, 0x3333, payload));
    ASSERT_TRUE(deliver_one(port, now));
    EXPECT_EQ(port.remote_ssrc, be32(0x3333));
    EXPECT_EQ(port.rx_seq, 7);
    EXPECT_EQ(port.foreign_packets, 0);
    EXPECT_TRUE(log.has("Port " + std::to_string(port.index) + ": Tuning to new SSRC"));
}

TEST_F(rtp_receive_test, with_an_srtp_key_nothing_unauthenticated_moves_the_stream)
{
    call_port& port = media_port("srtp");
    port.srtp_rx_key = str(char(7), 30);
    rtp_peer peer;
    rtimestamp now = rtimestamp::now();
    peer.send_to(port, rtp_packet_bytes(pcmu_pt, 1, 0, 0x1111, str(char(0xFF), 164)));
    ASSERT_TRUE(deliver_one(port, now));
    now += rtimestamp::ms2ticks(500);
    rtp_peer other;
    other.send_to(port, rtp_packet_bytes(pcmu_pt, 1, 0, 0x2222, str(char(0xFF), 164)));
    ASSERT_TRUE(deliver_one(port, now));
    EXPECT_EQ(port.rx_packets, 0);
    EXPECT_TRUE(port.learned_source.empty());
    EXPECT_TRUE(port.remote_ssrc.empty());
    EXPECT_EQ(port.srtp_bad_mac_count, 2);
}

TEST_F(rtp_receive_test, a_protected_packet_is_taken_once_and_its_replay_dropped)
{
    call_port& port = media_port("srtp-ok");
    port.srtp_rx_key = str(char(7), 30);
    port.srtp_tag_length = 4;
    srtp_ctx peer_context;
    ASSERT_TRUE(peer_context.set_key(port.srtp_rx_key));
    peer_context.tag_len = 4;
    str packet = rtp_packet_bytes(pcmu_pt, 1, 0, 0x1111, str(char(0xFF), 160));
    ASSERT_EQ(peer_context.protect_rtp(packet), srtp_ctx::ok);
    rtp_peer peer;
    peer.send_to(port, packet);
    ASSERT_TRUE(deliver_one(port));
    peer.send_to(port, packet);
    ASSERT_TRUE(deliver_one(port));
    EXPECT_EQ(port.rx_packets, 1);
    EXPECT_EQ(port.remote_ssrc, be32(0x1111));
    EXPECT_EQ(port.srtp_bad_mac_count, 0);
    EXPECT_EQ(port.srtp_replay_count, 1);
}

TEST_F(rtp_receive_test, a_telephone_event_is_reported_once_and_repeats_are_passed_over)
{
    call_port& port = media_port("events");
    rtp_peer peer;
    // 6 packets of one event (3 of them end packets), then a repeated
    // sequence number of a new event.
    int sequence = 100;
    for (int i = 0; i < 6; i++) {
        peer.send_to(port, rtp_packet_bytes(event_pt, sequence++, 8000, 0x1111, telephone_event(10, i >= 3, 160 * (i + 1))));
        ASSERT_TRUE(deliver_one(port));
    }
    peer.send_to(port, rtp_packet_bytes(event_pt, sequence - 1, 9600, 0x1111, telephone_event(11, false, 160)));
    ASSERT_TRUE(deliver_one(port));
    EXPECT_EQ(count_of(posted(), "<DTMF>*</DTMF>"), 1);
    EXPECT_EQ(count_of(posted(), "<DTMF>"), 1);
    EXPECT_EQ(port.rx_packets, 7);

    // Codes without a report (A) and flash.
    clear_ctrl_queue();
    for (const int code : {12, 16}) {
        peer.send_to(port, rtp_packet_bytes(event_pt, sequence++, 11000u + code, 0x1111, telephone_event(code, false, 160)));
        ASSERT_TRUE(deliver_one(port));
    }
    EXPECT_EQ(count_of(posted(), "<DTMF>"), 1);
    EXPECT_EQ(count_of(posted(), "<DTMF>R</DTMF>"), 1);
}

TEST_F(rtp_receive_test, an_unknown_payload_type_carrying_events_becomes_the_event_type)
{
    call_port& port = media_port("learn");
    port.payload_map = codec_map();
    port.payload_map.add(pcmu_pt, codec_id::pcmu);
    rtp_peer peer;
    peer.send_to(port, rtp_packet_bytes(96, 1, 0, 0x1111, telephone_event(3, false, 160)));
    ASSERT_TRUE(deliver_one(port));
    EXPECT_EQ(port.telephone_event_pt, 96);
    peer.send_to(port, rtp_packet_bytes(96, 2, 800, 0x1111, telephone_event(4, false, 160)));
    ASSERT_TRUE(deliver_one(port));
    EXPECT_EQ(count_of(posted(), "<DTMF>3</DTMF>"), 1) << std::string(posted().get_chars(), posted().length());
    EXPECT_EQ(count_of(posted(), "<DTMF>4</DTMF>"), 1);
}

TEST_F(rtp_receive_test, in_band_digits_in_pcmu_are_reported)
{
    // The generator's level needs the detector's gain of 4 (as in the
    // detector's own tests).
    set_engine_setting(setting::dtmf_gain, str("1024"));
    forget_dtmf_gain();
    call_port& port = media_port("inband");
    port.inband_dtmf = true;
    rtp_peer peer;
    dtmf_generator generator;
    codec coder;
    // 60 ms of each digit between 60 ms silences, 20 ms per packet.
    std::vector<str> frames;
    for (char key : std::string("15#")) {
        for (int i = 0; i < 6; i++) frames.push_back(str(char(0), 160));
        generator.reset();
        for (int i = 0; i < 6; i++) frames.push_back(generator.get_10ms(dtmf_digit_index(key)));
    }
    for (int i = 0; i < 12; i++) frames.push_back(str(char(0), 160));
    int sequence = 1;
    for (size_t i = 0; i + 1 < frames.size(); i += 2) {
        const str payload = coder.encode(codec_id::pcmu, frames[i] + frames[i + 1]);
        peer.send_to(port, rtp_packet_bytes(pcmu_pt, sequence, uint32_t(sequence) * 160, 0x1111, payload));
        sequence++;
        ASSERT_TRUE(deliver_one(port));
    }
    const str all = posted();
    EXPECT_EQ(count_of(all, "<DTMF>"), 3) << std::string(all.get_chars(), all.length());
    EXPECT_LT(all.find(str("<DTMF>1</DTMF>")), all.find(str("<DTMF>5</DTMF>")));
    EXPECT_LT(all.find(str("<DTMF>5</DTMF>")), all.find(str("<DTMF>#</DTMF>")));
    set_engine_setting(setting::dtmf_gain, str());
    forget_dtmf_gain();
}

TEST_F(rtp_receive_test, the_plain_stun_answer_carries_the_source_as_mapped_address)
{
    str request(static_cast<unsigned char>(0), static_cast<unsigned char>(1), static_cast<unsigned char>(0),
                static_cast<unsigned char>(0));
    request += be32(0x2112A442);
    request += str("abcdefghijkl");
    const str v6("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x09", 16);
    const str answer = stun_plain_answer(request, ip_port(v6, 5004));
    ASSERT_EQ(answer.length(), 20 + 4 + 20);
    EXPECT_EQ(answer.leftstr(4), str(static_cast<unsigned char>(1), static_cast<unsigned char>(1),
                                     static_cast<unsigned char>(0), static_cast<unsigned char>(24)));
    EXPECT_EQ(answer.midstr(8, 12), str("abcdefghijkl"));
    EXPECT_EQ(answer.midstr(20, 4), str(static_cast<unsigned char>(0), static_cast<unsigned char>(1),
                                        static_cast<unsigned char>(0), static_cast<unsigned char>(20)));
    EXPECT_EQ(answer[25], 2);
    EXPECT_EQ(answer.midstr(26, 2), str(static_cast<unsigned char>(5004 >> 8), static_cast<unsigned char>(5004 & 0xFF)));
    EXPECT_EQ(answer.midstr(28), v6);
    // A response or a short message is not answered.
    EXPECT_TRUE(stun_plain_answer(request.leftstr(19), ip_port(v6, 5004)).empty());
    str response = request;
    response.set_at(1, 1);
    response.set_at(0, 1);
    EXPECT_TRUE(stun_plain_answer(response, ip_port(v6, 5004)).empty());
}

TEST_F(rtp_receive_test, stun_counts_only_signed_and_from_the_locked_source)
{
    call_port& port = media_port("stun");
    port.ice_local_pwd = "local-password";
    stun_packet signed_check(0x0001, str(), true);
    signed_check.set_integrity_key(port.ice_local_pwd);
    const str good = signed_check.serialize();
    stun_packet unsigned_check(0x0001, str(), true);
    const str bare = unsigned_check.serialize();
    stun_packet wrong_key(0x0001, str(), true);
    wrong_key.set_integrity_key(str("guess"));
    const str wrong = wrong_key.serialize();
    const ip_port peer(loopback4(), 4000);
    const ip_port stranger(loopback4(), 4002);

    EXPECT_TRUE(stun_accepted(port, good, peer));
    EXPECT_FALSE(stun_accepted(port, bare, peer));
    EXPECT_FALSE(stun_accepted(port, wrong, peer));
    port.learned_source = peer;
    EXPECT_TRUE(stun_accepted(port, good, peer));
    EXPECT_FALSE(stun_accepted(port, good, stranger));

    // Unaccepted STUN does not keep the call alive.
    port.receive_rtp(good, stranger, rtimestamp::now());
    EXPECT_TRUE(port.last_rtp_time.empty());
    port.receive_rtp(good, peer, rtimestamp::now());
    EXPECT_FALSE(port.last_rtp_time.empty());
}

TEST_F(rtp_receive_test, media_is_framed_into_the_destination_queue)
{
    const struct {
        int payload_type;
        int length;
        int entries;
    } cases[] = {
        {pcmu_pt, 160, 2},
        {pcmu_pt, 200, 2},   // a trailing piece is not put
        {gsm_pt, 33, 2},
        {gsm_pt, 130, 8},   // two 65-byte blocks, each with three empty frames
        {97, 160, 0},       // unmapped: dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        call_port& source = media_port("source");
        call_port& destination = new_port(str("destination"));
        source.add_destination(destination.index);
        rtp_peer peer;
        peer.send_to(source, rtp_packet_bytes(c.payload_type, 1, 1000, 0x1111, str(char(0x55), c.length)));
        ASSERT_TRUE(deliver_one(source));
        const int queue = destination.find_obuf(source.index, obuf_kind::relay);
        ASSERT_GE(queue, 0);
        EXPECT_EQ(destination.obuf[queue].out_size(), c.entries);
        if (c.entries > 0) {
            EXPECT_EQ(destination.obuf[queue].frame_timestamps[destination.obuf[queue].read_index], 1000);
        }
        erase_call_port(destination.index);
        erase_call_port(source.index);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
