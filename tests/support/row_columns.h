// Reading a column of a row file as the tables write it (tests of the
// started server read their rows back this way): "TLVB", then per column a
// flag byte, the name's length in one byte, the name, the value's length in
// four bytes (big-endian) and the value.
#pragma once
#include <string>

inline std::string row_column(const std::string& row, const std::string& column)
{
    size_t at = 4;
    while (at + 2 <= row.size()) {
        const size_t name_length = static_cast<unsigned char>(row[at + 1]);
        const std::string name = row.substr(at + 2, name_length);
        at += 2 + name_length;
        if (at + 4 > row.size()) break;
        size_t length = 0;
        for (int i = 0; i < 4; i++) length = length * 256 + static_cast<unsigned char>(row[at + i]);
        at += 4;
        if (name == column) return row.substr(at, length);
        at += length;
    }
    return std::string();
}

// The text between <name> and </name> of a row kept as XML text (the
// registrations and queue rows the server writes that way, and the test
// data's rows); empty when absent.
inline std::string xml_row_column(const std::string& row, const std::string& name)
{
    const size_t begin = row.find("<" + name + ">");
    if (begin == std::string::npos) return std::string();
    const size_t value = begin + name.size() + 2;
    const size_t end = row.find("</" + name + ">", value);
    return end == std::string::npos ? std::string() : row.substr(value, end - value);
}

// A wall-clock time as the tables write it, in seconds: the digits after
// the point count milliseconds without zero padding ("12.5" is 12.005 s,
// "12.50" is 12.050 s), so the text is no decimal fraction; -1 when empty.
inline double stamp_seconds(const std::string& text)
{
    if (text.empty()) return -1;
    const size_t point = text.find('.');
    const double seconds = std::stod(text.substr(0, point));
    if (point == std::string::npos || point + 1 == text.size()) return seconds;
    return seconds + std::stod(text.substr(point + 1)) / 1000.0;
}
