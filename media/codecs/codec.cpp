// The transcoder: framing of every codec number, G.711 through its tables,
// GSM through libgsm with the buffering that lets 10 ms callers use 20 ms
// frames, G.726-32 packed two codes a byte, G.722 one byte a sample, G.729
// Annex A through our own coder in whole 10 ms frames.
#include "media/codecs/codec.h"

#include <cstring>

#include "media/codecs/codec_table.h"
#include "media/audio/g711.h"

namespace {

constexpr int gsm_frame_linear_bytes = 2 * gsm_frame_samples;
// What the 10 ms frame producer takes per call.
constexpr int ten_ms_linear_bytes = 160;

str l16_decode(const str& payload, bool big_endian)
{
    str samples;
    const int n = payload.length() / 2;
    if (n == 0) return samples;
    samples.writable(2 * n);
    unsigned char* out = samples.get_writable_bytes();
    const unsigned char* in = payload.peek_bytes();
    for (int i = 0; i < n; i++) {
        const unsigned char high = big_endian ? in[2 * i] : in[2 * i + 1];
        const unsigned char low = big_endian ? in[2 * i + 1] : in[2 * i];
        const int16_t sample = int16_t(high << 8 | low);
        std::memcpy(out + 2 * i, &sample, 2);
    }
    return samples;
}

str l16_encode(const str& samples, bool big_endian)
{
    str payload;
    const int n = samples.length() / 2;
    if (n == 0) return payload;
    payload.writable(2 * n);
    unsigned char* out = payload.get_writable_bytes();
    const unsigned char* in = samples.peek_bytes();
    for (int i = 0; i < n; i++) {
        int16_t sample;
        std::memcpy(&sample, in + 2 * i, 2);
        const unsigned char high = uint16_t(sample) >> 8;
        const unsigned char low = uint16_t(sample) & 0xFF;
        out[2 * i] = big_endian ? high : low;
        out[2 * i + 1] = big_endian ? low : high;
    }
    return payload;
}

}  // namespace

codec::codec() = default;

codec::codec(const codec&) : codec() {}

codec& codec::operator=(const codec& other)
{
    if (this == &other) return *this;
    gsm_reset_state(gsm_decoder);
    gsm_reset_state(gsm_encoder);
    g729_decoder_reset = true;
    g729_encoder_reset = true;
    gsm_input.clear();
    gsm_output.clear();
    g726_encoder.reset();
    g726_decoder.reset();
    g722_state.reset();
    return *this;
}

void codec::reset()
{
    gsm_reset_state(gsm_decoder);
    gsm_reset_state(gsm_encoder);
    g726_encoder.reset();
    g726_decoder.reset();
    g722_state.reset();
    g729_decoder_reset = true;
    g729_encoder_reset = true;
}

void codec::reset_state(int codec_number)
{
    if (codec_number == codec_id::gsm) gsm_reset_state(gsm_encoder);
    if (codec_number == codec_id::g729) g729_encoder_reset = true;
}

bool codec::valid_media_type(int codec_number)
{
    switch (codec_number) {
    case codec_id::linear:
    case codec_id::pcmu:
    case codec_id::pcma:
    case codec_id::gsm:
    case codec_id::g726_32:
    case codec_id::g722:
    case codec_id::l16:
    case codec_id::l16l:
    case codec_id::l16b:
    case codec_id::g729:
        return true;
    default:
        // Telephone events and comfort noise carry no audio; learned names
        // are unknown formats.
        return false;
    }
}

str codec::decode(int codec_number, const str& payload, bool all)
{
    switch (codec_number) {
    case codec_id::linear:
        return payload;
    case codec_id::l16:
    case codec_id::l16b:
        return l16_decode(payload, true);
    case codec_id::l16l:
        return l16_decode(payload, false);
    case codec_id::gsm:
        return decode_gsm(payload, all);
    case codec_id::pcma:
        return alaw_decode(payload);
    case codec_id::g729:
        return decode_g729(payload);
    case codec_id::g726_32:
        return decode_g726(payload);
    case codec_id::g722:
        return decode_g722(payload);
    case codec_id::cn:
        return str();
    default:
        // PCMU, and whatever else arrives (telephone events, learned names).
        return ulaw_decode(payload);
    }
}

str codec::encode(int codec_number, const str& samples)
{
    switch (codec_number) {
    case codec_id::linear:
        gsm_input.clear();
        return samples;
    case codec_id::l16:
    case codec_id::l16b:
    case codec_id::l16l:
        if (samples.empty()) return samples;
        gsm_input.clear();
        return l16_encode(samples, codec_number != codec_id::l16l);
    case codec_id::gsm:
        return encode_gsm(samples);
    case codec_id::pcma:
        gsm_input.clear();
        return alaw_encode(samples);
    case codec_id::g722:
        // The G.722 path leaves the GSM input alone.
        return encode_g722(samples);
    case codec_id::g726_32:
        gsm_input.clear();
        return encode_g726(samples);
    case codec_id::g729:
        gsm_input.clear();
        return encode_g729(samples);
    case codec_id::cn:
        gsm_input.clear();
        return str();
    default:
        gsm_input.clear();
        return ulaw_encode(samples);
    }
}

str codec::decode_gsm(const str& payload, bool all)
{
    const int length = payload.length();
    if (length > 0) {
        // RTP packs whole 33-byte frames; anything else is taken as the
        // 65-byte blocks of WAV49 files, a remainder ignored.
        const bool rtp = length % gsm_frame_bytes == 0;
        const int frames = rtp ? length / gsm_frame_bytes : 2 * (length / gsm_wav49_block_bytes);
        str decoded;
        if (frames > 0) {
            decoded.writable(frames * gsm_frame_linear_bytes);
            unsigned char* out = decoded.get_writable_bytes();
            const unsigned char* in = payload.peek_bytes();
            int16_t samples[gsm_frame_samples];
            for (int i = 0; i < frames; i++) {
                if (rtp) {
                    gsm_decode_frame(gsm_decoder, in + i * gsm_frame_bytes, samples, gsm_variant::rtp);
                } else {
                    const unsigned char* block = in + (i / 2) * gsm_wav49_block_bytes;
                    if (i % 2 == 0) gsm_decode_frame(gsm_decoder, block, samples, gsm_variant::wav49_first);
                    else gsm_decode_frame(gsm_decoder, block + gsm_frame_bytes, samples, gsm_variant::wav49_second);
                }
                std::memcpy(out + i * gsm_frame_linear_bytes, samples, sizeof samples);
            }
        }
        // A new packet replaces what is still pending of the last one.
        gsm_output = decoded;
    }
    if (all) {
        str result = gsm_output;
        gsm_output.clear();
        return result;
    }
    const str result = gsm_output.leftstr(ten_ms_linear_bytes);
    gsm_output = gsm_output.midstr(result.length());
    return result;
}

str codec::encode_gsm(const str& samples)
{
    gsm_input += samples;
    const int frames = gsm_input.length() / gsm_frame_linear_bytes;
    str payload;
    if (frames == 0) return payload;
    payload.writable(frames * gsm_frame_bytes);
    unsigned char* out = payload.get_writable_bytes();
    const unsigned char* in = gsm_input.peek_bytes();
    int16_t frame[gsm_frame_samples];
    for (int i = 0; i < frames; i++) {
        std::memcpy(frame, in + i * gsm_frame_linear_bytes, sizeof frame);
        gsm_encode_frame(gsm_encoder, frame, out + i * gsm_frame_bytes);
    }
    gsm_input = gsm_input.midstr(frames * gsm_frame_linear_bytes);
    return payload;
}

// RFC 3551 packs G726-32 codes from the least significant bits up: the
// first sample of each byte is its low nibble. (The reverse order of AAL2
// is what some older gateways send; conforming peers decode this one.)
str codec::decode_g726(const str& payload)
{
    str samples;
    const int n = payload.length();
    if (n == 0) return samples;
    samples.writable(4 * n);
    unsigned char* out = samples.get_writable_bytes();
    const unsigned char* in = payload.peek_bytes();
    for (int i = 0; i < n; i++) {
        const int16_t pair[2] = {int16_t(g726_decoder.decode(in[i] & 0x0F)), int16_t(g726_decoder.decode(in[i] >> 4))};
        std::memcpy(out + 4 * i, pair, sizeof pair);
    }
    return samples;
}

str codec::decode_g729(const str& payload)
{
    // Whole frames only: a 2-byte comfort-noise frame gives nothing.
    const int frames = payload.length() / g729a_frame_bytes;
    str samples;
    if (frames == 0) return samples;
    samples.writable(frames * 2 * g729a_frame_samples);
    unsigned char* out = samples.get_writable_bytes();
    const unsigned char* in = payload.peek_bytes();
    if (g729_decoder_reset) {
        g729a_init_state(g729_decoder);
        g729_decoder_reset = false;
    }
    int16_t frame[g729a_frame_samples];
    for (int i = 0; i < frames; i++) {
        g729a_decode_frame(g729_decoder, in + i * g729a_frame_bytes, frame);
        std::memcpy(out + i * 2 * g729a_frame_samples, frame, sizeof frame);
    }
    return samples;
}

// An odd last sample is dropped rather than coded: a code without its pair
// never reaches the peer, and coding it would move our encoder past the
// peer's decoder.
str codec::encode_g726(const str& samples)
{
    str payload;
    const int n = samples.length() / 4;
    if (n == 0) return payload;
    payload.writable(n);
    unsigned char* out = payload.get_writable_bytes();
    const unsigned char* in = samples.peek_bytes();
    for (int i = 0; i < n; i++) {
        int16_t pair[2];
        std::memcpy(pair, in + 4 * i, sizeof pair);
        const int first = g726_encoder.encode(pair[0]);
        const int second = g726_encoder.encode(pair[1]);
        out[i] = (unsigned char)(second << 4 | first);
    }
    return payload;
}

str codec::decode_g722(const str& payload)
{
    str samples;
    const int n = payload.length();
    if (n == 0) return samples;
    samples.writable(2 * n);
    unsigned char* out = samples.get_writable_bytes();
    const unsigned char* in = payload.peek_bytes();
    // Through an aligned buffer: a str's bytes need not be.
    int16_t decoded[80];
    for (int at = 0; at < n; at += 80) {
        const int count = n - at < 80 ? n - at : 80;
        g722_state.decode(count, in + at, decoded);
        std::memcpy(out + 2 * at, decoded, 2 * count);
    }
    return samples;
}

str codec::encode_g722(const str& samples)
{
    str payload;
    const int n = samples.length() / 2;
    if (n == 0) return payload;
    payload.writable(n);
    unsigned char* out = payload.get_writable_bytes();
    const unsigned char* in = samples.peek_bytes();
    int16_t chunk[80];
    for (int at = 0; at < n; at += 80) {
        const int count = n - at < 80 ? n - at : 80;
        std::memcpy(chunk, in + 2 * at, 2 * count);
        g722_state.encode(count, chunk, out + at);
    }
    return payload;
}

str codec::encode_g729(const str& samples)
{
    // Samples beyond the last whole frame are dropped, not kept.
    const int frames = samples.length() / 2 / g729a_frame_samples;
    str payload;
    if (frames == 0) return payload;
    payload.writable(frames * g729a_frame_bytes);
    unsigned char* out = payload.get_writable_bytes();
    const unsigned char* in = samples.peek_bytes();
    if (g729_encoder_reset) {
        g729a_init_state(g729_encoder);
        g729_encoder_reset = false;
    }
    int16_t frame[g729a_frame_samples];
    for (int i = 0; i < frames; i++) {
        std::memcpy(frame, in + i * 2 * g729a_frame_samples, sizeof frame);
        g729a_encode_frame(g729_encoder, frame, out + i * g729a_frame_bytes);
    }
    return payload;
}
