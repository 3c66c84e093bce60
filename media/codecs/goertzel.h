// The Goertzel filter both tone detectors run over their sample blocks: one
// frequency's energy in 32-bit fixed point. Its sums wrap on overflow in two's
// complement, so a near full-scale tone gives a scrambled energy rather than a
// larger one; the detectors' thresholds belong to exactly this arithmetic, so
// it is kept bit for bit.
#pragma once
#include <cstdint>

namespace goertzel {

// Two's-complement wrap without the undefined behaviour of signed overflow.
inline int32_t wrap_add(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

inline int32_t wrap_sub(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b));
}

inline int32_t wrap_mul(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) * uint32_t(b));
}

// The energies of a bank of filters over one block. coefficients: 2^16 *
// cos(2 pi f / 8000), rounded. The state keeps 8 bits more than the products
// use, so that a 160- or 640-sample block of a resonant tone stays inside 32
// bits at ordinary levels. All filters step together through the block: each
// filter's recurrence is one long dependency chain, and interleaving them
// lets the chains overlap instead of waiting on each multiply in turn.
template <int filters>
void energies(const int* samples, int count, const int32_t (&coefficients)[filters], int (&energy)[filters])
{
    int32_t s1[filters] = {};
    int32_t s2[filters] = {};
    for (int i = 0; i < count; i++) {
        const int32_t x = samples[i];
        for (int f = 0; f < filters; f++) {
            const int32_t feedback = wrap_mul(coefficients[f], s1[f] >> 8) >> 7;
            const int32_t s0 = wrap_sub(wrap_add(x, feedback), s2[f]);
            s2[f] = s1[f];
            s1[f] = s0;
        }
    }
    for (int f = 0; f < filters; f++) {
        const int32_t a = s1[f] >> 8;
        const int32_t b = s2[f] >> 8;
        const int32_t cross = wrap_mul(wrap_mul(a, b) >> 15, coefficients[f]) >> 15;
        energy[f] = wrap_sub(wrap_add(wrap_mul(a, a) >> 15, wrap_mul(b, b) >> 15), cross);
    }
}

}  // namespace goertzel
