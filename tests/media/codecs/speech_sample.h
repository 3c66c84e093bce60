// A spoken sentence for the codec tests, made at test time by espeak-ng and
// resampled by sox to the rate a test needs: speech is what the codecs are
// built for, and their signal-to-noise figures are quoted for it. Made once
// per rate and process.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/media/codecs/sox_audio.h"

namespace speech_sample {

// 16-bit mono samples at the rate, peak at -3 dBFS; empty (with a test
// failure) when espeak-ng or sox fail.
inline const std::vector<int16_t>& at_rate(int rate)
{
    static std::map<int, std::vector<int16_t>> made;
    auto found = made.find(rate);
    if (found != made.end()) return found->second;
    std::vector<int16_t>& samples = made[rate];
    sox_audio::workdir dir;
    const std::string wav = dir.path + "/speech.wav";
    const std::string raw = dir.path + "/speech.raw";
    const std::string speak = "espeak-ng -w " + wav +
                              " \"The quick brown fox jumps over the lazy dog. Please call me back at "
                              "seven three nine, extension forty two.\" 2>&1";
    if (std::system(speak.c_str()) != 0) {
        ADD_FAILURE() << "espeak-ng failed: " << speak;
        return samples;
    }
    // -R -D: the same samples every run, no dither.
    const std::string resample = "sox -R -D " + wav + " -t raw -r " + std::to_string(rate) +
                                 " -b 16 -c 1 -e signed-integer " + raw + " norm -3 2>&1";
    if (!sox_audio::run(resample)) return samples;
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    samples.resize(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), 2 * samples.size());
    EXPECT_GT(samples.size(), size_t(rate)) << "espeak-ng spoke less than a second";
    return samples;
}

}  // namespace speech_sample
