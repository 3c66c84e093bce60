// Signal routines the G.729 Annex A encoder, decoder and quantisers share:
// the LP filters, LP/LSP/LSF conversions, the fractional-delay adaptive
// codebook vector and the erasure random generator. They work on caller
// arrays and allocate nothing. a is always an 11-coefficient filter in Q12.
#pragma once
#include <cstdint>

// y = x filtered by 1/A(z); memory holds y[-10..-1] on entry and receives the
// last 10 outputs when update is set. x and y may be the same array.
void g729a_synthesis(const int16_t* a, const int16_t* x, int16_t* y, int length, int16_t* memory, bool update);
// y = x filtered by A(z); x[-10..-1] must be readable.
void g729a_residual(const int16_t* a, const int16_t* x, int16_t* y, int length);
// ap[i] = a[i] gamma^i, rounded, for i = 0..order.
void g729a_weight_lpc(const int16_t* a, int16_t gamma, int order, int16_t* ap);

// The second-order pole-zero filter of the input and output high-passes:
// y = 2 (b . x) + a1 y1 + a2 y2 in double precision, shifted left by shift,
// output rounded after a further left shift of gain_shift. memory holds
// y[n-2] and y[n-1] as high and low words, then the last two inputs, newest
// first.
void g729a_highpass(int16_t* samples, int count, int16_t* memory, const int16_t* b, const int16_t* a, int16_t shift,
                    int16_t gain_shift);

// LSPs (Q15) to the LP filter (Q12).
void g729a_lsp_to_lpc(const int16_t* lsp, int16_t* a);
// Both subframes' filters: the first from the mean of the previous and
// current LSPs, the second from the current ones.
void g729a_interpolate_lpc(const int16_t* previous_lsp, const int16_t* lsp, int16_t* a);
// LSFs in radians (Q13) to LSPs (Q15) and back over the 64-entry cosine table.
void g729a_lsf_to_lsp(const int16_t* lsf, int16_t* lsp, int order);
void g729a_lsp_to_lsf(const int16_t* lsp, int16_t* lsf, int order);

// The adaptive codebook vector at delay lag + fraction / 3 (fraction -1, 0
// or 1), written over e[0..length-1] from the past excitation before e.
void g729a_adaptive_vector(int16_t* e, int lag, int fraction, int length);

// The next value of the erasure generator.
int16_t g729a_random();
