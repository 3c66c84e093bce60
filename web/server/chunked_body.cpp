// Decoding of a chunked request body; see chunked_body.h.
#include "web/server/chunked_body.h"

#include <algorithm>

namespace {

enum class line_state { found, incomplete, malformed };

// The line at the input's start. It ends at LF, a CR before it being part
// of the ending (RFC 9112 2.2 lets a recipient take a lone LF); a CR
// anywhere else, or no end within the bound, is malformed. content: its
// length without the ending; taken: with it.
line_state line_at_start(const str& input, int& content, int& taken)
{
    const int window = std::min(input.length(), max_chunk_line_bytes + 2);
    const int lf = input.leftstr(window).find("\n");
    if (lf < 0) return input.length() >= max_chunk_line_bytes + 2 ? line_state::malformed : line_state::incomplete;
    content = lf > 0 && input[lf - 1] == '\r' ? lf - 1 : lf;
    if (content > max_chunk_line_bytes || input.leftstr(content).find("\r") >= 0) return line_state::malformed;
    taken = lf + 1;
    return line_state::found;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

chunked_body::result chunked_body::feed(str& input, int64_t body_limit)
{
    for (;;) {
        switch (current) {
        case step::done:
            return result::complete;
        case step::failed:
            return result::malformed;
        case step::size_line: {
            const result read = read_size_line(input, body_limit);
            if (read != result::complete) return read;
            break;
        }
        case step::data: {
            const int take = int(std::min<int64_t>(chunk_left, input.length()));
            if (take > 0) {
                decoded += input.leftstr(take);
                input = input.midstr(take);
                chunk_left -= take;
            }
            if (chunk_left > 0) return result::incomplete;
            current = step::data_end;
            break;
        }
        case step::data_end:
            if (input.empty()) return result::incomplete;
            if (input[0] == '\r') {
                if (input.length() < 2) return result::incomplete;
                if (input[1] != '\n') {
                    current = step::failed;
                    return result::malformed;
                }
                input = input.midstr(2);
            } else if (input[0] == '\n') {
                input = input.midstr(1);
            } else {
                // Data longer than its size said: where the next chunk
                // begins is no longer known.
                current = step::failed;
                return result::malformed;
            }
            current = step::size_line;
            break;
        case step::trailer:
            return read_trailer(input);
        }
    }
}

// complete here means the line was read and the decoder moved on.
chunked_body::result chunked_body::read_size_line(str& input, int64_t body_limit)
{
    int content = 0, taken = 0;
    const line_state line = line_at_start(input, content, taken);
    if (line == line_state::incomplete) return result::incomplete;
    uint64_t size = 0;
    int at = 0;
    bool fits = true;
    for (; at < content && hex_digit(input[at]) >= 0; at++) {
        // Checked before the shift, so that no size wraps into a short one.
        if (size >> 56) fits = false;
        size = size * 16 + uint64_t(hex_digit(input[at]));
    }
    int rest = at;
    while (rest < content && (input[rest] == ' ' || input[rest] == '\t')) rest++;
    // After the size only extensions may follow, each after a ";"; their
    // names and values mean nothing here.
    const bool extensions_only = rest == content || input[rest] == ';';
    if (line == line_state::malformed || at == 0 || !fits || !extensions_only) {
        current = step::failed;
        return result::malformed;
    }
    if (size == 0) {
        input = input.midstr(taken);
        current = step::trailer;
        return result::complete;
    }
    if (int64_t(decoded.length()) + int64_t(size) > body_limit) return result::too_long;
    input = input.midstr(taken);
    chunk_left = int64_t(size);
    current = step::data;
    return result::complete;
}

chunked_body::result chunked_body::read_trailer(str& input)
{
    for (;;) {
        int content = 0, taken = 0;
        const line_state line = line_at_start(input, content, taken);
        if (line == line_state::incomplete) return result::incomplete;
        if (line == line_state::malformed) {
            current = step::failed;
            return result::malformed;
        }
        if (trailer_bytes + taken > max_trailer_bytes) return result::too_long;
        trailer_bytes += taken;
        input = input.midstr(taken);
        if (content == 0) {
            current = step::done;
            return result::complete;
        }
    }
}
