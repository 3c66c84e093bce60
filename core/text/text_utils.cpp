// Conversions on texts that keep no state; see text_utils.h for the forms.
#include "core/text/text_utils.h"

#include <cstring>

namespace {

// Continuation bits of the byte at i; bytes past the end count as 0.
uint32_t continuation(const unsigned char* p, int n, int i)
{
    return i < n ? p[i] & 0x3F : 0;
}

void append_reference(str& out, uint32_t code)
{
    out += "&#";
    out += str(static_cast<unsigned int>(code), 1);
    out += ';';
}

}  // namespace

str utf8_to_char_refs(const str& text)
{
    const unsigned char* p = text.get_bytes();
    int n = text.length();
    str out;
    int i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if ((c & 0xE0) == 0xC0) {
            if (i + 1 < n && (p[i + 1] & 0xC0) == 0x80) append_reference(out, uint32_t(c & 0x1F) << 6 | (p[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        int more = 0;
        uint32_t code = 0;
        if ((c & 0xF0) == 0xE0) {
            more = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            code = c & 0x07;
        } else if ((c & 0xFC) == 0xF8) {
            more = 4;
            code = c & 0x03;
        } else if ((c & 0xFE) == 0xFC) {
            more = 5;
            code = c & 0x01;
        } else {
            out += static_cast<char>(c);
            i++;
            continue;
        }
        // The continuation bytes are taken as they come, unchecked.
        for (int k = 1; k <= more; k++) code = code << 6 | continuation(p, n, i + k);
        append_reference(out, code);
        i += 1 + more;
    }
    return out;
}

int ms_text_to_seconds(const str& milliseconds)
{
    // In 64 bits, so that a value near the top of int cannot overflow.
    return int((int64_t(milliseconds.to_int()) + 500) / 1000);
}

str increment_number(const str& number)
{
    str result = number;
    int n = number.length();
    for (int i = n - 1; i >= 0; i--) {
        char c = number[i];
        if (c < '0' || c > '9') return number;
        if (c != '9') {
            result.set_at(i, static_cast<char>(c + 1));
            return result;
        }
        result.set_at(i, '0');
    }
    // Every digit carried: one more place in front.
    return str("1") + result;
}

str get_tag_content(const str& text, const str& tag)
{
    str lower = text.to_lower();
    str opening = str::sprintf("<%s", str::make_arg(tag));
    str closing = str::sprintf("</%s>", str::make_arg(tag));
    int open_at = lower.find(opening);
    int close_at = lower.find(closing);
    if (open_at < 0 || close_at < 0 || close_at < open_at) return str();
    int gt = lower.midstr(open_at, close_at - open_at).find(">");
    if (gt < 0) return str();
    int content_start = open_at + gt + 1;
    return lower.midstr(content_start, close_at - content_start);
}

str replace_variables(const str& text, const std::map<str, str>& variables)
{
    const char* bytes = reinterpret_cast<const char*>(text.peek_bytes());
    const int length = text.length();
    str result;
    int copied = 0;  // bytes before this have been handled
    for (int i = 0; i < length; i++) {
        if (bytes[i] != '{') continue;
        const void* close = std::memchr(bytes + i + 1, '}', length - i - 1);
        if (!close) break;
        const int end = int(static_cast<const char*>(close) - bytes);
        const str key = text.midstr(i + 1, end - i - 1).trim(" \t\r\n").word(0, " \t\r\n");
        const auto found = variables.find(key);
        if (found == variables.end()) {
            i = end;  // the whole reference stays, braces inside it included
            continue;
        }
        result.append(bytes + copied, i - copied);
        result += found->second;
        copied = end + 1;
        i = end;
    }
    if (copied == 0) return text;
    result.append(bytes + copied, length - copied);
    return result;
}

