// Reading and writing quoted strings and quote-aware list scans. The scans
// track a four-state quote machine so that separators and '=' inside quotes,
// escaped ones included, never split an item.
#include "core/pattern/quoted_string.h"

#include "core/pattern/charset.h"

namespace {

enum class quote_state { outside, escaped_outside, inside, escaped_inside };

quote_state next_state(quote_state state, unsigned char c)
{
    switch (state) {
    case quote_state::outside:
        if (c == '"') return quote_state::inside;
        if (c == '\\') return quote_state::escaped_outside;
        return quote_state::outside;
    case quote_state::escaped_outside:
        return quote_state::outside;
    case quote_state::inside:
        if (c == '\\') return quote_state::escaped_inside;
        if (c == '"') return quote_state::outside;
        return quote_state::inside;
    case quote_state::escaped_inside:
        return quote_state::inside;
    }
    return state;
}

// Bytes that quote_escaped writes bare: qdtext of RFC 3261 without the
// non-ASCII range.
bool plain_quoted_text(unsigned char c)
{
    return c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
}

bool line_break(unsigned char c)
{
    return c == '\r' || c == '\n';
}

// The escapes unquote undoes: exactly those quote and quote_escaped write
// (quote, backslash, control bytes, DEL and bytes from 0x80 up), so a value
// survives the round trip. A backslash before a printable character is kept:
// peers send Windows names such as DOMAIN\user unescaped.
bool undone_escape(unsigned char c)
{
    return !plain_quoted_text(c) && !line_break(c);
}

// Writes '"', the value with a backslash before every byte needs_escape
// picks, and '"'. CR and LF cannot be carried by a quoted string at all and
// would end the header line, so they become blanks.
template <typename picker>
str quote_with(const str& value, picker needs_escape)
{
    const unsigned char* p = value.get_bytes();
    int n = value.length();
    int64_t size = int64_t(n) + 2;
    for (int i = 0; i < n; i++) {
        if (!line_break(p[i]) && needs_escape(p[i])) size++;
    }
    // A value near the 2 GiB limit cannot grow by its escapes.
    if (size > INT32_MAX) return str();
    str result;
    result.writable(int(size));
    unsigned char* out = result.get_writable_bytes();
    int k = 0;
    out[k++] = '"';
    for (int i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (line_break(c)) {
            out[k++] = ' ';
            continue;
        }
        if (needs_escape(c)) out[k++] = '\\';
        out[k++] = c;
    }
    out[k++] = '"';
    return result;
}

}  // namespace

str unquote(const str& quoted)
{
    const unsigned char* p = quoted.get_bytes();
    int n = quoted.length();
    if (n <= 1) return str();
    // Most values hold no backslash: then the content is shared, not copied.
    int i = 1;
    while (i < n && p[i] != '"' && p[i] != '\\') i++;
    if (i == n || p[i] == '"') return quoted.midstr(1, i - 1);

    str result(p + 1, i - 1);
    while (i < n) {
        unsigned char c = p[i];
        if (c == '\\' && i + 1 < n && undone_escape(p[i + 1])) {
            result.append(static_cast<char>(p[i + 1]));
            i += 2;
            continue;
        }
        if (c == '"') break;
        result.append(static_cast<char>(c));
        i++;
    }
    return result;
}

str quote(const str& value)
{
    return quote_with(value, [](unsigned char c) { return c == '"' || c == '\\'; });
}

str quote_escaped(const str& value)
{
    return quote_with(value, [](unsigned char c) { return !plain_quoted_text(c); });
}

bool is_token(const str& text)
{
    const unsigned char* p = text.get_bytes();
    int n = text.length();
    for (int i = 0; i < n; i++) {
        if (!charset_token.contains(p[i])) return false;
    }
    return true;
}

str get_list_item(const str& text, int n, char separator)
{
    const unsigned char* p = text.get_bytes();
    const unsigned char sep = static_cast<unsigned char>(separator);
    int length = text.length();
    quote_state state = quote_state::outside;
    int item = 0;
    int start = 0;
    for (int j = 0; j <= length; j++) {
        // The end of the text closes the last item like a separator.
        unsigned char c = j < length ? p[j] : sep;
        state = next_state(state, c);
        if (state != quote_state::outside || c != sep) continue;
        if (item == n) return text.midstr(start, j - start).trim(whitespace_str);
        item++;
        start = j + 1;
    }
    return str();
}

str get_list_parameter(const str& text, const str& name, char separator)
{
    const unsigned char* p = text.get_bytes();
    const unsigned char sep = static_cast<unsigned char>(separator);
    int length = text.length();
    quote_state state = quote_state::outside;
    str key;
    int key_start = 0;
    int value_start = 0;
    for (int j = 0; j <= length; j++) {
        unsigned char c = j < length ? p[j] : sep;
        state = next_state(state, c);
        if (state != quote_state::outside) continue;
        if (c == '=') {
            // A later '=' moves the end of the key: in a=b=c the key is a=b.
            key = text.midstr(key_start, j - key_start).trim(whitespace_str);
            value_start = j + 1;
        } else if (c == sep) {
            if (key.equals_nocase(name)) {
                str value = text.midstr(value_start, j - value_start).trim(whitespace_str);
                if (value.length() > 0 && value[0] == '"') return unquote(value);
                return value;
            }
            key_start = j + 1;
        }
    }
    return str();
}
