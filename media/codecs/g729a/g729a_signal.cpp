// The shared signal routines of the G.729 Annex A coder, in the coder's
// fixed point: every sum saturates as the operators define. The filters
// sum plainly where a bound shows that no step of the operators' chain
// could saturate, which gives the same results and leaves the overflow
// flag as the chain would.
#include "media/codecs/g729a/g729a_signal.h"

#include <algorithm>
#include <cstdlib>

#include "media/codecs/g729a/g729a_arithmetic.h"
#include "media/codecs/g729a/g729a_tables.h"

using namespace g729a_ops;

namespace {

int32_t magnitude(int16_t x)
{
    return x < 0 ? -int32_t(x) : int32_t(x);
}

// Sum of |a[0..10]|: a chain of products of a with values at most m in
// magnitude never passes 2 m times it, so 2 m reach <= max_32 proves the
// chain exact.
int32_t reach(const int16_t* a)
{
    int32_t sum = 0;
    for (int j = 0; j <= 10; j++) sum += magnitude(a[j]);
    return sum;
}

bool within(int32_t reach, int32_t largest)
{
    return 2 * int64_t(reach) * largest <= max_32;
}

}  // namespace

namespace {

// round16(L_shl(2 half, 3)) for a 2 half that fits 32 bits. With v = 16
// half: L_shl saturates (raising the flag) when v leaves 32 bits, and
// round16 when v + 0x8000 passes max_32; either way the result is v +
// 0x8000 >> 16, which is half + 2048 >> 12, held to 16 bits, and the flag
// is raised exactly when v < min_32 or v > max_32 - 0x8000, that is when
// half < -2^27 or half >= 2^27 - 2048.
int16_t scaled_round(int32_t half, bool& saturated)
{
    saturated |= half < -(int32_t(1) << 27) || half >= (int32_t(1) << 27) - 2048;
    const int32_t rounded = (half + 2048) >> 12;
    return int16_t(rounded > 32767 ? 32767 : (rounded < -32768 ? -32768 : rounded));
}

}  // namespace

void g729a_synthesis(const int16_t* a, const int16_t* x, int16_t* y, int length, int16_t* memory, bool update)
{
    // Outputs go to a work buffer after the memory first, since x and y may
    // be one array and the recursion reads its own past outputs.
    int16_t work[10 + 80];
    for (int i = 0; i < 10; i++) work[i] = memory[i];
    int16_t* out = work + 10;
    // The largest magnitude among the inputs and the outputs so far bounds
    // every value a sum reads; no value is larger than 32768, so a filter
    // within reach of that needs no look at the values.
    const int32_t a_reach = reach(a);
    // The last output stays in a register: the recursion waits on it, so
    // its term comes last.
    int32_t last = out[-1];
    bool saturated = false;
    if (within(a_reach, 32768)) {
        for (int n = 0; n < length; n++) {
            int32_t half = int32_t(x[n]) * a[0];
            for (int j = 2; j <= 10; j++) half -= int32_t(a[j]) * out[n - j];
            half -= a[1] * last;
            const int16_t value = scaled_round(half, saturated);
            out[n] = value;
            last = value;
        }
    } else {
        int32_t largest = 0;
        for (int i = 0; i < 10; i++) largest = std::max(largest, magnitude(memory[i]));
        for (int n = 0; n < length; n++) largest = std::max(largest, magnitude(x[n]));
        for (int n = 0; n < length; n++) {
            int16_t value;
            if (within(a_reach, largest)) {
                int32_t half = int32_t(x[n]) * a[0];
                for (int j = 2; j <= 10; j++) half -= int32_t(a[j]) * out[n - j];
                half -= a[1] * last;
                value = scaled_round(half, saturated);
            } else {
                int32_t sum = L_mult(x[n], a[0]);
                for (int j = 1; j <= 10; j++) sum = L_msu(sum, a[j], out[n - j]);
                value = round16(L_shl(sum, 3));
            }
            out[n] = value;
            last = value;
            largest = std::max(largest, magnitude(value));
        }
    }
    if (saturated) g729a_overflow = 1;
    for (int n = 0; n < length; n++) y[n] = out[n];
    if (update)
        for (int i = 0; i < 10; i++) memory[i] = out[length - 10 + i];
}

void g729a_residual(const int16_t* a, const int16_t* x, int16_t* y, int length)
{
    int32_t largest = 0;
    for (int n = -10; n < length; n++) largest = std::max(largest, magnitude(x[n]));
    if (within(reach(a), largest)) {
        bool saturated = false;
        for (int n = 0; n < length; n++) {
            int32_t half = 0;
            for (int j = 0; j <= 10; j++) half += int32_t(a[j]) * x[n - j];
            y[n] = scaled_round(half, saturated);
        }
        if (saturated) g729a_overflow = 1;
        return;
    }
    for (int n = 0; n < length; n++) {
        int32_t sum = L_mult(x[n], a[0]);
        for (int j = 1; j <= 10; j++) sum = L_mac(sum, a[j], x[n - j]);
        y[n] = round16(L_shl(sum, 3));
    }
}

namespace {

// L_shl(x, n) for 0 <= n < 32: the 64-bit value held to 32 bits, the
// holding noted.
int32_t shifted(int32_t x, int n, bool& saturated)
{
    const int64_t v = int64_t(x) * (int64_t(1) << n);
    if (v > max_32) {
        saturated = true;
        return max_32;
    }
    if (v < min_32) {
        saturated = true;
        return min_32;
    }
    return int32_t(v);
}

// round16 with the holding noted.
int16_t rounded(int32_t x, bool& saturated)
{
    if (x > max_32 - 0x8000) {
        saturated = true;
        return 32767;
    }
    return int16_t((x + 0x8000) >> 16);
}

// mpy_32_16 of the double-precision form of y (hi = y >> 16, lo = bits
// 1..15 of y, as L_extract gives them) by n != -32768, which never
// saturates: 2 hi n + 2 ((lo n) >> 15).
int32_t double_product(int32_t y, int16_t n)
{
    const int32_t hi = y >> 16;
    const int32_t lo = (y >> 1) & 0x7FFF;
    return 2 * (hi * n) + 2 * ((lo * n) >> 15);
}

}  // namespace

void g729a_highpass(int16_t* samples, int count, int16_t* memory, const int16_t* b, const int16_t* a, int16_t shift,
                    int16_t gain_shift)
{
    // The past outputs y1, y2 in double precision, and the past inputs.
    int32_t y2 = L_comp(memory[0], memory[1]);
    int32_t y1 = L_comp(memory[2], memory[3]);
    int16_t x0 = memory[4], x1 = memory[5];
    // The chain mpy(y1, a1) + mpy(y2, a2) + 2 x0 b0 + 2 x1 b1 + 2 x2 b2 is
    // the plain sum when the magnitudes of its five terms add up to no
    // more than max_32 (then no partial sum leaves 32 bits); the products
    // of y never saturate (a1, a2 are not -32768) and those of x only for
    // -32768 squared, which a coefficient of -32768 alone could make.
    const bool x_products_fit = b[0] != -32768 && b[1] != -32768 && b[2] != -32768;
    bool saturated = false;
    for (int i = 0; i < count; i++) {
        const int16_t x2 = x1;
        x1 = x0;
        x0 = samples[i];
        const int32_t t1 = double_product(y1, a[1]);
        const int32_t t2 = double_product(y2, a[2]);
        const int32_t t3 = x0 * b[0];
        const int32_t t4 = x1 * b[1];
        const int32_t t5 = x2 * b[2];
        const int64_t reach = int64_t(std::abs(t1)) + std::abs(t2) + 2 * (int64_t(std::abs(t3)) + std::abs(t4) + std::abs(t5));
        int32_t acc;
        if (x_products_fit && reach <= max_32) {
            acc = t1 + t2 + 2 * (t3 + t4 + t5);
        } else {
            int16_t hi, lo;
            L_extract(y1, hi, lo);
            acc = mpy_32_16(hi, lo, a[1]);
            L_extract(y2, hi, lo);
            acc = L_add(acc, mpy_32_16(hi, lo, a[2]));
            acc = L_mac(acc, x0, b[0]);
            acc = L_mac(acc, x1, b[1]);
            acc = L_mac(acc, x2, b[2]);
        }
        acc = shifted(acc, shift, saturated);
        samples[i] = rounded(shifted(acc, gain_shift, saturated), saturated);
        y2 = y1;
        y1 = acc;
    }
    if (saturated) g729a_overflow = 1;
    L_extract(y2, memory[0], memory[1]);
    L_extract(y1, memory[2], memory[3]);
    memory[4] = x0;
    memory[5] = x1;
}

void g729a_weight_lpc(const int16_t* a, int16_t gamma, int order, int16_t* ap)
{
    ap[0] = a[0];
    int16_t factor = gamma;
    for (int i = 1; i < order; i++) {
        ap[i] = round16(L_mult(a[i], factor));
        factor = round16(L_mult(factor, gamma));
    }
    ap[order] = round16(L_mult(a[order], factor));
}

namespace {

// The fifth-order polynomial prod (1 - 2 q z^-1 + z^-2) over every second
// LSP q, starting at lsp[0]; coefficients f[0..5] in Q24.
void lsp_polynomial(const int16_t* lsp, int32_t* f)
{
    f[0] = L_mult(4096, 2048);
    f[1] = L_msu(0, lsp[0], 512);
    for (int i = 2; i <= 5; i++) {
        const int16_t q = lsp[2 * (i - 1)];
        f[i] = f[i - 2];
        for (int j = i; j >= 2; j--) {
            int16_t hi, lo;
            L_extract(f[j - 1], hi, lo);
            const int32_t twice_product = L_shl(mpy_32_16(hi, lo, q), 1);
            f[j] = L_sub(L_add(f[j], f[j - 2]), twice_product);
        }
        f[1] = L_msu(f[1], q, 512);
    }
}

}  // namespace

void g729a_lsp_to_lpc(const int16_t* lsp, int16_t* a)
{
    int32_t f1[6], f2[6];
    lsp_polynomial(lsp, f1);
    lsp_polynomial(lsp + 1, f2);
    // F1 (1 + z^-1) and F2 (1 - z^-1).
    for (int i = 5; i > 0; i--) {
        f1[i] = L_add(f1[i], f1[i - 1]);
        f2[i] = L_sub(f2[i], f2[i - 1]);
    }
    a[0] = 4096;
    for (int i = 1; i <= 5; i++) {
        a[i] = extract_l(L_shr_r(L_add(f1[i], f2[i]), 13));
        a[11 - i] = extract_l(L_shr_r(L_sub(f1[i], f2[i]), 13));
    }
}

void g729a_interpolate_lpc(const int16_t* previous_lsp, const int16_t* lsp, int16_t* a)
{
    int16_t middle[10];
    for (int i = 0; i < 10; i++) middle[i] = add(shr(previous_lsp[i], 1), shr(lsp[i], 1));
    g729a_lsp_to_lpc(middle, a);
    g729a_lsp_to_lpc(lsp, a + 11);
}

void g729a_lsf_to_lsp(const int16_t* lsf, int16_t* lsp, int order)
{
    for (int i = 0; i < order; i++) {
        // lsf / pi in Q15 (20861 = 2^15 / pi * 2): the table index and the
        // position between two entries.
        const int16_t f = mult(lsf[i], 20861);
        int16_t index = shr(f, 8);
        const int16_t offset = int16_t(f & 0xFF);
        if (index > 63) index = 63;
        const int32_t step = L_mult(cosine_slope[index], offset);
        lsp[i] = add(cosine_table[index], extract_l(L_shr(step, 13)));
    }
}

void g729a_lsp_to_lsf(const int16_t* lsp, int16_t* lsf, int order)
{
    // LSPs fall as LSFs rise, so one walk down the table serves them all.
    int16_t index = 63;
    for (int i = order - 1; i >= 0; i--) {
        while (sub(cosine_table[index], lsp[i]) < 0) {
            index = sub(index, 1);
            if (index <= 0) break;
        }
        const int16_t offset = sub(lsp[i], cosine_table[index]);
        const int32_t step = L_mult(acos_slope[index], offset);
        const int16_t f = add(shl(index, 9), extract_l(L_shr(step, 12)));
        lsf[i] = mult(f, 25736);
    }
}

void g729a_adaptive_vector(int16_t* e, int lag, int fraction, int length)
{
    int phase = -fraction;
    int delay = lag;
    if (phase < 0) {
        phase += 3;
        delay++;
    }
    // Ten taps of the up-sampled past on either side of the delay: the
    // chain takes e[j - delay - i] and e[j - delay + 1 + i] by turns for i
    // = 0 .. 9. Here the taps are in sample order, e[j - delay - 9] first,
    // with four zeros after them so that each sum is a run of 24 products
    // (the four samples they meet, up to e[j - delay + 14], all lie before
    // e[j], as no delay is shorter than the shortest lag, 19). The sum of
    // their magnitudes: with every sample read at most largest in
    // magnitude, no step of the chain passes 2 taps_reach largest, and then
    // any order of summing gives the chain's sum.
    constexpr int run = 24;
    int16_t taps[run] = {};
    int32_t taps_reach = 0;
    for (int i = 0; i < 10; i++) {
        taps[9 - i] = interpolation_filter[phase + 3 * i];
        taps[10 + i] = interpolation_filter[3 - phase + 3 * i];
        taps_reach += magnitude(taps[9 - i]) + magnitude(taps[10 + i]);
    }
    int32_t largest = 0;
    for (int i = -delay - 9; i < 0; i++) largest = std::max(largest, magnitude(e[i]));
    for (int j = 0; j < length; j++) {
        const int16_t* first = &e[j - delay - 9];
        int32_t sum = 0;
        if (2 * int64_t(taps_reach) * largest <= max_32) {
            int32_t half = 0;
            for (int k = 0; k < run; k++) half += int32_t(first[k]) * taps[k];
            sum = 2 * half;
        } else {
            for (int i = 0; i < 10; i++) {
                sum = L_mac(sum, first[9 - i], taps[9 - i]);
                sum = L_mac(sum, first[10 + i], taps[10 + i]);
            }
        }
        e[j] = round16(sum);
        largest = std::max(largest, magnitude(e[j]));
    }
}

int16_t g729a_random()
{
    g729a_seed = extract_l(L_add(L_shr(L_mult(g729a_seed, 31821), 1), 13849));
    return g729a_seed;
}
