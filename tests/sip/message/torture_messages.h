// Reading the RFC 4475 torture messages (tests/data/rfc4475, byte for byte as
// the RFC's archive holds them; tests run in tests/) and looking up header
// values in their raw text, independently of the parser under test.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

#include "core/string/str.h"
#include "tests/support/source_tree.h"

// A torture message exactly as the archive holds it.
inline std::string torture_message(const std::string& name)
{
    std::ifstream in(tests_source() / "data/rfc4475" / (name + ".dat"), std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing test data " << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool same_header_name(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The value of the n-th header of that name (case ignored, from 0), each
// fold (line end and leading blanks) read as one blank, trimmed.
inline str header_value_of(const std::string& message, const std::string& name, int n = 0)
{
    size_t pos = message.find("\r\n") + 2;
    while (pos < message.size()) {
        size_t end = message.find("\r\n", pos);
        if (end == std::string::npos || end == pos) break;
        std::string line = message.substr(pos, end - pos);
        pos = end + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string field = line.substr(0, colon);
        field.erase(field.find_last_not_of(" \t") + 1);
        if (!same_header_name(field, name)) continue;
        std::string value = line.substr(colon + 1);
        while (pos < message.size() && (message[pos] == ' ' || message[pos] == '\t')) {
            end = message.find("\r\n", pos);
            std::string more = message.substr(pos, end - pos);
            value += " " + more.substr(more.find_first_not_of(" \t"));
            pos = end + 2;
        }
        if (n-- > 0) continue;
        size_t first = value.find_first_not_of(" \t");
        size_t last = value.find_last_not_of(" \t");
        return first == std::string::npos ? str() : str(value.substr(first, last - first + 1).c_str());
    }
    ADD_FAILURE() << "no header " << name;
    return str();
}
