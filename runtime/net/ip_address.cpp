// Address texts and address-list matching. IPv4 texts are read leniently
// (callers hand in "a.b.c.d:port" and rely on the port ending the number);
// IPv6 texts are read by the forms of RFC 4291 section 2.2 and written by the
// canonical form of RFC 5952, so every address has one text.
#include "runtime/net/ip_address.h"

#include <cstdint>

#include "core/string/decimal.h"
#include "core/text/string_constants.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"

namespace {

bool is_hex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Dotted quad with nothing else: 1 to 3 decimal digits per field, each at most 255.
bool parse_ipv4_strict(const unsigned char* p, int n, unsigned char out[4])
{
    int i = 0;
    for (int field = 0; field < 4; field++) {
        if (field > 0) {
            if (i >= n || p[i] != '.') return false;
            i++;
        }
        const decimal_run field_digits = read_decimal(p + i, n - i, 255);
        if (field_digits.digits == 0 || field_digits.digits > 3 || field_digits.over) return false;
        out[field] = static_cast<unsigned char>(field_digits.value);
        i += field_digits.digits;
    }
    return i == n;
}

// The textual forms of RFC 4291 section 2.2: eight groups of one to four hex
// digits, at most one "::" standing for one or more zero groups, and an
// optional dotted IPv4 tail in place of the last two groups. Anything else
// (zone suffixes, a ninth group, a stray colon) is not an address.
bool parse_ipv6_strict(const unsigned char* p, int n, unsigned char out[16])
{
    uint16_t groups[8];
    int count = 0;
    int gap = -1;  // the group index where "::" stands
    int i = 0;
    if (n >= 2 && p[0] == ':' && p[1] == ':') {
        gap = 0;
        i = 2;
    } else if (n > 0 && p[0] == ':') {
        return false;
    }
    while (i < n) {
        int start = i;
        unsigned value = 0;
        int digits = 0;
        while (i < n && is_hex(p[i]) && digits < 5) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(p[i++])));
            digits++;
        }
        if (i < n && p[i] == '.') {
            unsigned char quad[4];
            if (count > 6 || !parse_ipv4_strict(p + start, n - start, quad)) return false;
            groups[count++] = static_cast<uint16_t>(quad[0] << 8 | quad[1]);
            groups[count++] = static_cast<uint16_t>(quad[2] << 8 | quad[3]);
            i = n;
            break;
        }
        if (digits == 0 || digits > 4 || count == 8) return false;
        groups[count++] = static_cast<uint16_t>(value);
        if (i == n) break;
        if (p[i] != ':') return false;
        i++;
        if (i < n && p[i] == ':') {
            if (gap >= 0) return false;
            gap = count;
            i++;
        } else if (i == n) {
            return false;
        }
    }
    if (gap < 0 ? count != 8 : count > 7) return false;
    int missing = 8 - count;
    int g = 0;
    for (int k = 0; k < count; k++) {
        if (k == gap)
            for (int z = 0; z < missing; z++) out[2 * g] = out[2 * g + 1] = 0, g++;
        out[2 * g] = static_cast<unsigned char>(groups[k] >> 8);
        out[2 * g + 1] = static_cast<unsigned char>(groups[k]);
        g++;
    }
    if (gap == count)
        for (int z = 0; z < missing; z++) out[2 * g] = out[2 * g + 1] = 0, g++;
    return true;
}

// A number in the sense of str::is_number (blanks around it, one leading '-')
// whose value is 0 to 255; the value is read in 64 bits, so a long run of
// digits cannot wrap around into range.
bool is_byte_number(const str& text)
{
    if (!text.is_number()) return false;
    const unsigned char* p = text.peek_bytes();
    int n = text.length();
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
    bool negative = i < n && p[i] == '-';
    if (negative) i++;
    int64_t value = int64_t(read_decimal(p + i, n - i, 255).value);
    if (negative) value = -value;
    return value >= 0 && value <= 255;
}

// Removes "[...]" around a text longer than two characters.
str without_brackets(const str& text)
{
    int n = text.length();
    if (n > 2 && text[0] == '[' && text[n - 1] == ']') return text.midstr(1, n - 2);
    return text;
}

char* write_decimal(char* out, unsigned value)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

char* write_ipv4(char* out, const unsigned char* bytes)
{
    for (int i = 0; i < 4; i++) {
        if (i > 0) *out++ = '.';
        out = write_decimal(out, bytes[i]);
    }
    return out;
}

char* write_group(char* out, unsigned group)
{
    static const char hex[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        unsigned digit = (group >> shift) & 15;
        if (digit != 0 || started || shift == 0) {
            *out++ = hex[digit];
            started = true;
        }
    }
    return out;
}

char* write_groups(char* out, const unsigned char* bytes, int first, int last)
{
    for (int g = first; g < last; g++) {
        if (g > first) *out++ = ':';
        out = write_group(out, static_cast<unsigned>(bytes[2 * g] << 8 | bytes[2 * g + 1]));
    }
    return out;
}

// Does the entry admit the address? Entries are matched within their own
// family only, and an entry that does not parse as a whole admits nothing:
// an access list must never widen because of a typing error.
bool entry_matches(const str& address, const str& entry)
{
    if (entry.equals_nocase("localhost")) return address == ipv4_loopback_bytes;

    const unsigned char* p = entry.peek_bytes();
    int n = entry.length();
    int slash = 0;
    while (slash < n && p[slash] != '/') slash++;
    str address_part = without_brackets(entry.leftstr(slash));

    unsigned char entry_bytes[16];
    int entry_length = 0;
    const unsigned char* a = address_part.peek_bytes();
    int a_length = address_part.length();
    bool colon = false;
    for (int i = 0; i < a_length; i++) colon = colon || a[i] == ':';
    if (colon) {
        if (!parse_ipv6_strict(a, a_length, entry_bytes)) return false;
        entry_length = 16;
    } else {
        if (!parse_ipv4_strict(a, a_length, entry_bytes)) return false;
        entry_length = 4;
    }
    if (address.length() != entry_length) return false;

    int bits = entry_length * 8;
    int prefix = bits;
    if (slash < n) {
        p = entry.peek_bytes();
        int digits = n - slash - 1;
        if (digits < 1 || digits > 3) return false;
        const decimal_run prefix_digits = read_decimal(p + slash + 1, digits);
        if (prefix_digits.digits != digits) return false;
        prefix = int(prefix_digits.value);
        if (prefix > bits) return false;
    }

    const unsigned char* given = address.peek_bytes();
    int whole = prefix / 8;
    for (int i = 0; i < whole; i++)
        if (given[i] != entry_bytes[i]) return false;
    int rest = prefix % 8;
    if (rest == 0) return true;
    unsigned mask = (0xffu << (8 - rest)) & 0xffu;
    return ((given[whole] ^ entry_bytes[whole]) & mask) == 0;
}

}  // namespace

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

str parse_ip_address(const str& text)
{
    str t = without_brackets(text);
    const unsigned char* p = t.peek_bytes();
    int n = t.length();
    int i = 0;
    while (i < n && p[i] != ':' && p[i] != '.') i++;
    if (i < n && p[i] == ':') {
        unsigned char bytes[16];
        if (!parse_ipv6_strict(p, n, bytes)) return str();
        return str(bytes, 16);
    }
    unsigned char bytes[4];
    for (int field = 0; field < 4; field++)
        bytes[field] = static_cast<unsigned char>(t.field(field, '.').to_int() & 0xff);
    return str(bytes, 4);
}

str ipv6_groups_to_text(const str& bytes)
{
    int groups = bytes.length() / 2;
    if (groups == 0) return str();
    str result;
    result.writable(groups * 5);
    char* start = reinterpret_cast<char*>(result.get_writable_bytes());
    char* end = write_groups(start, bytes.peek_bytes(), 0, groups);
    return result.leftstr(static_cast<int>(end - start));
}

str ipv6_to_text(const str& address)
{
    if (address.length() != 16) return ipv6_groups_to_text(address);
    const unsigned char* bytes = address.peek_bytes();
    // RFC 5952 section 4.2: the longest run of zero groups, the first of
    // equal runs, and never a run of a single group.
    int best_start = -1, best_length = 1;
    for (int g = 0; g < 8;) {
        if (bytes[2 * g] != 0 || bytes[2 * g + 1] != 0) {
            g++;
            continue;
        }
        int run = g;
        while (run < 8 && bytes[2 * run] == 0 && bytes[2 * run + 1] == 0) run++;
        if (run - g > best_length) {
            best_start = g;
            best_length = run - g;
        }
        g = run;
    }
    char text[48];
    char* out = text;
    if (best_start < 0) {
        out = write_groups(out, bytes, 0, 8);
    } else {
        out = write_groups(out, bytes, 0, best_start);
        *out++ = ':';
        *out++ = ':';
        out = write_groups(out, bytes, best_start + best_length, 8);
    }
    return str(text, static_cast<int>(out - text));
}

str ip_to_text(const str& address, bool brackets)
{
    if (address.length() == 16) {
        if (!brackets) return ipv6_to_text(address);
        str result("[");
        result += ipv6_to_text(address);
        result += ']';
        return result;
    }
    static const unsigned char zero[4] = {0, 0, 0, 0};
    char text[16];
    char* end = write_ipv4(text, address.length() == 4 ? address.peek_bytes() : zero);
    return str(text, static_cast<int>(end - text));
}

str ip_port_to_text(const ip_port& end_point)
{
    bool v6 = end_point.address.length() == 16;
    str result;
    if (v6) result += '[';
    result += ip_to_text(end_point.address, false);
    if (v6) result += ']';
    result += ':';
    result += str(end_point.port, 1);
    return result;
}

str transport_ip_port_to_text(const transport_type& transport, const ip_port& end_point)
{
    str result = transport.serialize();
    result += ':';
    result += ip_port_to_text(end_point);
    return result;
}

bool ip_in_list(const str& address, const str& list)
{
    if (address.length() != 4 && address.length() != 16) return false;
    str rest = list;
    for (;;) {
        str entry = rest.word(0, whitespace_str);
        if (entry.empty()) return false;
        if (entry_matches(address, entry)) return true;
        rest = rest.words_from(1, whitespace_str);
    }
}

bool is_ipv4_text(const str& text)
{
    for (int field = 0; field < 4; field++)
        if (!is_byte_number(text.field(field, '.'))) return false;
    return text.field(4, '.').empty();
}

bool is_host_name(const str& text)
{
    int n = text.length();
    if (n > 2 && text[0] == '[' && text[n - 1] == ']') return false;

    const unsigned char* p = text.peek_bytes();
    int colons = 0;
    bool hex_or_colon = true;
    for (int i = 0; i < n && hex_or_colon; i++) {
        if (p[i] == ':')
            colons++;
        else
            hex_or_colon = is_hex(p[i]);
    }
    if (hex_or_colon && colons >= 2) return false;

    static const str dot(".");
    for (int word = 0; word < 4; word++)
        if (!is_byte_number(text.word(word, dot))) return true;
    return !text.word(4, dot).empty();
}

str get_host_part(const str& text)
{
    const unsigned char* p = text.peek_bytes();
    int n = text.length();
    int open = -1;
    for (int i = 0; i < n; i++) {
        if (p[i] == '[') {
            open = i;
        } else if (p[i] == ']' && open >= 0) {
            return text.midstr(open + 1, i - open - 1).trim(whitespace_str);
        } else if (p[i] == ':' && open < 0) {
            return text.leftstr(i).trim(whitespace_str);
        }
    }
    return text;
}

str get_port_part(const str& text)
{
    const unsigned char* p = text.peek_bytes();
    int n = text.length();
    bool inside = false;
    for (int i = 0; i < n; i++) {
        if (p[i] == '[')
            inside = true;
        else if (p[i] == ']')
            inside = false;
        else if (p[i] == ':' && !inside)
            return text.midstr(i + 1).trim(whitespace_str);
    }
    return str();
}
