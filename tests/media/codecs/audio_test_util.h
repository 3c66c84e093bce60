// Made-up audio for the codec tests, and a measure of how much a decoded
// signal still resembles its source.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/string/str.h"

namespace audio_test {

// A tone at 8000 samples/s gliding linearly from one frequency to another.
inline std::vector<int16_t> chirp(int count, double from_hz, double to_hz, double amplitude)
{
    std::vector<int16_t> samples(count);
    const double pi = std::acos(-1.0);
    double phase = 0;
    for (int i = 0; i < count; i++) {
        const double hz = from_hz + (to_hz - from_hz) * i / count;
        samples[i] = int16_t(std::lround(amplitude * std::sin(phase)));
        phase += 2 * pi * hz / 8000;
    }
    return samples;
}

// Normalised correlation over the common length: 1 for the same shape, near
// 0 for unrelated signals.
inline double correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; i++) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    if (aa == 0 || bb == 0) return 0;
    return ab / std::sqrt(aa * bb);
}

// Signal-to-noise ratio in dB of a decoded signal against its reference,
// the decoded one running delay samples behind, over the common length.
inline double snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int delay = 0)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size() && i + delay < decoded.size(); i++) {
        const double error = double(decoded[i + delay]) - reference[i];
        signal += double(reference[i]) * reference[i];
        noise += error * error;
    }
    if (noise == 0) return 200;
    return 10 * std::log10(signal / noise);
}

inline str as_str(const std::vector<int16_t>& samples)
{
    return str(samples.data(), int(2 * samples.size()));
}

inline std::vector<int16_t> samples_of(const str& linear)
{
    std::vector<int16_t> samples(linear.length() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), linear.peek_bytes(), 2 * samples.size());
    return samples;
}

}  // namespace audio_test
