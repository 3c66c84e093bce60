// The fixed-point operators of the G.729 Annex A coder: 16- and 32-bit
// saturating arithmetic as the ITU-T basic operators define it (every
// saturation raises g729a_overflow), the double-precision form (high word and
// 15-bit low word) and the table functions 2^x, log2 and 1/sqrt. Inline, as
// they run in every inner loop; used only by the coder's own files.
#pragma once
#include <cstdint>

#include "media/codecs/g729a/g729a.h"

namespace g729a_ops {

constexpr int32_t max_32 = 0x7FFFFFFF;
constexpr int32_t min_32 = int32_t(0x80000000);

inline int16_t saturate(int32_t x)
{
    if (x > 32767) {
        g729a_overflow = 1;
        return 32767;
    }
    if (x < -32768) {
        g729a_overflow = 1;
        return -32768;
    }
    return int16_t(x);
}

// The same limits without raising the flag, for code where the flag is
// not looked at.
inline int16_t saturate_quietly(int32_t x)
{
    return int16_t(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}

inline int16_t add(int16_t a, int16_t b) { return saturate(int32_t(a) + b); }
inline int16_t sub(int16_t a, int16_t b) { return saturate(int32_t(a) - b); }
inline int16_t abs_s(int16_t a) { return a == -32768 ? int16_t(32767) : int16_t(a < 0 ? -a : a); }
inline int16_t negate(int16_t a) { return a == -32768 ? int16_t(32767) : int16_t(-a); }
inline int16_t extract_h(int32_t x) { return int16_t(x >> 16); }
inline int16_t extract_l(int32_t x) { return int16_t(x); }
inline int32_t L_deposit_h(int16_t a) { return int32_t(uint32_t(uint16_t(a)) << 16); }
inline int32_t L_deposit_l(int16_t a) { return a; }

inline int16_t shr(int16_t a, int16_t n);
inline int16_t shl(int16_t a, int16_t n)
{
    if (n < 0) return shr(a, int16_t(-n));
    if (n > 15) {
        if (a == 0) return 0;
        g729a_overflow = 1;
        return a > 0 ? int16_t(32767) : int16_t(-32768);
    }
    const int32_t r = int32_t(a) * (int32_t(1) << n);
    if (r != int16_t(r)) {
        g729a_overflow = 1;
        return a > 0 ? int16_t(32767) : int16_t(-32768);
    }
    return int16_t(r);
}
inline int16_t shr(int16_t a, int16_t n)
{
    if (n < 0) return shl(a, int16_t(-n));
    if (n >= 15) return a < 0 ? int16_t(-1) : int16_t(0);
    return int16_t(a >> n);
}
inline int16_t shr_r(int16_t a, int16_t n)
{
    if (n > 15) return 0;
    int16_t r = shr(a, n);
    if (n > 0 && (a & (1 << (n - 1))) != 0) r++;
    return r;
}

inline int16_t mult(int16_t a, int16_t b) { return saturate((int32_t(a) * b) >> 15); }
inline int16_t mult_r(int16_t a, int16_t b) { return saturate((int32_t(a) * b + 0x4000) >> 15); }

inline int32_t L_mult(int16_t a, int16_t b)
{
    const int32_t p = int32_t(a) * b;
    if (p == 0x40000000) {
        g729a_overflow = 1;
        return max_32;
    }
    return p * 2;
}
// A 64-bit result held to 32 bits.
inline int32_t saturate32(int64_t x)
{
    if (x > max_32) {
        g729a_overflow = 1;
        return max_32;
    }
    if (x < min_32) {
        g729a_overflow = 1;
        return min_32;
    }
    return int32_t(x);
}
inline int32_t L_add(int32_t a, int32_t b) { return saturate32(int64_t(a) + b); }
inline int32_t L_sub(int32_t a, int32_t b) { return saturate32(int64_t(a) - b); }
inline int32_t L_mac(int32_t acc, int16_t a, int16_t b) { return L_add(acc, L_mult(a, b)); }
inline int32_t L_msu(int32_t acc, int16_t a, int16_t b) { return L_sub(acc, L_mult(a, b)); }
inline int32_t L_negate(int32_t a) { return a == min_32 ? max_32 : -a; }
inline int32_t L_abs(int32_t a) { return a == min_32 ? max_32 : (a < 0 ? -a : a); }

inline int32_t L_shr(int32_t x, int16_t n);
inline int32_t L_shl(int32_t x, int16_t n)
{
    if (n <= 0) return L_shr(x, int16_t(-n));
    for (; n > 0; n--) {
        if (x > 0x3FFFFFFF) {
            g729a_overflow = 1;
            return max_32;
        }
        if (x < int32_t(0xC0000000)) {
            g729a_overflow = 1;
            return min_32;
        }
        x *= 2;
    }
    return x;
}
inline int32_t L_shr(int32_t x, int16_t n)
{
    if (n < 0) return L_shl(x, int16_t(-n));
    if (n >= 31) return x < 0 ? -1 : 0;
    return x >> n;
}
inline int32_t L_shr_r(int32_t x, int16_t n)
{
    if (n > 31) return 0;
    int32_t r = L_shr(x, n);
    if (n > 0 && (x & (int32_t(1) << (n - 1))) != 0) r++;
    return r;
}

// round: add a half and keep the high word, the addition saturating.
inline int16_t round16(int32_t x) { return extract_h(L_add(x, 0x8000)); }
inline int16_t mac_r(int32_t acc, int16_t a, int16_t b) { return round16(L_mac(acc, a, b)); }
inline int16_t msu_r(int32_t acc, int16_t a, int16_t b) { return round16(L_msu(acc, a, b)); }

// The carry-propagating forms, with g729a_carry as the operators keep it.
int32_t L_add_c(int32_t a, int32_t b);
int32_t L_sub_c(int32_t a, int32_t b);

// The left shifts that normalise a value: its redundant sign bits, 0 for 0.
inline int16_t norm_s(int16_t a)
{
    return a == 0 ? int16_t(0) : int16_t(__builtin_clrsb(int32_t(a)) - 16);
}
inline int16_t norm_l(int32_t x)
{
    return x == 0 ? int16_t(0) : int16_t(__builtin_clrsb(x));
}
// a / b in Q15 for 0 <= a <= b, b > 0: the 15 quotient bits of restoring
// division are those of floor(a 2^15 / b) when a < b.
inline int16_t div_s(int16_t a, int16_t b)
{
    if (a <= 0 || b <= 0) return 0;
    if (a >= b) return 32767;
    return int16_t((int32_t(a) << 15) / b);
}

// Sums of products without the operators' per-step saturation, where the
// ranges allow. The L_mac chain acc + 2 x0 y0 + 2 x1 y1 + ... gives the
// exact sum, and leaves the overflow flag alone, when no partial sum leaves
// 32 bits (a product of -32768 by itself, 2^31, counts as leaving). By
// Cauchy-Schwarz every partial sum of products over any subset of the
// terms lies within sqrt(ex ey), ex and ey the energies of the whole
// vectors; so (max_32 - |acc|)^2 >= 4 ex ey proves the whole chain exact,
// in any order of summation.
inline int64_t energy(const int16_t* x, int n)
{
    int64_t sum = 0;
    for (int i = 0; i < n; i++) sum += int32_t(x[i]) * x[i];
    return sum;
}
inline bool chain_is_exact(int32_t acc, int64_t ex, int64_t ey)
{
    const int64_t room = int64_t(max_32) - (acc < 0 ? -int64_t(acc) : int64_t(acc));
    if (room < 0) return false;
    return (unsigned __int128)(4 * ex) * uint64_t(ey) <= (unsigned __int128)(room) * uint64_t(room);
}
// The chain itself, step by step.
inline int32_t mac_chain(int32_t acc, const int16_t* x, const int16_t* y, int n)
{
    for (int i = 0; i < n; i++) acc = L_mac(acc, x[i], y[i]);
    return acc;
}
// acc + 2 sum x y where chain_is_exact holds: no sum of any order leaves
// 32 bits.
inline int32_t plain_dot(int32_t acc, const int16_t* x, const int16_t* y, int n)
{
    int32_t sum = 0;
    for (int i = 0; i < n; i++) sum += int32_t(x[i]) * y[i];
    return acc + 2 * sum;
}
// The chain's result for vectors of the given energies: the plain sum when
// the energies prove it exact, else step by step.
inline int32_t mac_dot(int32_t acc, const int16_t* x, const int16_t* y, int n, int64_t ex, int64_t ey)
{
    return chain_is_exact(acc, ex, ey) ? plain_dot(acc, x, y, n) : mac_chain(acc, x, y, n);
}

// Double precision: x = hi << 16 + lo << 1, lo in 15 bits.
inline void L_extract(int32_t x, int16_t& hi, int16_t& lo)
{
    hi = extract_h(x);
    lo = extract_l(L_msu(L_shr(x, 1), hi, 16384));
}
inline int32_t L_comp(int16_t hi, int16_t lo) { return L_mac(L_deposit_h(hi), lo, 1); }
inline int32_t mpy_32(int16_t hi1, int16_t lo1, int16_t hi2, int16_t lo2)
{
    int32_t x = L_mult(hi1, hi2);
    x = L_mac(x, mult(hi1, lo2), 1);
    return L_mac(x, mult(lo1, hi2), 1);
}
inline int32_t mpy_32_16(int16_t hi, int16_t lo, int16_t n)
{
    return L_mac(L_mult(hi, n), mult(lo, n), 1);
}
// A positive numerator over a double-precision denominator of at least 0.5
// (Q31), by one Newton step on 1 / denominator; Q31.
int32_t div_32(int32_t numerator, int16_t denominator_hi, int16_t denominator_lo);

}  // namespace g729a_ops

// 2^(exponent + fraction), exponent 0..30, fraction Q15.
int32_t g729a_pow2(int16_t exponent, int16_t fraction);
// log2(x) as exponent and Q15 fraction; 0 and 0 for x <= 0.
void g729a_log2(int32_t x, int16_t& exponent, int16_t& fraction);
// 1 / sqrt(x) in Q30; 0x3FFFFFFF for x <= 0.
int32_t g729a_inv_sqrt(int32_t x);
// Normalising left shifts of a 16-bit value (0 for 0, 15 for -1).
int16_t g729a_norm_s(int16_t a);
