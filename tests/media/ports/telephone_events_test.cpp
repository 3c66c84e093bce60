// Relayed telephone-events read back on loopback: the port's own event
// packets with growing durations under one timestamp, the triple end packet,
// the marker bits between voice and events, and in-band tones for a peer
// without telephone-event.
#include "media/ports/telephone_events.h"

#include <gtest/gtest.h>

#include "media/audio/g711.h"
#include "tests/media/ports/rtp_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using telephone_events_test = rtp_sender_test;

const str voice_frame(char(0x70), samples_per_frame);

void feed_voice(call_port& port, int frames)
{
    for (int i = 0; i < frames; i++) {
        port.append_frame(rtp_sender_test::source_slot, obuf_kind::relay, codec_id::pcmu, voice_frame);
    }
}

TEST_F(telephone_events_test, a_relayed_digit_is_sent_as_own_events_ending_with_three_end_packets)
{
    loopback_peer peer;
    call_port& port = sender("digit", codec_id::pcmu, 20, peer);
    const uint32_t first_ts = uint32_t(port.tx_timestamp);
    const int first_seq = port.tx_seq;
    feed_voice(port, 1);
    start_sending(port);
    feed_voice(port, 1);
    tick();
    ASSERT_EQ(peer.take_rtp(1000).size(), 1u);

    // The source's receive path keeps the event frame at the queue's head.
    port.set_oob(source_slot, obuf_kind::relay, 12345, str("ABCD"), 5);
    tick(6);
    std::vector<rtp_packet> packets = peer.take_rtp(1000);
    ASSERT_EQ(packets.size(), 3u);
    const uint32_t event_ts = first_ts + 160;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(packets[i].payload_type, 101);
        EXPECT_EQ(packets[i].marker, i == 0);
        EXPECT_EQ(packets[i].sequence, uint16_t(first_seq + 1 + i));
        EXPECT_EQ(packets[i].timestamp, event_ts);
        const int duration = 160 * (i + 1);
        EXPECT_EQ(packets[i].payload, str(static_cast<unsigned char>(5), static_cast<unsigned char>(0x0A),
                                          static_cast<unsigned char>(duration >> 8),
                                          static_cast<unsigned char>(duration & 0xFF)));
    }
    EXPECT_EQ(uint32_t(port.tx_timestamp), event_ts + 3 * 160);

    // The end packet arrived at the source: its queue is emptied.
    port.clear_jitter(source_slot, obuf_kind::relay);
    tick(2);
    packets = peer.take_rtp(1000);
    ASSERT_EQ(packets.size(), 3u);
    for (const rtp_packet& end : packets) {
        EXPECT_FALSE(end.marker);
        EXPECT_EQ(end.sequence, uint16_t(first_seq + 4));
        EXPECT_EQ(end.timestamp, event_ts);
        EXPECT_EQ(end.payload, str(static_cast<unsigned char>(5), static_cast<unsigned char>(0x8A),
                                   static_cast<unsigned char>(640 >> 8), static_cast<unsigned char>(640 & 0xFF)));
    }
    EXPECT_TRUE(port.event_id.empty());
    for (const outgoing_buffer& queue : port.obuf) {
        EXPECT_TRUE(queue.voice);
        EXPECT_EQ(queue.out_size(), 0);
    }

    // Voice resumes with the marker, in sequence and at the time reached.
    feed_voice(port, 2);
    tick(2);
    packets = peer.take_rtp(1000);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].payload_type, 0);
    EXPECT_TRUE(packets[0].marker);
    EXPECT_EQ(packets[0].sequence, uint16_t(first_seq + 5));
    EXPECT_EQ(packets[0].timestamp, event_ts + 4 * 160);
}

TEST_F(telephone_events_test, a_new_event_identity_starts_a_new_event_without_an_end)
{
    loopback_peer peer;
    call_port& port = sender("two digits", codec_id::pcmu, 20, peer);
    port.set_oob(source_slot, obuf_kind::relay, 100, str("AAAA"), 1);
    start_sending(port);
    tick();
    port.set_oob(source_slot, obuf_kind::relay, 900, str("BBBB"), 2);
    tick(2);
    const std::vector<rtp_packet> packets = peer.take_rtp(1000);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].payload[0], 1);
    EXPECT_EQ(packets[1].payload[0], 2);
    EXPECT_EQ(packets[1].timestamp, packets[0].timestamp + 160);
    EXPECT_EQ(packets[1].payload.midstr(1), str(static_cast<unsigned char>(0x0A), static_cast<unsigned char>(0),
                                                 static_cast<unsigned char>(160)));
}

TEST_F(telephone_events_test, a_peer_without_telephone_event_hears_tones_in_the_send_codec)
{
    struct digit_case {
        int code;
        bool audible;
    };
    for (const digit_case& c : {digit_case{5, true}, digit_case{11, true}, digit_case{12, false}}) {
        SCOPED_TRACE(c.code);
        loopback_peer peer;
        call_port& port = sender("inband", codec_id::pcmu, 20, peer);
        port.payload_map.clear();
        port.payload_map.add(0, codec_id::pcmu);
        port.set_oob(source_slot, obuf_kind::relay, 1, str("WXYZ"), char(c.code));
        start_sending(port);
        tick();
        port.clear_jitter(source_slot, obuf_kind::relay);
        tick(2);
        const std::vector<rtp_packet> packets = peer.take_rtp(1000);
        ASSERT_EQ(packets.size(), 2u);
        dtmf_generator reference;
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(packets[i].payload_type, 0);
            str tone = reference.get_10ms(c.code);
            tone += reference.get_10ms(c.code);
            EXPECT_EQ(packets[i].payload, ulaw_encode(tone));
            EXPECT_EQ(packets[i].payload == str(char(0xFF), 160), !c.audible);
        }
        EXPECT_TRUE(packets[0].marker);
        EXPECT_FALSE(packets[1].marker);
        erase_call_port(port.index);
        stop_clock();
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
