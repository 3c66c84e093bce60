// The LSP quantiser: weighted two-stage search over both predictor modes in
// the encoder, reconstruction with the stability rules in both halves, and
// the decoder's repetition of the last LSFs for erased frames.
#include "media/codecs/g729a/g729a_lsp_quantiser.h"

#include "media/codecs/g729a/g729a_arithmetic.h"
#include "media/codecs/g729a/g729a_signal.h"
#include "media/codecs/g729a/g729a_tables.h"

using namespace g729a_ops;

namespace {

constexpr int order = 10;
constexpr int half = 5;
// Minimum distances (Q13) of the rearrangement and of the stability check,
// and the limits of the lowest and highest LSF.
constexpr int16_t wide_gap = 10;
constexpr int16_t narrow_gap = 5;
constexpr int16_t stable_gap = 321;
constexpr int16_t lowest_lsf = 40;
constexpr int16_t highest_lsf = 25681;

// Pushes neighbours closer than gap apart, pair by pair from pair (first-1,
// first) to (last-1, last).
void g729a_lsp_expand(int16_t* lsf, int first, int last, int16_t gap)
{
    for (int j = first; j <= last; j++) {
        const int16_t t = shr(add(sub(lsf[j - 1], lsf[j]), gap), 1);
        if (t > 0) {
            lsf[j - 1] = sub(lsf[j - 1], t);
            lsf[j] = add(lsf[j], t);
        }
    }
}

// The part of the LSFs the predictor does not explain, scaled back to the
// codebook's domain.
void g729a_lsp_prev_extract(const int16_t* lsf, int16_t* target, int mode, int16_t (*memory)[10])
{
    for (int j = 0; j < order; j++) {
        int32_t acc = L_deposit_h(lsf[j]);
        for (int k = 0; k < 4; k++) acc = L_msu(acc, memory[k][j], lsp_ma_predictor[mode][k][j]);
        const int16_t h = extract_h(acc);
        target[j] = extract_h(L_shl(L_mult(h, lsp_ma_sum_inverse[mode][j]), 3));
    }
}

void g729a_lsp_prev_update(const int16_t* v, int16_t (*memory)[10])
{
    for (int k = 3; k > 0; k--)
        for (int j = 0; j < order; j++) memory[k][j] = memory[k - 1][j];
    for (int j = 0; j < order; j++) memory[0][j] = v[j];
}

void g729a_lsp_stability(int16_t* lsf)
{
    for (int j = 0; j < order - 1; j++) {
        if (L_sub(lsf[j + 1], lsf[j]) < 0) {
            const int16_t t = lsf[j + 1];
            lsf[j + 1] = lsf[j];
            lsf[j] = t;
        }
    }
    if (sub(lsf[0], lowest_lsf) < 0) lsf[0] = lowest_lsf;
    for (int j = 0; j < order - 1; j++)
        if (L_sub(L_sub(lsf[j + 1], lsf[j]), stable_gap) < 0) lsf[j + 1] = add(lsf[j], stable_gap);
    if (sub(lsf[order - 1], highest_lsf) > 0) lsf[order - 1] = highest_lsf;
}

// Weights that favour LSFs close to their neighbours (where formants are
// sharp), with the middle two raised by 1.2, normalised to the largest.
void g729a_lsp_weights(const int16_t* lsf, int16_t* w)
{
    int16_t d[order];
    d[0] = sub(lsf[1], 9221);
    for (int i = 1; i < order - 1; i++) d[i] = sub(sub(lsf[i + 1], lsf[i - 1]), 8192);
    d[order - 1] = sub(15485, lsf[order - 2]);
    for (int i = 0; i < order; i++) {
        if (d[i] > 0) {
            w[i] = 2048;
        } else {
            const int16_t squared = extract_h(L_shl(L_mult(d[i], d[i]), 2));
            w[i] = add(extract_h(L_shl(L_mult(squared, 10 * 2048), 2)), 2048);
        }
    }
    w[4] = extract_h(L_shl(L_mult(w[4], 19661), 1));
    w[5] = extract_h(L_shl(L_mult(w[5], 19661), 1));
    int16_t largest = 0;
    for (int i = 0; i < order; i++)
        if (sub(w[i], largest) > 0) largest = w[i];
    const int16_t shift = norm_s(largest);
    for (int i = 0; i < order; i++) w[i] = shl(w[i], shift);
}

int g729a_lsp_preselect(const int16_t* target)
{
    // The distance of row i is the chain of squares of the saturated
    // differences target[j] - lsp_stage1[i][j]. A chain of squares only
    // grows, so it ends at the whole sum held to max_32 (a square of
    // -32768 passes it alone); both distances of each comparison are then
    // 0..max_32 and their plain difference decides.
    //
    // The first stage lies within 679..23533, so no difference saturates
    // while every target[j] is at least -32768 + 23533. Then the sums of
    // all rows at once, column by column, in 32 unsigned bits and held to
    // 2^30 (each square is at most 2^30, so no step wraps) are exact below
    // 2^30; a sum held at 2^30 is a distance of max_32.
    bool differences_fit = true;
    for (int j = 0; j < order; j++) differences_fit = differences_fit && target[j] >= -32768 + 23533;
    if (differences_fit) {
        constexpr uint32_t held = uint32_t(1) << 30;
        uint32_t sums[128] = {};
        for (int j = 0; j < order; j++) {
            const int16_t* column = lsp_stage1_columns.columns[j];
            const int16_t t = target[j];
            for (int i = 0; i < 128; i++) {
                const int16_t e = int16_t(t - column[i]);
                const uint32_t sum = sums[i] + uint32_t(int32_t(e) * e);
                sums[i] = sum < held ? sum : held;
            }
        }
        int best = 0;
        uint32_t best_sum = held;
        for (int i = 0; i < 128; i++) {
            if (sums[i] < best_sum) {
                best_sum = sums[i];
                best = i;
            }
        }
        return best;
    }
    int best = 0;
    int32_t best_distance = max_32;
    for (int i = 0; i < 128; i++) {
        int64_t sum = 0;
        for (int j = 0; j < order; j++) {
            const int16_t e = saturate_quietly(int32_t(target[j]) - lsp_stage1[i][j]);
            sum += int32_t(e) * e;
        }
        const int32_t distance = 2 * sum > max_32 ? max_32 : int32_t(2 * sum);
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

// The second-stage row whose half [from, to) best fits what the first stage
// left of the target, by the weighted distance.
int lsp_select_half(const int16_t* target, const int16_t* first, const int16_t* w, int from, int to)
{
    int16_t rest[order];
    for (int j = from; j < to; j++) rest[j] = sub(target[j], first[j]);
    int best = 0;
    int32_t best_distance = max_32;
    // The weights are positive, so mult(w, e) has the sign of e (or is 0)
    // and every term is at least 0 and at most e^2: the chain ends at the
    // whole sum held to max_32, as above. The second stage lies within
    // -1752..2337, so while every rest[j] is within 8000 no difference
    // saturates and five terms stay below (8000 + 2337)^2 each, their
    // doubled sum below max_32: the plain sums are the distances.
    bool small = true;
    for (int j = from; j < to; j++) small = small && rest[j] >= -8000 && rest[j] <= 8000;
    if (small) {
        for (int k = 0; k < 32; k++) {
            int32_t sum = 0;
            for (int j = from; j < to; j++) {
                const int32_t e = rest[j] - lsp_stage2[k][j];
                sum += ((w[j] * e) >> 15) * e;
            }
            if (2 * sum < best_distance) {
                best_distance = 2 * sum;
                best = k;
            }
        }
        return best;
    }
    for (int k = 0; k < 32; k++) {
        int64_t sum = 0;
        for (int j = from; j < to; j++) {
            const int16_t e = saturate_quietly(int32_t(rest[j]) - lsp_stage2[k][j]);
            sum += int32_t((int32_t(w[j]) * e) >> 15) * e;
        }
        const int32_t distance = 2 * sum > max_32 ? max_32 : int32_t(2 * sum);
        if (distance < best_distance) {
            best_distance = distance;
            best = k;
        }
    }
    return best;
}

int g729a_lsp_select_low(const int16_t* target, const int16_t* first, const int16_t* w)
{
    return lsp_select_half(target, first, w, 0, half);
}

int g729a_lsp_select_high(const int16_t* target, const int16_t* first, const int16_t* w)
{
    return lsp_select_half(target, first, w, half, order);
}

int32_t g729a_lsp_distance(const int16_t* w, const int16_t* candidate, const int16_t* target, int mode)
{
    int32_t distance = 0;
    for (int j = 0; j < order; j++) {
        const int16_t t = mult(sub(candidate[j], target[j]), lsp_ma_sum[mode][j]);
        const int16_t wt = extract_h(L_shl(L_mult(w[j], t), 4));
        distance = L_mac(distance, wt, t);
    }
    return distance;
}

// The best codebook indexes of one predictor mode, and their distance.
int32_t g729a_lsp_search(const int16_t* lsf, const int16_t* w, int mode, int16_t (*memory)[10], int& first, int& low,
                         int& high)
{
    int16_t target[order];
    g729a_lsp_prev_extract(lsf, target, mode, memory);
    first = g729a_lsp_preselect(target);
    const int16_t* stage1 = lsp_stage1[first];
    int16_t candidate[order];
    low = g729a_lsp_select_low(target, stage1, w);
    for (int j = 0; j < half; j++) candidate[j] = add(stage1[j], lsp_stage2[low][j]);
    g729a_lsp_expand(candidate, 1, half - 1, wide_gap);
    high = g729a_lsp_select_high(target, stage1, w);
    for (int j = half; j < order; j++) candidate[j] = add(stage1[j], lsp_stage2[high][j]);
    g729a_lsp_expand(candidate, half, order - 1, wide_gap);
    g729a_lsp_expand(candidate, 1, order - 1, narrow_gap);
    return g729a_lsp_distance(w, candidate, target, mode);
}

// Mode 1 only when strictly better.
int g729a_lsp_mode_select(const int32_t* distance)
{
    return distance[1] < distance[0] ? 1 : 0;
}

}  // namespace

void g729a_lsp_compose(int first, int low, int high, int mode, int16_t (*memory)[10], int16_t* lsf)
{
    int16_t v[order];
    for (int j = 0; j < half; j++) v[j] = add(lsp_stage1[first][j], lsp_stage2[low][j]);
    for (int j = half; j < order; j++) v[j] = add(lsp_stage1[first][j], lsp_stage2[high][j]);
    g729a_lsp_expand(v, 1, order - 1, wide_gap);
    g729a_lsp_expand(v, 1, order - 1, narrow_gap);
    for (int j = 0; j < order; j++) {
        int32_t acc = L_mult(v[j], lsp_ma_sum[mode][j]);
        for (int k = 0; k < 4; k++) acc = L_mac(acc, memory[k][j], lsp_ma_predictor[mode][k][j]);
        lsf[j] = extract_h(acc);
    }
    g729a_lsp_prev_update(v, memory);
    g729a_lsp_stability(lsf);
}

void g729a_lsp_quantise(const int16_t* lsp, int16_t* quantised_lsp, int16_t* params)
{
    g729a_state& s = *g729a_current;
    int16_t lsf[order];
    g729a_lsp_to_lsf(lsp, lsf, order);
    int16_t w[order];
    g729a_lsp_weights(lsf, w);

    int first[2], low[2], high[2];
    int32_t distance[2];
    for (int mode = 0; mode < 2; mode++)
        distance[mode] = g729a_lsp_search(lsf, w, mode, s.encoder_lsp_memory, first[mode], low[mode], high[mode]);
    const int mode = g729a_lsp_mode_select(distance);
    params[0] = int16_t(mode << 7 | first[mode]);
    params[1] = int16_t(low[mode] << 5 | high[mode]);
    int16_t quantised[order];
    g729a_lsp_compose(first[mode], low[mode], high[mode], mode, s.encoder_lsp_memory, quantised);
    g729a_lsf_to_lsp(quantised, quantised_lsp, order);
}

void g729a_lsp_decode(const int16_t* params, int16_t* lsp, int erased)
{
    g729a_state& s = *g729a_current;
    int16_t lsf[order];
    if (erased == 0) {
        const int mode = (params[0] >> 7) & 1;
        g729a_lsp_compose(params[0] & 0x7F, (params[1] >> 5) & 0x1F, params[1] & 0x1F, mode,
                          s.decoder_lsp_memory, lsf);
        for (int j = 0; j < order; j++) s.last_lsf[j] = lsf[j];
        s.last_lsp_mode = int16_t(mode);
    } else {
        // Repeat the last good LSFs, and move the predictor on as if they
        // had been received, so that it stays in step with the encoder's.
        for (int j = 0; j < order; j++) lsf[j] = s.last_lsf[j];
        int16_t v[order];
        g729a_lsp_prev_extract(s.last_lsf, v, s.last_lsp_mode, s.decoder_lsp_memory);
        g729a_lsp_prev_update(v, s.decoder_lsp_memory);
    }
    g729a_lsf_to_lsp(lsf, lsp, order);
}

void g729a_lsp_encoder_reset()
{
    for (auto& row : g729a_current->encoder_lsp_memory)
        for (int j = 0; j < order; j++) row[j] = lsf_reset[j];
}

void g729a_lsp_decoder_reset()
{
    g729a_state& s = *g729a_current;
    for (auto& row : s.decoder_lsp_memory)
        for (int j = 0; j < order; j++) row[j] = lsf_reset[j];
    s.last_lsp_mode = 0;
    for (int j = 0; j < order; j++) s.last_lsf[j] = lsf_reset[j];
}
