// The G.729 Annex A speech coder (CS-ACELP, 8 kbit/s) in the bit-exact fixed
// point of ITU-T G.729 Annex A: 80 samples of 16-bit audio at 8000/s become a
// 10-byte frame and back. One g729a_state is one direction of one channel;
// the routines work on the record g729a_current points at, so the caller
// (the codec, under srv_run_mutex) points it before each frame and runs one
// frame at a time across all channels.
#pragma once
#include <cstdint>

constexpr int g729a_frame_samples = 80;
constexpr int g729a_frame_bytes = 10;
constexpr int g729a_parameter_count = 11;

// Every memory of encoder, decoder, post-filter and both high-pass filters,
// plus the frame work arrays, so that a frame allocates nothing. Qn: n
// fractional bits.
struct g729a_state {
    // Decoder work arrays of one frame.
    int16_t decoded_filters[2 * 11];  // A(z) of both subframes, Q12
    // [0] bad-frame flag, [1]..[11] the frame parameters, except [4]: the
    // parity-error flag in place of the received parity bit.
    int16_t decoder_parameters[12];
    int16_t decoded_lags[2];
    int16_t output[10 + 80];  // 10 samples of synthesis history, then the frame
    int16_t lsf_error;        // added to the bad-frame flag for the LSPs

    // Encoder.
    int16_t encoder_parameters[g729a_parameter_count];
    // 120 past samples, the 80 analysed, then 40 of look-ahead; the newest
    // 80 samples land at 160.
    int16_t speech[240];
    int16_t weighted_speech[143 + 80];
    int16_t encoder_excitation[143 + 11 + 80];
    int16_t previous_lsp[10];            // Q15, unquantised
    int16_t previous_quantised_lsp[10];  // Q15
    int16_t weighting_memory[10];
    int16_t target_memory[10];
    int16_t zero_memory[10];  // stays 0
    int16_t encoder_sharpening;  // Q14

    // Decoder.
    int16_t decoder_excitation[143 + 11 + 80];
    int16_t decoder_previous_lsp[10];
    int16_t synthesis_memory[10];
    int16_t decoder_sharpening;  // Q14
    int16_t last_lag;
    int16_t last_code_gain;   // Q1
    int16_t last_pitch_gain;  // Q14

    // Last stable LP filter of the encoder's Levinson recursion.
    int16_t stable_filter[11];  // Q12
    int16_t stable_reflection[2];  // Q15

    int16_t decoder_lsp_memory[4][10];  // Q13, newest first
    int16_t last_lsp_mode;
    int16_t last_lsf[10];  // Q13

    int16_t output_highpass[6];  // y2 hi, y2 lo, y1 hi, y1 lo, x0, x1

    // Post-filter.
    int16_t residual[143 + 40];
    int16_t scaled_residual[143 + 40];
    int16_t postfilter_memory[10];
    int16_t tilt_memory;
    int16_t agc_gain;  // Q12

    int16_t input_highpass[6];
    int16_t decoder_energy_memory[4];  // Q10
    int16_t encoder_energy_memory[4];  // Q10
    int16_t encoder_lsp_memory[4][10];  // Q13
    int32_t taming_errors[4];
};

// The record every routine works on, the overflow and carry flags of the
// fixed-point operators, and the seed of the erasure generator (21845 at
// program start, never reset). One of each for the whole process.
extern g729a_state* g729a_current;
extern int16_t g729a_overflow;
extern int16_t g729a_carry;
extern int16_t g729a_seed;

// Sets up a record to its starting values and leaves g729a_current at it.
void g729a_init_state(g729a_state& state);

// Per-half set-up of the current record.
void g729a_init_decoder();
void g729a_init_postfilter();
void g729a_init_postprocess();
void g729a_init_preprocess();
void g729a_init_encoder();

// The frame steps, in calling order (encoder: preprocess, encode, pack;
// decoder: unpack, decode, postfilter, postprocess).
void g729a_preprocess(int16_t* samples, int count);
void g729a_encode(int16_t* params);
void g729a_pack(const int16_t* params, uint8_t* frame);
void g729a_unpack(const uint8_t* frame, int16_t* params);
void g729a_decode(int16_t* parms, int16_t* synth, int16_t* filters, int16_t* lags);
void g729a_postfilter(int16_t* synth, const int16_t* filters, const int16_t* lags);
void g729a_postprocess(int16_t* samples, int count);

// One whole frame each way on a record, as the codec runs them: 80 samples
// to 10 bytes, and 10 bytes to 80 samples with every frame taken as
// received and its parity bit not tested.
void g729a_encode_frame(g729a_state& state, const int16_t* samples, uint8_t* frame);
void g729a_decode_frame(g729a_state& state, const uint8_t* frame, int16_t* samples);
