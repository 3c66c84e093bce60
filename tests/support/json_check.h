// jq's verdict on a document: true when `jq -e` parses it and its result is
// neither false nor null. The text goes to jq on its standard input.
#pragma once
#include <csignal>
#include <cstdio>
#include <string>

inline bool jq_accepts(const std::string& document, const std::string& filter = ".")
{
    const std::string command = "jq -e '" + filter + "' >/dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) return false;
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    const bool written = std::fwrite(document.data(), 1, document.size(), pipe) == document.size();
    const int status = pclose(pipe);
    std::signal(SIGPIPE, previous);
    return written && status == 0;
}
