// Percent-escaping for rebuilt URIs and percent-decoding for parsed ones.
#include "sip/message/uri_escaping.h"

#include <cstring>

namespace {

const char placeholder_prefix[] = "{x-pre-";
const int prefix_length = 7;

// Length of the placeholder starting at position i, braces included; 1 (the
// brace alone) when it has no closing brace.
int placeholder_length(const unsigned char* p, int n, int i)
{
    const void* close = std::memchr(p + i, '}', n - i);
    if (!close) return 1;
    return int(static_cast<const unsigned char*>(close) - (p + i)) + 1;
}

int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

str uri_escape(const str& text, const charset& alphabet)
{
    const unsigned char* p = text.peek_bytes();
    int n = text.length();
    // Most parts need no escape at all; then the copy shares the buffer.
    int first = 0;
    while (first < n && alphabet.contains(p[first])) first++;
    if (first == n) return text;

    static const char hex_digits[] = "0123456789ABCDEF";
    // The result never shares the text's buffer while p is in use: leaving a
    // shared ring may move the bytes p points to.
    str result;
    result.append(p, first);
    int i = first;
    while (i < n) {
        unsigned char c = p[i];
        if (alphabet.contains(c)) {
            int run = i;
            while (run < n && alphabet.contains(p[run])) run++;
            result.append(p + i, run - i);
            i = run;
            continue;
        }
        if (c == '{' && n - i >= prefix_length && std::memcmp(p + i, placeholder_prefix, prefix_length) == 0) {
            // An unclosed placeholder keeps its brace; the rest is escaped as usual.
            int length = placeholder_length(p, n, i);
            result.append(p + i, length);
            i += length;
            continue;
        }
        char escape[3] = {'%', hex_digits[c >> 4], hex_digits[c & 15]};
        result.append(escape, 3);
        i++;
    }
    return result;
}

void percent_decode(str& text)
{
    const unsigned char* p = text.peek_bytes();
    int n = text.length();
    const void* first = std::memchr(p, '%', n);
    if (!first) return;
    int i = int(static_cast<const unsigned char*>(first) - p);
    str result;
    result.append(p, i);
    while (i < n) {
        if (p[i] == '%' && n - i >= 3) {
            result.append(char(hex_value(p[i + 1]) * 16 + hex_value(p[i + 2])));
            i += 3;
        } else {
            result.append(char(p[i]));
            i++;
        }
    }
    text = result;
}
