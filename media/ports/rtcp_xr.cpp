// The RTCP XR record of a port and the report blocks of types 1, 2, 3, 5
// and 6 (RFC 3611), with the XR packet that carries them. Loss and
// duplicate blocks cover the packets recorded since the previous report and
// are thinned until they fit the size the peer allows.
#include "media/ports/rtcp_xr.h"

#include "media/ports/rtcp_internal.h"

using namespace rtcp_bytes;

namespace {

// RFC 3611 4.1: a run-length chunk holds at most 2^14 - 1 equal bits, a bit
// vector chunk 15 bits.
constexpr int longest_run = 0x3FFF;
constexpr int vector_bits = 15;
constexpr int max_thinning = 15;
// Round-trip samples beyond ten seconds come from clocks out of step.
constexpr int max_rtt_sample = 0xA0000;
// A transit difference beyond ten seconds (8 kHz ticks) is no jitter: the
// sender's timestamps took a new base (a new source, a jump, a stream
// resumed after a long hold). The differences start afresh from the packet
// that brought it, so that one such packet never weighs in the estimate
// and the squares of the summary stay far from their type's end.
constexpr int longest_transit_delta = 80000;
// The summary's sums cover at most about this many differences (some 93
// hours of 20 ms packets): beyond it they are halved with their count,
// which keeps the mean and deviation as they were and every sum bounded
// however long the call runs.
constexpr int64_t summary_window = int64_t(1) << 24;

int isqrt(int64_t value)
{
    if (value <= 0) return 0;
    int64_t root = 0;
    int64_t bit = int64_t(1) << 62;
    while (bit > value) bit >>= 2;
    while (bit != 0) {
        if (value >= root + bit) {
            value -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return int(root);
}

int ms_of_ticks(int64_t ticks)
{
    return int((ticks + 4) / 8);
}

// The first multiple of 2^t above start.
int64_t first_multiple_above(int64_t start, int t)
{
    const int64_t step = int64_t(1) << t;
    const int64_t floor = start >= 0 ? start / step : -((-start + step - 1) / step);
    return (floor + 1) * step;
}

}  // namespace

int32_t arrival_ticks(const rtimestamp& when)
{
    return int32_t(uint32_t(uint64_t(when.ns_since(rtimestamp())) / 125000));
}

void rtcp_xr::packet_event::add(int rtp_timestamp, int arrival_time)
{
    if (count == 0) {
        timestamp = rtp_timestamp;
        arrival = arrival_time;
    }
    count++;
}

void rtcp_xr::rle_report_block::clear()
{
    in_bit_vector = run_bit = false;
    count = bits = 0;
    chunks.clear();
    begin_seq = end_seq = -1;
}

void rtcp_xr::rle_report_block::append_rle()
{
    put8(chunks, (count >> 8) | (run_bit ? 0x40 : 0));
    put8(chunks, count & 0xFF);
    count = 0;
}

void rtcp_xr::rle_report_block::add(int seq, bool bit)
{
    if (begin_seq < 0) begin_seq = seq;
    end_seq = seq + 1;
    if (in_bit_vector) {
        bits = (bits << 1) | (bit ? 1 : 0);
        count++;
    } else if (count == 0) {
        count = 1;
        run_bit = bit;
        return;
    } else if (count == longest_run) {
        append_rle();
        count = 1;
        run_bit = bit;
        return;
    } else if (bit == run_bit) {
        count++;
        return;
    } else if (count >= vector_bits) {
        append_rle();
        count = 1;
        run_bit = bit;
        return;
    } else {
        bits = run_bit ? (1 << count) - 1 : 0;
        bits = (bits << 1) | (bit ? 1 : 0);
        count++;
        in_bit_vector = true;
    }
    if (count == vector_bits) {
        put8(chunks, (bits >> 8) | 0x80);
        put8(chunks, bits & 0xFF);
        in_bit_vector = false;
        count = 0;
        bits = 0;
    }
}

str rtcp_xr::rle_report_block::finish(const str& source_ssrc, int block_type, int thinning)
{
    if (in_bit_vector) {
        while (count < vector_bits) {
            bits <<= 1;
            count++;
        }
        put8(chunks, (bits >> 8) | 0x80);
        put8(chunks, bits & 0xFF);
    } else {
        append_rle();
    }
    if (chunks.length() % 4 != 0) put16(chunks, 0);
    str block;
    put8(block, block_type);
    put8(block, thinning & 0x0F);
    put16(block, chunks.length() / 4 + 2);
    block += ssrc_field(source_ssrc);
    put16(block, begin_seq & 0xFFFF);
    put16(block, end_seq & 0xFFFF);
    block += chunks;
    clear();
    return block;
}

rtcp_xr::rtcp_xr()
{
    reset();
}

void rtcp_xr::reset()
{
    active = false;
    loss_rle_max = dup_rle_max = rcpt_times_max = 0;
    last_seq = 0;
    last_seq_known = false;
    packets.clear();
    rrtr_ntp.clear();
    rrtr_time.clear();
    rtt = rtt_samples = 0;
    model = loss_model();
    stat_summary_block.clear();
    voip_metrics_block.clear();
    mean_jitter_ms = 0;
    jitter_started = false;
    prev_timestamp = prev_arrival = min_transit_delta = max_transit_delta = jitter = 0;
    jitter_scaled = 0;
    delta_count = delta_sum = delta_sum_sq = 0;
}

void rtcp_xr::set_options(const str& value)
{
    loss_rle_max = dup_rle_max = rcpt_times_max = 0;
    want_stat_summary = want_voip_metrics = false;
    const int length = value.length();
    for (int at = 0; at < length;) {
        while (at < length && value[at] == ' ') at++;
        const int begin = at;
        while (at < length && value[at] != ' ') at++;
        if (at == begin) continue;
        const str token = value.midstr(begin, at - begin);
        str name = token;
        str parameter;
        bool has_parameter = false;
        for (int i = 0; i < token.length(); i++) {
            if (token[i] == '=') {
                name = token.leftstr(i);
                parameter = token.midstr(i + 1);
                has_parameter = true;
                break;
            }
        }
        const int size = has_parameter ? parameter.to_int() : 65536;
        if (name.equals_nocase("pkt-loss-rle")) loss_rle_max = size;
        else if (name.equals_nocase("pkt-dup-rle")) dup_rle_max = size;
        else if (name.equals_nocase("pkt-rcpt-times")) rcpt_times_max = size;
        else if (name.equals_nocase("stat-summary")) want_stat_summary = true;
        else if (name.equals_nocase("voip-metrics")) want_voip_metrics = true;
    }
    active = want_voip_metrics || want_stat_summary || loss_rle_max > 0 || dup_rle_max > 0 || rcpt_times_max > 0;
}

void rtcp_xr::add_packet(int seq, int rtp_timestamp, int arrival)
{
    packets[seq].add(rtp_timestamp, arrival);
}

void rtcp_xr::update_jitter(int rtp_timestamp, int arrival)
{
    if (jitter_started) {
        const int32_t sent = int32_t(uint32_t(rtp_timestamp) - uint32_t(prev_timestamp));
        const int32_t received = ticks_between(arrival, prev_arrival);
        int64_t d = int64_t(sent) - int64_t(received);
        if (d < 0) d = -d;
        if (d <= longest_transit_delta) add_transit_delta(int(d));
    }
    prev_timestamp = rtp_timestamp;
    prev_arrival = arrival;
    jitter_started = true;
}

void rtcp_xr::add_transit_delta(int delta)
{
    if (delta < min_transit_delta || delta_count == 0) min_transit_delta = delta;
    if (delta > max_transit_delta) max_transit_delta = delta;
    if (delta_count >= summary_window) {
        delta_count /= 2;
        delta_sum /= 2;
        delta_sum_sq /= 2;
    }
    delta_sum += delta;
    delta_count++;
    delta_sum_sq += int64_t(delta) * delta;
    // RFC 3550 A.8: kept sixteen times larger, since a sixteenth of a
    // difference below 16 ticks would truncate to nothing and hold the
    // estimate far below the true jitter.
    jitter_scaled += delta - ((jitter_scaled + 8) >> 4);
    jitter = int((jitter_scaled + 8) >> 4);
}

void rtcp_xr::restart_jitter()
{
    jitter_started = false;
}

void rtcp_xr::update_rtt(int sample)
{
    if (sample < 0 || sample >= max_rtt_sample) return;
    rtt = int((int64_t(rtt) * rtt_samples + sample) / (rtt_samples + 1));
    if (rtt_samples < 16) rtt_samples++;
}

void rtcp_xr::receive_rrtr(const str& block, const rtimestamp& arrival)
{
    if (block.length() < 10) return;
    rrtr_ntp = block.midstr(6, 4);
    rrtr_time = arrival;
}

void rtcp_xr::receive_dlrr(const str& own_ssrc, const str& block, const atimestamp& arrival)
{
    const uint32_t now = ntp_middle(arrival.get_time(), arrival.get_ms());
    for (int at = 4; at + 12 <= block.length(); at += 12) {
        if (block.midstr(at, 4) != own_ssrc) continue;
        const uint32_t lrr = get32(block, at + 4);
        const uint32_t dlrr = get32(block, at + 8);
        update_rtt(int32_t(now - lrr - dlrr));
    }
}

str rtcp_xr::build_rle(const str& source_ssrc, int start, int block_type, int max_size) const
{
    if (packets.empty() || max_size == 0) return str();
    const int64_t highest = packets.rbegin()->first;
    for (int t = 0; t <= max_thinning; t++) {
        const int64_t step = int64_t(1) << t;
        rle_report_block encoder;
        const int64_t last = highest >= 0 ? highest / step * step : -((-highest + step - 1) / step) * step;
        for (int64_t seq = first_multiple_above(start, t); seq <= last; seq += step) {
            const auto found = packets.find(int(seq));
            const bool bit = block_type == 1 ? found != packets.end() : found != packets.end() && found->second.count > 1;
            encoder.add(int(seq), bit);
        }
        const str block = encoder.finish(source_ssrc, block_type, t);
        if (block.length() < max_size) return block;
    }
    return str();
}

str rtcp_xr::build_loss_rle(const str& source_ssrc, int start) const
{
    return build_rle(source_ssrc, start, 1, loss_rle_max);
}

str rtcp_xr::build_dup_rle(const str& source_ssrc, int start) const
{
    return build_rle(source_ssrc, start, 2, dup_rle_max);
}

// One block per run of consecutive (thinned) numbers: RFC 3611 4.3 gives a
// block a single range, so a run after a gap starts a block of its own.
str rtcp_xr::build_receipt_times(const str& source_ssrc) const
{
    if (packets.empty() || rcpt_times_max == 0) return str();
    constexpr int block_header = 12;
    for (int t = 0; t <= max_thinning; t++) {
        const int64_t step = int64_t(1) << t;
        str blocks;
        str run_times;
        int64_t run_begin = 0, run_last = 0;
        bool in_run = false;
        auto close_run = [&]() {
            if (!in_run) return;
            put8(blocks, 3);
            put8(blocks, t);
            put16(blocks, run_times.length() / 4 + 2);
            blocks += ssrc_field(source_ssrc);
            put16(blocks, unsigned(run_begin & 0xFFFF));
            put16(blocks, unsigned((run_last + 1) & 0xFFFF));
            blocks += run_times;
            run_times.clear();
            in_run = false;
        };
        for (const auto& [seq, event] : packets) {
            if (seq % step != 0) continue;
            const bool continues = in_run && seq == run_last + step;
            const int current = blocks.length() + (in_run ? block_header + run_times.length() : 0);
            const int grown = current + 4 + (continues ? 0 : block_header);
            if (grown >= rcpt_times_max) break;
            if (!continues) {
                close_run();
                run_begin = seq;
                in_run = true;
            }
            run_last = seq;
            put32(run_times, uint32_t(event.arrival));
        }
        close_run();
        if (!blocks.empty() && blocks.length() < rcpt_times_max) return blocks;
    }
    return str();
}

str rtcp_xr::build_dlrr(const str& source_ssrc, const rtimestamp& now) const
{
    if (rrtr_ntp.length() != 4) return str();
    str block;
    put8(block, 5);
    put8(block, 0);
    put16(block, 3);
    block += ssrc_field(source_ssrc);
    block += rrtr_ntp;
    const int64_t ms = now.ns_since(rrtr_time) / 1000000;
    put32(block, uint32_t((ms < 0 ? 0 : ms) * 65536 / 1000));
    return block;
}

int rtcp_xr::mean_transit_ms() const
{
    return delta_count > 0 ? ms_of_ticks((delta_sum + delta_count / 2) / delta_count) : 0;
}

void rtcp_xr::build_stat_summary(const str& source_ssrc)
{
    int begin_seq = 0, end_seq = 0;
    uint32_t lost = 0, dup = 0;
    if (!packets.empty()) {
        begin_seq = packets.begin()->first;
        end_seq = packets.rbegin()->first + 1;
        lost = uint32_t(int64_t(end_seq) - begin_seq - int64_t(packets.size()));
        for (const auto& entry : packets) {
            if (entry.second.count > 1) dup++;
        }
    }
    int dev = 0;
    if (delta_count > 0) {
        const int64_t mean_ticks = (delta_sum + delta_count / 2) / delta_count;
        dev = isqrt((delta_sum_sq + delta_count / 2) / delta_count - mean_ticks * mean_ticks);
    }
    mean_jitter_ms = mean_transit_ms();
    str block;
    put8(block, 6);
    put8(block, 0xE0);
    put16(block, 9);
    block += ssrc_field(source_ssrc);
    put16(block, unsigned(begin_seq & 0xFFFF));
    put16(block, unsigned(end_seq & 0xFFFF));
    put32(block, lost);
    put32(block, dup);
    put32(block, uint32_t(ms_of_ticks(min_transit_delta)));
    put32(block, uint32_t(ms_of_ticks(max_transit_delta)));
    put32(block, uint32_t(mean_jitter_ms));
    put32(block, uint32_t(ms_of_ticks(dev)));
    put32(block, 0);
    stat_summary_block = block;
}

str rtcp_xr::build_packet(const str& source_ssrc, const str& own_ssrc, const rtimestamp& now)
{
    if (packets.empty()) return str();
    if (!last_seq_known) {
        last_seq = packets.begin()->first - 1;
        last_seq_known = true;
    }
    str blocks;
    if (loss_rle_max > 0) blocks += build_loss_rle(source_ssrc, last_seq);
    if (dup_rle_max > 0) blocks += build_dup_rle(source_ssrc, last_seq);
    if (rcpt_times_max > 0) blocks += build_receipt_times(source_ssrc);
    blocks += build_dlrr(source_ssrc, now);
    if (want_stat_summary) blocks += stat_summary_block;
    if (want_voip_metrics) blocks += voip_metrics_block;
    last_seq = packets.rbegin()->first;
    packets.clear();
    rrtr_ntp.clear();
    rrtr_time.clear();
    str packet;
    put8(packet, 0x80);
    put8(packet, 207);
    put16(packet, (blocks.length() + 4) / 4);
    packet += ssrc_field(own_ssrc);
    packet += blocks;
    return packet;
}
