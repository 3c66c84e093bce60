// Voice quality of a port: the scores, and the burst/gap model fed with
// known loss patterns through the recorded packets of the XR record.
#include "media/ports/voice_quality.h"

#include <gtest/gtest.h>

#include <set>

#include "media/codecs/codec_table.h"
#include "media/ports/rtcp_internal.h"
#include "media/ports/rtcp_xr.h"
#include "media/ports/vq_metrics.h"

namespace VANTREL_TEST_FILE_ID {

using namespace rtcp_bytes;

namespace {

const str source_ssrc("\x01\x02\x03\x04");

// Packets first..last every 20 ms (160 ticks), except the lost ones.
void record(rtcp_xr& xr, int first, int last, const std::set<int>& lost)
{
    for (int seq = first; seq <= last; seq++) {
        if (lost.count(seq) == 0) xr.add_packet(seq, seq * 160, seq * 160);
    }
}

TEST(voice_quality, scores)
{
    const struct {
        const char* name;
        int codec, packet_ms, rtt_ms, jitter_ms;
        int64_t packets, lost;
        int lq, cq;
    } cases[] = {
        {"PCMU, 40 ms one way", codec_id::pcmu, 20, 40, 0, 0, 0, 41, 41},
        {"G.722", codec_id::g722, 20, 0, 0, 0, 0, 42, 42},
        {"jitter of 400 ms", codec_id::pcmu, 20, 40, 400, 0, 0, 41, 10},
        {"a quarter lost", codec_id::pcmu, 20, 40, 0, 1000, 250, 41, 10},
        {"telephone-event", codec_id::telephone_event, 20, 40, 0, 0, 0, 127, 127},
        {"no send codec", -1, 20, 40, 0, 0, 0, 127, 127},
        // Days of packets: the products must not leave 64 bits' range.
        {"a long call with little loss", codec_id::pcmu, 20, 40, 0, 50LL * 86400 * 30, 1000, 41, 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mos_lq(c.codec), c.lq);
        EXPECT_EQ(mos_cq(c.codec, c.packet_ms, c.rtt_ms, c.jitter_ms, c.packets, c.lost), c.cq);
    }
}

TEST(voice_quality, loss_patterns_give_bursts_and_gaps)
{
    const struct {
        const char* name;
        std::set<int> lost;
        int loss_rate, burst_density, gap_density, burst_duration;
        int64_t bursts;
    } cases[] = {
        {"no loss", {}, 0, 0, 0, 0, 0},
        // One loss followed by 16 received packets stays in the gap.
        {"isolated loss", {50}, 3, 0, 3, 0, 0},
        // Two losses five apart make a burst from the packet before the
        // first to the packet after the second (7 packets, 140 ms); the loss
        // that ends it counts in the gap.
        {"two losses five apart", {40, 45}, 5, 51, 3, 140, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rtcp_xr xr;
        xr.set_options(str("voip-metrics"));
        record(xr, 1, 100, c.lost);
        xr.build_voip_metrics(source_ssrc, codec_id::pcmu, 20);
        const str block = xr.get_voip_metrics();
        ASSERT_EQ(block.length(), 36);
        EXPECT_EQ(get8(block, 0), 7u);
        EXPECT_EQ(get16(block, 2), 8u);
        EXPECT_EQ(int(get8(block, 8)), c.loss_rate);
        EXPECT_EQ(int(get8(block, 10)), c.burst_density);
        EXPECT_EQ(int(get8(block, 11)), c.gap_density);
        EXPECT_EQ(int(get16(block, 12)), c.burst_duration);
        EXPECT_EQ(xr.model.bursts, c.bursts);
        EXPECT_EQ(get8(block, 23), 16u);
        EXPECT_EQ(get8(block, 20), 127u);
        if (c.lost.empty()) {
            EXPECT_EQ(get16(block, 14), 99u * 20);
        }
    }
}

TEST(voice_quality, a_long_run_of_losses_counts_as_each_loss_would)
{
    // Runs of every length around the point where the model stands still,
    // and the longest a sequence jump of 32767 at each packet makes, against
    // the same losses fed one by one.
    for (const int64_t run : {int64_t(1), int64_t(16), int64_t(17), int64_t(31), int64_t(32), int64_t(33),
                              int64_t(100), int64_t(32766)}) {
        SCOPED_TRACE(run);
        for (const bool burst_before : {false, true}) {
            loss_model one_by_one;
            loss_model at_once;
            for (loss_model* xr : {&one_by_one, &at_once}) {
                for (int i = 0; i < 40; i++) xr->packet_received(i * 160);
                if (burst_before) {
                    xr->packet_lost();
                    xr->packet_received(40 * 160);
                    xr->packet_lost();
                }
            }
            for (int64_t i = 0; i < run; i++) one_by_one.packet_lost();
            at_once.packets_lost(run);
            for (loss_model* xr : {&one_by_one, &at_once}) {
                for (int i = 0; i < 20; i++) xr->packet_received((100 + i) * 160);
            }
            EXPECT_EQ(at_once.total_packets, one_by_one.total_packets);
            EXPECT_EQ(at_once.lost_packets, one_by_one.lost_packets);
            EXPECT_EQ(at_once.burst_lost, one_by_one.burst_lost);
            EXPECT_EQ(at_once.burst_packets, one_by_one.burst_packets);
            EXPECT_EQ(at_once.gap_lost, one_by_one.gap_lost);
            EXPECT_EQ(at_once.gap_packets, one_by_one.gap_packets);
            EXPECT_EQ(at_once.bursts, one_by_one.bursts);
            EXPECT_EQ(at_once.burst_time, one_by_one.burst_time);
            EXPECT_EQ(at_once.in_burst, one_by_one.in_burst);
            EXPECT_EQ(at_once.history, one_by_one.history);
        }
    }
    // Through the report: numbers 1 and 32768 with nothing between.
    rtcp_xr xr;
    xr.set_options(str("voip-metrics"));
    xr.add_packet(1, 160, 160);
    xr.add_packet(32768, 32768 * 160, 2 * 160);
    xr.build_voip_metrics(source_ssrc, codec_id::pcmu, 20);
    EXPECT_EQ(xr.model.total_packets, 32768);
    // The model judges each packet once 16 more have come: the last 15
    // losses are judged with the packets after them.
    EXPECT_EQ(xr.model.lost_packets, 32766 - 15);
}

TEST(voice_quality, an_open_burst_counts_now_and_once_later)
{
    rtcp_xr xr;
    xr.set_options(str("voip-metrics"));
    record(xr, 1, 60, {40, 45});
    xr.build_voip_metrics(source_ssrc, codec_id::pcmu, 20);
    // The burst is still open: 16 packets have not followed the second loss.
    EXPECT_TRUE(xr.model.in_burst);
    EXPECT_GT(get16(xr.get_voip_metrics(), 12), 0u);
    xr.packets.clear();
    record(xr, 61, 120, {});
    xr.build_voip_metrics(source_ssrc, codec_id::pcmu, 20);
    EXPECT_FALSE(xr.model.in_burst);
    EXPECT_EQ(xr.model.bursts, 1);
    EXPECT_EQ(get16(xr.get_voip_metrics(), 12), 140u);
    EXPECT_EQ(xr.model.lost_packets, 2);
}

TEST(voice_quality, block_reads_back_as_rfc6035_lines)
{
    rtcp_xr xr;
    xr.rtt = 65536 / 25;  // 40 ms
    xr.build_voip_metrics(source_ssrc, codec_id::pcmu, 20);
    const str lines = format_vq_metrics(xr.get_voip_metrics(), 3);
    EXPECT_EQ(lines, str("PacketLoss:NLR=0.0 JDR=0.0\r\n"
                         "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=0 GMIN=16\r\n"
                         "Delay:RTD=39 ESD=0 IAJ=3\r\n"
                         "QualityEst:MOSLQ=4.1 MOSCQ=4.1\r\n"));
    rtcp_xr silent;
    silent.build_voip_metrics(str(), codec_id::pcmu, 20);
    EXPECT_TRUE(silent.get_voip_metrics().empty());
    silent.build_voip_metrics(source_ssrc, codec_id::telephone_event, 20);
    EXPECT_EQ(format_vq_metrics(silent.get_voip_metrics(), 0).find("QualityEst"), -1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
