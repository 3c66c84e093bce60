// The coder's process-wide values, the set-up of a record, the 10-byte frame
// format and the two frame sequences the codec runs.
#include "media/codecs/g729a/g729a.h"

#include <cstring>

g729a_state* g729a_current = nullptr;
int16_t g729a_overflow = 0;
int16_t g729a_carry = 0;
int16_t g729a_seed = 21845;

namespace {

// Starting LSPs (Q15) of both halves: equally spaced on the unit circle.
constexpr int16_t starting_lsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
// Past quantised energies of the gain predictors at start, -14 dB in Q10.
constexpr int16_t starting_energy = -14336;

}  // namespace

void g729a_init_state(g729a_state& state)
{
    g729a_current = &state;
    std::memcpy(state.previous_lsp, starting_lsp, sizeof starting_lsp);
    std::memcpy(state.decoder_previous_lsp, starting_lsp, sizeof starting_lsp);
    state.stable_filter[0] = 4096;
    for (int i = 1; i <= 10; i++) state.stable_filter[i] = 0;
    state.stable_reflection[0] = 0;
    state.stable_reflection[1] = 0;
    state.tilt_memory = 0;
    state.agc_gain = 4096;
    for (int i = 0; i < 4; i++) {
        state.decoder_energy_memory[i] = starting_energy;
        state.encoder_energy_memory[i] = starting_energy;
    }
    for (int i = 0; i < 10; i++) state.output[i] = 0;
    state.lsf_error = 0;
    g729a_init_decoder();
    g729a_init_postfilter();
    g729a_init_postprocess();
    g729a_init_preprocess();
    g729a_init_encoder();
    for (auto& p : state.encoder_parameters) p = 0;
}

void g729a_pack(const int16_t* p, uint8_t* b)
{
    b[0] = uint8_t(p[0]);
    b[1] = uint8_t(p[1] >> 2);
    b[2] = uint8_t(p[1] << 6 | p[2] >> 2);
    b[3] = uint8_t(p[2] << 6 | (p[3] & 1) << 5 | (p[4] >> 8 & 0x1F));
    b[4] = uint8_t(p[4]);
    b[5] = uint8_t(p[5] << 4 | (p[6] >> 3 & 0x0F));
    b[6] = uint8_t(p[6] << 5 | (p[7] & 0x1F));
    b[7] = uint8_t(p[8] >> 5);
    b[8] = uint8_t(p[8] << 3 | (p[9] >> 1 & 7));
    b[9] = uint8_t(p[9] << 7 | (p[10] & 0x7F));
}

void g729a_unpack(const uint8_t* b, int16_t* q)
{
    q[0] = b[0];
    q[1] = int16_t(b[1] << 2 | b[2] >> 6);
    q[2] = int16_t((b[2] << 2 & 0xFF) | b[3] >> 6);
    q[3] = int16_t(b[3] >> 5 & 1);
    q[4] = int16_t((b[3] & 0x1F) << 8 | b[4]);
    q[5] = int16_t(b[5] >> 4);
    q[6] = int16_t((b[5] & 0x0F) << 3 | b[6] >> 5);
    q[7] = int16_t(b[6] & 0x1F);
    q[8] = int16_t(b[7] << 5 | b[8] >> 3);
    q[9] = int16_t((b[8] & 7) << 1 | b[9] >> 7);
    q[10] = int16_t(b[9] & 0x7F);
}

void g729a_encode_frame(g729a_state& state, const int16_t* samples, uint8_t* frame)
{
    g729a_current = &state;
    int16_t* newest = state.speech + 160;
    std::memcpy(newest, samples, g729a_frame_samples * sizeof(int16_t));
    g729a_preprocess(newest, g729a_frame_samples);
    g729a_encode(state.encoder_parameters);
    g729a_pack(state.encoder_parameters, frame);
}

void g729a_decode_frame(g729a_state& state, const uint8_t* frame, int16_t* samples)
{
    int16_t* parms = state.decoder_parameters;
    g729a_unpack(frame, parms + 1);
    // Every frame counts as received, and its parity bit is not tested.
    parms[0] = 0;
    parms[4] = 0;
    g729a_current = &state;
    int16_t* synth = state.output + 10;
    g729a_decode(parms, synth, state.decoded_filters, state.decoded_lags);
    g729a_postfilter(synth, state.decoded_filters, state.decoded_lags);
    g729a_postprocess(synth, g729a_frame_samples);
    std::memcpy(samples, synth, g729a_frame_samples * sizeof(int16_t));
}
