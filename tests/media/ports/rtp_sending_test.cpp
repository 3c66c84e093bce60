// RTP sending on the 10 ms clock, read back on a loopback socket: packet
// pacing by packet time, header continuity, transcoding through the frame
// producer, silence and hold keep-alives whose clock still follows time,
// catching up a late clock, and relaying across a change of source.
#include "media/ports/rtp_sending.h"

#include <gtest/gtest.h>

#include "media/audio/g711.h"
#include "tests/media/ports/rtp_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using rtp_sending_test = rtp_sender_test;

// 80 µ-law codes of a rising ramp, different for every n.
str ulaw_frame(int n)
{
    str frame;
    for (int i = 0; i < samples_per_frame; i++) frame += char((n * 7 + i) & 0x7F);
    return frame;
}

uint32_t ts_of(const call_port& port)
{
    return uint32_t(port.tx_timestamp);
}

TEST_F(rtp_sending_test, packets_follow_the_packet_time_with_continuous_headers)
{
    struct pacing {
        int packet_size;
        int expected_packets;
    };
    // The first batch runs when sending starts, with the frame waiting then.
    for (const pacing& c : {pacing{10, 31}, pacing{20, 15}, pacing{30, 10}}) {
        SCOPED_TRACE(c.packet_size);
        loopback_peer peer;
        call_port& port = sender("pacing", codec_id::pcmu, c.packet_size, peer);
        const uint32_t first_ts = ts_of(port);
        const int first_seq = port.tx_seq;
        std::vector<str> fed{ulaw_frame(0)};
        port.append_frame(source_slot, obuf_kind::relay, codec_id::pcmu, fed.back());
        start_sending(port);
        for (int i = 1; i <= 30; i++) {
            fed.push_back(ulaw_frame(i));
            port.append_frame(source_slot, obuf_kind::relay, codec_id::pcmu, fed.back());
            tick();
        }
        const std::vector<rtp_packet> packets = peer.take_rtp(1000);
        ASSERT_EQ(int(packets.size()), c.expected_packets);
        const int frames_per_packet = c.packet_size / 10;
        for (int i = 0; i < int(packets.size()); i++) {
            EXPECT_EQ(packets[i].payload_type, 0);
            EXPECT_EQ(packets[i].marker, i == 0);
            EXPECT_EQ(packets[i].sequence, uint16_t(first_seq + i));
            EXPECT_EQ(packets[i].timestamp, first_ts + uint32_t(i * c.packet_size * 8));
            EXPECT_EQ(packets[i].ssrc, port.ssrc);
            // One source in the send codec: its frames pass untouched.
            str expected;
            for (int f = 0; f < frames_per_packet; f++) expected += fed[i * frames_per_packet + f];
            EXPECT_EQ(packets[i].payload, expected);
        }
        EXPECT_EQ(port.tx_packets, c.expected_packets);
        EXPECT_EQ(port.tx_bytes, c.expected_packets * 80 * frames_per_packet);
        erase_call_port(port.index);
        stop_clock();
    }
}

// An SDP naming an address its signalling never showed (a third party):
// the short burst for a NAT, then nothing until the peer's first valid
// packet proves it is there; then media flows.
TEST_F(rtp_sending_test, an_address_that_has_not_shown_itself_gets_only_the_short_burst)
{
    loopback_peer peer;
    call_port& port = sender("unproven", codec_id::pcmu, 20, peer);
    port.sdp_address_shown = false;
    start_sending(port);
    for (int i = 0; i < 40; i++) {
        port.append_frame(source_slot, obuf_kind::relay, codec_id::pcmu, ulaw_frame(i));
        tick();
    }
    EXPECT_EQ(int(peer.take_rtp(200).size()), unproven_burst);
    EXPECT_FALSE(destination_shown(port));

    // The peer sends from the address it was sent to.
    udp& peer_socket = peer.socket;
    peer_socket.set(ip_port(port.local_rtp_identity.address, port.rtp_port));
    peer_socket.send(str("\x80\x00\x00\x01\x00\x00\x00\x00\x00\x00\x12\x34", 12) + ulaw_frame(1));
    pollfd waiting{port.rtp_socket4.get_socket(), POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 1000), 1);
    str data;
    ip_port source;
    ASSERT_TRUE(port.rtp_socket4.try_recv(data, source));
    port.receive_rtp(data, source, rtimestamp::now());
    EXPECT_TRUE(destination_shown(port));
    for (int i = 0; i < 20; i++) {
        port.append_frame(source_slot, obuf_kind::relay, codec_id::pcmu, ulaw_frame(i));
        tick();
    }
    EXPECT_EQ(int(peer.take_rtp(200).size()), 10);
    erase_call_port(port.index);
    stop_clock();
}

TEST_F(rtp_sending_test, pcmu_frames_go_out_as_pcma_through_the_producer)
{
    loopback_peer peer;
    call_port& port = sender("transcode", codec_id::pcma, 20, peer);
    str fed;
    port.append_frame(source_slot, obuf_kind::relay, codec_id::pcmu, ulaw_frame(0));
    fed += ulaw_frame(0);
    start_sending(port);
    for (int i = 1; i <= 8; i++) {
        port.append_frame(source_slot, obuf_kind::relay, codec_id::pcmu, ulaw_frame(i));
        fed += ulaw_frame(i);
        tick();
    }
    const std::vector<rtp_packet> packets = peer.take_rtp(1000);
    ASSERT_EQ(packets.size(), 4u);
    str sent;
    for (const rtp_packet& packet : packets) {
        EXPECT_EQ(packet.payload_type, 8);
        EXPECT_EQ(packet.payload.length(), 160);
        sent += packet.payload;
    }
    EXPECT_EQ(sent, alaw_encode(ulaw_decode(fed.leftstr(sent.length()))));
}

TEST_F(rtp_sending_test, an_empty_source_sends_one_silence_packet_in_51_and_the_clock_keeps_time)
{
    loopback_peer peer;
    call_port& port = sender("silence", codec_id::pcmu, 20, peer);
    const uint32_t first_ts = ts_of(port);
    start_sending(port);
    tick(1 + 2 * 50);  // 51 batches
    std::vector<rtp_packet> packets = peer.take_rtp(1000);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].marker);
    EXPECT_EQ(packets[0].payload, str(char(0xFF), 160));  // µ-law silence
    // The 50 batches left out still count on the RTP clock.
    EXPECT_EQ(packets[0].timestamp, first_ts + 50 * 160);
    EXPECT_EQ(port.rx_lost, 51 * 2);

    tick(2 * 51);
    packets = peer.take_rtp(1000);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].marker);
    EXPECT_EQ(packets[0].timestamp, first_ts + 101 * 160);
}

TEST_F(rtp_sending_test, a_held_call_sends_comfort_noise_and_resumes_at_the_time_reached)
{
    loopback_peer peer;
    call_port& port = sender("hold", codec_id::pcmu, 20, peer);
    const uint32_t first_ts = ts_of(port);
    const int first_seq = port.tx_seq;
    port.remote_hold = true;
    start_sending(port);
    tick(1 + 2 * 98);  // 99 batches
    EXPECT_TRUE(peer.take_rtp().empty());
    tick(2);  // batch 100
    std::vector<rtp_packet> packets = peer.take_rtp(1000);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].payload_type, comfort_noise_payload_type);
    EXPECT_EQ(packets[0].payload, str(char(40), 1));
    EXPECT_TRUE(packets[0].marker);
    EXPECT_EQ(packets[0].sequence, uint16_t(first_seq));
    EXPECT_EQ(packets[0].timestamp, first_ts + 99 * 160);

    port.remote_hold = false;
    port.append_frame(source_slot, obuf_kind::relay, codec_id::pcmu, ulaw_frame(1));
    port.append_frame(source_slot, obuf_kind::relay, codec_id::pcmu, ulaw_frame(2));
    tick(2);
    packets = peer.take_rtp(1000);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].payload_type, 0);
    EXPECT_TRUE(packets[0].marker);
    EXPECT_EQ(packets[0].sequence, uint16_t(first_seq + 1));
    EXPECT_EQ(packets[0].timestamp, first_ts + 100 * 160);
}

TEST_F(rtp_sending_test, a_late_clock_sends_what_is_due_and_skips_only_beyond_the_catch_up)
{
    loopback_peer peer;
    call_port& port = sender("late", codec_id::pcmu, 10, peer);
    const uint32_t first_ts = ts_of(port);
    const rtimestamp start = manual_time();
    port.append_frame(source_slot, obuf_kind::relay, codec_id::pcmu, ulaw_frame(0));
    start_sending(port);
    ASSERT_EQ(peer.take_rtp(1000).size(), 1u);

    // 50 ms late: the five missed ticks and the due one run at once.
    for (int i = 1; i <= 6; i++) port.append_frame(source_slot, obuf_kind::relay, codec_id::pcmu, ulaw_frame(i));
    manual_time() += rtimestamp::ms2ticks(60);
    next_rtp_batch();
    std::vector<rtp_packet> packets = peer.take_rtp(1000);
    ASSERT_EQ(packets.size(), 6u);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(packets[i].timestamp, first_ts + uint32_t(80 * (i + 1)));
        EXPECT_FALSE(packets[i].marker);
    }
    rtimestamp due;
    ASSERT_TRUE(rtp_batch_timer.due_time(due));
    EXPECT_EQ(due.ns_since(start), rtimestamp::ms2ticks(70));

    // A second late: the last 20 ticks are served, the 81 before them are
    // skipped, and the RTP clock still lands where time has got to.
    for (int i = 0; i < frame_ring_capacity; i++) {
        port.append_frame(source_slot, obuf_kind::relay, codec_id::pcmu, ulaw_frame(i));
    }
    manual_time() += rtimestamp::ms2ticks(1010);
    next_rtp_batch();
    packets = peer.take_rtp(1000);
    ASSERT_EQ(int(packets.size()), frame_ring_capacity);
    const uint32_t resumed = first_ts + 80 * (7 + (101 - max_catch_up_ticks));
    EXPECT_TRUE(packets[0].marker);
    for (int i = 0; i < frame_ring_capacity; i++) EXPECT_EQ(packets[i].timestamp, resumed + uint32_t(80 * i));
    ASSERT_TRUE(rtp_batch_timer.due_time(due));
    EXPECT_EQ(due.ns_since(start), rtimestamp::ms2ticks(1080));
}

TEST_F(rtp_sending_test, the_clock_stops_without_senders_and_a_final_state_never_sends)
{
    loopback_peer peer;
    call_port& refused = sender("busy", codec_id::pcmu, 20, peer);
    refused.state_code = 486;
    start_sending(refused);
    EXPECT_FALSE(refused.sending());
    EXPECT_FALSE(rtp_batch_timer.pending());
    EXPECT_TRUE(rtp_batch_clock.empty());

    call_port& port = sender("ringing", codec_id::pcmu, 20, peer);
    port.state_code = 180;
    start_sending(port);
    EXPECT_TRUE(port.sending());
    EXPECT_TRUE(port.rtcp_active);
    EXPECT_EQ(port.cname, "PBX");
    EXPECT_TRUE(port.report_timer.pending());
    EXPECT_TRUE(rtp_batch_timer.pending());

    // In pass-through mode the clock has nobody left and stops.
    port.pt_mode = 1;
    tick();
    EXPECT_TRUE(rtp_batch_clock.empty());
    EXPECT_FALSE(rtp_batch_timer.pending());
}

TEST_F(rtp_sending_test, a_relay_stays_continuous_across_a_change_of_source_and_keeps_time_after_a_pause)
{
    loopback_peer peer;
    call_port& port = sender("relay", codec_id::pcmu, 20, peer);
    port.pt_mode = 1;
    start_sending(port);
    const uint32_t first_ts = ts_of(port);
    const int first_seq = port.tx_seq;
    const str payload(char(0x55), 160);

    // Source A, then source B with its own numbering 20 ms later.
    for (int i = 0; i < 3; i++) {
        port.send_relayed(1000 + i, int32_t(5000 + 160 * i), i == 0, payload, i == 0, 0, manual_time());
        manual_time() += rtimestamp::ms2ticks(20);
    }
    port.send_relayed(7, 123456, true, payload, true, 0, manual_time());
    manual_time() += rtimestamp::ms2ticks(20);
    port.send_relayed(8, 123456 + 160, false, payload, false, 0, manual_time());
    std::vector<rtp_packet> packets = peer.take_rtp(1000);
    ASSERT_EQ(packets.size(), 5u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(packets[i].sequence, uint16_t(first_seq + i));
        EXPECT_EQ(packets[i].timestamp, first_ts + uint32_t(160 * i));
        EXPECT_EQ(packets[i].payload, payload);
    }
    EXPECT_TRUE(packets[0].marker);
    EXPECT_TRUE(packets[3].marker);  // the source's own marker passes

    // Source C a second after B's last packet: the clock follows time.
    manual_time() += rtimestamp::ms2ticks(1000);
    port.send_relayed(50, 9, true, payload, true, 0, manual_time());
    packets = peer.take_rtp(1000);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].sequence, uint16_t(first_seq + 5));
    EXPECT_EQ(packets[0].timestamp, first_ts + 160 * 4 + 8000);

    // Silent for more than 5 s: the port timer sends comfort noise at the
    // time reached, and the relay goes on.
    manual_time() += rtimestamp::s2ticks(6);
    port_report_tick(port.index);
    packets = peer.take_rtp(1000);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].payload_type, comfort_noise_payload_type);
    EXPECT_EQ(packets[0].sequence, uint16_t(first_seq + 6));
    EXPECT_EQ(packets[0].timestamp, first_ts + 160 * 4 + 8000 + 6 * 8000);
    EXPECT_TRUE(port.relay_offsets_set);
    EXPECT_TRUE(port.report_timer.pending());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
