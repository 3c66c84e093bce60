// Readable str values in test failure messages: GoogleTest finds PrintTo by
// argument-dependent lookup. Included into every test file by the build.
#pragma once
#include <ostream>

#include "core/string/str.h"

inline void PrintTo(const str& value, std::ostream* out)
{
    static const char digits[] = "0123456789ABCDEF";
    *out << '"';
    const unsigned char* bytes = value.peek_bytes();
    for (int i = 0; i < value.length(); i++) {
        unsigned char c = bytes[i];
        if (c == '"' || c == '\\') *out << '\\' << char(c);
        else if (c >= 32 && c < 127) *out << char(c);
        else if (c == '\r') *out << "\\r";
        else if (c == '\n') *out << "\\n";
        else if (c == '\t') *out << "\\t";
        else *out << "\\x" << digits[c >> 4] << digits[c & 15];
    }
    *out << '"';
}
