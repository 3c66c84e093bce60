// Random values for the whole system: tokens, tags, nonces, ids, passwords and
// keys. Every random byte comes from random_bytes, which reads the kernel's
// generator (getrandom); nothing here uses rand(). Any thread may call these.
#pragma once
#include <cstdint>

#include "core/string/str.h"

// n random bytes (none for n <= 0). The one source of randomness.
str random_bytes(int n);
// A value from 0 to 2^31 - 1.
int random_int();
// n characters from "0123456789abcdefghijklmnopqrstuvwxyz", each equally likely.
str random_string(int n);
// low + a value below high - low, each equally likely; low when high <= low.
uint32_t random_range(uint32_t low, uint32_t high);

// Where random_bytes takes its bytes: fills n bytes at buffer. Tests may point
// it at a fixed sequence; production leaves it at the kernel generator.
using random_source_function = void (*)(void* buffer, int n);
extern random_source_function random_source;
void system_random(void* buffer, int n);

// Four lower-case hex digits of (random 16-bit value AND mask) OR bits; the
// trunks' "urn:uuid:" identifiers are made of such words.
str random_hex_word(uint16_t mask, uint16_t bits);
