// The line log a Python peer of these tests appends to, one request or call
// a line: read whole, waited for, and joined for a failure message.
#pragma once
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/network_namespace.h"

inline std::vector<std::string> peer_log_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// True once the log holds at least count lines, within the bound.
inline bool peer_log_reaches(const std::string& path, size_t count, std::chrono::seconds bound)
{
    return wait_until([&] { return peer_log_lines(path).size() >= count; }, bound);
}

inline std::string peer_log_text(const std::string& path)
{
    std::string text;
    for (const std::string& line : peer_log_lines(path)) text += line + "\n";
    return text;
}
