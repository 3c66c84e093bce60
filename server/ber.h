// BER (X.690) as SNMPv1 and LDAP use it: reading one element of a received
// message with its length checked against what is there, and writing
// elements. SNMP writes the shortest length form; LDAP reads lengths of up
// to seven octets from a stream and writes the forms its clients expect.
#pragma once
#include <cstdint>

class str;

// Universal and context tags SNMPv1 uses.
struct ber_tag {
    enum : unsigned char {
        integer = 0x02,
        octet_string = 0x04,
        null = 0x05,
        object_identifier = 0x06,
        sequence = 0x30,
        get_request = 0xA0,
        get_next_request = 0xA1,
        get_response = 0xA2,
        set_request = 0xA3,
        enumerated = 0x0A,
        set = 0x31,
        bind_request = 0x60,
        bind_response = 0x61,
        unbind_request = 0x42,
        search_request = 0x63,
        search_result_entry = 0x64,
        search_result_done = 0x65,
        extended_request = 0x77,
        extended_response = 0x78,
    };
};

// One element inside a buffer: its tag and where its content lies. Positions
// are byte offsets into the buffer it was read from.
struct ber_element {
    unsigned char tag = 0;
    int start = 0;            // the tag byte
    int content = 0;          // first content byte
    int content_length = 0;
    int end() const { return content + content_length; }
    int size() const { return end() - start; }
};

// Reads the element that starts at position and must end by limit (which is
// at most the buffer's length). False for a multi-byte tag, the indefinite
// length, a length of more than four bytes or one that runs past limit: the
// input is then not a message this agent reads.
bool ber_read(const str& buffer, int position, int limit, ber_element& element);

// Appends a length: one byte up to 127, else 0x80 + n and n bytes.
void ber_append_length(str& out, int length);
// Appends tag, length and content.
void ber_append(str& out, unsigned char tag, const str& content);
// The bytes ber_append_length writes for a length.
int ber_length_size(int length);

// The INTEGER content of an element as a signed value, when it has 1 to 8
// bytes; false otherwise.
bool ber_integer_value(const str& buffer, const ber_element& element, int64_t& value);

// LDAP's reading of one element. The length octets follow X.690 with two
// readings of its own: the low three bits of a long-form first octet give
// how many follow (0x80, the indefinite form LDAP never uses, gives an empty
// content), and of those only the last four count. A length of 2^31 or more,
// or a header and length that reach past what an int can index, is refused:
// no stream can be cut after it, so its connection's input is dropped.
enum class ber_outcome { complete, incomplete, refused };
ber_outcome ber_read_ldap(const str& buffer, int position, int limit, ber_element& element);
// Takes the first complete element off the front of a stream buffer and
// gives its tag and content. incomplete leaves the buffer as it is, until
// more bytes arrive; refused leaves it too, for the caller to drop.
ber_outcome ber_read_element(str& buffer, unsigned char& tag, str& content);
// The encoded element as LDAP writes it: a length below 128 in one octet,
// 0x81 and one octet up to 255, 0x82 and two up to 65535, 0x84 and four
// above.
str ber_element_bytes(unsigned char tag, const str& content);
// The non-negative INTEGER or ENUMERATED content read as unsigned octets,
// most significant first, the last four counting.
uint32_t ber_unsigned_value(const str& content);
