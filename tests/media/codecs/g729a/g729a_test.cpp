// The G.729 Annex A frame format, lag coding, parity, the fixed-point table
// functions and the per-record state of the coder.
#include "media/codecs/g729a/g729a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "media/codecs/g729a/g729a_arithmetic.h"
#include "media/codecs/g729a/g729a_decoder.h"
#include "media/codecs/g729a/g729a_encoder.h"
#include "media/codecs/g729a/g729a_signal.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

constexpr int parameter_bits[g729a_parameter_count] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};

// A voiced sound: a 140 Hz pulse train through a resonance, with some noise.
std::vector<int16_t> voiced(int frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 300);
    std::vector<int16_t> out(frames * g729a_frame_samples);
    double y1 = 0, y2 = 0;
    for (size_t n = 0; n < out.size(); n++) {
        const double pulse = n % 57 == 0 ? 8000 : 0;
        const double y = pulse + noise(random) + 1.6 * y1 - 0.81 * y2;
        y2 = y1;
        y1 = y;
        out[n] = int16_t(std::max(-32768.0, std::min(32767.0, y * 0.5)));
    }
    return out;
}

std::vector<uint8_t> encode(g729a_state& state, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> frames(samples.size() / g729a_frame_samples * g729a_frame_bytes);
    for (size_t i = 0; i < samples.size() / g729a_frame_samples; i++)
        g729a_encode_frame(state, &samples[i * g729a_frame_samples], &frames[i * g729a_frame_bytes]);
    return frames;
}

std::vector<int16_t> decode(g729a_state& state, const std::vector<uint8_t>& frames)
{
    std::vector<int16_t> samples(frames.size() / g729a_frame_bytes * g729a_frame_samples);
    for (size_t i = 0; i < frames.size() / g729a_frame_bytes; i++)
        g729a_decode_frame(state, &frames[i * g729a_frame_bytes], &samples[i * g729a_frame_samples]);
    return samples;
}

}  // namespace

TEST(g729a_frame, packing_follows_the_bit_order_of_the_payload)
{
    struct known {
        int16_t params[g729a_parameter_count];
        uint8_t bytes[g729a_frame_bytes];
    };
    const known cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{0xFF, 0x3FF, 0xFF, 1, 0x1FFF, 0xF, 0x7F, 0x1F, 0x1FFF, 0xF, 0x7F},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // Every parameter MSB first, one after the other.
        {{0xA5, 0x2C3, 0x96, 1, 0x1ABC, 0x9, 0x5A, 0x13, 0x0F0F, 0x6, 0x33},
         {0xA5, 0xB0, 0xE5, 0xBA, 0xBC, 0x9B, 0x53, 0x78, 0x7B, 0x33}},
        // Only the parity bit: bit 5 of byte 3.
        {{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0}},
    };
    for (const known& c : cases) {
        uint8_t bytes[g729a_frame_bytes];
        g729a_pack(c.params, bytes);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 10), std::vector<uint8_t>(c.bytes, c.bytes + 10));
        int16_t params[g729a_parameter_count];
        g729a_unpack(c.bytes, params);
        EXPECT_EQ(std::vector<int16_t>(params, params + 11), std::vector<int16_t>(c.params, c.params + 11));
    }

    std::mt19937 random(7);
    for (int round = 0; round < 1000; round++) {
        int16_t params[g729a_parameter_count], back[g729a_parameter_count];
        for (int k = 0; k < g729a_parameter_count; k++) params[k] = int16_t(random() & ((1 << parameter_bits[k]) - 1));
        uint8_t bytes[g729a_frame_bytes];
        g729a_pack(params, bytes);
        g729a_unpack(bytes, back);
        ASSERT_EQ(std::memcmp(params, back, sizeof params), 0) << "round " << round;
    }
}

TEST(g729a_lags, coding_of_both_subframes)
{
    struct first_case {
        int t0, fraction;
        int16_t index;
        int second_min, second_max;
    };
    // Lags above 84 carry no fraction; 85 is the last lag of the
    // fractional code, 86 the first of the integer one.
    const first_case firsts[] = {
        {20, -1, 1, 20, 29},   {20, 0, 2, 20, 29},    {24, 1, 15, 20, 29},  {50, 0, 92, 45, 54},
        {85, 0, 197, 80, 89},  {86, 0, 198, 81, 90},  {139, 0, 251, 134, 143}, {143, 0, 255, 134, 143},
    };
    for (const first_case& c : firsts) {
        int t0_min = 0, t0_max = 0;
        EXPECT_EQ(g729a_encode_lag(c.t0, c.fraction, t0_min, t0_max, true), c.index) << c.t0;
        EXPECT_EQ(t0_min, c.second_min) << c.t0;
        EXPECT_EQ(t0_max, c.second_max) << c.t0;
        int t0 = 0, fraction = 9;
        g729a_decode_lag(c.index, true, t0, fraction);
        EXPECT_EQ(t0, c.t0) << c.index;
        EXPECT_EQ(fraction, c.fraction) << c.index;

        // Every lag of the second subframe's range, at every fraction,
        // decodes back relative to the first subframe's lag.
        for (int lag = c.second_min; lag <= c.second_max; lag++) {
            for (int f = -1; f <= 1; f++) {
                if ((lag == c.second_min && f < 0) || (lag == c.second_max && f > 0)) continue;
                int unused_min = t0_min, unused_max = t0_max;
                const int16_t index = g729a_encode_lag(lag, f, unused_min, unused_max, false);
                ASSERT_GE(index, 0);
                ASSERT_LT(index, 32);
                int decoded = c.t0, decoded_fraction = 9;
                g729a_decode_lag(index, false, decoded, decoded_fraction);
                EXPECT_EQ(decoded, lag) << c.t0 << " " << index;
                EXPECT_EQ(decoded_fraction, f) << c.t0 << " " << index;
            }
        }
    }
    // Index 0 is the shortest delay, 19 1/3.
    int t0 = 0, fraction = 0;
    g729a_decode_lag(0, true, t0, fraction);
    EXPECT_EQ(t0, 19);
    EXPECT_EQ(fraction, 1);
}

TEST(g729a_lags, parity_covers_the_six_upper_bits)
{
    // 1 XOR the bits 2..7 of the index: bits 0 and 1 do not count.
    const struct {
        int16_t index, parity;
    } cases[] = {{0, 1}, {3, 1}, {4, 0}, {12, 1}, {0x80, 0}, {0xFC, 1}, {0xFF, 1}, {0x7C, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(g729a_pitch_parity(c.index), c.parity) << c.index;
        EXPECT_EQ(g729a_parity_error(c.index, c.parity), 0) << c.index;
        EXPECT_EQ(g729a_parity_error(c.index, int16_t(1 - c.parity)), 1) << c.index;
    }
}

TEST(g729a_frame, a_wrong_parity_bit_decodes_as_the_right_one)
{
    static g729a_state encoder, right, wrong;
    g729a_init_state(encoder);
    std::vector<uint8_t> frames = encode(encoder, voiced(50, 1));
    std::vector<uint8_t> flipped = frames;
    for (size_t i = 0; i < flipped.size(); i += g729a_frame_bytes) flipped[i + 3] ^= 0x20;
    g729a_init_state(right);
    g729a_init_state(wrong);
    EXPECT_EQ(decode(right, frames), decode(wrong, flipped));

    // The decoder itself would conceal such a frame's first lag when told
    // of the error: the last lag again, growing by one.
    static g729a_state told;
    g729a_init_state(told);
    int16_t* parms = told.decoder_parameters;
    g729a_unpack(frames.data(), parms + 1);
    parms[0] = 0;
    parms[4] = 1;
    g729a_decode(parms, told.output + 10, told.decoded_filters, told.decoded_lags);
    EXPECT_EQ(told.decoded_lags[0], 60);
    // The second subframe's lag is read relative to that one.
    EXPECT_GE(told.decoded_lags[1], 55);
    EXPECT_LE(told.decoded_lags[1], 64);
}

TEST(g729a_state, records_are_independent_and_set_up_alike)
{
    const std::vector<int16_t> a = voiced(40, 2);
    const std::vector<int16_t> b = voiced(40, 3);
    // One channel alone, then two channels frame by frame in turn.
    static g729a_state alone, first, second;
    g729a_init_state(alone);
    const std::vector<uint8_t> expected = encode(alone, a);
    g729a_init_state(first);
    g729a_init_state(second);
    std::vector<uint8_t> interleaved(expected.size());
    for (size_t i = 0; i < a.size() / g729a_frame_samples; i++) {
        uint8_t other[g729a_frame_bytes];
        g729a_encode_frame(second, &b[i * g729a_frame_samples], other);
        g729a_encode_frame(first, &a[i * g729a_frame_samples], &interleaved[i * g729a_frame_bytes]);
    }
    EXPECT_EQ(interleaved, expected);

    // Decoding likewise; and set-up again after use is a fresh start.
    static g729a_state decoder_alone, decoder_first, decoder_second;
    g729a_init_state(decoder_alone);
    const std::vector<int16_t> decoded = decode(decoder_alone, expected);
    g729a_init_state(decoder_first);
    g729a_init_state(decoder_second);
    decode(decoder_second, encode(second, b));
    std::vector<int16_t> again(decoded.size());
    for (size_t i = 0; i < expected.size() / g729a_frame_bytes; i++) {
        int16_t other[g729a_frame_samples];
        g729a_decode_frame(decoder_second, &expected[i * g729a_frame_bytes], other);
        g729a_decode_frame(decoder_first, &expected[i * g729a_frame_bytes], &again[i * g729a_frame_samples]);
    }
    EXPECT_EQ(again, decoded);
    g729a_init_state(alone);
    EXPECT_EQ(encode(alone, a), expected);
}

TEST(g729a_arithmetic, table_functions_and_saturation)
{
    int16_t exponent = 7, fraction = 7;
    for (int32_t x : {0, -1, int32_t(0x80000000)}) {
        g729a_log2(x, exponent, fraction);
        EXPECT_EQ(exponent, 0) << x;
        EXPECT_EQ(fraction, 0) << x;
        EXPECT_EQ(g729a_inv_sqrt(x), 0x3FFFFFFF) << x;
    }
    // Exact powers of two.
    g729a_log2(1 << 20, exponent, fraction);
    EXPECT_EQ(exponent, 20);
    EXPECT_EQ(fraction, 0);
    EXPECT_EQ(g729a_pow2(12, 0), 4096);
    EXPECT_NEAR(g729a_inv_sqrt(1 << 30), 1 << 15, 1);
    EXPECT_EQ(g729a_norm_s(0), 0);
    EXPECT_EQ(g729a_norm_s(-1), 15);
    EXPECT_EQ(g729a_norm_s(1), 14);
    EXPECT_EQ(g729a_norm_s(-32768), 0);

    // A synthesis whose output leaves 16 bits clips and says so.
    int16_t a[11] = {4096, -8000, 4000, 0, 0, 0, 0, 0, 0, 0, 0};
    int16_t x[40], y[40], memory[10] = {};
    for (int i = 0; i < 40; i++) x[i] = i % 10 < 5 ? 30000 : -30000;
    g729a_overflow = 0;
    g729a_synthesis(a, x, y, 40, memory, true);
    EXPECT_EQ(g729a_overflow, 1);
    EXPECT_EQ(*std::max_element(y, y + 40), 32767);
    EXPECT_EQ(*std::min_element(y, y + 40), -32768);
    EXPECT_EQ(std::vector<int16_t>(memory, memory + 10), std::vector<int16_t>(y + 30, y + 40));
}

TEST(g729a_decoder, loud_output_clips_without_changing_sign)
{
    // The output filter passes the top of the band and doubles it: a loud
    // alternating signal must come out clipped at the rails, each sample
    // with its input's sign, never wrapped around.
    static g729a_state state;
    for (int16_t level : {int16_t(20000), int16_t(32767), int16_t(-32768)}) {
        g729a_init_state(state);
        int16_t samples[g729a_frame_samples];
        for (int i = 0; i < g729a_frame_samples; i++) samples[i] = i % 2 ? int16_t(-1 - level) : level;
        int16_t input[g729a_frame_samples];
        std::memcpy(input, samples, sizeof input);
        g729a_postprocess(samples, g729a_frame_samples);
        for (int i = 0; i < g729a_frame_samples; i++)
            EXPECT_EQ(samples[i], input[i] > 0 ? 32767 : -32768) << level << " sample " << i;
    }
}

TEST(g729a_encoder, lp_analysis_keeps_to_stable_filters)
{
    static g729a_state state;
    g729a_init_state(state);
    state.stable_filter[1] = 123;
    state.stable_filter[10] = -7;
    state.stable_reflection[0] = 11;
    state.stable_reflection[1] = 22;
    int16_t a[11], reflection[10];

    // r = 1, 0.9, -0.9: no autocorrelation of a real signal; the second
    // reflection coefficient is far beyond 1, so the last stable filter
    // and its coefficients stand, unchanged.
    const int16_t bad_hi[11] = {16384, 14746, -14746}, zero_lo[11] = {};
    g729a_levinson(bad_hi, zero_lo, a, reflection);
    EXPECT_EQ(std::vector<int16_t>(a, a + 11), (std::vector<int16_t>{4096, 123, 0, 0, 0, 0, 0, 0, 0, 0, -7}));
    EXPECT_EQ(reflection[0], 11);
    EXPECT_EQ(reflection[1], 22);

    // r[k] = 0.5^k is a first-order process: A(z) = 1 - 0.5 z^-1 exactly,
    // and it becomes the last stable filter.
    const int16_t ar1_hi[11] = {16384, 8192, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16};
    g729a_levinson(ar1_hi, zero_lo, a, reflection);
    EXPECT_EQ(std::vector<int16_t>(a, a + 11), (std::vector<int16_t>{4096, -2048, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(reflection[0], -16384);
    EXPECT_EQ(std::vector<int16_t>(state.stable_filter, state.stable_filter + 11),
              std::vector<int16_t>(a, a + 11));
    EXPECT_EQ(state.stable_reflection[0], -16384);

    // Loud input: the windowed samples are quartered toward zero until the
    // energy fits, so a first windowed sample of -3 (input -38) ends as 0,
    // the same as an input of 0 there; quartering by shifts would keep -1.
    int16_t loud[240], quiet_start[240];
    for (int i = 0; i < 240; i++) loud[i] = quiet_start[i] = i % 7 < 3 ? 32000 : -32000;
    loud[0] = -38;
    quiet_start[0] = 0;
    int16_t r_hi[11], r_lo[11], q_hi[11], q_lo[11];
    g729a_autocorr(loud, r_hi, r_lo);
    g729a_autocorr(quiet_start, q_hi, q_lo);
    EXPECT_EQ(std::vector<int16_t>(r_hi, r_hi + 11), std::vector<int16_t>(q_hi, q_hi + 11));
    EXPECT_EQ(std::vector<int16_t>(r_lo, r_lo + 11), std::vector<int16_t>(q_lo, q_lo + 11));

    // A(z) = 1 has its line spectral frequencies at k pi / 11.
    const int16_t previous[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    int16_t lsp[10];
    const int16_t flat[11] = {4096};
    g729a_az_to_lsp(flat, lsp, previous);
    for (int k = 1; k <= 10; k++)
        EXPECT_NEAR(lsp[k - 1], 32768 * std::cos(k * std::acos(-1.0) / 11), 8) << k;
    // Filters whose polynomials show fewer than 10 sign changes on the grid
    // give the previous LSPs.
    const int16_t saturated[11] = {4096, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
    const int16_t alternating[11] = {4096, -30000, 30000, -30000, 30000, -30000, 30000, -30000, 30000, -30000, 30000};
    for (const int16_t* filter : {saturated, alternating}) {
        g729a_az_to_lsp(filter, lsp, previous);
        EXPECT_EQ(std::vector<int16_t>(lsp, lsp + 10), std::vector<int16_t>(previous, previous + 10));
    }
}

}  // namespace VANTREL_TEST_FILE_ID
