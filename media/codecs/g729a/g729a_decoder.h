// The steps of the G.729 Annex A decoder and its post-filter on the current
// record. g729a_decode, g729a_postfilter and g729a_postprocess (g729a.h)
// run them.
#pragma once
#include <cstdint>

// The lag and fraction of a lag index; the second subframe's index is
// relative to the first subframe's lag t0.
void g729a_decode_lag(int16_t index, bool first_subframe, int& t0, int& fraction);
// 1 when the parity bit does not match the first subframe's lag index.
int16_t g729a_parity_error(int16_t index, int16_t parity);
// The code vector (Q13) of a position and a sign index.
void g729a_decode_pulses(int16_t signs, int16_t positions, int16_t* code);
// The long-term post-filter of a 40-sample residual over lags
// [t0_min, t0_max] (history before residual and scaled).
void g729a_pitch_postfilter(const int16_t* residual, const int16_t* scaled, int t0_min, int t0_max,
                            int16_t* out);
// Tilt compensation: p[i] -= k p[i-1], with the record's memory before p[0].
void g729a_preemphasis(int16_t* p, int16_t k, int length);
// Scales out to the energy of in, smoothly from the record's last gain.
void g729a_agc(const int16_t* in, int16_t* out, int length);
