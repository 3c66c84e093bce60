// The LSP quantiser of the G.729 Annex A coder: two predictor modes, a
// two-stage split codebook of LSFs and a fourth-order moving-average
// predictor whose memory lives in the current record (one copy for the
// encoder, one for the decoder; the shared reconstruction keeps them in step).
#pragma once
#include <cstdint>

// Quantises the frame's LSPs (Q15): quantised LSPs and the two frame
// parameters (mode and first stage; the two second-stage halves).
void g729a_lsp_quantise(const int16_t* lsp, int16_t* quantised_lsp, int16_t* params);
// The decoder's LSPs from the two parameters, or from the last good frame's
// LSFs when erased is not 0.
void g729a_lsp_decode(const int16_t* params, int16_t* lsp, int erased);
void g729a_lsp_encoder_reset();
void g729a_lsp_decoder_reset();
// The quantised LSFs (Q13) of the given indexes through the given predictor
// memory, which moves one frame on.
void g729a_lsp_compose(int first, int low, int high, int mode, int16_t (*memory)[10], int16_t* lsf);
