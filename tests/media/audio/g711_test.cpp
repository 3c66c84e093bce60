// G.711 against the recommendation itself: the reference levels and code
// words are built here from the segment and step layout of both laws and
// the conversion rule between them, not from the production tables.
#include "media/audio/g711.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace VANTREL_TEST_FILE_ID {

namespace {

// One companding law as G.711 tabulates it: the decision values that bound
// each of the 128 magnitude numbers (the last one closes the top step) and
// the decoder output of each number.
struct companding_law {
    std::vector<int> decision;  // 129 values: number n covers [decision[n], decision[n + 1])
    std::vector<double> output;
};

// µ-law on its 14-bit scale: number 0 is the interval [0, 1) decoding to 0;
// the rest of the first segment steps by 2 up to 31, and each later segment
// has 16 steps of twice the size before it, ending at 95, 223, ... 8159.
companding_law make_ulaw()
{
    companding_law law;
    law.decision.push_back(0);
    law.decision.push_back(1);
    int step = 2;
    for (int segment = 0; segment < 8; segment++) {
        for (int k = segment == 0 ? 1 : 0; k < 16; k++) law.decision.push_back(law.decision.back() + step);
        step *= 2;
    }
    law.output.push_back(0);
    for (int n = 1; n < 128; n++) law.output.push_back((law.decision[n] + law.decision[n + 1]) / 2.0);
    return law;
}

// A-law on its 13-bit scale: the first two segments step by 2 up to 64, each
// later one by twice the step before it, ending at 128, 256, ... 4096; every
// number decodes to the middle of its interval.
companding_law make_alaw()
{
    companding_law law;
    law.decision.push_back(0);
    int step = 2;
    for (int segment = 0; segment < 8; segment++) {
        if (segment >= 2) step *= 2;
        for (int k = 0; k < 16; k++) law.decision.push_back(law.decision.back() + step);
    }
    for (int n = 0; n < 128; n++) law.output.push_back((law.decision[n] + law.decision[n + 1]) / 2.0);
    return law;
}

const companding_law ulaw = make_ulaw();
const companding_law alaw = make_alaw();

// On the line: µ-law inverts sign and number (a positive value has the sign
// bit set), A-law sets the sign bit for positive values and inverts the even
// bits.
uint8_t ulaw_byte(bool negative, int number)
{
    return uint8_t((negative ? 0x7F : 0xFF) ^ number);
}
int ulaw_number(uint8_t code)
{
    return (code & 0x80) ? code ^ 0xFF : code ^ 0x7F;
}
uint8_t alaw_byte(bool negative, int number)
{
    return uint8_t(((negative ? 0x00 : 0x80) | number) ^ 0x55);
}
int alaw_number(uint8_t code)
{
    return (code ^ 0x55) & 0x7F;
}
bool alaw_negative(uint8_t code)
{
    return !((code ^ 0x55) & 0x80);
}

// The µ-law code of a 16-bit sample: quartered toward zero onto the 14-bit
// scale, then the number whose decision interval holds the magnitude; the
// magnitudes above the last decision value belong to the top number.
uint8_t reference_ulaw_encode(int sample)
{
    const int value = sample / 4;
    const int magnitude = value < 0 ? -value : value;
    int number = 127;
    for (int n = 0; n < 128; n++) {
        if (magnitude < ulaw.decision[n + 1]) {
            number = n;
            break;
        }
    }
    return ulaw_byte(value < 0, number);
}

// The expansion on the 16-bit scale, four times the 14-bit output.
int reference_ulaw_decode(uint8_t code)
{
    const int magnitude = int(4 * ulaw.output[ulaw_number(code)]);
    return (code & 0x80) ? magnitude : -magnitude;
}

// The conversion tables compare levels on one scale on which the overload
// points of the two laws (8159 and 4096) are equal. A-law to µ-law takes the
// nearest µ-law level. µ-law to A-law takes the nearest A-law level, and a
// µ-law level within a tenth of a unit of the middle between two A-law
// levels (µ-law numbers 2 to 14, 48 and 49) goes to the upper one.
constexpr double ulaw_per_alaw = 8159.0 / 4096.0;

int reference_alaw_to_ulaw_number(int a)
{
    const double level = alaw.output[a] * ulaw_per_alaw;
    int best = 0;
    for (int n = 1; n < 128; n++) {
        if (std::abs(ulaw.output[n] - level) < std::abs(ulaw.output[best] - level)) best = n;
    }
    return best;
}

int reference_ulaw_to_alaw_number(int u)
{
    const double level = ulaw.output[u] / ulaw_per_alaw;
    for (int a = 0; a < 127; a++) {
        const double middle = (alaw.output[a] + alaw.output[a + 1]) / 2;
        if (std::abs(level - middle) < 0.1) return a + 1;
    }
    int best = 0;
    for (int a = 1; a < 128; a++) {
        if (std::abs(alaw.output[a] - level) < std::abs(alaw.output[best] - level)) best = a;
    }
    return best;
}

str bytes_0_to_255()
{
    unsigned char all[256];
    for (int i = 0; i < 256; i++) all[i] = uint8_t(i);
    return str(all, 256);
}

int16_t sample_of(const str& samples, int i)
{
    int16_t sample;
    std::memcpy(&sample, samples.peek_bytes() + 2 * i, 2);
    return sample;
}

TEST(g711, reference_layout_is_the_recommendations)
{
    // The reference itself: G.711's segment ends and top decoder values.
    EXPECT_EQ(ulaw.decision.size(), 129u);
    EXPECT_EQ(ulaw.decision[16], 31);
    EXPECT_EQ(ulaw.decision[32], 95);
    EXPECT_EQ(ulaw.decision[128], 8159);
    EXPECT_EQ(ulaw.output[127], 8031);
    EXPECT_EQ(alaw.decision.size(), 129u);
    EXPECT_EQ(alaw.decision[32], 64);
    EXPECT_EQ(alaw.decision[128], 4096);
    EXPECT_EQ(alaw.output[127], 4032);
}

TEST(g711, ulaw_decodes_every_code_as_the_recommendation)
{
    const str decoded = ulaw_decode(bytes_0_to_255());
    ASSERT_EQ(decoded.length(), 512);
    for (int code = 0; code < 256; code++) {
        EXPECT_EQ(sample_of(decoded, code), reference_ulaw_decode(uint8_t(code))) << "code " << code;
        EXPECT_EQ(ulaw_decode_sample(uint8_t(code)), reference_ulaw_decode(uint8_t(code))) << "code " << code;
    }
}

TEST(g711, ulaw_encodes_every_sample_as_the_recommendation)
{
    std::vector<int16_t> all;
    for (int sample = -32768; sample <= 32767; sample++) all.push_back(int16_t(sample));
    const str encoded = ulaw_encode(str(all.data(), int(2 * all.size())));
    ASSERT_EQ(encoded.length(), 65536);
    for (int i = 0; i < 65536; i++) {
        const int sample = all[i];
        const uint8_t expected = reference_ulaw_encode(sample);
        ASSERT_EQ(uint8_t(encoded[i]), expected) << "sample " << sample;
        ASSERT_EQ(ulaw_encode_sample(int16_t(sample)), expected) << "sample " << sample;
    }
    // Every code but negative zero comes back from its own level.
    for (int code = 0; code < 256; code++) {
        if (code == 0x7F) continue;
        EXPECT_EQ(ulaw_encode_sample(int16_t(reference_ulaw_decode(uint8_t(code)))), code) << "code " << code;
    }
}

TEST(g711, conversion_tables_are_the_recommendations_for_every_code)
{
    const str to_ulaw = alaw_to_ulaw(bytes_0_to_255());
    const str to_alaw = ulaw_to_alaw(bytes_0_to_255());
    ASSERT_EQ(to_ulaw.length(), 256);
    ASSERT_EQ(to_alaw.length(), 256);
    for (int code = 0; code < 256; code++) {
        const uint8_t a = uint8_t(code);
        const uint8_t expected_ulaw = ulaw_byte(alaw_negative(a), reference_alaw_to_ulaw_number(alaw_number(a)));
        EXPECT_EQ(uint8_t(to_ulaw[code]), expected_ulaw) << "A-law " << code;
        EXPECT_EQ(alaw_to_ulaw_code(a), expected_ulaw) << "A-law " << code;

        const uint8_t u = uint8_t(code);
        const bool negative = !(u & 0x80);
        const uint8_t expected_alaw = alaw_byte(negative, reference_ulaw_to_alaw_number(ulaw_number(u)));
        EXPECT_EQ(uint8_t(to_alaw[code]), expected_alaw) << "µ-law " << code;
        EXPECT_EQ(ulaw_to_alaw_code(u), expected_alaw) << "µ-law " << code;
    }
}

TEST(g711, alaw_goes_through_ulaw_both_ways)
{
    const str codes = bytes_0_to_255();
    EXPECT_EQ(alaw_decode(codes), ulaw_decode(alaw_to_ulaw(codes)));
    std::vector<int16_t> all;
    for (int sample = -32768; sample <= 32767; sample++) all.push_back(int16_t(sample));
    const str samples(all.data(), int(2 * all.size()));
    EXPECT_EQ(alaw_encode(samples), ulaw_to_alaw(ulaw_encode(samples)));
}

TEST(g711, published_values)
{
    struct encoding {
        int16_t sample;
        uint8_t code;
    };
    const encoding encodings[] = {
        {0, 0xFF}, {-1, 0xFF}, {-3, 0xFF}, {-4, 0x7E}, {4, 0xFE}, {32767, 0x80}, {-32768, 0x00}, {32124, 0x80},
    };
    for (const encoding& e : encodings) {
        EXPECT_EQ(ulaw_encode_sample(e.sample), e.code) << "sample " << e.sample;
    }
    struct decoding {
        uint8_t code;
        int16_t sample;
    };
    const decoding ulaw_decodings[] = {{0x80, 32124}, {0x00, -32124}, {0xFF, 0}, {0x7F, 0}, {0xFE, 8}};
    for (const decoding& d : ulaw_decodings) {
        EXPECT_EQ(ulaw_decode_sample(d.code), d.sample) << "µ-law " << int(d.code);
    }
    // A-law's smallest levels, and its largest through µ-law resolution.
    const decoding alaw_decodings[] = {{0xD5, 8}, {0x55, -8}, {0xAA, 32124}, {0x2A, -32124}};
    for (const decoding& d : alaw_decodings) {
        const str decoded = alaw_decode(str(&d.code, 1));
        ASSERT_EQ(decoded.length(), 2);
        EXPECT_EQ(sample_of(decoded, 0), d.sample) << "A-law " << int(d.code);
    }
    EXPECT_EQ(ulaw_to_alaw_code(0xFF), 0xD5);
    EXPECT_EQ(ulaw_to_alaw_code(0x7F), 0x55);
}

TEST(g711, empty_and_odd_inputs)
{
    EXPECT_TRUE(ulaw_encode(str()).empty());
    EXPECT_TRUE(ulaw_decode(str()).empty());
    EXPECT_TRUE(alaw_to_ulaw(str()).empty());
    // A trailing odd byte is no sample.
    const unsigned char three[] = {0, 0, 7};
    EXPECT_EQ(ulaw_encode(str(three, 3)).length(), 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
