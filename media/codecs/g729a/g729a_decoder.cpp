// The G.729 Annex A decoder: parameters to excitation and LP synthesis with
// frame-erasure concealment, the Annex A post-filter (long-term, short-term,
// tilt, gain control) and the output high-pass with doubling, all on the
// decoder half of the current record.
#include "media/codecs/g729a/g729a_decoder.h"

#include "media/codecs/g729a/g729a.h"
#include "media/codecs/g729a/g729a_arithmetic.h"
#include "media/codecs/g729a/g729a_encoder.h"
#include "media/codecs/g729a/g729a_gain_quantiser.h"
#include "media/codecs/g729a/g729a_internal.h"
#include "media/codecs/g729a/g729a_lsp_quantiser.h"
#include "media/codecs/g729a/g729a_signal.h"

using namespace g729a_ops;
using namespace g729a_limits;

namespace {

// The short-term post-filter A(z/0.55) / A(z/0.7): the numerator widens
// the formants more than the denominator, which deepens the valleys between
// them.
constexpr int16_t numerator_gamma = 18022;
constexpr int16_t denominator_gamma = 22938;
constexpr int16_t tilt_factor = 26214;  // 0.8
constexpr int tilt_response_length = 22;
constexpr int16_t agc_smoothing = 29491;  // 0.9
constexpr int16_t agc_complement = 3276;  // 1 - 0.9

}  // namespace

void g729a_init_decoder()
{
    g729a_state& s = *g729a_current;
    for (int i = 0; i < excitation_history; i++) s.decoder_excitation[i] = 0;
    for (auto& v : s.synthesis_memory) v = 0;
    s.decoder_sharpening = sharpening_min;
    s.last_lag = 60;
    s.last_code_gain = 0;
    s.last_pitch_gain = 0;
    g729a_lsp_decoder_reset();
}

void g729a_init_postfilter()
{
    g729a_state& s = *g729a_current;
    for (auto& v : s.residual) v = 0;
    for (auto& v : s.scaled_residual) v = 0;
    for (auto& v : s.postfilter_memory) v = 0;
}

void g729a_init_postprocess()
{
    for (auto& v : g729a_current->output_highpass) v = 0;
}

void g729a_decode_lag(int16_t index, bool first_subframe, int& t0, int& fraction)
{
    if (first_subframe) {
        if (index < 197) {
            t0 = add(mult(add(index, 2), 10923), 19);
            fraction = index - 3 * t0 + 58;
        } else {
            t0 = index - 112;
            fraction = 0;
        }
        return;
    }
    int t0_min = t0 - 5;
    if (t0_min < min_lag) t0_min = min_lag;
    if (t0_min + 9 > max_lag) t0_min = max_lag - 9;
    const int i = mult(add(index, 2), 10923) - 1;
    t0 = t0_min + i;
    fraction = index - 2 - 3 * i;
}

int16_t g729a_parity_error(int16_t index, int16_t parity)
{
    return int16_t(g729a_pitch_parity(index) != (parity & 1));
}

void g729a_decode_pulses(int16_t signs, int16_t positions, int16_t* code)
{
    const int p = positions;
    const int pulse[4] = {5 * (p & 7), 5 * ((p >> 3) & 7) + 1, 5 * ((p >> 6) & 7) + 2,
                          5 * ((p >> 10) & 7) + 3 + ((p >> 9) & 1)};
    for (int i = 0; i < subframe; i++) code[i] = 0;
    for (int k = 0; k < 4; k++) code[pulse[k]] = (signs >> k) & 1 ? int16_t(8191) : int16_t(-8192);
}

void g729a_decode(int16_t* parms, int16_t* synth, int16_t* filters, int16_t* lags)
{
    g729a_state& s = *g729a_current;
    int16_t* excitation = s.decoder_excitation + excitation_history;
    const int16_t bfi = parms[0];

    int16_t lsp[10];
    g729a_lsp_decode(parms + 1, lsp, add(bfi, s.lsf_error));
    g729a_interpolate_lpc(s.decoder_previous_lsp, lsp, filters);
    for (int i = 0; i < 10; i++) s.decoder_previous_lsp[i] = lsp[i];

    int t0 = 0, fraction = 0;
    for (int k = 0; k < 2; k++) {
        const int start = k * subframe;
        // Pitch index, positions, signs and gains of the subframe.
        int16_t* p = k == 0 ? parms + 3 : parms + 8;
        int16_t* pulse_params = k == 0 ? parms + 5 : parms + 9;
        const int16_t gain_index = k == 0 ? parms[7] : parms[11];

        const bool lag_lost = k == 0 ? add(bfi, parms[4]) != 0 : bfi != 0;
        if (!lag_lost) {
            g729a_decode_lag(*p, k == 0, t0, fraction);
            s.last_lag = int16_t(t0);
        } else {
            // Concealment: the last lag, creeping up to track a rising pitch.
            t0 = s.last_lag;
            fraction = 0;
            s.last_lag = add(s.last_lag, 1);
            if (s.last_lag > max_lag) s.last_lag = max_lag;
        }
        lags[k] = int16_t(t0);
        g729a_adaptive_vector(excitation + start, t0, fraction, subframe);

        if (bfi != 0) {
            pulse_params[0] = int16_t(g729a_random() & 0x1FFF);
            pulse_params[1] = int16_t(g729a_random() & 0xF);
        }
        int16_t code[subframe];
        g729a_decode_pulses(pulse_params[1], pulse_params[0], code);
        const int16_t sharp = shl(s.decoder_sharpening, 1);
        if (t0 < subframe)
            for (int i = t0; i < subframe; i++) code[i] = add(code[i], mult(code[i - t0], sharp));

        g729a_decode_gains(gain_index, code, subframe, bfi, s.last_pitch_gain, s.last_code_gain);
        s.decoder_sharpening = s.last_pitch_gain;
        if (sub(s.decoder_sharpening, sharpening_max) > 0) s.decoder_sharpening = sharpening_max;
        if (sub(s.decoder_sharpening, sharpening_min) < 0) s.decoder_sharpening = sharpening_min;

        int16_t* e = excitation + start;
        for (int i = 0; i < subframe; i++) {
            int32_t acc = L_mult(e[i], s.last_pitch_gain);
            acc = L_mac(acc, code[i], s.last_code_gain);
            e[i] = round16(L_shl(acc, 1));
        }

        const int16_t* a = filters + 11 * k;
        g729a_overflow = 0;
        g729a_synthesis(a, e, synth + start, subframe, s.synthesis_memory, false);
        if (g729a_overflow != 0) {
            // The synthesis clipped: quarter the whole excitation, past
            // included, and synthesise again from the same memory.
            for (auto& v : s.decoder_excitation) v = shr(v, 2);
            g729a_synthesis(a, e, synth + start, subframe, s.synthesis_memory, true);
        } else {
            for (int i = 0; i < 10; i++) s.synthesis_memory[i] = synth[start + subframe - 10 + i];
        }
    }
    for (int i = 0; i < excitation_history; i++) s.decoder_excitation[i] = s.decoder_excitation[i + frame];
}

namespace {

// The chain L_mac(... L_mac(start, x0, x0) ...) over values whose squares
// sum to energy: from start >= 0 it only grows, so it saturates (raising
// the flag) exactly when the whole sum passes max_32, a square of -32768
// included.
int32_t square_chain(int32_t start, int64_t energy)
{
    const int64_t sum = start + 2 * energy;
    if (sum > max_32) {
        g729a_overflow = 1;
        return max_32;
    }
    return int32_t(sum);
}

// The energy of x >> 2 (shr by 2).
int64_t quartered_energy(const int16_t* x, int length)
{
    int64_t sum = 0;
    for (int i = 0; i < length; i++) {
        const int32_t v = x[i] >> 2;
        sum += v * v;
    }
    return sum;
}

}  // namespace

void g729a_pitch_postfilter(const int16_t* residual, const int16_t* scaled, int t0_min, int t0_max,
                            int16_t* out)
{
    // The correlation chains in plain sums where the energies show them
    // exact; L_sub(c, best) > 0 is c > best, a saturated difference keeping
    // its sign.
    const int64_t scaled_energy = g729a_ops::energy(scaled, subframe);
    int32_t best = min_32;
    int t0 = t0_min;
    for (int t = t0_min; t <= t0_max; t++) {
        const int32_t c = mac_dot(0, scaled, scaled - t, subframe, scaled_energy, g729a_ops::energy(scaled - t, subframe));
        if (c > best) {
            best = c;
            t0 = t;
        }
    }
    const int32_t delayed_energy = square_chain(1, g729a_ops::energy(scaled - t0, subframe));
    const int32_t energy = square_chain(1, scaled_energy);
    if (best < 0) best = 0;

    int32_t largest = best;
    if (delayed_energy > largest) largest = delayed_energy;
    if (energy > largest) largest = energy;
    const int16_t shift = norm_l(largest);
    int16_t c = round16(L_shl(best, shift));
    int16_t e = round16(L_shl(delayed_energy, shift));
    const int16_t e0 = round16(L_shl(energy, shift));

    // Below 3 dB of prediction gain the filter is off.
    if (L_sub(L_mult(c, c), L_shr(L_mult(e, e0), 1)) < 0) {
        for (int i = 0; i < subframe; i++) out[i] = residual[i];
        return;
    }
    int16_t g0, g;
    if (sub(c, e) > 0) {
        // Pitch gain above 1: the filter's gain 0.5 at full weight.
        g0 = 21845;
        g = 10923;
    } else {
        c = shr(mult(c, 16384), 1);
        e = shr(e, 1);
        const int16_t sum = add(c, e);
        if (sum > 0) {
            g = div_s(c, sum);
            g0 = sub(32767, g);
        } else {
            g0 = 32767;
            g = 0;
        }
    }
    for (int i = 0; i < subframe; i++) out[i] = add(mult(g0, residual[i]), mult(g, residual[i - t0]));
}

void g729a_preemphasis(int16_t* p, int16_t k, int length)
{
    int16_t& memory = g729a_current->tilt_memory;
    const int16_t last = p[length - 1];
    for (int i = length - 1; i > 0; i--) p[i] = sub(p[i], mult(k, p[i - 1]));
    p[0] = sub(p[0], mult(k, memory));
    memory = last;
}

void g729a_agc(const int16_t* in, int16_t* out, int length)
{
    int16_t& state = g729a_current->agc_gain;
    const int32_t energy_out = square_chain(0, quartered_energy(out, length));
    if (energy_out == 0) {
        state = 0;
        return;
    }
    int16_t shift = sub(norm_l(energy_out), 1);
    const int16_t gain_out = round16(L_shl(energy_out, shift));
    const int32_t energy_in = square_chain(0, quartered_energy(in, length));
    int16_t g0 = 0;
    if (energy_in != 0) {
        const int16_t in_shift = norm_l(energy_in);
        const int16_t gain_in = round16(L_shl(energy_in, in_shift));
        shift = sub(shift, in_shift);
        // g0 = (1 - 0.9) sqrt(in energy / out energy), Q12.
        int32_t ratio = L_deposit_l(div_s(gain_out, gain_in));
        ratio = L_shr(L_shl(ratio, 7), shift);
        const int32_t root = g729a_inv_sqrt(ratio);
        g0 = mult(round16(L_shl(root, 9)), agc_complement);
    }
    int16_t gain = state;
    for (int i = 0; i < length; i++) {
        gain = add(mult(gain, agc_smoothing), g0);
        out[i] = extract_h(L_shl(L_mult(out[i], gain), 3));
    }
    state = gain;
}

void g729a_postfilter(int16_t* synth, const int16_t* filters, const int16_t* lags)
{
    g729a_state& s = *g729a_current;
    int16_t filtered[frame];
    int16_t* residual = s.residual + max_lag;
    int16_t* scaled = s.scaled_residual + max_lag;
    for (int k = 0; k < 2; k++) {
        const int start = k * subframe;
        const int16_t* a = filters + 11 * k;
        int t0_min = lags[k] - 3;
        int t0_max = t0_min + 6;
        if (t0_max > max_lag) {
            t0_max = max_lag;
            t0_min = max_lag - 6;
        }
        int16_t numerator[11], denominator[11];
        g729a_weight_lpc(a, numerator_gamma, 10, numerator);
        g729a_weight_lpc(a, denominator_gamma, 10, denominator);

        g729a_residual(numerator, synth + start, residual, subframe);
        for (int i = 0; i < subframe; i++) scaled[i] = shr(residual[i], 2);
        int16_t p[subframe];
        g729a_pitch_postfilter(residual, scaled, t0_min, t0_max, p);

        // Tilt from the first two correlations of the impulse response of
        // the short-term filter.
        int16_t h[tilt_response_length];
        for (int i = 0; i <= 10; i++) h[i] = numerator[i];
        for (int i = 11; i < tilt_response_length; i++) h[i] = 0;
        int16_t zero[10] = {};
        g729a_synthesis(denominator, h, h, tilt_response_length, zero, false);
        int32_t acc = L_mult(h[0], h[0]);
        for (int i = 1; i < tilt_response_length; i++) acc = L_mac(acc, h[i], h[i]);
        const int16_t r0 = extract_h(acc);
        acc = L_mult(h[0], h[1]);
        for (int i = 1; i < tilt_response_length - 1; i++) acc = L_mac(acc, h[i], h[i + 1]);
        int16_t r1 = extract_h(acc);
        int16_t tilt = 0;
        if (r1 > 0) tilt = div_s(mult(r1, tilt_factor), r0);
        g729a_preemphasis(p, tilt, subframe);

        g729a_synthesis(denominator, p, filtered + start, subframe, s.postfilter_memory, true);
        g729a_agc(synth + start, filtered + start, subframe);

        for (int i = 0; i < max_lag; i++) {
            s.residual[i] = s.residual[i + subframe];
            s.scaled_residual[i] = s.scaled_residual[i + subframe];
        }
    }
    for (int i = 0; i < 10; i++) synth[i - 10] = synth[frame - 10 + i];
    for (int i = 0; i < frame; i++) synth[i] = filtered[i];
}

void g729a_postprocess(int16_t* samples, int count)
{
    // 100 Hz high-pass with the doubling that undoes the input's halving,
    // coefficients Q13.
    static constexpr int16_t b[3] = {7699, -15398, 7699};
    static constexpr int16_t a[3] = {8192, 15836, -7667};
    g729a_highpass(samples, count, g729a_current->output_highpass, b, a, 2, 1);
}
