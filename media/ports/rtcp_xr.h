// rtcp_xr: a port's RTCP Extended Reports (RFC 3611) about the stream it
// receives: the per-packet record between two reports, the run-length loss
// and duplicate blocks, receipt times, DLRR, the statistics summary, the
// jitter and round-trip estimates, and the burst/gap model behind the VoIP
// Metrics block (voice_quality.cpp). A plain value owned by its port and
// used only under srv_run_mutex: on the RTP thread for recording, reports
// and received RTCP, on the SIP or engine timer thread for options and reset.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"

// Arrival times are 8 kHz ticks of the monotonic clock kept in 32 bits: they
// wrap after about six days of uptime, so they are only ever compared as
// differences, which stay exact across the wrap.
int32_t arrival_ticks(const rtimestamp& when);

// The burst and gap loss model of the stream a port receives (RFC 3611
// 4.7.2 with Gmin 16; voice_quality.cpp), fed in sequence order. A plain
// value: a report of the call so far is made from a copy. Counters are
// 64-bit: a call may run for days and the rates multiply them by 256.
struct loss_model {
    bool in_burst = false;
    uint32_t history = 0xFFFFFFFFu;
    // The arrival times of the newest 18 packets (0 for a lost one), a ring
    // whose entry newest is the newest packet's: every packet moves one
    // index, not 17 times.
    int times[18] = {};
    int newest = 17;
    int64_t total_packets = 0;
    int64_t lost_packets = 0;
    int64_t discarded_packets = 0;
    int period_start = 0;
    int64_t burst_lost = 0;
    int64_t burst_packets = 0;
    int64_t gap_lost = 0;
    int64_t gap_packets = 0;
    int64_t burst_time = 0;
    // The extended sequence number of the last packet taken; none yet
    // while sequence_known is false.
    int metrics_seq = 0;
    bool sequence_known = false;
    int first_time = 0;
    int last_time = 0;
    int64_t bursts = 0;

    // One packet by its extended sequence number: the numbers skipped since
    // the last one count as lost.
    void take(int seq, int arrival);
    // As take, for packets as they arrive: a repeat or a late packet (its
    // number counted already) is left out.
    void take_in_order(int seq, int arrival);
    // A new source: its numbers do not follow the last one's.
    void restart_sequence() { sequence_known = false; }
    void packet_received(int arrival);
    void packet_lost();
    // So many losses in a row, as many calls of packet_lost would count them.
    void packets_lost(int64_t count);
    void update_burst_state();

private:
    void feed(int arrival, bool received);
    // The arrival time of the packet so many places after the oldest of
    // the 18 (0: 17 before the newest; 17: the newest).
    int time_at(int place) const
    {
        const int at = newest + 1 + place;
        return times[at < 18 ? at : at - 18];
    }
};

class rtcp_xr {
public:
    struct packet_event {
        int timestamp = 0;
        int arrival = 0;
        int count = 0;
        void add(int rtp_timestamp, int arrival_time);
    };

    // The RFC 3611 4.1 chunk encoder of one loss or duplicate block.
    struct rle_report_block {
        bool in_bit_vector = false;
        int count = 0;
        bool run_bit = false;
        int bits = 0;
        str chunks;
        int begin_seq = -1;
        int end_seq = -1;

        void clear();
        void add(int seq, bool bit);
        void append_rle();
        str finish(const str& source_ssrc, int block_type, int thinning);
    };

    rtcp_xr();

    void reset();
    void set_options(const str& value);
    bool enabled() const { return active; }

    // Every accepted RTP packet while enabled, duplicates included.
    void add_packet(int seq, int rtp_timestamp, int arrival);
    // Every accepted RTP packet, enabled or not.
    void update_jitter(int rtp_timestamp, int arrival);
    // A new source: its first packet is no difference to the last one of
    // the source before it.
    void restart_jitter();
    int get_jitter_ms() const { return (jitter + 4) / 8; }
    // The RFC 3550 estimate in 8 kHz units.
    int get_jitter() const { return jitter; }
    void update_rtt(int sample);
    int get_rtt() const { return rtt; }

    void receive_rrtr(const str& block, const rtimestamp& arrival);
    void receive_dlrr(const str& own_ssrc, const str& block, const atimestamp& arrival);

    str build_loss_rle(const str& source_ssrc, int start) const;
    str build_dup_rle(const str& source_ssrc, int start) const;
    str build_receipt_times(const str& source_ssrc) const;
    str build_dlrr(const str& source_ssrc, const rtimestamp& now) const;
    void build_stat_summary(const str& source_ssrc);
    str build_packet(const str& source_ssrc, const str& own_ssrc, const rtimestamp& now);
    const str& get_stat_summary() const { return stat_summary_block; }

    // The VoIP Metrics block and its model (voice_quality.cpp).
    void build_voip_metrics(const str& source_ssrc, int send_codec, int packet_ms);
    const str& get_voip_metrics() const { return voip_metrics_block; }
    // The block of the whole stream received up to now, for the report at a
    // leg's end: the packets recorded since the last RTCP report count, the
    // jitter is the mean of every difference so far, and nothing of the
    // port's own state moves, so that it may be asked more than once. Empty
    // when no packet came (nothing was measured) or the source is unknown.
    str voip_metrics_so_far(const str& source_ssrc, int send_codec, int packet_ms) const;
    // An accepted packet of a stream whose packets are not recorded (the
    // peer asked for no extended report): it goes to the model at once, in
    // the order it came.
    void count_packet(int seq, int arrival) { model.take_in_order(seq, arrival); }

    int mean_jitter() const { return mean_jitter_ms; }

private:
    str build_rle(const str& source_ssrc, int start, int block_type, int max_size) const;
    // The mean transit difference of the summary so far, in ms.
    int mean_transit_ms() const;
    void add_transit_delta(int delta);

public:
    bool active = false;
    int loss_rle_max = 0;
    int dup_rle_max = 0;
    int rcpt_times_max = 0;
    bool want_stat_summary = false;
    bool want_voip_metrics = false;
    int last_seq = 0;
    bool last_seq_known = false;
    std::map<int, packet_event> packets;
    str rrtr_ntp;
    rtimestamp rrtr_time;
    int rtt = 0;
    int rtt_samples = 0;

    // What the stream has brought so far, for the VoIP Metrics block.
    loss_model model;

    str stat_summary_block;
    str voip_metrics_block;
    int mean_jitter_ms = 0;

    bool jitter_started = false;
    int prev_timestamp = 0;
    int prev_arrival = 0;
    int min_transit_delta = 0;
    int max_transit_delta = 0;
    int jitter = 0;
    int64_t jitter_scaled = 0;
    int64_t delta_count = 0;
    int64_t delta_sum = 0;
    int64_t delta_sum_sq = 0;
};
