// RTCP XR of a port: the peer's wishes, the run-length chunks of the loss
// and duplicate blocks, receipt times, DLRR, the statistics summary and the
// XR packet, checked byte by byte against RFC 3611.
#include "media/ports/rtcp_xr.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/ports/rtcp_internal.h"

namespace VANTREL_TEST_FILE_ID {

using namespace rtcp_bytes;

namespace {

const str source_ssrc("\x11\x22\x33\x44");

std::vector<unsigned> words_from(const str& block, int at)
{
    std::vector<unsigned> words;
    for (; at + 1 < block.length(); at += 2) words.push_back(get16(block, at));
    return words;
}

TEST(rtcp_xr, options_choose_the_blocks)
{
    const struct {
        const char* value;
        int loss, dup, rcpt;
        bool stat, voip, active;
    } cases[] = {
        {"pkt-loss-rle pkt-rcpt-times=400 stat-summary", 65536, 0, 400, true, false, true},
        {"rcvr-rtt=all", 0, 0, 0, false, false, false},
        {"VOIP-METRICS", 0, 0, 0, false, true, true},
        {"pkt-dup-rle=abc", 0, 0, 0, false, false, false},
        {"  pkt-dup-rle=200   unknown=3 ", 0, 200, 0, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        rtcp_xr xr;
        xr.set_options(str("voip-metrics"));
        xr.set_options(str(c.value));
        EXPECT_EQ(xr.loss_rle_max, c.loss);
        EXPECT_EQ(xr.dup_rle_max, c.dup);
        EXPECT_EQ(xr.rcpt_times_max, c.rcpt);
        EXPECT_EQ(xr.want_stat_summary, c.stat);
        EXPECT_EQ(xr.want_voip_metrics, c.voip);
        EXPECT_EQ(xr.enabled(), c.active);
    }
}

TEST(rtcp_xr, loss_blocks_encode_runs_and_bit_vectors)
{
    const struct {
        const char* name;
        std::vector<int> received;
        std::vector<unsigned> chunks;
        unsigned begin, end, length;
    } cases[] = {
        {"five received", {100, 101, 102, 103, 104}, {0x4005, 0x0000}, 100, 105, 3},
        {"two lost then two received", {102, 103}, {0x9800, 0x0000}, 100, 104, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rtcp_xr xr;
        xr.set_options(str("pkt-loss-rle"));
        for (int seq : c.received) xr.add_packet(seq, seq * 160, seq);
        const str block = xr.build_loss_rle(source_ssrc, 99);
        ASSERT_EQ(block.length(), 16);
        EXPECT_EQ(get8(block, 0), 1u);
        EXPECT_EQ(get8(block, 1), 0u);
        EXPECT_EQ(get16(block, 2), c.length);
        EXPECT_EQ(block.midstr(4, 4), source_ssrc);
        EXPECT_EQ(get16(block, 8), c.begin);
        EXPECT_EQ(get16(block, 10), c.end);
        EXPECT_EQ(words_from(block, 12), c.chunks);
    }
}

TEST(rtcp_xr, long_runs_split_into_chunks)
{
    rtcp_xr::rle_report_block encoder;
    for (int i = 0; i < 20; i++) encoder.add(i, false);
    encoder.add(20, true);
    EXPECT_EQ(words_from(encoder.chunks, 0), (std::vector<unsigned>{0x0014}));

    rtcp_xr::rle_report_block ones;
    for (int i = 0; i < 16384; i++) ones.add(i, true);
    EXPECT_EQ(words_from(ones.chunks, 0), (std::vector<unsigned>{0x7FFF}));
    EXPECT_EQ(ones.count, 1);
    const str block = ones.finish(source_ssrc, 1, 0);
    // 0x7FFF, then the run of one, then a null chunk.
    EXPECT_EQ(words_from(block, 12), (std::vector<unsigned>{0x7FFF, 0x4001}));
}

TEST(rtcp_xr, blocks_are_thinned_until_they_fit)
{
    rtcp_xr xr;
    xr.set_options(str("pkt-loss-rle=40"));
    // Every other packet lost: an unthinned block needs a vector per 15.
    for (int seq = 1000; seq < 1400; seq += 2) xr.add_packet(seq, 0, 0);
    const str block = xr.build_loss_rle(source_ssrc, 999);
    ASSERT_FALSE(block.empty());
    EXPECT_LT(block.length(), 40);
    EXPECT_GT(get8(block, 1), 0u);
    // Thinned to even numbers only, all of them received.
    EXPECT_EQ(get16(block, 12) & 0xC000, 0x4000u);
}

TEST(rtcp_xr, duplicates_are_marked)
{
    rtcp_xr xr;
    xr.set_options(str("pkt-dup-rle"));
    for (int seq : {10, 11, 11, 12, 13, 13, 13}) xr.add_packet(seq, 0, 0);
    const str block = xr.build_dup_rle(source_ssrc, 9);
    EXPECT_EQ(get8(block, 0), 2u);
    // Bits 0 1 0 1, padded to a vector of 15.
    EXPECT_EQ(words_from(block, 12), (std::vector<unsigned>{0xA800, 0x0000}));
}

TEST(rtcp_xr, receipt_times_give_one_block_per_run)
{
    rtcp_xr xr;
    xr.set_options(str("pkt-rcpt-times"));
    for (int seq : {10, 11, 12, 15, 16}) xr.add_packet(seq, 0, seq * 100);
    const str blocks = xr.build_receipt_times(source_ssrc);
    ASSERT_EQ(blocks.length(), 12 + 12 + 12 + 8);
    EXPECT_EQ(get8(blocks, 0), 3u);
    EXPECT_EQ(get16(blocks, 2), 5u);
    EXPECT_EQ(get16(blocks, 8), 10u);
    EXPECT_EQ(get16(blocks, 10), 13u);
    EXPECT_EQ(get32(blocks, 12), 1000u);
    EXPECT_EQ(get32(blocks, 20), 1200u);
    const str second = blocks.midstr(24);
    EXPECT_EQ(get16(second, 2), 4u);
    EXPECT_EQ(get16(second, 8), 15u);
    EXPECT_EQ(get16(second, 10), 17u);
    EXPECT_EQ(get32(second, 16), 1600u);
}

TEST(rtcp_xr, round_trip_and_jitter_estimates)
{
    rtcp_xr xr;
    xr.update_rtt(6553);
    xr.update_rtt(0xA0000);
    xr.update_rtt(-5);
    EXPECT_EQ(xr.rtt, 6553);
    EXPECT_EQ(xr.rtt_samples, 1);
    for (int i = 0; i < 40; i++) xr.update_rtt(13107);
    EXPECT_EQ(xr.rtt_samples, 16);
    EXPECT_NEAR(xr.rtt, 13107, 120);

    xr.jitter = 4;
    EXPECT_EQ(xr.get_jitter_ms(), 1);
    xr.jitter = 3;
    EXPECT_EQ(xr.get_jitter_ms(), 0);

    // Packets sent every 20 ms (160 ticks) arriving alternately 8 ticks
    // early and late: each transit difference is 16 ticks (2 ms).
    rtcp_xr steady;
    for (int i = 0; i < 200; i++) steady.update_jitter(i * 160, i * 160 + (i % 2 == 0 ? 8 : -8));
    EXPECT_EQ(steady.min_transit_delta, 16);
    EXPECT_EQ(steady.max_transit_delta, 16);
    EXPECT_NEAR(steady.get_jitter(), 16, 1);
    // Arrival times that wrap their 32 bits do not disturb the estimate.
    rtcp_xr wrapped;
    for (int i = 0; i < 10; i++) wrapped.update_jitter(i * 160, int(uint32_t(0x7FFFFF00u) + uint32_t(i * 160)));
    EXPECT_EQ(wrapped.max_transit_delta, 0);
}

// One packet as the jitter sees it: its RTP timestamp, its arrival in
// 8 kHz ticks, and whether the stream lock tuned to a new source first.
struct jitter_step {
    uint32_t timestamp;
    int32_t arrival;
    bool new_source = false;
};

// A stream of count packets every 20 ms from the given timestamp and
// arrival on, each late by the pattern's ticks in turn.
std::vector<jitter_step> stream(uint32_t timestamp, int32_t arrival, int count, std::vector<int> late = {0})
{
    std::vector<jitter_step> steps;
    for (int i = 0; i < count; i++)
        steps.push_back({timestamp + uint32_t(i) * 160,
                         int32_t(uint32_t(arrival) + uint32_t(i) * 160 + uint32_t(late[size_t(i) % late.size()]))});
    return steps;
}

std::vector<jitter_step> joined(std::vector<std::vector<jitter_step>> parts)
{
    std::vector<jitter_step> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(rtcp_xr, timestamp_jumps_and_new_sources_start_the_differences_afresh)
{
    const struct {
        const char* name;
        std::vector<jitter_step> steps;
        int64_t differences;  // taken into the summary
        int max_delta;
        int jitter;  // the running estimate, within a tick
    } cases[] = {
        {"a steady stream", stream(1000, 5000, 50), 49, 0, 0},
        {"half the timestamp range back and forth after a normal stream",
         joined({stream(0, 0, 50), {{0x80000000u, 8000}, {0, 8160}, {0x80000000u, 8320}, {0, 8480}}}), 49, 0, 0},
        {"the same jumps on a stream with jitter: its estimate is kept",
         joined({stream(0, 0, 200, {0, 40}), {{0x80000000u, 32000}, {0, 32160}, {0x80000000u, 32320}}}), 199, 40, 40},
        {"a new base goes on from itself",
         joined({stream(0, 0, 20), stream(0x12345678u, 3200, 20)}), 38, 0, 0},
        {"a new source's first packet is no difference to the old one",
         joined({stream(0, 0, 20, {0, 16}), {{0x7000u, 3200, true}}, stream(0x70A0u, 3360, 19, {0, 16})}), 38, 16,
         14},
        {"a source tuned to with a timestamp close by still starts afresh",
         joined({stream(0, 0, 10), {{1600 + 4000, 1600, true}}, stream(1600 + 4160, 1760, 9)}), 18, 0, 0},
        {"a difference of ten seconds is jitter, one tick more is a new base",
         {{0, 0}, {160, 160 + 80000}, {320, 320 + 80000}, {480, 480 + 80000 + 80001}, {640, 640 + 160001}}, 3, 80000,
         4395},
        {"a long hold whose timestamps did not move",
         joined({stream(0, 0, 10), stream(1600, 1600 + 8000 * 60, 10)}), 18, 0, 0},
        {"arrival ticks that wrap", stream(0, int32_t(0x7FFFFF00u), 30, {0, 8}), 29, 8, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rtcp_xr xr;
        for (const jitter_step& step : c.steps) {
            if (step.new_source) xr.restart_jitter();
            xr.update_jitter(int(step.timestamp), step.arrival);
        }
        EXPECT_EQ(xr.delta_count, c.differences);
        EXPECT_EQ(xr.max_transit_delta, c.max_delta);
        EXPECT_NEAR(xr.get_jitter(), c.jitter, 1);
        EXPECT_LE(xr.delta_sum, c.differences * c.max_delta);
        xr.build_stat_summary(source_ssrc);
        EXPECT_LE(get32(xr.get_stat_summary(), 24), unsigned((c.max_delta + 4) / 8));
    }
}

TEST(rtcp_xr, the_summary_s_sums_stay_bounded_over_any_length_of_call)
{
    // Differences of alternately 0 and the largest jitter, for more packets
    // than the sums cover: the count stays at its window, and the mean and
    // deviation are those of the stream.
    rtcp_xr xr;
    constexpr int64_t packets = (int64_t(1) << 24) + 5000;
    int32_t arrival = 0;
    for (int64_t i = 0; i < packets; i++) {
        xr.update_jitter(int(uint32_t(i) * 160), int32_t(uint32_t(arrival) + uint32_t(i % 2 == 0 ? 0 : 80000)));
        arrival = int32_t(uint32_t(arrival) + 160);
    }
    EXPECT_LE(xr.delta_count, int64_t(1) << 24);
    EXPECT_GT(xr.delta_count, int64_t(1) << 22);
    EXPECT_LE(xr.delta_sum_sq, xr.delta_count * int64_t(80000) * 80000);
    xr.build_stat_summary(source_ssrc);
    const str block = xr.get_stat_summary();
    EXPECT_EQ(get32(block, 20), 10000u);  // min 80000 ticks, 10 s
    EXPECT_EQ(get32(block, 24), 10000u);
    EXPECT_EQ(get32(block, 28), 10000u);  // every difference is the same
    EXPECT_EQ(get32(block, 32), 0u);
}

TEST(rtcp_xr, dlrr_answers_the_receiver_reference_time_once)
{
    rtcp_xr xr;
    xr.set_options(str("stat-summary"));
    str rrtr;
    put32(rrtr, 0x04000002);
    put32(rrtr, 0xAABBCCDD);
    put32(rrtr, 0xEEFF0011);
    rtimestamp arrival = monotonic_clock();
    xr.receive_rrtr(rrtr, arrival);
    EXPECT_EQ(xr.rrtr_ntp, str("\xCC\xDD\xEE\xFF"));

    // No packet recorded: no XR packet, the answer waits.
    rtimestamp later = arrival;
    later += rtimestamp::ms2ticks(500);
    EXPECT_TRUE(xr.build_packet(source_ssrc, str("OWN!"), later).empty());
    xr.add_packet(7, 0, 0);
    xr.build_stat_summary(source_ssrc);
    const str packet = xr.build_packet(source_ssrc, str("OWN!"), later);
    ASSERT_EQ(packet.length(), 8 + 16 + 40);
    EXPECT_EQ(get16(packet, 2), unsigned(packet.length() / 4 - 1));
    EXPECT_EQ(packet.midstr(4, 4), str("OWN!"));
    const str dlrr = packet.midstr(8, 16);
    EXPECT_EQ(get8(dlrr, 0), 5u);
    EXPECT_EQ(dlrr.midstr(8, 4), str("\xCC\xDD\xEE\xFF"));
    EXPECT_EQ(get32(dlrr, 12), 500u * 65536 / 1000);
    xr.add_packet(8, 0, 0);
    EXPECT_EQ(xr.build_packet(source_ssrc, str("OWN!"), later).length(), 8 + 40);

    // A DLRR about our SSRC gives a round trip: sent 0.25 s before it came
    // back, held 0.125 s by the peer.
    const atimestamp now(1700000000u);
    const uint32_t middle = ntp_middle(now.get_time(), now.get_ms());
    str dlrr_block;
    put32(dlrr_block, 0x05000003);
    dlrr_block += str("OWN!");
    put32(dlrr_block, middle - 0x4000);
    put32(dlrr_block, 0x2000);
    rtcp_xr timed;
    timed.receive_dlrr(str("OWN!"), dlrr_block, now);
    EXPECT_EQ(timed.rtt, 0x2000);
    timed.receive_dlrr(str("XXXX"), dlrr_block, now);
    EXPECT_EQ(timed.rtt_samples, 1);
}

TEST(rtcp_xr, statistics_summary_counts_loss_duplicates_and_transit)
{
    rtcp_xr xr;
    for (int seq : {20, 21, 21, 21, 24, 25}) xr.add_packet(seq, 0, 0);
    for (int i = 0; i < 5; i++) xr.update_jitter(i * 160, i * 160 + (i % 2 == 0 ? 0 : 40));
    xr.build_stat_summary(source_ssrc);
    const str block = xr.get_stat_summary();
    ASSERT_EQ(block.length(), 40);
    EXPECT_EQ(get8(block, 1), 0xE0u);
    EXPECT_EQ(get16(block, 2), 9u);
    EXPECT_EQ(get16(block, 8), 20u);
    EXPECT_EQ(get16(block, 10), 26u);
    EXPECT_EQ(get32(block, 12), 2u);  // 22 and 23
    EXPECT_EQ(get32(block, 16), 1u);  // 21, however often
    EXPECT_EQ(get32(block, 20), 5u);  // min 40 ticks
    EXPECT_EQ(get32(block, 24), 5u);
    EXPECT_EQ(get32(block, 28), 5u);
    EXPECT_EQ(get32(block, 32), 0u);
    EXPECT_EQ(xr.mean_jitter_ms, 5);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
