// G.711 tables, all made by the compiler: the µ-law encoder indexed by the
// quartered sample, the µ-law expansion, the two conversion tables between
// µ-law and A-law bytes, and the A-law encoder and expansion that chain them.
#include "media/audio/g711.h"

#include <array>
#include <cstring>

namespace {

// µ-law works on 14-bit values: the sample quartered toward zero.
constexpr int ulaw_offset = 8192;
constexpr int ulaw_range = 2 * ulaw_offset;
// Magnitudes above the top of the last step are coded as that step.
constexpr int ulaw_clip = 8159;
constexpr int ulaw_bias = 33;

// The code word of a 14-bit value: sign, segment and step, every bit
// inverted, so a positive value has the sign bit set on the line.
constexpr uint8_t ulaw_code_of(int value)
{
    int magnitude = value < 0 ? -value : value;
    if (magnitude > ulaw_clip) magnitude = ulaw_clip;
    const int biased = magnitude + ulaw_bias;
    int segment = 0;
    while (segment < 7 && biased >= (64 << segment)) segment++;
    // The clip point itself is the closed top of the last step.
    const int step = biased >= 8192 ? 0x0F : (biased >> (segment + 1)) & 0x0F;
    return uint8_t((value < 0 ? 0x7F : 0xFF) ^ (segment << 4 | step));
}

// The expansion on the 16-bit scale: four times the 14-bit decoder value.
constexpr int16_t ulaw_sample_of(int code)
{
    const int bits = ~code & 0xFF;
    const int segment = (bits >> 4) & 0x07;
    const int step = bits & 0x0F;
    const int magnitude = ((step * 8 + 132) << segment) - 132;
    return int16_t((bits & 0x80) ? -magnitude : magnitude);
}

// G.711's conversion tables on magnitude numbers (0 is the smallest level of
// either law; the sign carries over unchanged). They are not inverses of each
// other: µ-law has the finer steps near zero, A-law in its second and third
// segments.
constexpr uint8_t ulaw_to_alaw_number[128] = {
    0,  0,  1,  1,  2,  2,  3,  3,  4,   4,   5,   5,   6,   6,   7,   7,
    8,  9,  10, 11, 12, 13, 14, 15, 16,  17,  18,  19,  20,  21,  22,  23,
    24, 26, 28, 30, 32, 33, 34, 35, 36,  37,  38,  39,  40,  41,  42,  43,
    45, 47, 48, 49, 50, 51, 52, 53, 54,  55,  56,  57,  58,  59,  60,  61,
    63, 64, 65, 66, 67, 68, 69, 70, 71,  72,  73,  74,  75,  76,  77,  78,
    79, 81, 82, 83, 84, 85, 86, 87, 88,  89,  90,  91,  92,  93,  94,  95,
    96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
};
constexpr uint8_t alaw_to_ulaw_number[128] = {
    1,  3,  5,  7,  9,  11, 13, 15, 16,  17,  18,  19,  20,  21,  22,  23,
    24, 25, 26, 27, 28, 29, 30, 31, 32,  32,  33,  33,  34,  34,  35,  35,
    36, 37, 38, 39, 40, 41, 42, 43, 44,  45,  46,  47,  48,  48,  49,  49,
    50, 51, 52, 53, 54, 55, 56, 57, 58,  59,  60,  61,  62,  63,  64,  64,
    65, 66, 67, 68, 69, 70, 71, 72, 73,  74,  75,  76,  77,  78,  79,  80,
    80, 81, 82, 83, 84, 85, 86, 87, 88,  89,  90,  91,  92,  93,  94,  95,
    96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
};

// On the line µ-law inverts every bit of sign and number, A-law sets the sign
// bit for positive values and inverts the even bits.
constexpr int ulaw_positive = 0xFF;
constexpr int ulaw_negative = 0x7F;
constexpr int alaw_positive = 0xD5;
constexpr int alaw_negative = 0x55;

struct g711_tables {
    std::array<uint8_t, ulaw_range> ulaw_encoder{};
    std::array<uint8_t, ulaw_range> alaw_encoder{};
    std::array<int16_t, 256> ulaw_decoder{};
    std::array<int16_t, 256> alaw_decoder{};
    std::array<uint8_t, 256> alaw_to_ulaw{};
    std::array<uint8_t, 256> ulaw_to_alaw{};
};

constexpr g711_tables make_tables()
{
    g711_tables t;
    for (int code = 0; code < 256; code++) {
        const bool positive = code & 0x80;
        t.ulaw_decoder[code] = ulaw_sample_of(code);
        const int ulaw_number = code ^ (positive ? ulaw_positive : ulaw_negative);
        t.ulaw_to_alaw[code] =
            uint8_t(ulaw_to_alaw_number[ulaw_number] ^ (positive ? alaw_positive : alaw_negative));
        const int alaw_number = code ^ (positive ? alaw_positive : alaw_negative);
        t.alaw_to_ulaw[code] =
            uint8_t(alaw_to_ulaw_number[alaw_number] ^ (positive ? ulaw_positive : ulaw_negative));
    }
    for (int code = 0; code < 256; code++) t.alaw_decoder[code] = t.ulaw_decoder[t.alaw_to_ulaw[code]];
    for (int i = 0; i < ulaw_range; i++) {
        t.ulaw_encoder[i] = ulaw_code_of(i - ulaw_offset);
        t.alaw_encoder[i] = t.ulaw_to_alaw[t.ulaw_encoder[i]];
    }
    return t;
}

constexpr g711_tables tables = make_tables();

int encoder_index(int16_t sample)
{
    return sample / 4 + ulaw_offset;
}

int16_t sample_at(const unsigned char* bytes, int i)
{
    int16_t sample;
    std::memcpy(&sample, bytes + 2 * i, sizeof sample);
    return sample;
}

str encode_with(const std::array<uint8_t, ulaw_range>& encoder, const str& samples)
{
    str codes;
    const int n = samples.length() / 2;
    if (n == 0) return codes;
    codes.writable(n);
    unsigned char* out = codes.get_writable_bytes();
    const unsigned char* in = samples.peek_bytes();
    for (int i = 0; i < n; i++) out[i] = encoder[encoder_index(sample_at(in, i))];
    return codes;
}

str decode_with(const std::array<int16_t, 256>& decoder, const str& codes)
{
    str samples;
    const int n = codes.length();
    if (n == 0) return samples;
    samples.writable(2 * n);
    unsigned char* out = samples.get_writable_bytes();
    const unsigned char* in = codes.peek_bytes();
    for (int i = 0; i < n; i++) std::memcpy(out + 2 * i, &decoder[in[i]], 2);
    return samples;
}

str convert_with(const std::array<uint8_t, 256>& table, const str& codes)
{
    str result;
    const int n = codes.length();
    if (n == 0) return result;
    result.writable(n);
    unsigned char* out = result.get_writable_bytes();
    const unsigned char* in = codes.peek_bytes();
    for (int i = 0; i < n; i++) out[i] = table[in[i]];
    return result;
}

}  // namespace

str ulaw_encode(const str& samples)
{
    return encode_with(tables.ulaw_encoder, samples);
}

str ulaw_decode(const str& codes)
{
    return decode_with(tables.ulaw_decoder, codes);
}

str alaw_to_ulaw(const str& codes)
{
    return convert_with(tables.alaw_to_ulaw, codes);
}

str ulaw_to_alaw(const str& codes)
{
    return convert_with(tables.ulaw_to_alaw, codes);
}

str alaw_encode(const str& samples)
{
    return encode_with(tables.alaw_encoder, samples);
}

str alaw_decode(const str& codes)
{
    return decode_with(tables.alaw_decoder, codes);
}

uint8_t ulaw_encode_sample(int16_t sample)
{
    return tables.ulaw_encoder[encoder_index(sample)];
}

int16_t ulaw_decode_sample(uint8_t code)
{
    return tables.ulaw_decoder[code];
}

uint8_t alaw_to_ulaw_code(uint8_t code)
{
    return tables.alaw_to_ulaw[code];
}

uint8_t ulaw_to_alaw_code(uint8_t code)
{
    return tables.ulaw_to_alaw[code];
}
