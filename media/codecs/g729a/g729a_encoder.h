// The steps of the G.729 Annex A encoder on the current record: LP analysis,
// open-loop and closed-loop pitch, the algebraic codebook and the taming of
// the pitch gain. g729a_preprocess and g729a_encode (g729a.h) run them.
#pragma once
#include <cstdint>

// Autocorrelation r[0..10] of the windowed 240 samples as high and low words.
void g729a_autocorr(const int16_t* x, int16_t* r_hi, int16_t* r_lo);
void g729a_lag_window(int16_t* r_hi, int16_t* r_lo);
// The LP filter (Q12) of the autocorrelation, or the last stable one.
void g729a_levinson(const int16_t* r_hi, const int16_t* r_lo, int16_t* a, int16_t* reflection);
// The LSPs (Q15) of an LP filter, or previous_lsp when the search finds
// fewer than 10 roots.
void g729a_az_to_lsp(const int16_t* a, int16_t* lsp, const int16_t* previous_lsp);

// The open-loop lag of the weighted speech (history before x).
int g729a_open_loop_pitch(const int16_t* x);
// The closed-loop lag in [t0_min, t0_max] and its fraction; the excitation
// at e holds the chosen adaptive vector afterwards.
int g729a_closed_loop_pitch(int16_t* e, const int16_t* xn, const int16_t* h, int t0_min, int t0_max,
                            bool first_subframe, int& fraction);
// D[i] = the correlation of the target with h delayed by i, scaled to fit.
void g729a_target_correlation(const int16_t* h, const int16_t* xn, int16_t* d);
// The lag index; in the first subframe also the second's search range.
int16_t g729a_encode_lag(int t0, int fraction, int& t0_min, int& t0_max, bool first_subframe);
int16_t g729a_pitch_parity(int16_t index);
// The pitch gain (Q14) and the correlations yy and xy with their exponents
// 15 - normalisation shift in g_coeff[0..3].
int16_t g729a_pitch_gain(const int16_t* xn, const int16_t* y1, int16_t* g_coeff);
// 4 pulses on 40 positions: returns the position index and sets the sign
// index, the code vector (Q13) and its filtered form y.
int16_t g729a_acelp_search(const int16_t* xn, int16_t* h, int t0, int16_t sharpening, int16_t* code,
                           int16_t* y, int16_t& signs);
// c[2..4] and their exponents: <y2,y2>, -2<xn,y2>, 2<y1,y2>.
void g729a_gain_correlations(const int16_t* xn, const int16_t* y1, const int16_t* y2, int16_t* c,
                             int16_t* exponents);

void g729a_init_taming();
int g729a_taming_test(int t0, int fraction);
void g729a_taming_update(int16_t pitch_gain, int t0);
