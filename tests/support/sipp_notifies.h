// The NOTIFY requests in a sipp message trace (-trace_msg), as a watcher
// running in the background received them: for the tests that follow a
// lamp or a summary through several NOTIFYs.
#pragma once
#include <string>
#include <utility>
#include <vector>

// One NOTIFY as the watcher received it.
struct sipp_notify {
    std::string head;
    std::string body;
};

// The NOTIFYs of a sipp message trace, in the order received; a NOTIFY
// still being written ends the list. A retransmission (the same head, branch
// and CSeq included, as when the watcher's 200 came late) is the request
// already listed and is not listed again.
inline std::vector<sipp_notify> notifies_in(const std::string& messages)
{
    std::vector<sipp_notify> found;
    for (size_t start = messages.find("NOTIFY sip:"); start != std::string::npos;
         start = messages.find("NOTIFY sip:", start + 1)) {
        const size_t end = messages.find("\r\n\r\n", start);
        const size_t length_at = messages.find("Content-Length:", start);
        if (end == std::string::npos || length_at == std::string::npos || length_at > end) break;
        const size_t length = std::stoul(messages.substr(length_at + 15, 12));
        if (end + 4 + length > messages.size()) break;
        sipp_notify notify{messages.substr(start, end - start), messages.substr(end + 4, length)};
        bool repeated = false;
        for (const sipp_notify& earlier : found) repeated = repeated || earlier.head == notify.head;
        if (!repeated) found.push_back(std::move(notify));
    }
    return found;
}
