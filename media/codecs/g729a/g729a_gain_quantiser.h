// The gain quantiser of the G.729 Annex A coder: a two-stage conjugate
// codebook for the pitch gain and a code gain predicted from the energies of
// the past four subframes (memory in the current record, one copy per half).
#pragma once
#include <cstdint>

// Quantises the subframe's gains from the five correlations c (yy, -2xy, zz,
// -2xz, 2yz) with their exponents; returns the 7-bit index and sets the
// pitch gain (Q14) and code gain (Q1). With taming set the pitch gain stays
// below 1.
int16_t g729a_gain_quantise(const int16_t* code, const int16_t* c, const int16_t* exponents, int length,
                            int16_t& pitch_gain, int16_t& code_gain, int taming);
// The decoder's gains of a subframe; an erased subframe attenuates the last.
void g729a_decode_gains(int16_t index, const int16_t* code, int length, int erased, int16_t& pitch_gain,
                        int16_t& code_gain);
// The predicted code gain as gcode0 * 2^-exponent.
void g729a_gain_predict(const int16_t* memory, const int16_t* code, int length, int16_t& gcode0,
                        int16_t& exponent);
void g729a_gain_update(int16_t* memory, int32_t code_gain_sum);
void g729a_gain_update_erasure(int16_t* memory);
