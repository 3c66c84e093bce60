// Voice quality of the stream a port receives: mean opinion scores from a
// table of codec base values, and (in voice_quality.cpp) the burst/gap loss
// model of rtcp_xr with the VoIP Metrics block of RFC 3611 4.7 built from it.
#pragma once
#include <cstdint>

// Scores are in tenths (41 is 4.1); this one means "unavailable".
constexpr int mos_unavailable = 127;

// Listening MOS x 2000 of a codec; 0 for one without a known score.
int codec_mos_base(int codec_number);
int mos_lq(int codec_number);
// Conversational MOS from the listening base, the one-way delay (packet
// time plus half the round trip), the mean jitter and the loss so far. The
// packet counts grow over a whole call, so they are 64-bit.
int mos_cq(int codec_number, int packet_ms, int round_trip_ms, int mean_jitter_ms, int64_t packets, int64_t lost);
