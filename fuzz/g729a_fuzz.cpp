// Fuzz target for G.729 payloads from peers: any bytes, taken as a run of
// 10-byte frames through one decoding record (erased frames and parity
// errors included, as the decoder itself can be told of them), decode to
// 80 samples a frame without reading or writing outside the record, and
// the lags stay within what the 8- and 5-bit lag indexes can say (19..144).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "media/codecs/g729a/g729a.h"
#include "media/codecs/g729a/g729a_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static g729a_state state;
    g729a_init_state(state);
    int16_t samples[g729a_frame_samples];
    for (size_t at = 0; at + g729a_frame_bytes <= size; at += g729a_frame_bytes) {
        // The codec's own path, every frame taken as received.
        g729a_decode_frame(state, data + at, samples);
        check(state.last_lag >= 19 && state.last_lag <= 144);
    }
    // The same bytes again with the first bit of each frame's first byte
    // as the bad-frame flag and its parity tested.
    g729a_init_state(state);
    for (size_t at = 0; at + g729a_frame_bytes <= size; at += g729a_frame_bytes) {
        int16_t* parms = state.decoder_parameters;
        g729a_unpack(data + at, parms + 1);
        parms[0] = int16_t(data[at] >> 7);
        parms[4] = g729a_parity_error(parms[3], parms[4]);
        g729a_current = &state;
        int16_t* synth = state.output + 10;
        g729a_decode(parms, synth, state.decoded_filters, state.decoded_lags);
        g729a_postfilter(synth, state.decoded_filters, state.decoded_lags);
        g729a_postprocess(synth, g729a_frame_samples);
        for (int16_t lag : state.decoded_lags) check(lag >= 19 && lag <= 144);
    }
    return 0;
}
