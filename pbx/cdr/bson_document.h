// BSON, the binary document form MongoDB stores: element encoders that each
// give one element's bytes (type byte, name, value), and the wrapping of
// element bytes into a document. Integers are little-endian. Pure text
// functions; any thread.
#pragma once
#include <cstdint>

#include "core/string/str.h"

// Raw little-endian integers appended to out.
void bson_int32(str& out, int32_t value);
void bson_int64(str& out, int64_t value);

// The length (element bytes + 5), the elements, a closing zero byte.
str bson_document(const str& elements);

str bson_element_string(const str& name, const str& value);
str bson_element_int32(const str& name, int32_t value);
// Milliseconds since 1970 (UTC).
str bson_element_datetime(const str& name, int64_t milliseconds);
// The element bytes wrapped as an embedded document, or as an array when
// array is set (whose elements are then named "0", "1", ...).
str bson_element_document(const str& name, const str& elements, bool array);
str bson_element_double(const str& name, double value);
// The first 12 bytes of the text, padded with zero bytes to 12.
str bson_element_object_id(const str& name, const str& bytes);
str bson_element_bool(const str& name, bool value);
