// The burst/gap loss model (RFC 3611 4.7.2 with Gmin 16), the VoIP Metrics
// block of a port's RTCP XR and the scores it carries. Signal, noise and
// echo levels are not measured and go out as unavailable; R factors, end
// system delay and jitter buffer fields are 0.
#include "media/ports/voice_quality.h"

#include "media/codecs/codec_table.h"
#include "media/ports/rtcp_internal.h"
#include "media/ports/rtcp_xr.h"

using namespace rtcp_bytes;

namespace {

constexpr int gmin = 16;
constexpr uint32_t newest_16 = 0xFFFFu;

int bounded(int64_t value, int64_t limit)
{
    return int(value < limit ? value : limit);
}

int rate_of(int64_t part, int64_t whole)
{
    return whole > 0 ? bounded((part * 256 + whole / 2) / whole, 255) : 0;
}

}  // namespace

int codec_mos_base(int codec_number)
{
    switch (codec_number) {
    case codec_id::pcmu:
    case codec_id::pcma:
        return 8200;
    case codec_id::gsm:
        return 7200;
    case codec_id::g726_32:
        return 7800;
    case codec_id::g722:
        return 8400;
    case codec_id::g729:
    case codec_id::cn:
        return 7000;
    case codec_id::linear:
    case codec_id::l16:
    case codec_id::l16l:
    case codec_id::l16b:
        return 8600;
    default:
        return 0;
    }
}

int mos_lq(int codec_number)
{
    const int base = codec_mos_base(codec_number);
    return base == 0 ? mos_unavailable : base / 200;
}

int mos_cq(int codec_number, int packet_ms, int round_trip_ms, int mean_jitter_ms, int64_t packets, int64_t lost)
{
    const int64_t base = codec_mos_base(codec_number);
    if (base == 0) return mos_unavailable;
    const int64_t delay = int64_t(packet_ms) + round_trip_ms / 2;
    int64_t q = 0;
    if (mean_jitter_ms >= 0 && mean_jitter_ms < 400) {
        q = base * 200000 / (delay * delay + 200000) * (400 - mean_jitter_ms) / 400;
    }
    if (packets > 0 && lost <= packets) {
        const int64_t heard = packets - 4 * lost;
        q = heard < 0 ? 0 : q * heard / packets;
    }
    const int64_t score = (q + 100) / 200;
    return score < 10 ? 10 : score > 50 ? 50 : int(score);
}

void loss_model::feed(int arrival, bool received)
{
    history = (history << 1) | (received ? 1u : 0u);
    newest = newest == 17 ? 0 : newest + 1;
    times[newest] = received ? arrival : 0;
    if (received) {
        if (total_packets == 0) first_time = arrival;
        last_time = arrival;
    }
    total_packets++;
    update_burst_state();
}

void loss_model::packet_received(int arrival)
{
    feed(arrival, true);
}

void loss_model::packet_lost()
{
    feed(0, false);
}

void loss_model::packets_lost(int64_t count)
{
    // After 32 losses in a row the model stands still: the history and the
    // arrival times hold nothing but losses and the burst is open, so every
    // further loss only adds one to the counts it is in. A sender that jumps
    // its sequence numbers by 32767 at every packet costs a report no more
    // than its packets.
    const int64_t stepped = count < 32 ? count : 32;
    for (int64_t i = 0; i < stepped; i++) packet_lost();
    const int64_t rest = count - stepped;
    if (rest <= 0) return;
    total_packets += rest;
    lost_packets += rest;
    burst_lost += rest;
    burst_packets += rest;
}

void loss_model::update_burst_state()
{
    const bool lost16 = (history & (1u << gmin)) == 0;
    const bool clear16 = (history & newest_16) == newest_16;
    if (!in_burst) {
        if (lost16 && !clear16) {
            in_burst = true;
            period_start = time_at(0);
        }
    } else if (lost16 && clear16) {
        in_burst = false;
        burst_time += ticks_between(time_at(2), period_start) / 8;
        period_start = time_at(2);
        bursts++;
    }
    if (lost16) {
        lost_packets++;
        if (in_burst) burst_lost++;
        else gap_lost++;
    }
    if (in_burst) burst_packets++;
    else gap_packets++;
}

void loss_model::take(int seq, int arrival)
{
    // Numbers are extended from 16 bits: a gap is below 65536.
    if (sequence_known && int64_t(seq) > int64_t(metrics_seq) + 1) packets_lost(int64_t(seq) - metrics_seq - 1);
    packet_received(arrival);
    metrics_seq = seq;
    sequence_known = true;
}

void loss_model::take_in_order(int seq, int arrival)
{
    if (sequence_known && seq <= metrics_seq) return;
    take(seq, arrival);
}

namespace {

// The VoIP Metrics block (RFC 3611 4.7) of the model as it stands.
str voip_metrics_block_of(const loss_model& m, const str& source_ssrc, int send_codec, int packet_ms, int rtt,
                          int mean_jitter_ms)
{
    int64_t burst_total = m.burst_time;
    int64_t burst_count = m.bursts;
    if (m.in_burst) {
        burst_total += (int64_t(ticks_between(m.last_time, m.period_start)) + 4) / 8;
        burst_count++;
    }
    const int64_t gap_count = m.bursts + 1;
    const int64_t gap_total = (int64_t(ticks_between(m.last_time, m.first_time)) + 4) / 8 - burst_total;
    const int burst_duration =
        burst_count == 0 ? 0 : bounded((burst_total + burst_count / 2) / burst_count, 65535);
    int gap_duration = bounded((gap_total + gap_count / 2) / gap_count, 65535);
    if (gap_duration < 0) gap_duration = 0;

    const int round_trip_ms = int(int64_t(rtt) * 1000 / 65536);
    // Written in place: a block is made at every report and at each leg's
    // end, and byte-by-byte appends cost more than the figures.
    unsigned char b[36] = {};
    const auto put16_at = [&b](int at, int value) {
        b[at] = static_cast<unsigned char>(value >> 8);
        b[at + 1] = static_cast<unsigned char>(value);
    };
    b[0] = 7;
    put16_at(2, 8);
    if (source_ssrc.length() == 4)
        for (int i = 0; i < 4; i++) b[4 + i] = static_cast<unsigned char>(source_ssrc[i]);
    b[8] = static_cast<unsigned char>(rate_of(m.lost_packets, m.total_packets));
    b[9] = static_cast<unsigned char>(rate_of(m.discarded_packets, m.total_packets));
    b[10] = static_cast<unsigned char>(rate_of(m.burst_lost, m.burst_packets));
    b[11] = static_cast<unsigned char>(rate_of(m.gap_lost, m.gap_packets));
    put16_at(12, burst_duration);
    put16_at(14, gap_duration);
    put16_at(16, bounded(round_trip_ms, 65535));
    // End system delay 0; signal, noise and echo levels unavailable.
    b[20] = b[21] = b[22] = mos_unavailable;
    b[23] = gmin;
    // R factors 0, then the scores; RX config and the jitter buffer 0.
    b[26] = static_cast<unsigned char>(mos_lq(send_codec));
    b[27] = static_cast<unsigned char>(
        mos_cq(send_codec, packet_ms, round_trip_ms, mean_jitter_ms, m.total_packets, m.lost_packets));
    return str(b, 36);
}

}  // namespace

void rtcp_xr::build_voip_metrics(const str& source_ssrc, int send_codec, int packet_ms)
{
    if (source_ssrc.empty()) return;
    for (const auto& entry : packets) model.take(entry.first, entry.second.arrival);
    voip_metrics_block = voip_metrics_block_of(model, source_ssrc, send_codec, packet_ms, rtt, mean_jitter_ms);
}

str rtcp_xr::voip_metrics_so_far(const str& source_ssrc, int send_codec, int packet_ms) const
{
    if (source_ssrc.empty()) return str();
    loss_model so_far = model;
    for (const auto& entry : packets) so_far.take(entry.first, entry.second.arrival);
    if (so_far.total_packets == 0) return str();
    return voip_metrics_block_of(so_far, source_ssrc, send_codec, packet_ms, rtt, mean_transit_ms());
}
