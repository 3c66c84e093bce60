// Small helpers of the crypto tests: byte strings from text or hex, hex of a
// result, the deterministic byte pattern behind the length sweeps, and a
// std::string view of a str.
#pragma once
#include <string>

#include "core/string/str.h"
#include "core/text/encoding.h"
#include "tests/support/str_test_util.h"

inline str bytes(const std::string& text)
{
    return str(text.data(), int(text.size()));
}

inline str unhex(const char* text)
{
    return hex_decode(str(text));
}

inline std::string hex(const str& value)
{
    str text = hex_encode(value, false);
    return std::string(text.get_chars(), size_t(text.length()));
}

inline str repeated(unsigned char byte, int count)
{
    return str(byte, count);
}

// Byte i is (31 i + 7) mod 256: every byte value, no text structure.
inline str pattern(int length)
{
    std::string out;
    for (int i = 0; i < length; i++) out += char((i * 31 + 7) & 255);
    return bytes(out);
}
