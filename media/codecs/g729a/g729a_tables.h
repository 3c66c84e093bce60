// The constant tables of the G.729 Annex A coder, with the numbers of the
// ITU-T Recommendation's published tables. Read-only, shared by every channel.
#pragma once
#include <cstdint>

// Analysis window of the LP analysis: half Hamming over 200 samples, quarter cosine over 40 (Q15).
extern const int16_t hamming_window[240];
// Lag window of the autocorrelation, 60 Hz bandwidth expansion, as high and low words (double precision).
extern const int16_t lag_window_high[10];
extern const int16_t lag_window_low[10];
// cos(i pi / 64) in Q15 with the slopes that interpolate between entries for LSF to LSP (Q12) and back (Q11 scaled).
extern const int16_t cosine_table[64];
extern const int16_t cosine_slope[64];
extern const int16_t acos_slope[64];
// The 65-entry cosine table and its slopes, for the normalised-frequency LSF conversions.
extern const int16_t cosine_full[65];
extern const int16_t cosine_full_slope[64];
// The 51 points (cosines, Q15) at which the LSP root search evaluates the polynomials.
extern const int16_t chebyshev_grid[51];
// LSF codebooks (Q13): the first stage, then the second stage whose rows split in a low and a high half.
extern const int16_t lsp_stage1[128][10];
// The first stage again, column by column.
struct lsp_stage1_by_column {
    int16_t columns[10][128];
};
extern const lsp_stage1_by_column lsp_stage1_columns;
extern const int16_t lsp_stage2[32][10];
// Moving-average LSF predictor of the two modes (Q15), one minus its coefficient sums (Q15) and their inverses (Q12).
extern const int16_t lsp_ma_predictor[2][4][10];
extern const int16_t lsp_ma_sum[2][10];
extern const int16_t lsp_ma_sum_inverse[2][10];
// Starting LSFs of the predictor memory (Q13), equally spaced.
extern const int16_t lsf_reset[10];
// Interpolation filter of the fractional pitch delay, one third resolution (Q15).
extern const int16_t interpolation_filter[31];
// MA coefficients of the code gain energy prediction (Q13).
extern const int16_t gain_prediction[4];
// Conjugate gain codebooks: pitch gain (Q14) and code gain factor (Q13) per entry, the maps between index and transmitted code, and their inverses.
extern const int16_t gain_stage1[8][2];
extern const int16_t gain_stage2[16][2];
extern const int16_t gain_map1[8];
extern const int16_t gain_map2[16];
extern const int16_t gain_imap1[8];
extern const int16_t gain_imap2[16];
// Pre-selection of the gain search: the coefficients of the two projections and the thresholds of the two codebooks.
extern const int16_t gain_coef[2][2];
extern const int32_t gain_coef_long[2][2];
extern const int16_t gain_threshold1[4];
extern const int16_t gain_threshold2[8];
// 2^x, log2(x) and 1/sqrt(x) by table with linear interpolation.
extern const int16_t pow2_table[33];
extern const int16_t log2_table[33];
extern const int16_t inv_sqrt_table[49];
// Which of the four 40-sample zones of the past excitation each lag (with the interpolation span) falls into.
extern const int16_t taming_zone[153];
