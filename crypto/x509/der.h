// DER elements and PEM blocks: the two element readers that walk certificates
// and keys (each takes one element off the front of a str), the PEM block
// reader, and the small DER and PEM writers that build certificates and keys.
#pragma once
#include <cstdint>
#include <list>

#include "core/string/str.h"

// Long-form lengths may use at most this many bytes; a longer length field
// makes the rest of the data unreadable.
constexpr int der_max_length_bytes = 4;

// The content of the element at the front of data when its tag is the given
// one; data then loses the element. Zero bytes in front are dropped first
// (the unused-bits byte of a BIT STRING, zero padding between elements). A
// length that runs past the end takes what is there and empties data. Another
// tag, or fewer than 2 bytes, gives an empty result and leaves data as it is.
str der_take(unsigned char tag, str& data);
// The same for whatever tag comes first; tag 0 and empty content when fewer
// than 2 bytes remain.
void der_next(str& data, int& tag, str& content);
// One Extension off the front of a certificate's extension list (the content
// of its SEQUENCE): the OID content and the extnValue octets, with the
// critical flag skipped. False at the end of the list or at an entry that is
// no SEQUENCE.
bool der_next_extension(str& list, str& id, str& value);

// Every block between a begin and an end marker line, Base64-decoded. Marker
// lines start with "-"; they match without regard to case or the number of
// dashes. The collected text is cleared only by a begin marker, so an end
// marker before any begin marker gives an empty block.
std::list<str> read_pem_blocks(const str& text, const str& begin_marker, const str& end_marker);

// Writers.
str der_length(int64_t length);
str der_element(unsigned char tag, const str& content);
// An INTEGER from unsigned big-endian bytes: leading zero bytes are dropped
// and one is put back where the top bit would make the value negative.
str der_unsigned_integer(const str& big_endian);
// "-----BEGIN <label>-----", the Base64 text in lines of 64 characters and
// the end marker, each line ended with CR LF.
str pem_encode(const str& der, const char* label);
