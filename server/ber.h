// BER (X.690) as SNMPv1 uses it: reading one element of a received message
// with its length checked against what is there, and writing elements with
// the shortest length form. The SNMP agent builds its responses from these.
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
