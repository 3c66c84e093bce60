// The G.729 Annex A encoder: input high-pass, LP analysis and LSP
// quantisation per 10 ms frame, then per 5 ms subframe the fractional pitch
// search, the 17-bit algebraic codebook and the gain quantiser, all on the
// encoder half of the current record.
#include "media/codecs/g729a/g729a_encoder.h"

#include <array>
#include <initializer_list>

#include "media/codecs/g729a/g729a.h"
#include "media/codecs/g729a/g729a_arithmetic.h"
#include "media/codecs/g729a/g729a_gain_quantiser.h"
#include "media/codecs/g729a/g729a_internal.h"
#include "media/codecs/g729a/g729a_lsp_quantiser.h"
#include "media/codecs/g729a/g729a_signal.h"
#include "media/codecs/g729a/g729a_tables.h"

using namespace g729a_ops;
using namespace g729a_limits;

namespace {

constexpr int window = 240;
constexpr int16_t weighting_gamma = 24576;  // 0.75
constexpr int16_t weighting_tilt = 22938;   // 0.7
constexpr int16_t pitch_gain_limit = 19661;  // 1.2 in Q14
constexpr int16_t taming_gain_limit = 15564;  // 0.95 in Q14
constexpr int32_t taming_threshold = 983040000;
constexpr int16_t unstable_reflection = 32750;


// One Chebyshev evaluation of the fifth-order polynomial f (Q11) at x =
// cos(w) (Q15), in Q24 double precision; the result in Q15. The chain
// step by step, with every saturation the operators make.
int16_t chebyshev_chain(int16_t x, const int16_t* f)
{
    int16_t b2_hi = 256, b2_lo = 0;  // 1.0
    int32_t t = L_mult(x, 512);
    t = L_mac(t, f[1], 4096);
    int16_t b1_hi, b1_lo;
    L_extract(t, b1_hi, b1_lo);
    for (int i = 2; i < 5; i++) {
        t = L_shl(mpy_32_16(b1_hi, b1_lo, x), 1);
        t = L_mac(t, b2_hi, -32768);
        t = L_msu(t, b2_lo, 1);
        t = L_mac(t, f[i], 4096);
        b2_hi = b1_hi;
        b2_lo = b1_lo;
        L_extract(t, b1_hi, b1_lo);
    }
    t = mpy_32_16(b1_hi, b1_lo, x);
    t = L_mac(t, b2_hi, -32768);
    t = L_msu(t, b2_lo, 1);
    t = L_mac(t, f[5], 2048);
    return extract_h(L_shl(t, 6));
}

// The same in plain sums where no step could saturate, else the chain. A
// value b in double precision is hi = b >> 16 and lo = bits 1..15 of b
// (L_extract); mpy_32_16(hi, lo, x) is 2 hi x + 2 ((lo x) >> 15), the
// second term within |x|. Each step's chain 2 mpy - 2^16 hi2 - 2 lo2 +
// 8192 f stays exact while the magnitudes of its terms add up to no more
// than max_32 (a product -32768 by -32768 included, as it passes that
// alone); the last step's chain likewise, and its shift by 6 while the
// result stays within max_32 >> 6.
int16_t chebyshev(int16_t x, const int16_t* f)
{
    const int64_t x_reach = x < 0 ? -int64_t(x) : int64_t(x);
    const auto magnitude = [](int64_t v) { return v < 0 ? -v : v; };
    bool exact = true;
    int32_t b2 = 256 << 16;
    int32_t b1 = 1024 * x + 8192 * f[1];
    for (int i = 2; i < 5; i++) {
        const int32_t hi1 = b1 >> 16, lo1 = (b1 >> 1) & 0x7FFF;
        const int32_t hi2 = b2 >> 16, lo2 = (b2 >> 1) & 0x7FFF;
        const int64_t product = 2 * int64_t(hi1) * x;
        const int64_t reach =
            2 * (magnitude(product) + 2 * x_reach) + 65536 * magnitude(hi2) + 2 * lo2 + 8192 * magnitude(f[i]);
        exact = exact && reach <= max_32;
        const int64_t t = 2 * (product + 2 * ((lo1 * x) >> 15)) - 65536 * int64_t(hi2) - 2 * lo2 + 8192 * f[i];
        b2 = b1;
        b1 = int32_t(t);
        if (!exact) return chebyshev_chain(x, f);
    }
    const int32_t hi1 = b1 >> 16, lo1 = (b1 >> 1) & 0x7FFF;
    const int32_t hi2 = b2 >> 16, lo2 = (b2 >> 1) & 0x7FFF;
    const int64_t product = 2 * int64_t(hi1) * x;
    const int64_t reach = magnitude(product) + 2 * x_reach + 65536 * magnitude(hi2) + 2 * lo2 + 4096 * magnitude(f[5]);
    const int64_t t = product + 2 * ((lo1 * x) >> 15) - 65536 * int64_t(hi2) - 2 * lo2 + 4096 * f[5];
    if (reach > max_32 || t > (max_32 >> 6) || t < (min_32 >> 6)) return chebyshev_chain(x, f);
    return int16_t((t * 64) >> 16);
}

// The open-loop search on the scaled weighted speech x[-max_lag .. frame):
// correlations of the even samples of the frame with those lag samples
// back. The squares of the even and the odd samples summed along each
// parity give the energy of any lagged section at once.
struct open_loop_sections {
    explicit open_loop_sections(const int16_t* x) : x(x)
    {
        // running[i + max_lag + 2] = x[i]^2 + x[i - 2]^2 + ... over the
        // samples of i's parity from -max_lag on.
        running[0] = 0;
        running[1] = 0;
        for (int i = -max_lag; i < frame; i++) {
            const int k = i + max_lag + 2;
            running[k] = running[k - 2] + int32_t(x[i]) * x[i];
        }
        frame_energy = section_energy(0);
    }
    // Sum of x[j - lag]^2 over the even j of the frame.
    int64_t section_energy(int lag) const
    {
        return running[frame - 2 - lag + max_lag + 2] - running[-lag - 2 + max_lag + 2];
    }
    // The chain sum of x[j] x[j - lag] over the even j, doubled.
    int32_t correlation(int lag) const
    {
        const int64_t lagged = section_energy(lag);
        if (!chain_is_exact(0, frame_energy, lagged)) {
            int32_t sum = 0;
            for (int j = 0; j < frame; j += 2) sum = L_mac(sum, x[j], x[j - lag]);
            return sum;
        }
        int32_t sum = 0;
        for (int j = 0; j < frame; j += 2) sum += int32_t(x[j]) * x[j - lag];
        return 2 * sum;
    }
    const int16_t* x;
    int64_t running[max_lag + frame + 2];
    int64_t frame_energy;
};

// The energy of x normalised over the lag's energy, as the open-loop search
// compares sections.
int16_t normalised_maximum(const open_loop_sections& sections, int lag, int32_t correlation)
{
    // A chain of squares from 1 only grows: it saturates at max_32 exactly
    // when the whole sum passes it (a square of -32768 included).
    const int64_t sum = 1 + 2 * sections.section_energy(lag);
    int32_t energy = sum > max_32 ? max_32 : int32_t(sum);
    energy = g729a_inv_sqrt(energy);
    int16_t c_hi, c_lo, e_hi, e_lo;
    L_extract(correlation, c_hi, c_lo);
    L_extract(energy, e_hi, e_lo);
    return extract_l(mpy_32(c_hi, c_lo, e_hi, e_lo));
}

// The best lag of [from, to) by step, the correlation over even samples.
// L_sub(a, b) > 0 is a > b: a saturated difference keeps its sign.
int best_lag(const open_loop_sections& sections, int from, int to, int step, int32_t& best)
{
    best = min_32;
    int lag = from;
    for (int t = from; t < to; t += step) {
        const int32_t sum = sections.correlation(t);
        if (sum > best) {
            best = sum;
            lag = t;
        }
    }
    return lag;
}

// By the track of a row of the codebook's correlation matrix, -1 for the
// entries the sign folding leaves as they are: those of the same track, and
// those pairing tracks 3 and 4.
constexpr std::array<std::array<int16_t, subframe>, 5> unfolded_by_track()
{
    std::array<std::array<int16_t, subframe>, 5> kept{};
    for (int track = 0; track < 5; track++)
        for (int q = 0; q < subframe; q++)
            kept[track][q] = q % 5 == track || (track >= 3 && q % 5 >= 3) ? -1 : 0;
    return kept;
}
constexpr std::array<std::array<int16_t, subframe>, 5> unfolded_entries = unfolded_by_track();

// One pass of the codebook search over the tracks (starting positions) in
// the order a, b, c, d: sets the four positions in that order and the
// criterion's squared correlation and energy. rr is the sign-folded
// correlation matrix, dn the target correlation magnitudes.
//
// Plain arithmetic gives the operators' results here, by the ranges: dn is
// 0..8192 (the target correlation is kept within 13 bits, then its
// magnitude taken), so the sums of up to three are at most 24576 and only
// the fourth can reach 32768, where add stops at 32767. Any entry of rr may
// be read (a position no candidate improves on stays 0, on any track); all
// lie within -32768..32767 and the diagonal, an energy, within 0..32767.
// So the first pair's alpha is at most 32767 (2^14 + 2^15 + 2^14) =
// 2^31 - 2^16 and at least -2^30; the inner terms are at most
// round(32767 (2^14 + 2^14 + 2^13)) = 20479 and at least -2^14; the last
// alpha is at most 32767 (2^14 + 3 2^13 + 2^12) + 20479 2^15 =
// 2,147,405,824, below max_32 - 0x8000, and at least -6 2^28: no L_mac nor
// round saturates. The comparison L_msu(L_mult(alpha, sq2), sq, alpha16)
// > 0 has products of at most 2 32768^2 - 2^16 with no factor pair -32768
// (sq2 >= 0, sq >= -1), and a saturated difference keeps its sign, so the
// exact difference decides; the halved products fit 32 bits. Which
// candidate wins comes at random, so the choice is made without a branch.
void depth_first_pass(const int16_t (*rr)[40], const int16_t* dn, const int* tracks, int* positions, int16_t& best_sq,
                      int16_t& best_alpha)
{
    const int a = tracks[0], b = tracks[1], c = tracks[2], d = tracks[3];
    int16_t sq = -1, alpha = 1, ps = 0;
    int ix = 0, iy = 0;
    int previous = -1;
    for (int candidate = 0; candidate < 2; candidate++) {
        int16_t largest = -1;
        int i0 = a;
        for (int j = a; j < subframe; j += 5) {
            if (dn[j] > largest && j != previous) {
                largest = dn[j];
                i0 = j;
            }
        }
        previous = i0;
        const int16_t ps1 = dn[i0];
        const int32_t alpha1 = rr[i0][i0] * 16384;
        for (int i1 = b; i1 < subframe; i1 += 5) {
            const int16_t ps2 = int16_t(ps1 + dn[i1]);
            const int32_t alpha2 = alpha1 + rr[i1][i0] * 32768 + rr[i1][i1] * 16384;
            const int16_t sq2 = int16_t((ps2 * ps2) >> 15);
            const int16_t alpha16 = int16_t((alpha2 + 0x8000) >> 16);
            const bool better = int32_t(alpha) * sq2 > int32_t(sq) * alpha16;
            sq = better ? sq2 : sq;
            ps = better ? ps2 : ps;
            alpha = better ? alpha16 : alpha;
            ix = better ? i0 : ix;
            iy = better ? i1 : iy;
        }
    }
    const int i0 = ix, i1 = iy;

    const int16_t ps0 = ps;
    const int32_t alpha0 = alpha * 16384;
    sq = -1;
    alpha = 1;
    // The terms of the innermost loop that do not depend on its partner.
    int16_t inner_terms[8];
    for (int i3 = d, k = 0; i3 < subframe; i3 += 5, k++) {
        const int32_t t = rr[i3][i0] * 16384 + rr[i1][i3] * 16384 + rr[i3][i3] * 8192;
        inner_terms[k] = int16_t((t + 0x8000) >> 16);
    }
    // The innermost loop's inputs gathered by track once, so that each row
    // of candidates is worked out eight at a time before the choice.
    int16_t dn_d[8];
    for (int k = 0; k < 8; k++) dn_d[k] = dn[d + 5 * k];
    for (int i2 = c; i2 < subframe; i2 += 5) {
        const int16_t ps1 = int16_t(ps0 + dn[i2]);
        const int32_t alpha1 = alpha0 + rr[i2][i0] * 8192 + rr[i1][i2] * 8192 + rr[i2][i2] * 4096;
        int16_t rr_d[8];
        for (int k = 0; k < 8; k++) rr_d[k] = rr[i2][d + 5 * k];
        int16_t sq2s[8], alphas[8];
        for (int k = 0; k < 8; k++) {
            const int ps_sum = ps1 + dn_d[k];
            const int ps2 = ps_sum > 32767 ? 32767 : ps_sum;
            sq2s[k] = int16_t((ps2 * ps2) >> 15);
            alphas[k] = int16_t((alpha1 + rr_d[k] * 8192 + inner_terms[k] * 32768 + 0x8000) >> 16);
        }
        for (int k = 0; k < 8; k++) {
            const bool better = int32_t(alpha) * sq2s[k] > int32_t(sq) * alphas[k];
            sq = better ? sq2s[k] : sq;
            alpha = better ? alphas[k] : alpha;
            ix = better ? i2 : ix;
            iy = better ? d + 5 * k : iy;
        }
    }
    positions[0] = i0;
    positions[1] = i1;
    positions[2] = ix;
    positions[3] = iy;
    best_sq = sq;
    best_alpha = alpha;
}

}  // namespace

void g729a_init_preprocess()
{
    for (auto& v : g729a_current->input_highpass) v = 0;
}

void g729a_preprocess(int16_t* samples, int count)
{
    // 140 Hz high-pass that also halves the signal, coefficients Q12.
    static constexpr int16_t b[3] = {1899, -3798, 1899};
    static constexpr int16_t a[3] = {4096, 7807, -3733};
    g729a_highpass(samples, count, g729a_current->input_highpass, b, a, 3, 0);
}

void g729a_autocorr(const int16_t* x, int16_t* r_hi, int16_t* r_lo)
{
    int16_t y[window];
    for (int i = 0; i < window; i++) y[i] = mult_r(x[i], hamming_window[i]);
    // The chain of squares from 1 only grows, so it saturates (raising
    // the flag) exactly when the whole sum passes max_32.
    int64_t sum = 1 + 2 * energy(y, window);
    while (sum > max_32) {
        // Loud input: a quarter of the windowed signal, the quotient
        // rounded toward zero so that small negative samples become 0.
        for (int i = 0; i < window; i++) y[i] = int16_t(y[i] / 4);
        sum = 1 + 2 * energy(y, window);
    }
    g729a_overflow = 0;
    const int32_t total = int32_t(sum);
    const int16_t shift = norm_l(total);
    L_extract(L_shl(total, shift), r_hi[0], r_lo[0]);
    // Each lagged correlation is within the energy (Cauchy-Schwarz), which
    // fits: the plain sums are the chain's.
    for (int k = 1; k <= 10; k++) {
        const int32_t correlation = plain_dot(0, y, y + k, window - k);
        L_extract(L_shl(correlation, shift), r_hi[k], r_lo[k]);
    }
}

void g729a_lag_window(int16_t* r_hi, int16_t* r_lo)
{
    for (int k = 1; k <= 10; k++)
        L_extract(mpy_32(r_hi[k], r_lo[k], lag_window_high[k - 1], lag_window_low[k - 1]), r_hi[k], r_lo[k]);
}

void g729a_levinson(const int16_t* r_hi, const int16_t* r_lo, int16_t* a, int16_t* reflection)
{
    g729a_state& s = *g729a_current;
    // Coefficients in Q27 double precision while the recursion runs.
    int16_t a_hi[11], a_lo[11], next_hi[11], next_lo[11];
    int16_t k_hi, k_lo, hi, lo;

    int32_t t1 = L_comp(r_hi[1], r_lo[1]);
    int32_t t0 = div_32(L_abs(t1), r_hi[0], r_lo[0]);
    if (t1 > 0) t0 = L_negate(t0);
    L_extract(t0, k_hi, k_lo);
    reflection[0] = k_hi;
    L_extract(L_shr(t0, 4), a_hi[1], a_lo[1]);

    // The prediction error alpha = R[0] (1 - K^2), normalised.
    t0 = L_sub(max_32, L_abs(mpy_32(k_hi, k_lo, k_hi, k_lo)));
    L_extract(t0, hi, lo);
    t0 = mpy_32(r_hi[0], r_lo[0], hi, lo);
    int16_t alpha_shift = norm_l(t0);
    int16_t alpha_hi, alpha_lo;
    L_extract(L_shl(t0, alpha_shift), alpha_hi, alpha_lo);

    for (int i = 2; i <= 10; i++) {
        t0 = 0;
        for (int j = 1; j < i; j++) t0 = L_add(t0, mpy_32(r_hi[j], r_lo[j], a_hi[i - j], a_lo[i - j]));
        t0 = L_add(L_shl(t0, 4), L_comp(r_hi[i], r_lo[i]));
        int32_t t2 = div_32(L_abs(t0), alpha_hi, alpha_lo);
        if (t0 > 0) t2 = L_negate(t2);
        t2 = L_shl(t2, alpha_shift);
        L_extract(t2, k_hi, k_lo);
        reflection[i - 1] = k_hi;
        if (sub(abs_s(k_hi), unstable_reflection) > 0) {
            // An unstable filter: keep the last stable one.
            for (int j = 0; j <= 10; j++) a[j] = s.stable_filter[j];
            reflection[0] = s.stable_reflection[0];
            reflection[1] = s.stable_reflection[1];
            return;
        }
        for (int j = 1; j < i; j++) {
            t0 = L_add(mpy_32(k_hi, k_lo, a_hi[i - j], a_lo[i - j]), L_comp(a_hi[j], a_lo[j]));
            L_extract(t0, next_hi[j], next_lo[j]);
        }
        L_extract(L_shr(t2, 4), next_hi[i], next_lo[i]);

        t0 = L_sub(max_32, L_abs(mpy_32(k_hi, k_lo, k_hi, k_lo)));
        L_extract(t0, hi, lo);
        t0 = mpy_32(alpha_hi, alpha_lo, hi, lo);
        const int16_t shift = norm_l(t0);
        L_extract(L_shl(t0, shift), alpha_hi, alpha_lo);
        alpha_shift = add(alpha_shift, shift);
        for (int j = 1; j <= i; j++) {
            a_hi[j] = next_hi[j];
            a_lo[j] = next_lo[j];
        }
    }
    a[0] = 4096;
    for (int i = 1; i <= 10; i++) {
        a[i] = round16(L_shl(L_comp(a_hi[i], a_lo[i]), 1));
        s.stable_filter[i] = a[i];
    }
    s.stable_filter[0] = 4096;
    s.stable_reflection[0] = reflection[0];
    s.stable_reflection[1] = reflection[1];
}

void g729a_az_to_lsp(const int16_t* a, int16_t* lsp, const int16_t* previous_lsp)
{
    // The symmetric and antisymmetric polynomials without their trivial
    // roots, Q11.
    int16_t f1[6], f2[6];
    f1[0] = 2048;
    f2[0] = 2048;
    for (int i = 0; i < 5; i++) {
        int32_t t = L_mac(L_mult(a[i + 1], 16384), a[10 - i], 16384);
        f1[i + 1] = sub(extract_h(t), f1[i]);
        t = L_msu(L_mult(a[i + 1], 16384), a[10 - i], 16384);
        f2[i + 1] = add(extract_h(t), f2[i]);
    }

    // The roots alternate between the two; walk the grid downwards and
    // refine each sign change.
    int found = 0;
    const int16_t* f = f1;
    bool on_f1 = true;
    int16_t x_low = chebyshev_grid[0];
    int16_t y_low = chebyshev(x_low, f);
    int j = 0;
    while (found < 10 && j < 50) {
        j++;
        int16_t x_high = x_low, y_high = y_low;
        x_low = chebyshev_grid[j];
        y_low = chebyshev(x_low, f);
        if (L_mult(y_low, y_high) > 0) continue;
        for (int step = 0; step < 2; step++) {
            const int16_t x_mid = add(shr(x_low, 1), shr(x_high, 1));
            const int16_t y_mid = chebyshev(x_mid, f);
            if (L_mult(y_low, y_mid) <= 0) {
                y_high = y_mid;
                x_high = x_mid;
            } else {
                y_low = y_mid;
                x_low = x_mid;
            }
        }
        // Linear interpolation: x = x_low - y_low (x_high - x_low) / (y_high - y_low).
        const int16_t dx = sub(x_high, x_low);
        int16_t dy = sub(y_high, y_low);
        int16_t root;
        if (dy == 0) {
            root = x_low;
        } else {
            const int16_t sign = dy;
            dy = abs_s(dy);
            const int16_t shift = norm_s(dy);
            dy = shl(dy, shift);
            dy = div_s(16383, dy);
            int16_t slope = extract_l(L_shr(L_mult(dx, dy), sub(20, shift)));
            if (sign < 0) slope = negate(slope);
            root = sub(x_low, extract_l(L_shr(L_mult(y_low, slope), 11)));
        }
        lsp[found++] = root;
        x_low = root;
        on_f1 = !on_f1;
        f = on_f1 ? f1 : f2;
        y_low = chebyshev(x_low, f);
    }
    if (found < 10)
        for (int i = 0; i < 10; i++) lsp[i] = previous_lsp[i];
}

int g729a_open_loop_pitch(const int16_t* x)
{
    // Scale the weighted speech so the correlations neither overflow nor
    // lose precision on quiet input.
    int16_t scaled_buffer[max_lag + frame];
    int16_t* scaled = scaled_buffer + max_lag;
    // A chain of squares saturates exactly when the whole sum passes
    // max_32; the flag is left as the chain would leave it.
    int64_t sum = 0;
    for (int i = -max_lag; i < frame; i += 2) sum += int32_t(x[i]) * x[i];
    sum *= 2;
    g729a_overflow = sum > max_32 ? 1 : 0;
    int16_t shift = 0;
    if (sum > max_32)
        shift = -3;
    else if (sum < 1048576)
        shift = 3;
    for (int i = -max_lag; i < frame; i++) scaled[i] = shift < 0 ? shr(x[i], 3) : shift > 0 ? shl(x[i], 3) : x[i];

    const open_loop_sections sections(scaled);
    int32_t c1, c2, c3;
    int t1 = best_lag(sections, 20, 40, 1, c1);
    const int16_t m1_base = normalised_maximum(sections, t1, c1);
    const int t2 = best_lag(sections, 40, 80, 1, c2);
    int16_t m2 = normalised_maximum(sections, t2, c2);
    int t3 = best_lag(sections, 80, max_lag, 2, c3);
    // The odd neighbours of the best even lag.
    const int even = t3;
    for (int neighbour : {even + 1, even - 1}) {
        const int32_t s = sections.correlation(neighbour);
        if (s > c3) {
            c3 = s;
            t3 = neighbour;
        }
    }
    const int16_t m3 = normalised_maximum(sections, t3, c3);
    int16_t m1 = m1_base;

    // Favour a shorter lag whose multiple is a longer section's best.
    int16_t d = sub(shl(int16_t(t2), 1), int16_t(t3));
    if (sub(abs_s(d), 5) < 0) m2 = add(m2, shr(m3, 2));
    d = add(d, int16_t(t2));
    if (sub(abs_s(d), 7) < 0) m2 = add(m2, shr(m3, 2));
    d = sub(shl(int16_t(t1), 1), int16_t(t2));
    if (sub(abs_s(d), 5) < 0) m1 = add(m1, mult(m2, 6554));
    d = add(d, int16_t(t1));
    if (sub(abs_s(d), 7) < 0) m1 = add(m1, mult(m2, 6554));

    if (sub(m1, m2) < 0) {
        m1 = m2;
        t1 = t2;
    }
    if (sub(m1, m3) < 0) t1 = t3;
    return t1;
}

void g729a_target_correlation(const int16_t* h, const int16_t* xn, int16_t* d)
{
    int32_t y[subframe];
    int32_t largest = 0;
    // Every y[i] pairs parts of xn and h, so the whole vectors' energies
    // bound all of them at once.
    if (chain_is_exact(0, energy(xn, subframe), energy(h, subframe))) {
        for (int i = 0; i < subframe; i++) y[i] = plain_dot(0, xn + i, h, subframe - i);
    } else {
        for (int i = 0; i < subframe; i++) y[i] = mac_chain(0, xn + i, h, subframe - i);
    }
    // L_abs and L_sub > 0 on values of either sign are the plain ones
    // except at min_32, which L_abs takes to max_32.
    for (int i = 0; i < subframe; i++) {
        const int32_t magnitude = L_abs(y[i]);
        if (magnitude > largest) largest = magnitude;
    }
    // Keep the largest within 13 bits.
    int16_t shift = norm_l(largest);
    if (sub(shift, 16) > 0) shift = 16;
    shift = sub(18, shift);
    for (int i = 0; i < subframe; i++) d[i] = extract_l(L_shr(y[i], shift));
}

int g729a_closed_loop_pitch(int16_t* e, const int16_t* xn, const int16_t* h, int t0_min, int t0_max,
                            bool first_subframe, int& fraction)
{
    int16_t d[subframe];
    g729a_target_correlation(h, xn, d);
    // The chain sums of d with sections of the excitation; L_sub(c, best) > 0
    // is c > best, a saturated difference keeping its sign.
    const int64_t d_energy = energy(d, subframe);
    const auto correlation = [&](const int16_t* x) {
        return mac_dot(0, d, x, subframe, d_energy, energy(x, subframe));
    };
    int32_t best = min_32;
    int t0 = t0_min;
    for (int t = t0_min; t <= t0_max; t++) {
        const int32_t c = correlation(e - t);
        if (c > best) {
            best = c;
            t0 = t;
        }
    }
    fraction = 0;
    g729a_adaptive_vector(e, t0, 0, subframe);
    best = correlation(e);
    // Long lags of the first subframe are sent without a fraction.
    if (first_subframe && t0 > 84) return t0;

    int16_t kept[subframe];
    for (int i = 0; i < subframe; i++) kept[i] = e[i];
    g729a_adaptive_vector(e, t0, -1, subframe);
    int32_t c = correlation(e);
    if (c > best) {
        best = c;
        fraction = -1;
        for (int i = 0; i < subframe; i++) kept[i] = e[i];
    }
    g729a_adaptive_vector(e, t0, 1, subframe);
    c = correlation(e);
    if (c > best)
        fraction = 1;
    else
        for (int i = 0; i < subframe; i++) e[i] = kept[i];
    return t0;
}

int16_t g729a_encode_lag(int t0, int fraction, int& t0_min, int& t0_max, bool first_subframe)
{
    if (!first_subframe) return int16_t(3 * (t0 - t0_min) + 2 + fraction);
    const int16_t index = t0 <= 85 ? int16_t(3 * t0 - 58 + fraction) : int16_t(t0 + 112);
    t0_min = t0 - 5;
    if (t0_min < min_lag) t0_min = min_lag;
    t0_max = t0_min + 9;
    if (t0_max > max_lag) {
        t0_max = max_lag;
        t0_min = max_lag - 9;
    }
    return index;
}

int16_t g729a_pitch_parity(int16_t index)
{
    int16_t parity = 1;
    for (int bit = 2; bit <= 7; bit++) parity ^= (index >> bit) & 1;
    return parity;
}

int16_t g729a_pitch_gain(const int16_t* xn, const int16_t* y1, int16_t* g_coeff)
{
    int16_t scaled[subframe];
    for (int i = 0; i < subframe; i++) scaled[i] = shr(y1[i], 2);

    // Energy from 1, so that an all-zero vector divides safely; when a sum
    // saturates it is taken again from the quartered vector.
    g729a_overflow = 0;
    int32_t s = 1;
    for (int i = 0; i < subframe; i++) s = L_mac(s, y1[i], y1[i]);
    int16_t yy_shift, yy;
    if (g729a_overflow == 0) {
        yy_shift = norm_l(s);
        yy = round16(L_shl(s, yy_shift));
    } else {
        s = 1;
        for (int i = 0; i < subframe; i++) s = L_mac(s, scaled[i], scaled[i]);
        yy_shift = norm_l(s);
        yy = round16(L_shl(s, yy_shift));
        yy_shift = sub(yy_shift, 4);
    }

    g729a_overflow = 0;
    s = 0;
    for (int i = 0; i < subframe; i++) s = L_mac(s, xn[i], y1[i]);
    int16_t xy_shift, xy;
    if (g729a_overflow == 0) {
        xy_shift = norm_l(s);
        xy = round16(L_shl(s, xy_shift));
    } else {
        s = 0;
        for (int i = 0; i < subframe; i++) s = L_mac(s, xn[i], scaled[i]);
        xy_shift = norm_l(s);
        xy = round16(L_shl(s, xy_shift));
        xy_shift = sub(xy_shift, 2);
    }
    g_coeff[0] = yy;
    g_coeff[1] = sub(15, yy_shift);
    g_coeff[2] = xy;
    g_coeff[3] = sub(15, xy_shift);
    if (xy <= 0) {
        g_coeff[3] = -15;
        return 0;
    }
    int16_t gain = div_s(shr(xy, 1), yy);
    gain = shr(gain, sub(xy_shift, yy_shift));
    if (sub(gain, pitch_gain_limit) > 0) gain = pitch_gain_limit;
    return gain;
}

int16_t g729a_acelp_search(const int16_t* xn, int16_t* h, int t0, int16_t sharpening, int16_t* code,
                           int16_t* y, int16_t& signs)
{
    const int16_t sharp = shl(sharpening, 1);
    if (t0 < subframe)
        for (int i = t0; i < subframe; i++) h[i] = add(h[i], mult(h[i - t0], sharp));

    // The correlation matrix of h, scaled for precision: rr[p][q] is the
    // correlation of the responses to pulses at p and q.
    int16_t hs[subframe];
    {
        int32_t energy = 0;
        for (int i = 0; i < subframe; i++) energy = L_mac(energy, h[i], h[i]);
        if (sub(extract_h(energy), 32000) > 0) {
            for (int i = 0; i < subframe; i++) hs[i] = shr(h[i], 1);
        } else {
            const int16_t k = shr(norm_l(energy), 1);
            for (int i = 0; i < subframe; i++) hs[i] = shl(h[i], k);
        }
    }
    int16_t dn[subframe];
    g729a_target_correlation(h, xn, dn);
    // The pulse signs follow the target correlation; the search then works
    // on magnitudes with the signs folded into the matrix.
    bool positive[subframe];
    for (int i = 0; i < subframe; i++) {
        positive[i] = dn[i] >= 0;
        if (!positive[i]) dn[i] = negate(dn[i]);
    }

    // The sign-folded matrix: an entry rr of pulses of the same sign
    // becomes mult(rr, 32767), which is (rr 32767) >> 15 and never
    // saturates, and one of opposite signs mult(rr, -32768), which is -rr,
    // saturating only for -32768 (the flag is not looked at here). Entries
    // of one track, and those pairing tracks 3 and 4, stay as they are.
    int16_t folded[subframe][subframe];
    {
        // The correlation of pulses at p and q is the chain of products
        // hs[m] hs[m + |q - p|] for m = 0 .. 39 - max(p, q), so each entry
        // is the one after it on its diagonal with one more product:
        // chain[p][q] = L_mac(chain[p + 1][q + 1], hs[39 - q], hs[39 - p]),
        // a whole row at once from the row below. Every running sum pairs
        // parts of hs with parts of itself, so none exceeds the energy
        // (Cauchy-Schwarz): when twice the energy fits, the plain sums are
        // the chain's.
        int32_t chain[subframe + 1][subframe + 1];
        int16_t reversed[subframe];
        for (int q = 0; q < subframe; q++) reversed[q] = hs[subframe - 1 - q];
        for (int q = 0; q <= subframe; q++) chain[subframe][q] = 0;
        const bool exact = 2 * energy(hs, subframe) <= max_32;
        for (int p = subframe - 1; p >= 0; p--) {
            const int16_t lead = reversed[p];
            const int32_t* below = chain[p + 1] + 1;
            int32_t* row = chain[p];
            row[subframe] = 0;
            if (exact) {
                for (int q = 0; q < subframe; q++) row[q] = below[q] + 2 * (lead * reversed[q]);
            } else {
                for (int q = 0; q < subframe; q++) row[q] = L_mac(below[q], reversed[q], lead);
            }
        }
        // (x 32767) >> 15 is x - ceil(x / 32768), and ceil(x / 32768) is 1
        // for x > 0, -1 for -32768 and 0 otherwise; flip is -1 where the
        // signs differ, and kept -1 where the entry stays as it is. All in
        // 16 bits, so that a row goes eight entries at a time.
        int16_t negative[subframe];
        for (int q = 0; q < subframe; q++) negative[q] = positive[q] ? 0 : -1;
        for (int p = 0; p < subframe; p++) {
            const int32_t* row = chain[p];
            const int16_t* kept = unfolded_entries[p % 5].data();
            int16_t xs[subframe];
            for (int q = 0; q < subframe; q++) xs[q] = int16_t(row[q] >> 16);
            for (int q = 0; q < subframe; q++) {
                const int16_t x = xs[q];
                const int16_t same = int16_t(x - (x > 0) + (x == -32768));
                const int16_t opposite = int16_t(x == -32768 ? 32767 : -x);
                const int16_t flip = int16_t(negative[p] ^ negative[q]);
                const int16_t value = int16_t(same ^ ((same ^ opposite) & flip));
                folded[p][q] = int16_t(value ^ ((value ^ x) & kept[q]));
            }
        }
    }

    // Depth-first search in passes: a pulse on track a at one of its two
    // best positions with the best partner on track b, then the best pair on
    // tracks c and d; each sub-track of the fourth pulse is searched with
    // tracks (2, 3|4, 0, 1) and with (3|4, 0, 1, 2).
    int16_t best_sq = -1, best_alpha = 1;
    int pulse[4] = {0, 1, 2, 3};
    for (int fourth = 3; fourth < 5; fourth++) {
        const int orders[2][4] = {{2, fourth, 0, 1}, {fourth, 0, 1, 2}};
        for (const auto& tracks : orders) {
            int positions[4];
            int16_t sq, alpha;
            depth_first_pass(folded, dn, tracks, positions, sq, alpha);
            if (L_msu(L_mult(best_alpha, sq), best_sq, alpha) > 0) {
                best_sq = sq;
                best_alpha = alpha;
                for (int k = 0; k < 4; k++) pulse[tracks[k] < 3 ? tracks[k] : 3] = positions[k];
            }
        }
    }

    for (int i = 0; i < subframe; i++) {
        code[i] = 0;
        y[i] = 0;
    }
    signs = 0;
    for (int k = 0; k < 4; k++) {
        const int p = pulse[k];
        code[p] = positive[p] ? 8191 : -8192;
        if (positive[p]) signs = int16_t(signs | (1 << k));
        for (int i = p, j = 0; i < subframe; i++, j++) y[i] = positive[p] ? add(y[i], h[j]) : sub(y[i], h[j]);
    }
    const int16_t index = int16_t(pulse[0] / 5 + (pulse[1] / 5) * 8 + (pulse[2] / 5) * 64 +
                                  (2 * (pulse[3] / 5) + (pulse[3] % 5 - 3)) * 512);
    if (t0 < subframe)
        for (int i = t0; i < subframe; i++) code[i] = add(code[i], mult(code[i - t0], sharp));
    return index;
}

void g729a_gain_correlations(const int16_t* xn, const int16_t* y1, const int16_t* y2, int16_t* c,
                             int16_t* exponents)
{
    int16_t z[subframe];
    for (int i = 0; i < subframe; i++) z[i] = shr(y2[i], 3);
    int32_t acc = 1;
    for (int i = 0; i < subframe; i++) acc = L_mac(acc, z[i], z[i]);
    int16_t shift = norm_l(acc);
    c[2] = round16(L_shl(acc, shift));
    exponents[2] = add(shift, 19 - 16);

    acc = 1;
    for (int i = 0; i < subframe; i++) acc = L_mac(acc, xn[i], z[i]);
    shift = norm_l(acc);
    c[3] = negate(round16(L_shl(acc, shift)));
    exponents[3] = sub(add(shift, 10 - 16), 1);

    acc = 1;
    for (int i = 0; i < subframe; i++) acc = L_mac(acc, y1[i], z[i]);
    shift = norm_l(acc);
    c[4] = round16(L_shl(acc, shift));
    exponents[4] = sub(add(shift, 10 - 16), 1);
}

void g729a_init_taming()
{
    for (auto& e : g729a_current->taming_errors) e = 16384;
}

int g729a_taming_test(int t0, int fraction)
{
    const int32_t* errors = g729a_current->taming_errors;
    const int t = fraction > 0 ? t0 + 1 : t0;
    int i = t - (subframe + 10);
    if (i < 0) i = 0;
    const int zone1 = taming_zone[i];
    const int zone2 = taming_zone[t + 8];
    int32_t largest = -1;
    for (int z = zone2; z >= zone1; z--)
        if (L_sub(errors[z], largest) > 0) largest = errors[z];
    return L_sub(largest, taming_threshold) > 0 ? 1 : 0;
}

void g729a_taming_update(int16_t pitch_gain, int t0)
{
    int32_t* errors = g729a_current->taming_errors;
    // The excitation error grows by the pitch gain each time the lag reuses
    // a zone: 1 + gp * error.
    auto grown = [pitch_gain](int32_t error) {
        int16_t hi, lo;
        L_extract(error, hi, lo);
        return L_add(16384, L_shl(mpy_32_16(hi, lo, pitch_gain), 1));
    };
    int32_t worst = -1;
    const int n = t0 - subframe;
    if (n < 0) {
        const int32_t e1 = grown(errors[0]);
        if (L_sub(e1, worst) > 0) worst = e1;
        const int32_t e2 = grown(e1);
        if (L_sub(e2, worst) > 0) worst = e2;
    } else {
        const int zone1 = taming_zone[n];
        const int zone2 = taming_zone[t0 - 1];
        for (int z = zone1; z <= zone2; z++) {
            const int32_t e = grown(errors[z]);
            if (L_sub(e, worst) > 0) worst = e;
        }
    }
    for (int i = 3; i >= 1; i--) errors[i] = errors[i - 1];
    errors[0] = worst;
}

void g729a_init_encoder()
{
    g729a_state& s = *g729a_current;
    for (auto& v : s.speech) v = 0;
    for (int i = 0; i < max_lag; i++) s.weighted_speech[i] = 0;
    for (int i = 0; i < excitation_history; i++) s.encoder_excitation[i] = 0;
    for (int i = 0; i < 10; i++) {
        s.weighting_memory[i] = 0;
        s.target_memory[i] = 0;
        s.zero_memory[i] = 0;
        s.previous_quantised_lsp[i] = s.previous_lsp[i];
    }
    s.encoder_sharpening = sharpening_min;
    g729a_lsp_encoder_reset();
    g729a_init_taming();
}

void g729a_encode(int16_t* params)
{
    g729a_state& s = *g729a_current;
    int16_t* speech = s.speech + 120;  // the frame being analysed
    int16_t* excitation = s.encoder_excitation + excitation_history;
    int16_t* weighted = s.weighted_speech + max_lag;

    // LP analysis and quantisation.
    int16_t r_hi[11], r_lo[11], a[11], reflection[10], lsp[10], quantised_lsp[10];
    g729a_autocorr(s.speech, r_hi, r_lo);
    g729a_lag_window(r_hi, r_lo);
    g729a_levinson(r_hi, r_lo, a, reflection);
    g729a_az_to_lsp(a, lsp, s.previous_lsp);
    g729a_lsp_quantise(lsp, quantised_lsp, params);
    int16_t aq[2 * 11], ap[2 * 11];
    g729a_interpolate_lpc(s.previous_quantised_lsp, quantised_lsp, aq);
    g729a_weight_lpc(aq, weighting_gamma, 10, ap);
    g729a_weight_lpc(aq + 11, weighting_gamma, 10, ap + 11);
    for (int i = 0; i < 10; i++) {
        s.previous_lsp[i] = lsp[i];
        s.previous_quantised_lsp[i] = quantised_lsp[i];
    }

    // Weighted speech: the residual through A(z/g) / (1 - 0.7 z^-1)-tilted
    // synthesis.
    g729a_residual(aq, speech, excitation, subframe);
    g729a_residual(aq + 11, speech + subframe, excitation + subframe, subframe);
    for (int k = 0; k < 2; k++) {
        const int16_t* w = ap + 11 * k;
        int16_t tilted[11];
        tilted[0] = 4096;
        for (int i = 1; i <= 10; i++) tilted[i] = sub(w[i], mult(w[i - 1], weighting_tilt));
        g729a_synthesis(tilted, excitation + k * subframe, weighted + k * subframe, subframe, s.weighting_memory,
                        true);
    }

    const int open_loop = g729a_open_loop_pitch(weighted);
    int t0_min = open_loop - 3;
    if (t0_min < min_lag) t0_min = min_lag;
    int t0_max = t0_min + 6;
    if (t0_max > max_lag) {
        t0_max = max_lag;
        t0_min = max_lag - 6;
    }

    int16_t* out = params + 2;
    for (int k = 0; k < 2; k++) {
        const int start = k * subframe;
        const int16_t* aw = ap + 11 * k;
        int16_t* e = excitation + start;

        int16_t h[subframe];
        h[0] = 4096;
        for (int i = 1; i < subframe; i++) h[i] = 0;
        g729a_synthesis(aw, h, h, subframe, s.zero_memory, false);

        int16_t xn[subframe];
        g729a_synthesis(aw, e, xn, subframe, s.target_memory, false);

        int fraction;
        const int t0 = g729a_closed_loop_pitch(e, xn, h, t0_min, t0_max, k == 0, fraction);
        const int16_t lag_index = g729a_encode_lag(t0, fraction, t0_min, t0_max, k == 0);
        *out++ = lag_index;
        if (k == 0) *out++ = g729a_pitch_parity(lag_index);

        int16_t y1[subframe];
        g729a_synthesis(aw, e, y1, subframe, s.zero_memory, false);
        int16_t g_coeff[4];
        int16_t gp = g729a_pitch_gain(xn, y1, g_coeff);
        const int taming = g729a_taming_test(t0, fraction);
        if (taming == 1 && sub(gp, taming_gain_limit) > 0) gp = taming_gain_limit;

        int16_t xn2[subframe];
        for (int i = 0; i < subframe; i++) xn2[i] = sub(xn[i], extract_h(L_shl(L_mult(y1[i], gp), 1)));

        int16_t code[subframe], y2[subframe], signs;
        *out++ = g729a_acelp_search(xn2, h, t0, s.encoder_sharpening, code, y2, signs);
        *out++ = signs;

        int16_t c[5], exponents[5];
        c[0] = g_coeff[0];
        exponents[0] = negate(g_coeff[1]);
        c[1] = negate(g_coeff[2]);
        exponents[1] = negate(add(g_coeff[3], 1));
        g729a_gain_correlations(xn, y1, y2, c, exponents);
        int16_t gc;
        *out++ = g729a_gain_quantise(code, c, exponents, subframe, gp, gc, taming);

        s.encoder_sharpening = gp;
        if (sub(s.encoder_sharpening, sharpening_max) > 0) s.encoder_sharpening = sharpening_max;
        if (sub(s.encoder_sharpening, sharpening_min) < 0) s.encoder_sharpening = sharpening_min;

        for (int i = 0; i < subframe; i++) {
            int32_t acc = L_mult(e[i], gp);
            acc = L_mac(acc, code[i], gc);
            e[i] = round16(L_shl(acc, 1));
        }
        g729a_taming_update(gp, t0);
        for (int i = subframe - 10, j = 0; i < subframe; i++, j++) {
            const int16_t pitch_part = extract_h(L_shl(L_mult(y1[i], gp), 1));
            const int16_t code_part = extract_h(L_shl(L_mult(y2[i], gc), 2));
            s.target_memory[j] = sub(xn[i], add(pitch_part, code_part));
        }
    }

    for (int i = 0; i < window - frame; i++) s.speech[i] = s.speech[i + frame];
    for (int i = 0; i < max_lag; i++) s.weighted_speech[i] = s.weighted_speech[i + frame];
    for (int i = 0; i < excitation_history; i++) s.encoder_excitation[i] = s.encoder_excitation[i + frame];
}
