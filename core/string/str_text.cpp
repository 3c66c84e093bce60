// Text operations of str: words, fields, trimming, searching, lines and header
// lines, ASCII case and byte-wise bit operations. Every result that is a range
// of the input is a midstr of it, so taking a message apart copies no bytes.
#include "core/string/str.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/string/str_internal.h"

namespace {

constexpr unsigned char cr = '\r';
constexpr unsigned char lf = '\n';

// A set of bytes as 256 bits, so membership costs one load however long the set.
struct byte_set {
    uint32_t bits[8] = {};

    byte_set(const unsigned char* bytes, int count)
    {
        for (int i = 0; i < count; i++) bits[bytes[i] >> 5] |= 1u << (bytes[i] & 31);
    }
    bool has(unsigned char byte) const { return (bits[byte >> 5] >> (byte & 31)) & 1u; }
};

inline bool is_line_break(unsigned char byte) { return byte == cr || byte == lf; }

// The first occurrence of the pattern at or after from (Knuth, Morris and
// Pratt): at most twice as many comparisons as text bytes, whatever the
// pattern.
int linear_find(const unsigned char* text, int length, const unsigned char* pattern, int pattern_length, int from)
{
    // border[k]: the length of the longest proper border of pattern[0, k].
    std::vector<int> border(size_t(pattern_length), 0);
    for (int k = 1, b = 0; k < pattern_length; k++) {
        while (b > 0 && pattern[k] != pattern[b]) b = border[size_t(b - 1)];
        if (pattern[k] == pattern[b]) b++;
        border[size_t(k)] = b;
    }
    for (int i = from, matched = 0; i < length; i++) {
        while (matched > 0 && text[i] != pattern[matched]) matched = border[size_t(matched - 1)];
        if (text[i] == pattern[matched]) matched++;
        if (matched == pattern_length) return i - pattern_length + 1;
    }
    return -1;
}

// The same from the right: the last start at or before last_start, matching
// the pattern backwards against the borders of its reversed form.
int linear_rfind(const unsigned char* text, const unsigned char* pattern, int pattern_length, int last_start)
{
    const auto reversed = [pattern, pattern_length](int k) { return pattern[pattern_length - 1 - k]; };
    std::vector<int> border(size_t(pattern_length), 0);
    for (int k = 1, b = 0; k < pattern_length; k++) {
        while (b > 0 && reversed(k) != reversed(b)) b = border[size_t(b - 1)];
        if (reversed(k) == reversed(b)) b++;
        border[size_t(k)] = b;
    }
    for (int i = last_start + pattern_length - 1, matched = 0; i >= 0; i--) {
        while (matched > 0 && text[i] != reversed(matched)) matched = border[size_t(matched - 1)];
        if (text[i] == reversed(matched)) matched++;
        if (matched == pattern_length) return i;
    }
    return -1;
}

inline unsigned char ascii_lower(unsigned char byte)
{
    return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
}

bool same_nocase(const unsigned char* a, int a_length, const unsigned char* b, int b_length)
{
    if (a_length != b_length) return false;
    for (int i = 0; i < a_length; i++)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Finds the start of the n-th word: runs of bytes of the set separate words,
// and a run before the first word is skipped. -1 when there is no n-th word.
template <typename is_separator>
int nth_start(const unsigned char* p, int length, int n, is_separator separator)
{
    int i = 0;
    while (i < length && separator(p[i])) i++;
    if (i == length) return -1;
    for (; n > 0; n--) {
        while (i < length && !separator(p[i])) i++;
        while (i < length && separator(p[i])) i++;
        if (i == length) return -1;
    }
    return i;
}

// Scans the line that starts at start. Sets content_end to where its line end
// begins and returns where the next line starts (length when the value ends
// first). A line end is CR LF, LF CR, a lone CR or a lone LF; with folding a
// CR LF followed by a blank or tab continues the line (header folding of
// RFC 3261 section 7.3.1 and RFC 822), and only CR LF folds.
int scan_line(const unsigned char* p, int length, int start, bool folding, int& content_end)
{
    int i = start;
    while (i < length) {
        unsigned char c = p[i];
        if (!is_line_break(c)) {
            i++;
            continue;
        }
        unsigned char partner = c == cr ? lf : cr;
        if (i + 1 < length && p[i + 1] == partner) {
            if (folding && c == cr && i + 2 < length && (p[i + 2] == ' ' || p[i + 2] == '\t')) {
                i += 2;
                continue;
            }
            content_end = i;
            return i + 2;
        }
        content_end = i;
        return i + 1;
    }
    content_end = length;
    return length;
}

// Bounds of field 0 of a line: the first run of bytes that are neither the
// separator nor CR or LF, after leading separators.
void first_field(const unsigned char* p, int length, unsigned char separator, int& start, int& stop)
{
    int i = 0;
    while (i < length && p[i] == separator) i++;
    start = i;
    while (i < length && p[i] != separator && !is_line_break(p[i])) i++;
    stop = i;
}

void trim_bounds(const unsigned char* p, int& start, int& stop, const byte_set& set)
{
    while (start < stop && set.has(p[start])) start++;
    while (stop > start && set.has(p[stop - 1])) stop--;
}

}  // namespace

// Reading the bytes goes straight to the block, not through get_bytes: that
// would mark the block exposed and keep narrow results from being compacted.
#define VALUE_BYTES(s) ((s).buffer ? (s).buffer->data() + (s).begin : nullptr)

str str::word(int n, const str& set) const
{
    const byte_set separators(VALUE_BYTES(set), set.length());
    const unsigned char* p = VALUE_BYTES(*this);
    int length = this->length();
    int start = nth_start(p, length, n, [&](unsigned char c) { return separators.has(c); });
    if (start < 0) return str();
    int stop = start;
    while (stop < length && !separators.has(p[stop])) stop++;
    return midstr(start, stop - start);
}

str str::words_from(int n, const str& set) const
{
    const byte_set separators(VALUE_BYTES(set), set.length());
    int start = nth_start(VALUE_BYTES(*this), length(), n,
                          [&](unsigned char c) { return separators.has(c); });
    return start < 0 ? str() : midstr(start);
}

str str::field(int n, char separator) const
{
    const unsigned char* p = VALUE_BYTES(*this);
    int length = this->length();
    const unsigned char sep = static_cast<unsigned char>(separator);
    int start = nth_start(p, length, n, [sep](unsigned char c) { return c == sep; });
    if (start < 0) return str();
    int stop = start;
    while (stop < length && p[stop] != sep && !is_line_break(p[stop])) stop++;
    return midstr(start, stop - start);
}

str str::fields_from(int n, char separator) const
{
    const unsigned char sep = static_cast<unsigned char>(separator);
    int start = nth_start(VALUE_BYTES(*this), length(), n, [sep](unsigned char c) { return c == sep; });
    return start < 0 ? str() : midstr(start);
}

str str::trim(const str& set) const
{
    if (set.empty() || empty()) return *this;
    const byte_set trimmed(VALUE_BYTES(set), set.length());
    int start = 0, stop = length();
    trim_bounds(VALUE_BYTES(*this), start, stop, trimmed);
    return midstr(start, stop - start);
}

str str::trim(char c) const
{
    const unsigned char* p = VALUE_BYTES(*this);
    const unsigned char byte = static_cast<unsigned char>(c);
    int start = 0, stop = length();
    while (start < stop && p[start] == byte) start++;
    while (stop > start && p[stop - 1] == byte) stop--;
    return midstr(start, stop - start);
}

str str::trim_left(const str& set) const
{
    if (set.empty() || empty()) return *this;
    const byte_set trimmed(VALUE_BYTES(set), set.length());
    const unsigned char* p = VALUE_BYTES(*this);
    int start = 0;
    while (start < length() && trimmed.has(p[start])) start++;
    return midstr(start);
}

str str::trim_left(char c) const
{
    const unsigned char* p = VALUE_BYTES(*this);
    const unsigned char byte = static_cast<unsigned char>(c);
    int start = 0;
    while (start < length() && p[start] == byte) start++;
    return midstr(start);
}

str str::trim_right(char c) const
{
    const unsigned char* p = VALUE_BYTES(*this);
    const unsigned char byte = static_cast<unsigned char>(c);
    int stop = length();
    while (stop > 0 && p[stop - 1] == byte) stop--;
    return leftstr(stop);
}

int str::find(str_view pattern) const
{
    int length = this->length(), pattern_length = pattern.length();
    if (length == 0) return -1;
    if (pattern_length == 0) return 0;
    if (pattern_length > length) return -1;
    const unsigned char* p = VALUE_BYTES(*this);
    const unsigned char* q = pattern.bytes();
    const int last = length - pattern_length;
    // Each candidate may cost a comparison as long as the pattern: a text
    // and a pattern made of one byte repeated (the pattern ending in another)
    // would cost length x pattern_length. Once the comparisons have cost a
    // few times the text, the rest is searched in linear time.
    int64_t budget = 4 * int64_t(length) + 256;
    for (int i = 0; i <= last; i++) {
        const void* hit = std::memchr(p + i, q[0], last - i + 1);
        if (!hit) return -1;
        i = static_cast<int>(static_cast<const unsigned char*>(hit) - p);
        budget -= pattern_length;
        if (budget < 0) return linear_find(p, length, q, pattern_length, i);
        if (std::memcmp(p + i + 1, q + 1, pattern_length - 1) == 0) return i;
    }
    return -1;
}

int str::rfind(str_view pattern) const
{
    int length = this->length(), pattern_length = pattern.length();
    if (length == 0) return -1;
    if (pattern_length == 0) return 0;
    if (pattern_length > length) return -1;
    const unsigned char* p = VALUE_BYTES(*this);
    const unsigned char* q = pattern.bytes();
    // As in find, from the other end: candidates are compared in full only
    // while that has cost a few times the text.
    int64_t budget = 4 * int64_t(length) + 256;
    for (int i = length - pattern_length; i >= 0; i--) {
        const void* hit = memrchr(p, q[0], size_t(i) + 1);
        if (!hit) return -1;
        i = static_cast<int>(static_cast<const unsigned char*>(hit) - p);
        budget -= pattern_length;
        if (budget < 0) return linear_rfind(p, q, pattern_length, i);
        if (std::memcmp(p + i + 1, q + 1, pattern_length - 1) == 0) return i;
    }
    return -1;
}

bool str::contains(char byte) const
{
    return !empty() && std::memchr(VALUE_BYTES(*this), static_cast<unsigned char>(byte), length());
}

int str::line_end(int n, bool folding) const
{
    const unsigned char* p = VALUE_BYTES(*this);
    int length = this->length(), position = 0, content_end;
    for (; n > 0 && position < length; n--) position = scan_line(p, length, position, folding, content_end);
    return position;
}

str str::get_line(int n) const
{
    const unsigned char* p = VALUE_BYTES(*this);
    int length = this->length();
    int start = line_end(n, false);
    if (start >= length) return str();
    int stop;
    scan_line(p, length, start, false, stop);
    return midstr(start, stop - start);
}

str str::cut_line()
{
    const unsigned char* p = VALUE_BYTES(*this);
    int length = this->length();
    int stop;
    const int next_line = scan_line(p, length, 0, false, stop);
    const bool more = next_line < length;
    if (!more) {
        // No second line: the whole value is the line, without any trailing
        // line end bytes (a last line may end in more than one of them, 'x\n\r\n').
        stop = length;
        while (stop > 0 && is_line_break(p[stop - 1])) stop--;
    }
    // One named result, built in place: a copy of a narrow part would take
    // its bytes apart from the message.
    str line = leftstr(stop);
    if (more) *this = midstr(next_line);
    else clear();
    return line;
}

str str::find_header_line(const str& text, const str& name, const str& alternative,
                          char separator, const str& trim_set)
{
    const unsigned char* p = VALUE_BYTES(text);
    const unsigned char* name_bytes = VALUE_BYTES(name);
    const unsigned char* alternative_bytes = VALUE_BYTES(alternative);
    const unsigned char sep = static_cast<unsigned char>(separator);
    const byte_set trimmed(VALUE_BYTES(trim_set), trim_set.length());
    const int length = text.length();
    // An empty line does not end the search: callers pass a header block, or
    // a list of key lines that may hold blank lines.
    for (int start = 0; start < length;) {
        int stop;
        int next_line = scan_line(p, length, start, true, stop);
        int key_start, key_stop;
        first_field(p + start, stop - start, sep, key_start, key_stop);
        key_start += start;
        key_stop += start;
        trim_bounds(p, key_start, key_stop, trimmed);
        const int key_length = key_stop - key_start;
        if (same_nocase(p + key_start, key_length, name_bytes, name.length()) ||
            (!alternative.empty() &&
             same_nocase(p + key_start, key_length, alternative_bytes, alternative.length())))
            return text.midstr(start, stop - start);
        start = next_line;
    }
    return str();
}

str str::find_header_value(const str& text, const str& name, char separator, const str& trim_set)
{
    return find_header_value_alt(text, name, str(), separator, trim_set);
}

str str::find_header_value_alt(const str& text, const str& name, const str& alternative,
                               char separator, const str& trim_set)
{
    str line = find_header_line(text, name, alternative, separator, trim_set);
    if (line.empty()) return str();
    // The value starts after the separator that ends the key's field.
    int field_start, field_stop;
    first_field(VALUE_BYTES(line), line.length(), static_cast<unsigned char>(separator), field_start,
                field_stop);
    return line.midstr(field_stop + 1).trim(trim_set);
}

str str::to_lower() const
{
    if (empty()) return str();
    str result(VALUE_BYTES(*this), length());
    unsigned char* q = VALUE_BYTES(result);
    for (int i = 0; i < result.length(); i++) q[i] = ascii_lower(q[i]);
    return result;
}

str str::to_upper() const
{
    if (empty()) return str();
    str result(VALUE_BYTES(*this), length());
    unsigned char* q = VALUE_BYTES(result);
    for (int i = 0; i < result.length(); i++)
        if (q[i] >= 'a' && q[i] <= 'z') q[i] -= 'a' - 'A';
    return result;
}

namespace {

// Bytes past the shorter operand stay 0 for both operations: a mask or key
// shorter than the other operand does not let the longer one's bytes through.
template <typename operation>
void combine(unsigned char* result, const unsigned char* a, const unsigned char* b, int common,
             operation op)
{
    for (int i = 0; i < common; i++) result[i] = op(a[i], b[i]);
}

inline int larger(int a, int b) { return a > b ? a : b; }
inline int smaller(int a, int b) { return a < b ? a : b; }

}  // namespace

str str::bit_and(const str& a, const str& b)
{
    int result_length = larger(a.length(), b.length());
    if (result_length == 0) return str();
    str result(static_cast<unsigned char>(0), result_length);
    combine(VALUE_BYTES(result), VALUE_BYTES(a), VALUE_BYTES(b), smaller(a.length(), b.length()),
            [](unsigned char x, unsigned char y) { return static_cast<unsigned char>(x & y); });
    return result;
}

str str::bit_xor(const str& a, const str& b)
{
    int result_length = larger(a.length(), b.length());
    if (result_length == 0) return str();
    str result(static_cast<unsigned char>(0), result_length);
    combine(VALUE_BYTES(result), VALUE_BYTES(a), VALUE_BYTES(b), smaller(a.length(), b.length()),
            [](unsigned char x, unsigned char y) { return static_cast<unsigned char>(x ^ y); });
    return result;
}

void str::xor_byte(unsigned char value, int n)
{
    writable(0);
    int old_length = length();
    if (old_length < n) {
        writable(n - old_length);
        std::memset(buffer->data() + begin + old_length, 0, n - old_length);
    }
    unsigned char* q = VALUE_BYTES(*this);
    for (int i = 0; i < n; i++) q[i] ^= value;
}

#undef VALUE_BYTES
