// xmllint's verdict on a document: true when it parses as XML. The text
// goes to xmllint on its standard input, so no file is written and tests
// running side by side cannot read each other's documents.
#pragma once
#include <csignal>
#include <cstdio>
#include <string>

inline bool xmllint_accepts(const std::string& document)
{
    FILE* pipe = popen("xmllint --noout - 2>/dev/null", "w");
    if (pipe == nullptr) return false;
    // xmllint may stop reading at the first fault; the rest of the write
    // must then fail, not end the test binary.
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    const bool written = std::fwrite(document.data(), 1, document.size(), pipe) == document.size();
    const int status = pclose(pipe);
    std::signal(SIGPIPE, previous);
    return written && status == 0;
}
