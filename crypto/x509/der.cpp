// The DER element readers, the PEM block reader and the DER/PEM writers. The
// readers never look past the end of their data: every length is checked in
// 64-bit arithmetic against what is left before anything is cut.
#include "crypto/x509/der.h"

#include "core/text/encoding.h"

namespace {

// Drops zero bytes at the front; false when fewer than 2 bytes remain.
bool skip_zero_bytes(str& data)
{
    const unsigned char* p = data.peek_bytes();
    const int length = data.length();
    int skip = 0;
    while (skip < length && p[skip] == 0) skip++;
    if (skip) data = data.midstr(skip);
    return data.length() >= 2;
}

// Header size and content length of the element at the front of data (which
// holds at least 2 bytes), the length clamped to what is there. False when
// the length field is longer than allowed or itself runs past the end.
bool read_header(const str& data, int& header, int& length)
{
    const unsigned char* p = data.peek_bytes();
    const int64_t size = data.length();
    uint64_t value = p[1];
    int64_t header_size = 2;
    if (value >= 0x80) {
        const int count = int(value & 0x7F);
        if (count > der_max_length_bytes || 2 + count > size) return false;
        value = 0;
        for (int i = 0; i < count; i++) value = value << 8 | p[2 + i];
        header_size += count;
    }
    if (int64_t(value) > size - header_size) value = uint64_t(size - header_size);
    header = int(header_size);
    length = int(value);
    return true;
}

// Cuts the element at the front of data (at least 2 bytes, zeros skipped).
str cut_element(str& data)
{
    int header = 0, length = 0;
    if (!read_header(data, header, length)) {
        data.clear();
        return str();
    }
    str content = data.midstr(header, length);
    data = data.midstr(header + length);
    return content;
}

bool is_line_end(unsigned char c)
{
    return c == '\r' || c == '\n';
}

}  // namespace

str der_take(unsigned char tag, str& data)
{
    if (!skip_zero_bytes(data)) return str();
    if (static_cast<unsigned char>(data[0]) != tag) return str();
    return cut_element(data);
}

void der_next(str& data, int& tag, str& content)
{
    tag = 0;
    content.clear();
    if (!skip_zero_bytes(data)) return;
    tag = static_cast<unsigned char>(data[0]);
    content = cut_element(data);
}

bool der_next_extension(str& list, str& id, str& value)
{
    if (list.length() < 2) return false;
    int tag;
    str extension;
    der_next(list, tag, extension);
    if (tag != 0x30) return false;
    id = der_take(0x06, extension);
    // The critical flag may stand between the OID and the value.
    if (extension.length() >= 2 && extension[0] == 0x01) der_take(0x01, extension);
    value = der_take(0x04, extension);
    return true;
}

std::list<str> read_pem_blocks(const str& text, const str& begin_marker, const str& end_marker)
{
    static const str trim_set(" \t\r\n");
    std::list<str> blocks;
    str collected;
    bool collecting = false;
    // Pinned: the substrings taken below must not let the buffer move.
    const unsigned char* p = text.get_bytes();
    const int length = text.length();
    int position = 0;
    while (position < length) {
        int stop = position;
        while (stop < length && !is_line_end(p[stop])) stop++;
        str line = text.midstr(position, stop - position).trim(trim_set);
        // One line end is CR, LF, CR LF or LF CR; a further one is an empty line.
        if (stop < length) {
            const unsigned char first = p[stop++];
            if (stop < length && is_line_end(p[stop]) && p[stop] != first) stop++;
        }
        position = stop;
        if (line.empty()) continue;
        if (line[0] == '-') {
            str marker = line.trim('-').to_upper();
            if (marker == begin_marker) {
                collected.clear();
                collecting = true;
            } else if (marker == end_marker) {
                blocks.push_back(base64_decode(collected));
            }
            continue;
        }
        if (collecting) collected += line;
    }
    return blocks;
}

str der_length(int64_t length)
{
    if (length < 0x80) return str(static_cast<unsigned char>(length), 1);
    str bytes;
    for (int64_t rest = length; rest > 0; rest >>= 8)
        bytes = str(static_cast<unsigned char>(rest & 0xFF), 1) + bytes;
    return str(static_cast<unsigned char>(0x80 | bytes.length()), 1) + bytes;
}

str der_element(unsigned char tag, const str& content)
{
    str element(tag, 1);
    element += der_length(content.length());
    element += content;
    return element;
}

str der_unsigned_integer(const str& big_endian)
{
    int skip = 0;
    while (skip < big_endian.length() && big_endian[skip] == 0) skip++;
    str value = big_endian.midstr(skip);
    if (value.empty() || (static_cast<unsigned char>(value[0]) & 0x80))
        value = str(static_cast<unsigned char>(0), 1) + value;
    return der_element(0x02, value);
}

str pem_encode(const str& der, const char* label)
{
    str text("-----BEGIN ");
    text += label;
    text += "-----\r\n";
    text += base64_encode(der, 16);
    text += "\r\n-----END ";
    text += label;
    text += "-----\r\n";
    return text;
}
