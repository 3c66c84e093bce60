// str and std::string side by side in tests: text_of gives a str's bytes as a
// std::string to compare and print, value_of makes a str of any bytes (NULs
// and bytes above 0x7F included). Tests include it where they need them.
#pragma once
#include <cstddef>
#include <string>

#include "core/string/str.h"

inline std::string text_of(const str& value)
{
    // Read in place: a look at a value must not change how it is held (a C
    // text of a value inside a longer one would take its bytes apart).
    if (value.empty()) return std::string();
    return std::string(reinterpret_cast<const char*>(value.peek_bytes()), size_t(value.length()));
}

inline str value_of(const std::string& bytes)
{
    return str(bytes.data(), int(bytes.size()));
}
