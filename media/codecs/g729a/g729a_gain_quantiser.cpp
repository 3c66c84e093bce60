// The gain quantiser: the encoder's pre-selected search over 4 x 8 codebook
// pairs and the decoder's reconstruction, sharing the energy prediction.
#include "media/codecs/g729a/g729a_gain_quantiser.h"

#include "media/codecs/g729a/g729a_arithmetic.h"
#include "media/codecs/g729a/g729a_tables.h"

using namespace g729a_ops;

namespace {

// Pitch gain above which taming drops a pair (just under 1 in Q14), and the
// limit of the unquantised pitch gain under taming (0.94 in Q9).
constexpr int16_t taming_pitch_limit = 16383;
constexpr int16_t taming_optimum_limit = 481;
// -1 / the determinant of the projection of the pre-selection, Q19.
constexpr int16_t inverse_coefficient = -17103;

// The code gain (Q1) of a codebook pair: its summed factor (Q13) times the
// prediction.
int16_t code_gain_of(int32_t factor_sum, int16_t gcode0, int16_t exponent)
{
    const int16_t factor = extract_l(L_shr(factor_sum, 1));
    const int32_t product = L_mult(factor, gcode0);
    return extract_h(L_shl(product, add(negate(exponent), 4)));
}

// a*b - c*d with their exponents, halved to keep the difference in range;
// the normalised mantissa and its exponent.
void difference_of_products(int32_t ab, int16_t ab_exponent, int32_t cd, int16_t cd_exponent, int16_t& mantissa,
                            int16_t& exponent)
{
    int32_t d;
    int16_t e;
    if (sub(ab_exponent, cd_exponent) > 0) {
        d = L_sub(L_shr(ab, add(sub(ab_exponent, cd_exponent), 1)), L_shr(cd, 1));
        e = sub(cd_exponent, 1);
    } else {
        d = L_sub(L_shr(ab, 1), L_shr(cd, add(sub(cd_exponent, ab_exponent), 1)));
        e = sub(ab_exponent, 1);
    }
    const int16_t shift = norm_l(d);
    mantissa = extract_h(L_shl(d, shift));
    exponent = sub(add(e, shift), 16);
}

// How many thresholds (times gcode0) the projection passes, at most last.
// The thresholds scale with gcode0, so a negative one turns the tests.
int first_candidate(int32_t projection, const int16_t* thresholds, int last, int16_t gcode0, int16_t shift)
{
    int first = 0;
    while (first < last) {
        const int32_t d = L_sub(projection, L_shr(L_mult(thresholds[first], gcode0), shift));
        if (gcode0 > 0 ? d > 0 : d < 0)
            first++;
        else
            break;
    }
    return first;
}

// The first entries of the two codebook windows the search looks at, from
// the optimum gains projected on the codebooks' axes.
void preselect(const int16_t* best, int16_t gcode0, int& first1, int& first2)
{
    const int32_t pitch_part = L_mult(gain_coef[0][0], best[0]);
    int16_t acc_h = extract_h(L_add(pitch_part, L_shr(gain_coef_long[1][1], 15)));
    int32_t acc = L_sub(L_shl(L_deposit_l(best[1]), 7), L_mult(acc_h, gcode0));
    acc_h = extract_h(L_shl(acc, 2));
    const int32_t x = L_mult(acc_h, inverse_coefficient);

    acc_h = extract_h(L_sub(pitch_part, L_shr(gain_coef_long[0][1], 10)));
    acc_h = mult(acc_h, gcode0);
    acc = L_sub(L_mult(acc_h, gain_coef[1][0]), L_shr(L_mult(gain_coef[0][0], best[1]), 3));
    acc_h = extract_h(L_shl(acc, 2));
    const int32_t y = L_mult(acc_h, inverse_coefficient);

    first1 = first_candidate(y, gain_threshold1, 4, gcode0, 3);
    first2 = first_candidate(x, gain_threshold2, 8, gcode0, 5);
}

}  // namespace

void g729a_gain_predict(const int16_t* memory, const int16_t* code, int length, int16_t& gcode0,
                        int16_t& exponent)
{
    int32_t energy = 0;
    for (int i = 0; i < length; i++) energy = L_mac(energy, code[i], code[i]);
    int16_t e, f;
    g729a_log2(energy, e, f);
    // Mean energy (127.3 in Q14, 30 dB over the codebook's) minus the code's
    // energy in dB, then the predicted part of the past energies.
    int32_t t = mpy_32_16(e, f, -24660);
    t = L_mac(t, 32588, 32);
    t = L_shl(t, 10);
    for (int i = 0; i < 4; i++) t = L_mac(t, gain_prediction[i], memory[i]);
    gcode0 = extract_h(t);
    // 10^(dB / 20) = 2^(0.166 dB).
    t = L_shr(L_mult(gcode0, 5439), 8);
    L_extract(t, e, f);
    gcode0 = extract_l(g729a_pow2(14, f));
    exponent = sub(14, e);
}

void g729a_gain_update(int16_t* memory, int32_t code_gain_sum)
{
    for (int i = 3; i > 0; i--) memory[i] = memory[i - 1];
    // 20 log10 of the codebook factor, Q10.
    int16_t e, f;
    g729a_log2(code_gain_sum, e, f);
    const int16_t log_factor = extract_h(L_shl(L_comp(sub(e, 13), f), 13));
    memory[0] = mult(log_factor, 24660);
}

void g729a_gain_update_erasure(int16_t* memory)
{
    int32_t sum = 0;
    for (int i = 0; i < 4; i++) sum = L_add(sum, L_deposit_l(memory[i]));
    int16_t mean = sub(extract_l(L_shr(sum, 2)), 4096);
    if (sub(mean, -14336) < 0) mean = -14336;
    for (int i = 3; i > 0; i--) memory[i] = memory[i - 1];
    memory[0] = mean;
}

int16_t g729a_gain_quantise(const int16_t* code, const int16_t* c, const int16_t* exponents, int length,
                            int16_t& pitch_gain, int16_t& code_gain, int taming)
{
    int16_t* memory = g729a_current->encoder_energy_memory;
    int16_t gcode0, gcode0_exponent;
    g729a_gain_predict(memory, code, length, gcode0, gcode0_exponent);

    // The unquantised optimum from the correlations: with
    // D = 4 c0 c2 - c4^2, gp = (2 c2 c1 - c3 c4) / -D and
    // gc = (2 c0 c3 - c1 c4) / -D.
    int16_t denominator, denominator_exponent;
    {
        const int32_t a = L_mult(c[0], c[2]);
        const int16_t a_exponent = add(add(exponents[0], exponents[2]), 1 - 2);
        const int32_t b = L_mult(c[4], c[4]);
        const int16_t b_exponent = add(add(exponents[4], exponents[4]), 1);
        int32_t d;
        int16_t e;
        if (sub(a_exponent, b_exponent) > 0) {
            d = L_sub(L_shr(a, sub(a_exponent, b_exponent)), b);
            e = b_exponent;
        } else {
            d = L_sub(a, L_shr(b, sub(b_exponent, a_exponent)));
            e = a_exponent;
        }
        const int16_t shift = norm_l(d);
        denominator = extract_h(L_shl(d, shift));
        denominator_exponent = sub(add(e, shift), 16);
    }
    const int16_t inverse = negate(div_s(16384, denominator));
    const int16_t inverse_exponent = sub(14 + 15, denominator_exponent);

    int16_t best[2];
    int16_t numerator, numerator_exponent;
    difference_of_products(L_mult(c[2], c[1]), add(exponents[2], exponents[1]), L_mult(c[3], c[4]),
                           add(add(exponents[3], exponents[4]), 1), numerator, numerator_exponent);
    best[0] = extract_h(
        L_shr(L_mult(numerator, inverse), sub(add(numerator_exponent, inverse_exponent), 9 + 16 - 1)));  // Q9
    if (taming == 1 && sub(best[0], taming_optimum_limit) > 0) best[0] = taming_optimum_limit;
    difference_of_products(L_mult(c[0], c[3]), add(exponents[0], exponents[3]), L_mult(c[1], c[4]),
                           add(add(exponents[1], exponents[4]), 1), numerator, numerator_exponent);
    best[1] = extract_h(
        L_shr(L_mult(numerator, inverse), sub(add(numerator_exponent, inverse_exponent), 2 + 16 - 1)));  // Q2

    // gcode0 in Q4 for the pre-selection.
    int16_t gcode0_q4;
    if (sub(gcode0_exponent, 4) >= 0)
        gcode0_q4 = shr(gcode0, sub(gcode0_exponent, 4));
    else
        gcode0_q4 = extract_h(L_shl(L_deposit_l(gcode0), sub(4 + 16, gcode0_exponent)));
    int first1, first2;
    preselect(best, gcode0_q4, first1, first2);

    // The five correlations on one exponent, as double-precision values, for
    // the distance of each pair.
    int16_t aligned_exponent[5];
    aligned_exponent[0] = add(exponents[0], 13);
    aligned_exponent[1] = add(exponents[1], 14);
    aligned_exponent[2] = add(exponents[2], sub(shl(gcode0_exponent, 1), 21));
    aligned_exponent[3] = add(exponents[3], sub(gcode0_exponent, 3));
    aligned_exponent[4] = add(exponents[4], sub(gcode0_exponent, 4));
    int16_t smallest = aligned_exponent[0];
    for (int i = 1; i < 5; i++)
        if (sub(aligned_exponent[i], smallest) < 0) smallest = aligned_exponent[i];
    int16_t hi[5], lo[5];
    for (int i = 0; i < 5; i++)
        L_extract(L_shr(L_deposit_h(c[i]), sub(aligned_exponent[i], smallest)), hi[i], lo[i]);

    int32_t best_distance = max_32;
    int index1 = first1, index2 = first2;
    for (int i = first1; i < first1 + 4; i++) {
        for (int j = first2; j < first2 + 8; j++) {
            const int16_t gp = add(gain_stage1[i][0], gain_stage2[j][0]);
            if (taming == 1 && gp >= taming_pitch_limit) continue;
            const int16_t factor =
                extract_l(L_shr(L_add(L_deposit_l(gain_stage1[i][1]), L_deposit_l(gain_stage2[j][1])), 1));
            const int16_t gc = mult(gcode0, factor);
            int32_t distance = mpy_32_16(hi[0], lo[0], mult(gp, gp));
            distance = L_add(distance, mpy_32_16(hi[1], lo[1], gp));
            distance = L_add(distance, mpy_32_16(hi[2], lo[2], mult(gc, gc)));
            distance = L_add(distance, mpy_32_16(hi[3], lo[3], gc));
            distance = L_add(distance, mpy_32_16(hi[4], lo[4], mult(gc, gp)));
            if (L_sub(distance, best_distance) < 0) {
                best_distance = distance;
                index1 = i;
                index2 = j;
            }
        }
    }
    pitch_gain = add(gain_stage1[index1][0], gain_stage2[index2][0]);
    const int32_t factor_sum = L_add(L_deposit_l(gain_stage1[index1][1]), L_deposit_l(gain_stage2[index2][1]));
    code_gain = code_gain_of(factor_sum, gcode0, gcode0_exponent);
    g729a_gain_update(memory, factor_sum);
    return int16_t(gain_map1[index1] * 16 + gain_map2[index2]);
}

void g729a_decode_gains(int16_t index, const int16_t* code, int length, int erased, int16_t& pitch_gain,
                        int16_t& code_gain)
{
    int16_t* memory = g729a_current->decoder_energy_memory;
    if (erased != 0) {
        pitch_gain = mult(pitch_gain, 29491);
        if (sub(pitch_gain, 29491) > 0) pitch_gain = 29491;
        code_gain = mult(code_gain, 32111);
        g729a_gain_update_erasure(memory);
        return;
    }
    const int i1 = gain_imap1[index >> 4];
    const int i2 = gain_imap2[index & 15];
    pitch_gain = add(gain_stage1[i1][0], gain_stage2[i2][0]);
    int16_t gcode0, gcode0_exponent;
    g729a_gain_predict(memory, code, length, gcode0, gcode0_exponent);
    const int32_t factor_sum = L_add(L_deposit_l(gain_stage1[i1][1]), L_deposit_l(gain_stage2[i2][1]));
    code_gain = code_gain_of(factor_sum, gcode0, gcode0_exponent);
    g729a_gain_update(memory, factor_sum);
}
