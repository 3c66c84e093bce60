// G.711 µ-law and A-law, one table look-up per sample. µ-law is the pivot:
// A-law bytes are converted to and from µ-law with G.711's own conversion
// tables, so A-law audio passes through µ-law resolution. Linear audio is
// 16-bit samples in host byte order held in a str. No state, no lock.
#pragma once
#include <cstdint>

#include "core/string/str.h"

// One µ-law byte per sample (a trailing odd byte of the input is ignored).
// The sample is quartered toward zero first, so -1 to -3 give 0xFF like 0.
str ulaw_encode(const str& samples);
// One sample per µ-law byte, on the 16-bit scale (0x80 is 32124).
str ulaw_decode(const str& codes);
// Byte for byte with G.711's conversion tables.
str alaw_to_ulaw(const str& codes);
str ulaw_to_alaw(const str& codes);
// The same as ulaw_to_alaw(ulaw_encode(samples)) and
// ulaw_decode(alaw_to_ulaw(codes)), in one look-up per sample.
str alaw_encode(const str& samples);
str alaw_decode(const str& codes);

// Single values, for callers that work sample by sample.
uint8_t ulaw_encode_sample(int16_t sample);
int16_t ulaw_decode_sample(uint8_t code);
uint8_t alaw_to_ulaw_code(uint8_t code);
uint8_t ulaw_to_alaw_code(uint8_t code);
