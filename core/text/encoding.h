// Byte encodings shared by the whole system: hex text, Base64 (RFC 4648) and
// big-endian integers packed into byte strings. Free functions over str; a bad
// input gives the result each function states, never an error.
#pragma once
#include <cstdint>

#include "core/string/str.h"

// The bytes the hex digit pairs stand for. A NUL byte or the end of the text
// stops decoding (an unpaired last digit is dropped); any other non-hex
// character makes the whole result empty.
str hex_decode(const str& text);
// Two hex digits per byte, lower case unless upper is set.
str hex_encode(const str& bytes, bool upper);

// Standard alphabet; the first '=' ends decoding and every byte outside the
// alphabet (line breaks, blanks, '-', '_') is skipped. Left-over bits are dropped.
str base64_decode(const str& text);
// "\r\n" after every groups_per_line groups of four characters, never at the
// end: 18 gives 72-character lines, 16 PEM's 64, 2147483647 one line.
str base64_encode(const str& bytes, int groups_per_line);

// Big-endian: only the last four bytes of a longer input count; empty gives 0.
uint32_t bytes_to_int(const str& bytes);
// The low n bytes of the value, most significant first; n above 4 pads with
// leading zero bytes, n of 0 or less gives an empty result.
str int_to_bytes(uint32_t value, int n);
// The low digits / 2 bytes of the value (digits counts hex digits, so 4 gives
// a two-byte field); an odd count is rounded down, more than 16 pads with zeros.
str long_to_bytes(uint64_t value, int digits);
// Letters, digits, "_", "." and "-" kept, a blank as "+", every other byte
// as "%" and two lower-case hex digits: a value for a URL's query.
str url_encode(const str& text);
// Form data as lines: "+" becomes a blank, "&" a line break, "=" a colon and
// "%xx" the byte it names; a "%" without two hex digits stays as it is.
str form_to_lines(const str& text);
