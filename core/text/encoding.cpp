// Hex, Base64 and big-endian integer encodings. Results are built in a local
// buffer and handed to str whole, so the new block is sized exactly and
// never marked exposed (narrow parts of it can still be compacted later).
#include "core/text/encoding.h"

#include <cstring>
#include <memory>

namespace {

// Runs fill over a scratch area of capacity bytes and returns the first count
// bytes it reports as a new str. Small results stay on the stack.
template <typename filler>
str build(int64_t capacity, filler fill)
{
    constexpr int64_t stack_capacity = 1024;
    if (capacity <= 0) return str();
    // A str holds at most 2^31 - 1 bytes; a larger result cannot exist.
    if (capacity > 0x7fffffff) return str();
    if (capacity <= stack_capacity) {
        unsigned char area[stack_capacity];
        int count = fill(area);
        return str(area, count);
    }
    std::unique_ptr<unsigned char[]> area(new unsigned char[size_t(capacity)]);
    int count = fill(area.get());
    return str(area.get(), count);
}

int hex_digit_value(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of each byte of the alphabet; -1 for every other byte.
struct base64_table {
    signed char value[256];
    constexpr base64_table() : value()
    {
        for (int i = 0; i < 256; i++) value[i] = -1;
        for (int i = 0; i < 64; i++) value[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<signed char>(i);
    }
};
constexpr base64_table base64_values;

}  // namespace

str hex_decode(const str& text)
{
    const int length = text.length();
    const unsigned char* p = text.peek_bytes();
    bool bad = false;
    str result = build(length / 2, [&](unsigned char* out) {
        int count = 0;
        for (int i = 0; i < length && p[i] != 0; i += 2) {
            int high = hex_digit_value(p[i]);
            if (high < 0) {
                bad = true;
                break;
            }
            if (i + 1 == length || p[i + 1] == 0) break;
            int low = hex_digit_value(p[i + 1]);
            if (low < 0) {
                bad = true;
                break;
            }
            out[count++] = static_cast<unsigned char>(high << 4 | low);
        }
        return count;
    });
    return bad ? str() : result;
}

str hex_encode(const str& bytes, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const int length = bytes.length();
    const unsigned char* p = bytes.peek_bytes();
    return build(int64_t(length) * 2, [&](unsigned char* out) {
        for (int i = 0; i < length; i++) {
            out[2 * i] = static_cast<unsigned char>(digits[p[i] >> 4]);
            out[2 * i + 1] = static_cast<unsigned char>(digits[p[i] & 15]);
        }
        return length * 2;
    });
}

str base64_decode(const str& text)
{
    const int length = text.length();
    const unsigned char* p = text.peek_bytes();
    return build(int64_t(length) * 3 / 4 + 3, [&](unsigned char* out) {
        int count = 0;
        uint32_t bits = 0;
        int bit_count = 0;
        for (int i = 0; i < length && p[i] != '='; i++) {
            int value = base64_values.value[p[i]];
            if (value < 0) continue;
            bits = (bits << 6 | uint32_t(value)) & 0xffffff;
            bit_count += 6;
            if (bit_count >= 8) {
                bit_count -= 8;
                out[count++] = static_cast<unsigned char>(bits >> bit_count);
            }
        }
        return count;
    });
}

str base64_encode(const str& bytes, int groups_per_line)
{
    // A line must hold at least one group; 0 or less would be no rule at all.
    if (groups_per_line < 1) groups_per_line = 1;
    const int length = bytes.length();
    const unsigned char* p = bytes.peek_bytes();
    const int64_t groups = (int64_t(length) + 2) / 3;
    const int64_t size = groups * 4 + (groups > 0 ? (groups - 1) / groups_per_line * 2 : 0);
    return build(size, [&](unsigned char* out) {
        int count = 0;
        int in_line = 0;
        auto put = [&](int value) { out[count++] = static_cast<unsigned char>(base64_alphabet[value]); };
        for (int i = 0; i < length; i += 3) {
            if (in_line == groups_per_line) {
                out[count++] = '\r';
                out[count++] = '\n';
                in_line = 0;
            }
            in_line++;
            const int left = length - i;
            const uint32_t b0 = p[i];
            const uint32_t b1 = left > 1 ? p[i + 1] : 0;
            const uint32_t b2 = left > 2 ? p[i + 2] : 0;
            put(int(b0 >> 2));
            put(int((b0 & 3) << 4 | b1 >> 4));
            if (left > 1)
                put(int((b1 & 15) << 2 | b2 >> 6));
            else
                out[count++] = '=';
            if (left > 2)
                put(int(b2 & 63));
            else
                out[count++] = '=';
        }
        return count;
    });
}

uint32_t bytes_to_int(const str& bytes)
{
    uint32_t value = 0;
    const int length = bytes.length();
    const unsigned char* p = bytes.peek_bytes();
    for (int i = 0; i < length; i++) value = value << 8 | p[i];
    return value;
}

namespace {

str big_endian(uint64_t value, int n)
{
    return build(n, [&](unsigned char* out) {
        for (int k = 0; k < n; k++) {
            // Byte k from the end; a field wider than the value gets zero bytes.
            int shift = 8 * k;
            out[n - 1 - k] = shift < 64 ? static_cast<unsigned char>(value >> shift) : 0;
        }
        return n;
    });
}

}  // namespace

str int_to_bytes(uint32_t value, int n)
{
    return big_endian(value, n);
}

str long_to_bytes(uint64_t value, int digits)
{
    return big_endian(value, digits / 2);
}

str form_to_lines(const str& text)
{
    str result;
    const int n = text.length();
    const unsigned char* p = text.peek_bytes();
    for (int i = 0; i < n; i++) {
        const unsigned char c = p[i];
        if (c == '+') {
            result += ' ';
        } else if (c == '&') {
            result += '\n';
        } else if (c == '=') {
            result += ':';
        } else if (c == '%' && i + 2 < n && hex_digit_value(p[i + 1]) >= 0 && hex_digit_value(p[i + 2]) >= 0) {
            result += char(hex_digit_value(p[i + 1]) * 16 + hex_digit_value(p[i + 2]));
            i += 2;
        } else {
            result += char(c);
        }
    }
    return result;
}

str url_encode(const str& text)
{
    static const char hex[] = "0123456789abcdef";
    str result;
    const unsigned char* bytes = text.peek_bytes();
    const int n = text.length();
    for (int i = 0; i < n; i++) {
        const unsigned char c = bytes[i];
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.' || c == '-';
        if (kept) {
            result += char(c);
        } else if (c == ' ') {
            result += '+';
        } else {
            result += '%';
            result += hex[c >> 4];
            result += hex[c & 15];
        }
    }
    return result;
}
