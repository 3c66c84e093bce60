// The out-of-line fixed-point operators of the G.729 Annex A coder and its
// table functions 2^x, log2 and 1/sqrt.
#include "media/codecs/g729a/g729a_arithmetic.h"

#include "media/codecs/g729a/g729a_tables.h"

namespace g729a_ops {

namespace {

// The sum of a, b and carry in 33 bits: the wrapped 32-bit result, with the
// unsigned carry out and the signed overflow noted in the flags.
int32_t add_with_carry(int32_t a, int32_t b, int carry_in)
{
    const uint64_t unsigned_sum = uint64_t(uint32_t(a)) + uint32_t(b) + uint32_t(carry_in);
    const int64_t signed_sum = int64_t(a) + b + carry_in;
    g729a_carry = int16_t(unsigned_sum >> 32);
    g729a_overflow = int16_t(signed_sum > max_32 || signed_sum < min_32);
    return int32_t(uint32_t(unsigned_sum));
}

}  // namespace

int32_t L_add_c(int32_t a, int32_t b)
{
    return add_with_carry(a, b, g729a_carry);
}

int32_t L_sub_c(int32_t a, int32_t b)
{
    // a - b - borrow as a + ~b + carry, the carry standing for "no borrow".
    return add_with_carry(a, ~b, g729a_carry);
}

int32_t div_32(int32_t numerator, int16_t denominator_hi, int16_t denominator_lo)
{
    // 1/denominator first from its high word, then one Newton step:
    // x1 = x0 (2 - d x0).
    const int16_t approximation = div_s(0x3FFF, denominator_hi);
    int32_t t = mpy_32_16(denominator_hi, denominator_lo, approximation);
    t = L_sub(max_32, t);
    int16_t hi, lo;
    L_extract(t, hi, lo);
    t = mpy_32_16(hi, lo, approximation);
    L_extract(t, hi, lo);
    int16_t n_hi, n_lo;
    L_extract(numerator, n_hi, n_lo);
    t = mpy_32(n_hi, n_lo, hi, lo);
    return L_shl(t, 2);
}

}  // namespace g729a_ops

using namespace g729a_ops;

namespace {

// The entry of a normalised x (bits 25..30 less base) interpolated on bits
// 10..24: table[i] - (table[i] - table[i + 1]) * fraction.
int32_t interpolate(const int16_t* table, int16_t base, int32_t x)
{
    x = L_shr(x, 9);
    const int16_t i = sub(extract_h(x), base);
    x = L_shr(x, 1);
    const int16_t a = int16_t(extract_l(x) & 0x7FFF);
    const int32_t y = L_deposit_h(table[i]);
    return L_msu(y, sub(table[i], table[i + 1]), a);
}

}  // namespace

int16_t g729a_norm_s(int16_t a)
{
    return norm_s(a);
}

int32_t g729a_pow2(int16_t exponent, int16_t fraction)
{
    // Bits 10..14 of the fraction pick the entry, the lower 10 interpolate.
    int32_t x = L_mult(fraction, 32);
    const int16_t i = extract_h(x);
    x = L_shr(x, 1);
    const int16_t a = int16_t(extract_l(x) & 0x7FFF);
    x = L_deposit_h(pow2_table[i]);
    x = L_msu(x, sub(pow2_table[i], pow2_table[i + 1]), a);
    return L_shr_r(x, sub(30, exponent));
}

void g729a_log2(int32_t x, int16_t& exponent, int16_t& fraction)
{
    if (x <= 0) {
        exponent = 0;
        fraction = 0;
        return;
    }
    const int16_t shifts = norm_l(x);
    x = L_shl(x, shifts);
    exponent = sub(30, shifts);
    fraction = extract_h(interpolate(log2_table, 32, x));
}

int32_t g729a_inv_sqrt(int32_t x)
{
    if (x <= 0) return 0x3FFFFFFF;
    int16_t e = norm_l(x);
    x = L_shl(x, e);
    e = sub(30, e);
    // An even exponent halves the mantissa so that the root of 2^e is whole.
    if ((e & 1) == 0) x = L_shr(x, 1);
    e = add(shr(e, 1), 1);
    return L_shr(interpolate(inv_sqrt_table, 16, x), e);
}
