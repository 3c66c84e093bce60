// BER element reading and writing for the SNMP agent and the LDAP server.
// Every length taken from a message is checked in 64-bit arithmetic against
// the bytes actually there before anything is read through it.
#include "server/ber.h"

#include "core/string/str.h"

namespace {

// Lengths of more bytes than this cannot describe anything a datagram holds.
constexpr int max_length_bytes = 4;

}  // namespace

bool ber_read(const str& buffer, int position, int limit, ber_element& element)
{
    if (limit > buffer.length()) limit = buffer.length();
    if (position < 0 || position >= limit) return false;
    const unsigned char* bytes = buffer.peek_bytes();
    const unsigned char tag = bytes[position];
    // High tag numbers (low five bits all set) are never used by SNMPv1.
    if ((tag & 0x1F) == 0x1F) return false;
    int at = position + 1;
    if (at >= limit) return false;
    const unsigned char first = bytes[at++];
    int64_t length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        const int count = first & 0x7F;
        // 0x80 is the indefinite form, which BER allows only for constructed
        // encodings that SNMP never sends.
        if (count == 0 || count > max_length_bytes) return false;
        if (int64_t(at) + count > limit) return false;
        for (int i = 0; i < count; i++) length = length << 8 | bytes[at++];
    }
    if (int64_t(at) + length > int64_t(limit)) return false;
    element.tag = tag;
    element.start = position;
    element.content = at;
    element.content_length = int(length);
    return true;
}

int ber_length_size(int length)
{
    if (length < 0x80) return 1;
    int count = 0;
    for (uint32_t rest = uint32_t(length); rest != 0; rest >>= 8) count++;
    return 1 + count;
}

void ber_append_length(str& out, int length)
{
    if (length < 0x80) {
        out += char(length);
        return;
    }
    const int count = ber_length_size(length) - 1;
    out += char(0x80 | count);
    for (int shift = (count - 1) * 8; shift >= 0; shift -= 8) out += char((uint32_t(length) >> shift) & 0xFF);
}

void ber_append(str& out, unsigned char tag, const str& content)
{
    out += char(tag);
    ber_append_length(out, content.length());
    out += content;
}

bool ber_integer_value(const str& buffer, const ber_element& element, int64_t& value)
{
    if (element.content_length < 1 || element.content_length > 8) return false;
    const unsigned char* bytes = buffer.peek_bytes() + element.content;
    // Sign-extend from the first byte, then shift in the rest unsigned.
    uint64_t result = (bytes[0] & 0x80) ? ~uint64_t(0) : 0;
    for (int i = 0; i < element.content_length; i++) result = result << 8 | bytes[i];
    value = int64_t(result);
    return true;
}

ber_outcome ber_read_ldap(const str& buffer, int position, int limit, ber_element& element)
{
    if (limit > buffer.length()) limit = buffer.length();
    if (position < 0 || position + 2 > limit) return ber_outcome::incomplete;
    const unsigned char* bytes = buffer.peek_bytes();
    int at = position + 1;
    const unsigned char first = bytes[at++];
    uint32_t length = first;
    if (first & 0x80) {
        const int count = first & 0x07;
        if (at + count > limit) return ber_outcome::incomplete;
        length = 0;
        for (int i = 0; i < count; i++) length = length << 8 | bytes[at++];
    }
    // An int indexes the buffer: a content it cannot reach is no element
    // any later byte could complete.
    if (length >= 0x80000000u || int64_t(at) + int64_t(length) > int64_t(INT32_MAX)) return ber_outcome::refused;
    if (int64_t(at) + int64_t(length) > int64_t(limit)) return ber_outcome::incomplete;
    element.tag = bytes[position];
    element.start = position;
    element.content = at;
    element.content_length = int(length);
    return ber_outcome::complete;
}

ber_outcome ber_read_element(str& buffer, unsigned char& tag, str& content)
{
    ber_element element;
    const ber_outcome outcome = ber_read_ldap(buffer, 0, buffer.length(), element);
    if (outcome != ber_outcome::complete) return outcome;
    tag = element.tag;
    content = buffer.midstr(element.content, element.content_length);
    buffer = buffer.midstr(element.end());
    return outcome;
}

str ber_element_bytes(unsigned char tag, const str& content)
{
    const uint32_t length = uint32_t(content.length());
    str out;
    out += char(tag);
    if (length < 0x80) {
        out += char(length);
    } else if (length <= 0xFF) {
        out += char(0x81);
        out += char(length);
    } else if (length <= 0xFFFF) {
        out += char(0x82);
        out += char(length >> 8);
        out += char(length & 0xFF);
    } else {
        out += char(0x84);
        for (int shift = 24; shift >= 0; shift -= 8) out += char((length >> shift) & 0xFF);
    }
    out += content;
    return out;
}

uint32_t ber_unsigned_value(const str& content)
{
    uint32_t value = 0;
    const unsigned char* bytes = content.peek_bytes();
    for (int i = 0; i < content.length(); i++) value = value << 8 | bytes[i];
    return value;
}
