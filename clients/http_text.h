// The texts of the HTTP client: URLs split into scheme, address and path,
// the request text, answer headers, and the framing of answers as they
// arrive on a connection. Free functions and one small framer; no state of
// the client itself, so the parsing is tested and fuzzed on its own.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "core/string/str.h"

// An answer's header lines as (name, value) pairs in the order received.
using http_headers = std::vector<std::pair<str, str>>;

// The largest answer body a request may receive: above the largest software
// update file any caller fetches. A larger one fails the request.
constexpr int64_t max_http_answer_body = 256 * 1024 * 1024;

// Splits an "http://" or "https://" URL (case matters). address gets the
// host and port as the server address reader writes them (":80" or ":443"
// added when the host has none), or the authority as it came when it names
// no server (the client then refuses it in words); path the rest from its
// first "/" ("/" when empty). Another scheme leaves address and path empty
// and scheme unchanged.
void split_url(const str& url, str& scheme, str& address, str& path);

// The value of the first pair whose name equals name, ASCII case ignored;
// empty when none does.
str get_http_header(const str& name, const http_headers& headers);

// One outgoing request as the client writes it.
struct http_request_text {
    str address;
    str path;
    str method;
    str body;
    // Extra header lines, each ending in CR LF, written unchanged.
    str headers;
    // A file whose bytes form the body; its size is the Content-Length.
    str upload_file;
};
str build_http_request(const http_request_text& request);

// The status line's code (its second blank-separated field; 0 without
// digits), and the header pairs of a head. A line beginning with a blank
// or tab continues the previous value. http11: the status line begins with
// "HTTP/1.1".
int http_status_of(const str& head);
http_headers parse_http_headers(const str& head, bool& http11);

// Frames answers on one connection's input. Bytes are taken from the front
// of the buffer as they are framed, so a chunked body is decoded once, as
// its chunks arrive; whatever follows a complete answer stays in the buffer.
class http_answer_framer {
public:
    enum class result {
        incomplete,  // wait for more bytes
        complete,    // head and body hold the answer
        failed,      // the answer cannot be framed (oversize, unreadable length)
    };

    // at_end: the connection closed; what arrived is all there will be.
    result feed(str& input, bool at_end);
    // Starts over for the next answer.
    void reset();

    const str& head() const { return answer_head; }
    const str& body() const { return answer_body; }
    // Why the last feed failed, for the log.
    const char* failure() const { return failure_text; }

private:
    enum class step { head, chunk_size, chunk_data, length_body, close_body, done };

    result fail(const char* why);
    result frame_chunks(str& input, bool at_end);

    step current = step::head;
    str answer_head;
    str answer_body;
    int64_t remaining = 0;
    const char* failure_text = "";
};

// Frames the first answer of input with a fresh framer: true when complete
// (head and body set, input keeps what follows). A connection that ended
// (at_end) completes whatever arrived, as far as it frames.
bool parse_http_body(str& input, bool at_end, str& head, str& body);
