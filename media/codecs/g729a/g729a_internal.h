// Frame geometry and limits shared by the coder's encoder and decoder
// files; not included from outside the folder.
#pragma once
#include <cstdint>

namespace g729a_limits {

constexpr int subframe = 40;
constexpr int frame = 80;
constexpr int min_lag = 20;
constexpr int max_lag = 143;
// Excitation history: the longest lag plus the interpolation taps.
constexpr int excitation_history = max_lag + 11;
// Limits of the pitch sharpening of the code vector, Q14 (0.2 and 0.8).
constexpr int16_t sharpening_min = 3277;
constexpr int16_t sharpening_max = 13017;

}  // namespace g729a_limits
