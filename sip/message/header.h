// header: one name/value pair of the SIP model. A message keeps every header
// without a field of its own as one; a URI keeps its parameters and URI headers,
// a name-address its header parameters. The holder decides matching and order.
#pragma once
#include "core/string/str.h"

class header {
public:
    header() = default;
    header(const str& header_name, const str& header_value) : name(header_name), value(header_value) {}
    // Two pieces of one text (a received header line), sharing its buffer.
    header(const str& text, int name_start, int name_length, int value_start, int value_length)
        : name(text.midstr(name_start, name_length)), value(text.midstr(value_start, value_length))
    {
    }
    header(const header& other) = default;
    header& operator=(const header& other) = default;

    // Case is kept as received or set; lookups compare it ignoring ASCII case.
    str name;
    // Compared byte for byte.
    str value;
};
