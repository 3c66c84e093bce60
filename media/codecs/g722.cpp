// G.722 band coding and quadrature mirror filters with the Recommendation's
// tables and its 16-bit saturating fixed point, so that the code bytes are
// those of any conforming coder and its decoder's samples those of any
// conforming decoder. The 8 kHz bridge sits in encode and decode.
//
// The ranges of the band state let most operations drop their saturation
// without changing any result: the step size det is 8..16384 (its log nb is
// held to 18432 or 22528, whose linear value times four is 16384); the
// quantised differences d are at most 16384 * 20456 >> 15 = 10228 in the low
// band (the four-bit levels reach 2557 * 8) and 3704 in the high; a1 stays
// within +-27648 (15360 + 12288) and a2 within +-12288. A fractional product
// saturates only for -32768 times -32768, which none of the coder's
// products can be, as one factor is always a constant, det, twice a d, a1
// or a2.
#include "media/codecs/g722.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

int saturate16(int value)
{
    return value > 32767 ? 32767 : (value < -32768 ? -32768 : value);
}

int add16(int a, int b)
{
    return saturate16(a + b);
}

int sub16(int a, int b)
{
    return saturate16(a - b);
}

// Fractional multiply (Q15) of two 16-bit values that are not both -32768,
// the only pair whose product leaves 16 bits.
int mult16(int a, int b)
{
    return (a * b) >> 15;
}

// Band signals are 15-bit.
int limit15(int value)
{
    return value > 16383 ? 16383 : (value < -16384 ? -16384 : value);
}

// The quadrature mirror filter coefficients h0 .. h23.
constexpr int qmf_coefficients[24] = {3,    -11, -11,  53,   12,  -156, 32,  362,  -210, -805, 951, 3876,
                                      3876, 951, -805, -210, 362, 32,   -156, 12, 53,   -11,  -11, 3};

// Low band, 6-bit quantiser: decision levels (times the step size / 2^12)
// and the codes of the intervals above each level, for negative and
// positive differences.
constexpr int q6_levels[31] = {0,   35,  72,  110, 150,  190,  233,  276,  323,  370,  422,  473,  530,  587,  650, 714,
                               786, 858, 940, 1023, 1121, 1219, 1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 3200};
constexpr uint8_t q6_negative_codes[31] = {0,    0x3F, 0x3E, 0x1F, 0x1E, 0x1D, 0x1C, 0x1B, 0x1A, 0x19, 0x18,
                                           0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x10, 0x0F, 0x0E, 0x0D,
                                           0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04};
constexpr uint8_t q6_positive_codes[31] = {0,    0x3D, 0x3C, 0x3B, 0x3A, 0x39, 0x38, 0x37, 0x36, 0x35, 0x34,
                                           0x33, 0x32, 0x31, 0x30, 0x2F, 0x2E, 0x2D, 0x2C, 0x2B, 0x2A, 0x29,
                                           0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21, 0x20};

// Low band, inverse quantiser of the six bits (the output's) and of the
// four most significant bits (the predictor's): output level index and
// sign by code.
constexpr int oq6_levels[31] = {0,   17,  54,  91,  130, 170,  211,  254,  300,  347,  396,  447,  501,  558,  618, 682,
                                750, 822, 899, 982, 1072, 1170, 1279, 1399, 1535, 1689, 1873, 2088, 2376, 2738, 3101};
constexpr int oq6_index[64] = {1,  1,  1,  1,  30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                               12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                               18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  2,  1};
// Codes 0 .. 31 are negative, 32 .. 61 positive, 62 and 63 negative.
constexpr bool oq6_negative(int code)
{
    return code < 32 || code >= 62;
}
constexpr int oq4_levels[8] = {0, 150, 323, 530, 786, 1121, 1612, 2557};
constexpr int oq4_index[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
// Four-bit codes 1 .. 7 are negative.
constexpr bool oq4_negative(int code4)
{
    return code4 >= 1 && code4 <= 7;
}

// Low band scale factor multipliers (logarithmic) by oq4 index.
constexpr int low_log_multipliers[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};

// High band: the 2-bit quantiser's one level, its output levels and
// logarithmic multipliers by magnitude index, and the index and sign of
// each code.
constexpr int q2_level = 564;
constexpr int oq2_levels[3] = {0, 202, 926};
constexpr int high_log_multipliers[3] = {0, -214, 798};
constexpr int oq2_index[4] = {2, 1, 2, 1};
// Codes 0 and 1 are negative.
constexpr bool oq2_negative(int code)
{
    return code < 2;
}

// 2^(i/32) for i = 0 .. 31, times 2048: the log-to-linear table of the
// scale factors.
constexpr int log_to_linear[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                                   2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                                   3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

// The step size of a logarithmic scale factor; offset_exponent is 2 for the
// low band, whose factor counts from a smaller step.
int step_size(int nb, int offset_exponent)
{
    const int index = (nb >> 6) & 511;
    const int shift = 10 - offset_exponent - (index >> 5);
    const int mantissa = log_to_linear[index & 31];
    const int linear = shift >= 0 ? mantissa >> shift : mantissa << -shift;
    // At most 4096 * 4: the saturation never bites.
    return linear << 2;
}

// Magnitude as the quantisers compare it: a negative difference counts one
// less (ones' complement). For a 16-bit e < 0, 32767 - (e & 32767) is
// 32767 - (e + 32768) = ~e; the sign mask gives it without a branch, as
// the sign comes at random.
int quantiser_magnitude(int e)
{
    return e ^ (e >> 31);
}

// Decision levels padded to 32 entries for the search below, which never
// takes the last two.
constexpr std::array<int, 32> padded_q6_levels()
{
    std::array<int, 32> levels{};
    for (int i = 0; i < 31; i++) levels[i] = q6_levels[i];
    return levels;
}
constexpr std::array<int, 32> q6_search_levels = padded_q6_levels();

// The codes of both signs in one table, the negative ones 32 on.
constexpr std::array<uint8_t, 64> signed_q6_codes()
{
    std::array<uint8_t, 64> codes{};
    for (int i = 0; i < 31; i++) {
        codes[i] = q6_positive_codes[i];
        codes[32 + i] = q6_negative_codes[i];
    }
    return codes;
}
constexpr std::array<uint8_t, 64> q6_codes = signed_q6_codes();

int quantise_low(int el, int det)
{
    // The first interval 1..29 whose level lies above the magnitude, 30
    // when none does. The levels rise with the index, so that interval is
    // one past the count of levels 1..29 at or below the magnitude; the
    // count is found bit by bit, each step a comparison without a branch,
    // as the magnitudes come at random.
    const int magnitude = quantiser_magnitude(el);
    int count = 0;
#pragma GCC unroll 5
    for (int step = 16; step > 0; step >>= 1) {
        const int next = count + step;
        const int below = int(next <= 29) & int(((q6_search_levels[next] << 3) * det >> 15) <= magnitude);
        count += step & -below;
    }
    const int interval = count + 1;
    return q6_codes[interval | ((el >> 31) & 32)];
}

int quantise_high(int eh, int det)
{
    // Codes 3 and 2 for a positive difference below and above the level,
    // 1 and 0 for a negative one.
    const int upper = quantiser_magnitude(eh) >= mult16(q2_level << 3, det);
    return 3 - (upper | ((eh >> 31) & 2));
}

// The inverse quantisers' levels (times 8) with their signs, by code.
constexpr std::array<int, 16> signed_oq4_levels()
{
    std::array<int, 16> levels{};
    for (int code4 = 0; code4 < 16; code4++) {
        const int level = oq4_levels[oq4_index[code4]] << 3;
        levels[code4] = oq4_negative(code4) ? -level : level;
    }
    return levels;
}
constexpr std::array<int, 16> oq4_signed_levels = signed_oq4_levels();
constexpr std::array<int, 64> signed_oq6_levels()
{
    std::array<int, 64> levels{};
    for (int code = 0; code < 64; code++) {
        const int level = oq6_levels[oq6_index[code]] << 3;
        levels[code] = oq6_negative(code) ? -level : level;
    }
    return levels;
}
constexpr std::array<int, 64> oq6_signed_levels = signed_oq6_levels();
constexpr std::array<int, 4> signed_oq2_levels()
{
    std::array<int, 4> levels{};
    for (int code = 0; code < 4; code++) {
        const int level = oq2_levels[oq2_index[code]] << 3;
        levels[code] = oq2_negative(code) ? -level : level;
    }
    return levels;
}
constexpr std::array<int, 4> oq2_signed_levels = signed_oq2_levels();

// Quantised difference of the low band's four most significant bits.
int inverse_low4(int code, int det)
{
    return mult16(det, oq4_signed_levels[code >> 2]);
}

int inverse_low6(int code, int det)
{
    return mult16(det, oq6_signed_levels[code]);
}

int inverse_high(int code, int det)
{
    return mult16(oq2_signed_levels[code], det);
}

// A fractional product by 32768 - 2^k is the value less its share
// 2^-(15-k), rounded down: floor(x (1 - 2^(k-15))) = x + floor(-x 2^(k-15)),
// which the shift of -x gives, without a multiply.
int leak(int x, int shift)
{
    return x + ((-x) >> shift);
}

// nb (0..22528) leaks (x 32512) to at most 22352 and gains -214..3042: no
// saturation.
void adapt_low_scale(g722::band& state, int code)
{
    int nb = leak(state.nb, 7) + low_log_multipliers[oq4_index[code >> 2]];
    if (nb < 0) nb = 0;
    if (nb > 18432) nb = 18432;
    state.nb = nb;
    state.det = step_size(nb, 2);
}

void adapt_high_scale(g722::band& state, int code)
{
    int nb = leak(state.nb, 7) + high_log_multipliers[oq2_index[code]];
    if (nb < 0) nb = 0;
    if (nb > 22528) nb = 22528;
    state.nb = nb;
    state.det = step_size(nb, 0);
}

// The zero section's six coefficients and differences as lanes of one
// vector, the two lanes past them held at 0.
using lanes16 = int16_t __attribute__((vector_size(16)));
constexpr lanes16 six_lanes = {-1, -1, -1, -1, -1, -1, 0, 0};

lanes16 load_lanes(const int16_t* from)
{
    lanes16 lanes;
    std::memcpy(&lanes, from, sizeof lanes);
    return lanes;
}

lanes16 broadcast(int16_t x)
{
    return lanes16{x, x, x, x, x, x, x, x};
}

// The predictor update shared by both bands and both directions, from the
// quantised difference d the step size gave before it adapted.
void adapt_predictor(g722::band& state, int d)
{
    const int p0 = add16(d, state.sz);
    const int r0 = add16(state.s, d);

    // Zero coefficients: sign agreement with each past difference, leak
    // 1/256 (x 32640, floor(255 b / 256) = b - ceil(b / 256), where a lane
    // comparison gives -1 for true). The leaked b is within -32640..32639,
    // so the step of 128 keeps it within 16 bits. differ is -1 where the
    // signs differ (a zero counting as positive), so (gain ^ differ) -
    // differ is -gain there and gain elsewhere. The new b[i] pairs with the
    // difference one place older than the one whose sign it followed.
    const lanes16 past = load_lanes(state.d);
    const lanes16 b = load_lanes(state.b);
    const lanes16 gain = broadcast(d == 0 ? 0 : 128);
    const lanes16 differ = (past ^ broadcast(int16_t(d))) >> 15;
    const lanes16 leaked = b - (b >> 8) + ((b & 255) != 0);
    const lanes16 next_b = (((gain ^ differ) - differ) + leaked) & six_lanes;
    const lanes16 moved = __builtin_shufflevector(past, lanes16{int16_t(d)}, 8, 0, 1, 2, 3, 4, 9, 9);

    // The pole section by masks rather than branches, as the signs it
    // compares come at random: differ1 and differ2 are -1 where p0 and the
    // p one or two back differ in sign, 0 where they agree, and (k ^ m) - m
    // is k for m = 0 and -k for m = -1.
    const int differ1 = (p0 ^ state.p1) >> 31;
    const int differ2 = (p0 ^ state.p2) >> 31;

    // Second pole coefficient; the a1 term saturates at 16 bits before its
    // shift, and so does its negation (sub16(0, x) for x of 16 bits is -x
    // held to 32767).
    const int a1_term = saturate16(state.a1 * 4);
    const int negated = std::min(-a1_term, 32767);
    const int a1_part = (negated ^ ((negated ^ a1_term) & differ1)) >> 7;
    // -256..255, +-128 and at most 12187 in magnitude (a2 x 32512): no
    // saturation.
    const int a2 = std::clamp(a1_part + ((128 ^ differ2) - differ2) + leak(state.a2, 7), -12288, 12288);

    // First pole coefficient, bounded by the new a2 for stability.
    // At most 27648 + 192 in magnitude (a1 x 32640), and a bound of
    // 3072..27648: the sums fit, and a1 above the bound or below its
    // negation is held to it.
    const int bound = 15360 - a2;
    const int a1 = std::clamp(((192 ^ differ1) - differ1) + leak(state.a1, 8), -bound, bound);

    std::memcpy(state.b, &next_b, sizeof next_b);
    std::memcpy(state.d, &moved, sizeof moved);
    int terms[8];
    for (int i = 0; i < 8; i++) terms[i] = (state.d[i] * state.b[i]) >> 14;
    int sz = 0;
    int reach = 0;
    for (int i = 0; i < 8; i++) {
        sz += terms[i];
        reach += std::abs(terms[i]);
    }
    if (reach > 32767) {
        sz = 0;
        for (int i = 5; i >= 0; i--) sz = add16(sz, terms[i]);
    }

    state.a1 = a1;
    state.a2 = a2;
    state.p2 = state.p1;
    state.p1 = p0;
    state.r2 = state.r1;
    state.r1 = r0;
    state.sz = sz;
    const int sp = add16(mult16(a1, add16(r0, r0)), mult16(a2, add16(state.r2, state.r2)));
    state.s = add16(sp, sz);
}

void reset_band(g722::band& state, int det)
{
    state = g722::band{};
    state.det = det;
}

int encode_low(g722::band& state, int xl)
{
    const int code = quantise_low(sub16(xl, state.s), state.det);
    const int d = inverse_low4(code, state.det);
    adapt_low_scale(state, code);
    adapt_predictor(state, d);
    return code;
}

int encode_high(g722::band& state, int xh)
{
    const int code = quantise_high(sub16(xh, state.s), state.det);
    const int d = inverse_high(code, state.det);
    adapt_high_scale(state, code);
    adapt_predictor(state, d);
    return code;
}

int decode_low(g722::band& state, int code)
{
    const int output = limit15(add16(state.s, inverse_low6(code, state.det)));
    const int d = inverse_low4(code, state.det);
    adapt_low_scale(state, code);
    adapt_predictor(state, d);
    return output;
}

int decode_high(g722::band& state, int code)
{
    const int d = inverse_high(code, state.det);
    const int output = limit15(add16(state.s, d));
    adapt_high_scale(state, code);
    adapt_predictor(state, d);
    return output;
}

// The filter works on pairs of 16 kHz samples. Of each pair the older goes
// through the odd taps h1, h3 .. h23 and the newer through the even taps
// h0, h2 .. h22, twelve each, here in time order (oldest sample first) and
// followed by four zeros, so that each sum is a run of sixteen products.
constexpr int tap_run = 16;
constexpr std::array<int16_t, tap_run> time_ordered_taps(int parity)
{
    std::array<int16_t, tap_run> taps{};
    for (int t = 0; t < 12; t++) taps[t] = int16_t(qmf_coefficients[22 + parity - 2 * t]);
    return taps;
}
constexpr std::array<int16_t, tap_run> even_taps = time_ordered_taps(0);
constexpr std::array<int16_t, tap_run> odd_taps = time_ordered_taps(1);

// The taps' magnitudes add up to 12964 and every sample is within 16 bits,
// so 32-bit sums are exact.
int tap_sum(const std::array<int16_t, tap_run>& taps, const int16_t* line)
{
    int sum = 0;
    for (int t = 0; t < tap_run; t++) sum += taps[t] * line[t];
    return sum;
}

// The even and odd tap sums for each of n pairs, over lines of the newer
// and the older samples of each pair (the 11 pairs before the first, then
// the n, then four zeros for the taps past the twelfth), oldest first.
void tap_sums(int16_t* newer, int16_t* older, int n, int* even, int* odd)
{
    for (int i = 11 + n; i < 11 + n + tap_run - 12; i++) {
        newer[i] = 0;
        older[i] = 0;
    }
    for (int k = 0; k < n; k++) {
        even[k] = tap_sum(even_taps, newer + k);
        odd[k] = tap_sum(odd_taps, older + k);
    }
}

// The last 11 pairs of the lines become the history of the next block.
void keep_history(const int16_t* line, int n, int16_t* history)
{
    for (int i = 0; i < 11; i++) history[i] = line[n + i];
}

}  // namespace

void g722::reset()
{
    reset_band(decoder_low, 32);
    reset_band(decoder_high, 8);
    reset_band(encoder_low, 32);
    reset_band(encoder_high, 8);
    for (int i = 0; i < 11; i++) {
        receive_sums[i] = 0;
        receive_differences[i] = 0;
        transmit_newer[i] = 0;
        transmit_older[i] = 0;
    }
    previous_quarter = 0;
}

// Samples through the filters a block at a time: the transmit filter needs
// nothing from the band coders and the receive filter gives them nothing,
// so each runs over a whole block apart from them.
constexpr int block_pairs = 80;

void g722::encode(int n, const int16_t* samples, uint8_t* codes)
{
    int16_t newer[11 + block_pairs + tap_run - 12];
    int16_t older[11 + block_pairs + tap_run - 12];
    int even[block_pairs];
    int odd[block_pairs];
    for (int start = 0; start < n; start += block_pairs) {
        const int pairs = std::min(block_pairs, n - start);
        for (int i = 0; i < 11; i++) {
            newer[i] = transmit_newer[i];
            older[i] = transmit_older[i];
        }
        // Each sample on the 14-bit scale, after its mean with the one
        // before.
        for (int k = 0; k < pairs; k++) {
            const int x = samples[start + k] / 4;
            older[11 + k] = int16_t((previous_quarter + x) / 2);
            newer[11 + k] = int16_t(x);
            previous_quarter = int16_t(x);
        }
        tap_sums(newer, older, pairs, even, odd);
        for (int k = 0; k < pairs; k++) {
            // The band signals on their 15-bit scale.
            const int xl = limit15((even[k] + odd[k]) >> 12);
            const int xh = limit15((even[k] - odd[k]) >> 12);
            const int low = encode_low(encoder_low, xl);
            const int high = encode_high(encoder_high, xh);
            codes[start + k] = uint8_t(high << 6 | low);
        }
        keep_history(newer, pairs, transmit_newer);
        keep_history(older, pairs, transmit_older);
    }
}

void g722::decode(int n, const uint8_t* codes, int16_t* samples)
{
    // The sum of the decoded bands is the older sample of each pair, their
    // difference the newer.
    int16_t sums[11 + block_pairs + tap_run - 12];
    int16_t differences[11 + block_pairs + tap_run - 12];
    int even[block_pairs];
    int odd[block_pairs];
    for (int start = 0; start < n; start += block_pairs) {
        const int pairs = std::min(block_pairs, n - start);
        for (int i = 0; i < 11; i++) {
            sums[i] = receive_sums[i];
            differences[i] = receive_differences[i];
        }
        for (int k = 0; k < pairs; k++) {
            const uint8_t code = codes[start + k];
            const int rl = decode_low(decoder_low, code & 0x3F);
            const int rh = decode_high(decoder_high, code >> 6);
            sums[11 + k] = int16_t(add16(rl, rh));
            differences[11 + k] = int16_t(sub16(rl, rh));
        }
        tap_sums(differences, sums, pairs, even, odd);
        for (int k = 0; k < pairs; k++) {
            // Each output is the tap sum times two on the 16-bit scale,
            // saturated, then cut to the 14-bit interface: (sum 32 held to
            // 32 bits) >> 16 >> 2, which is sum >> 13 held to 14 bits, as
            // the holding bites exactly where sum >> 13 leaves them.
            const int first = std::clamp(even[k] >> 13, -8192, 8191);
            const int second = std::clamp(odd[k] >> 13, -8192, 8191);
            samples[start + k] = int16_t(((first + second) / 2) * 4);
        }
        keep_history(sums, pairs, receive_sums);
        keep_history(differences, pairs, receive_differences);
    }
}
