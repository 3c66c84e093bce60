// str and std::string side by side in tests: text_of gives a str's bytes as a
// std::string to compare and print, value_of makes a str of any bytes (NULs
// and bytes above 0x7F included). Tests include it where they need them.
#pragma once
#include <cstddef>
#include <string>

#include "core/string/str.h"

inline std::string text_of(const str& value)
{
    // An empty str may have no bytes at all.
    const char* chars = value.get_chars();
    return chars ? std::string(chars, size_t(value.length())) : std::string();
}

inline str value_of(const std::string& bytes)
{
    return str(bytes.data(), int(bytes.size()));
}
