// Header-block framing over str stream buffers. Searches go through str::find
// so the stream buffer is never marked exposed: a message cut from it can
// still move to a small block once the buffer has moved on.
#include "core/text/message_framing.h"

#include <cstdint>
#include <initializer_list>

#include "core/string/decimal.h"

namespace {

bool is_blank_byte(char c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// First blank line of text: CR LF CR LF, LF LF or CR CR, whichever starts
// first (no two of them can start at the same byte). Returns the offset after
// it, or 0.
int blank_line_end(const str& text)
{
    static const str crlf_crlf("\r\n\r\n");
    static const str lf_lf("\n\n");
    static const str cr_cr("\r\r");
    int best = -1, best_length = 0;
    for (const str* pattern : {&crlf_crlf, &lf_lf, &cr_cr}) {
        int position = text.find(*pattern);
        if (position >= 0 && (best < 0 || position < best)) {
            best = position;
            best_length = pattern->length();
        }
    }
    return best < 0 ? 0 : best + best_length;
}

// Header end counted from the start of candidate, or 0. Only the first
// max_header_block bytes are searched: every blank line that ends within the
// bound lies inside them. too_long is set when none does although the
// candidate already reaches the bound, so none ever will.
int bounded_header_end(const str& candidate, bool& too_long)
{
    const bool whole = candidate.length() <= max_header_block;
    int end = blank_line_end(whole ? candidate : candidate.leftstr(max_header_block));
    too_long = end == 0 && candidate.length() >= max_header_block;
    return end;
}

// Body length of a header block: missing or empty means 0. Only digits are
// accepted: a sign or any other byte (a negative length, "12abc") makes the
// length unknown, and guessing one would frame the next message wrongly.
// Returns -1 for that case and -2 for a length no str can hold.
int64_t body_length(const str& headers)
{
    static const str long_name("Content-Length");
    static const str compact_name("l");
    str value = str::find_header_value_alt(headers, long_name, compact_name, ':', whitespace_str);
    const decimal_run length = read_decimal(value.peek_bytes(), value.length(), INT32_MAX);
    if (length.over) return -2;
    if (length.digits != value.length()) return -1;
    return int64_t(length.value);
}

}  // namespace

int count_leading_blanks(const str& text)
{
    int count = 0;
    while (count < text.length() && is_blank_byte(text[count])) count++;
    return count;
}

int find_header_end(const str& text)
{
    int blanks = count_leading_blanks(text);
    int end = blank_line_end(text.midstr(blanks));
    return end == 0 ? 0 : blanks + end;
}

str get_header_block(const str& text)
{
    int end = find_header_end(text);
    if (end == 0) return str();
    int blanks = count_leading_blanks(text);
    return text.midstr(blanks, end - blanks);
}

str get_body_after_headers(const str& text)
{
    int end = find_header_end(text);
    return end == 0 ? str() : text.midstr(end);
}

str cut_message(const str& text, framing_state& state)
{
    str candidate = text.midstr(count_leading_blanks(text));
    bool too_long;
    int header_end = bounded_header_end(candidate, too_long);
    if (too_long) {
        state = framing_state::too_long;
        return str();
    }
    if (header_end == 0) {
        state = framing_state::incomplete;
        return str();
    }
    int64_t body = body_length(candidate.leftstr(header_end));
    if (body == -1) {
        state = framing_state::malformed;
        return str();
    }
    // 64-bit sum: a length near 2^31 must not wrap into a short message.
    int64_t message_length = header_end + body;
    if (body == -2 || message_length > INT32_MAX) {
        state = framing_state::too_long;
        return str();
    }
    if (message_length > candidate.length()) {
        state = framing_state::incomplete;
        return str();
    }
    state = framing_state::complete;
    return candidate.leftstr(int(message_length));
}

str cut_message(const str& text)
{
    framing_state state;
    return cut_message(text, state);
}

bool header_block_too_long(const str& text)
{
    bool too_long;
    bounded_header_end(text.midstr(count_leading_blanks(text)), too_long);
    return too_long;
}
