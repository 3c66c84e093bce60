// The G.726 coder: its functional blocks as methods and the quantiser, scale
// factor and speed control tables of the four rates. The arithmetic keeps the
// Recommendation's word formats: the quantised difference DQ is a 16-bit
// sign-magnitude word (a negative zero exists and steers the predictor), the
// past values are 11-bit floating-point words, and sums wrap where the
// Recommendation's fixed-width adders wrap.
#include "media/codecs/g726.h"

#include <bit>
#include <cstdint>

namespace {

// The tables of one rate. Magnitudes index w and f; codes index dqln.
struct rate_tables {
    // Decision levels of the quantiser on log2|D| - y, in units of 1/128,
    // ascending: the magnitude is the number of levels at or below the value.
    int level_count;
    int levels[15];
    // Reconstruction levels log2|DQ| - y by code, in units of 1/128; -2048
    // stands for minus infinity (DQ = 0).
    int dqln[32];
    // Scale factor multiplier W(I) by magnitude, in units of 1/16.
    int w[16];
    // Speed control function F(I) by magnitude.
    int f[16];
    // The all-zero code is never sent: zero magnitude of either sign goes
    // out as the all-ones code.
    bool avoid_zero_code;
    // Leak of the sixth-order predictor coefficients (shift).
    int b_leak;
};

constexpr int minus_infinity = -2048;

constexpr rate_tables tables_16k = {
    1,
    {261},
    {116, 365, 365, 116},
    {-22, 439},
    {0, 7},
    false,
    8,
};

constexpr rate_tables tables_24k = {
    3,
    {8, 218, 331},
    {minus_infinity, 135, 273, 373, 373, 273, 135, minus_infinity},
    {-4, 30, 137, 582},
    {0, 1, 2, 7},
    true,
    8,
};

constexpr rate_tables tables_32k = {
    7,
    {-124, 80, 178, 246, 300, 349, 400},
    {minus_infinity, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, minus_infinity},
    {-12, 18, 41, 64, 112, 198, 355, 1122},
    {0, 0, 0, 1, 1, 1, 3, 7},
    true,
    8,
};

constexpr rate_tables tables_40k = {
    15,
    {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553},
    {minus_infinity, -66, 28,  104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566,
     566,            539, 514, 488, 459, 429, 395, 358, 318, 274, 224, 169, 104, 28,  -66, minus_infinity},
    {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696},
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6},
    true,
    9,
};

const rate_tables& tables_for(int bits)
{
    switch (bits) {
    case 2:
        return tables_16k;
    case 3:
        return tables_24k;
    case 5:
        return tables_40k;
    default:
        return tables_32k;
    }
}

// The magnitude a code stands for: codes with the sign bit set count down
// from the all-ones code.
unsigned int magnitude_of(unsigned int code, int bits)
{
    const unsigned int all_ones = (1u << bits) - 1;
    const unsigned int half_mask = all_ones >> 1;
    return (code >> (bits - 1)) == 0 ? code & half_mask : (all_ones - code) & half_mask;
}

// Number of significant bits of a 15-bit magnitude: 0 for 0, 1 for 1, 15
// for 16384 and above.
int bit_length(int magnitude)
{
    return int(std::bit_width(unsigned(magnitude & 32767)));
}

// The 11-bit floating-point form of a sign and a 15-bit magnitude: sign in
// bit 10, exponent in bits 9-6, a 6-bit mantissa with its leading one.
int to_float(int negative, int magnitude)
{
    const int exponent = bit_length(magnitude);
    const int mantissa = magnitude == 0 ? 1 << 5 : (magnitude << 6) >> exponent;
    return (negative << 10) + (exponent << 6) + mantissa;
}

// A predictor coefficient (16-bit, two's complement) times a floating-point
// past value, as the Recommendation's FMULT: both as floating point, the
// product's mantissa rounded, back to a 16-bit two's complement value.
int float_multiply(int coefficient, int value)
{
    const int coefficient_negative = coefficient < 0;
    const int coefficient_magnitude = (coefficient_negative ? -(coefficient >> 2) : coefficient >> 2) & 8191;
    const int coefficient_exponent = bit_length(coefficient_magnitude);
    const int coefficient_mantissa =
        coefficient_magnitude == 0 ? 1 << 5 : (coefficient_magnitude << 6) >> coefficient_exponent;
    const int value_negative = value >> 10;
    const int value_exponent = (value >> 6) & 15;
    const int value_mantissa = value & 63;
    const int exponent = value_exponent + coefficient_exponent;
    const int mantissa = (value_mantissa * coefficient_mantissa + 48) >> 4;
    const int magnitude = exponent <= 26 ? (mantissa << 7) >> (26 - exponent) : ((mantissa << 7) << (exponent - 26)) & 32767;
    return (value_negative ^ coefficient_negative) ? -magnitude : magnitude;
}

// The Recommendation's 16-bit adders.
int wrap16(int value)
{
    return int16_t(uint16_t(value));
}

// DQ's two's complement value; a negative zero is zero.
int dq_value(unsigned int dq)
{
    const int magnitude = dq & 32767;
    return (dq >> 15) ? -magnitude : magnitude;
}

}  // namespace

g726::g726()
{
    reset();
    set_bits(4);
}

void g726::reset()
{
    a1 = 0;
    a2 = 0;
    ap = 0;
    for (int& coefficient : b) coefficient = 0;
    dml = 0;
    dms = 0;
    for (int& past : dq) past = 32;
    pk[0] = pk[1] = 0;
    sr[0] = sr[1] = 32;
    td = 0;
    yl = 34816;
    yu = 544;
}

void g726::set_bits(int bits)
{
    if (bits >= 2 && bits <= 5) bits_per_code = bits;
}

int g726::encode(int sample)
{
    return step(sample, true);
}

int g726::decode(int code)
{
    return step(code & ((1 << bits_per_code) - 1), false);
}

int g726::step(int value, bool encode)
{
    const int al = adaptation_speed_control1();
    const unsigned int y = quantizer_scale_factor_adaptation1(al);
    int se = 0;
    int sez = 0;
    adaptative_predictor_and_reconstructed_signal_calculator1(se, sez);
    unsigned int i;
    if (encode) {
        // The 14-bit uniform input of the Recommendation.
        const int sl = int16_t(uint16_t(value)) >> 2;
        i = adaptive_quantizer(difference_signal_computation(sl, se), y);
    } else {
        i = unsigned(value);
    }
    const unsigned int dq = inverse_adaptive_quantizer(i, y);
    const unsigned int tr = tone_and_transition_detector1(dq);
    int reconstructed = 0;
    int a2p = 0;
    adaptative_predictor_and_reconstructed_signal_calculator2(dq, tr, se, sez, reconstructed, a2p);
    const unsigned int tdp = tone_and_transition_detector2(a2p, tr);
    adaptation_speed_control2(i, y, tdp, tr);
    quantizer_scale_factor_adaptation2(i, y);
    return encode ? int(i) : output_limiting(reconstructed);
}

int g726::adaptation_speed_control1()
{
    return ap >= 256 ? 64 : ap >> 2;
}

int g726::quantizer_scale_factor_adaptation1(unsigned int al)
{
    // y = al * yu + (1 - al) * yl, al in units of 1/64; the product is
    // formed on the magnitude so that it truncates toward zero.
    const int slow = yl >> 6;
    const int difference = yu - slow;
    const int product = difference >= 0 ? (difference * int(al)) >> 6 : -((-difference * int(al)) >> 6);
    return (slow + product) & 8191;
}

void g726::adaptative_predictor_and_reconstructed_signal_calculator1(int& se, int& sez)
{
    int zeros = 0;
    for (int k = 0; k < 6; k++) zeros += float_multiply(b[k], dq[k]);
    const int poles = float_multiply(a1, sr[0]) + float_multiply(a2, sr[1]);
    sez = wrap16(zeros) >> 1;
    se = wrap16(zeros + poles) >> 1;
}

int g726::difference_signal_computation(int sl, int se)
{
    return wrap16(sl - se);
}

unsigned int g726::adaptive_quantizer(int d, unsigned int y)
{
    // log2|D| with a 7-bit linear mantissa, then normalised by y.
    const int negative = d < 0;
    const int magnitude = (negative ? -d : d) & 32767;
    const int exponent = magnitude > 1 ? bit_length(magnitude) - 1 : 0;
    const int dl = (exponent << 7) + (((magnitude << 7) >> exponent) & 127);
    const int dln = dl - int(y >> 2);

    const rate_tables& table = tables_for(bits_per_code);
    unsigned int level = 0;
    while (int(level) < table.level_count && dln >= table.levels[level]) level++;
    const unsigned int all_ones = (1u << bits_per_code) - 1;
    unsigned int code = negative ? all_ones - level : level;
    if (code == 0 && table.avoid_zero_code) code = all_ones;
    return code;
}

unsigned int g726::inverse_adaptive_quantizer(unsigned int i, unsigned int y)
{
    const rate_tables& table = tables_for(bits_per_code);
    const unsigned int sign = i >> (bits_per_code - 1);
    const int dql = table.dqln[i] + int(y >> 2);
    unsigned int magnitude = 0;
    if (dql >= 0) {
        // 2^x with the linear mantissa approximation.
        const int exponent = (dql >> 7) & 15;
        const int mantissa = (dql & 127) + 128;
        magnitude = unsigned((mantissa << 7) >> (14 - exponent));
    }
    return (sign << 15) | magnitude;
}

unsigned int g726::tone_and_transition_detector1(unsigned int dq)
{
    // A transition: a tone was seen and |DQ| jumps above 3/4 of 2^yl.
    const int integer = yl >> 15;
    const int fraction = (yl >> 10) & 31;
    const int threshold = integer > 9 ? 31744 : (fraction + 32) << integer;
    const int dq_threshold = (threshold + (threshold >> 1)) >> 1;
    return (int(dq & 32767) > dq_threshold && td == 1) ? 1 : 0;
}

void g726::adaptative_predictor_and_reconstructed_signal_calculator2(unsigned int dq_new, unsigned int tr, int se,
                                                                     int sez, int& reconstructed, int& a2p)
{
    const int dq_signed = dq_value(dq_new);
    const unsigned int dq_sign = dq_new >> 15;
    const int dq_magnitude = dq_new & 32767;
    reconstructed = wrap16(dq_signed + se);
    const int p = wrap16(dq_signed + sez);
    const int pk0 = p < 0;
    const int sigpk = p == 0;

    // Second pole coefficient: gradient step from the signs of p, minus a
    // leak, limited to +-0.75.
    const int pks1 = pk0 ^ pk[0];
    const int pks2 = pk0 ^ pk[1];
    const int clamped_a1 = a1 > 8191 ? 8191 : (a1 < -8191 ? -8191 : a1);
    const int fa = pks1 ? 4 * clamped_a1 : -4 * clamped_a1;
    const int step2 = sigpk ? 0 : ((pks2 == 0 ? 16384 : -16384) + fa) >> 7;
    int new_a2 = wrap16(a2 + step2 - (a2 >> 7));
    if (new_a2 > 12288) new_a2 = 12288;
    if (new_a2 < -12288) new_a2 = -12288;
    a2p = new_a2;

    // First pole coefficient, limited so the pair stays stable.
    const int step1 = sigpk ? 0 : (pks1 == 0 ? 192 : -192);
    int new_a1 = wrap16(a1 + step1 - (a1 >> 8));
    const int a1_limit = 15360 - new_a2;
    if (new_a1 > a1_limit) new_a1 = a1_limit;
    if (new_a1 < -a1_limit) new_a1 = -a1_limit;

    // Zero coefficients: sign agreement of DQ with each past DQ, minus a
    // leak; no step while DQ is zero.
    const int leak = tables_for(bits_per_code).b_leak;
    int new_b[6];
    for (int k = 0; k < 6; k++) {
        const unsigned int agree = (dq_sign ^ unsigned(dq[k] >> 10)) == 0;
        const int gradient = dq_magnitude == 0 ? 0 : (agree ? 128 : -128);
        new_b[k] = wrap16(b[k] + gradient - (b[k] >> leak));
    }

    // A transition resets the predictor.
    a2 = tr ? 0 : new_a2;
    a1 = tr ? 0 : new_a1;
    for (int k = 0; k < 6; k++) b[k] = tr ? 0 : new_b[k];

    for (int k = 5; k > 0; k--) dq[k] = dq[k - 1];
    dq[0] = to_float(int(dq_sign), dq_magnitude);
    sr[1] = sr[0];
    const int reconstructed_negative = reconstructed < 0;
    sr[0] = to_float(reconstructed_negative, (reconstructed_negative ? -reconstructed : reconstructed) & 32767);
    pk[1] = pk[0];
    pk[0] = pk0;
}

unsigned int g726::tone_and_transition_detector2(int a2p, unsigned int tr)
{
    // A narrow-band signal (a tone) drives a2 below -0.71875.
    const unsigned int tdp = a2p < -11776 ? 1 : 0;
    td = tr ? 0 : int(tdp);
    return tdp;
}

void g726::adaptation_speed_control2(unsigned int i, unsigned int y, unsigned int tdp, unsigned int tr)
{
    const int f = tables_for(bits_per_code).f[magnitude_of(i, bits_per_code)];
    dms = dms + (((f << 9) - dms) >> 5);
    dml = dml + (((f << 11) - dml) >> 7);
    const int difference = (dms << 2) - dml;
    const int magnitude = difference < 0 ? -difference : difference;
    const int ax = (y >= 1536 && magnitude < (dml >> 3) && tdp == 0) ? 0 : 1;
    const int app = ap + (((ax << 9) - ap) >> 4);
    ap = tr ? 256 : app;
}

void g726::quantizer_scale_factor_adaptation2(unsigned int i, unsigned int y)
{
    const int w = tables_for(bits_per_code).w[magnitude_of(i, bits_per_code)];
    int fast = int(y) + (((w << 5) - int(y)) >> 5);
    if (fast < 544) fast = 544;
    if (fast > 5120) fast = 5120;
    yu = fast;
    // yl moves by 1/64 of the distance to the new yu: yl + yu - yl/64, the
    // division rounding up.
    yl = yl + yu + ((-yl) >> 6);
}

int g726::output_limiting(int reconstructed)
{
    if (reconstructed > 8191) reconstructed = 8191;
    if (reconstructed < -8192) reconstructed = -8192;
    return reconstructed * 4;
}
