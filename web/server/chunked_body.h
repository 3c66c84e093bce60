// The chunked transfer coding of a request body (RFC 9112 7.1), decoded as
// its bytes arrive: the connection feeds it the input behind a chunked
// request's head and hands the request on, with the decoded body, once the
// last chunk and the trailer section are in. The decoder holds only the
// decoded data; the wire bytes it has read leave the input at once, so a
// large body is read once, never again at each arrival. No socket here: the
// tests and the fuzz target drive it with bytes.
#pragma once
#include <cstdint>

#include "core/string/str.h"

// Longest chunk-size line (size and extensions) and trailer field line
// waited for: chunk extensions carry nothing this server reads, and a line
// that never ends would otherwise be buffered without bound.
constexpr int max_chunk_line_bytes = 4096;
// The trailer section in all: its fields are read and dropped.
constexpr int64_t max_trailer_bytes = 65536;

class chunked_body {
public:
    enum class result : int8_t {
        // Wait for more bytes.
        incomplete,
        // The body is whole; what followed it stays in the input.
        complete,
        // Not the chunked coding: a size that is no hexadecimal number or
        // does not fit 60 bits, a chunk without its CR LF, a bare CR, or a
        // line over its bound.
        malformed,
        // The decoded body would grow past the limit, or the trailer
        // section past max_trailer_bytes. Nothing of the chunk that would
        // pass the limit is taken: a later call with a higher limit goes on
        // from there.
        too_long,
    };

    // Takes what it can from the front of input. body_limit bounds the
    // decoded body. Once complete or malformed the decoder stays so.
    result feed(str& input, int64_t body_limit);
    // The data decoded so far.
    const str& body() const { return decoded; }

private:
    enum class step : int8_t { size_line, data, data_end, trailer, done, failed };

    result read_size_line(str& input, int64_t body_limit);
    result read_trailer(str& input);

    step current = step::size_line;
    // Data bytes of the current chunk still to come.
    int64_t chunk_left = 0;
    int64_t trailer_bytes = 0;
    str decoded;
};
