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

// coefficient: 2^16 * cos(2 pi f / 8000), rounded. The state keeps 8 bits
// more than the products use, so that a 160- or 640-sample block of a
// resonant tone stays inside 32 bits at ordinary levels.
inline int32_t energy(const int* samples, int count, int32_t coefficient)
{
    int32_t s1 = 0;
    int32_t s2 = 0;
    for (int i = 0; i < count; i++) {
        const int32_t feedback = wrap_mul(coefficient, s1 >> 8) >> 7;
        const int32_t s0 = wrap_sub(wrap_add(samples[i], feedback), s2);
        s2 = s1;
        s1 = s0;
    }
    const int32_t a = s1 >> 8;
    const int32_t b = s2 >> 8;
    const int32_t cross = wrap_mul(wrap_mul(a, b) >> 15, coefficient) >> 15;
    return wrap_sub(wrap_add(wrap_mul(a, a) >> 15, wrap_mul(b, b) >> 15), cross);
}

}  // namespace goertzel
