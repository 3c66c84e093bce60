// link_fields: the children of one element of the internal message link, read
// the way every handler of that link reads them: by local name (a namespace
// prefix is dropped and the rest compared byte for byte), the last of
// repeated children winning, unknown ones kept but never asked for, and an
// absent one reading as empty. Values come back unescaped.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"

class link_fields {
public:
    // The raw text inside the element, children still escaped.
    explicit link_fields(const str& inner_text);

    bool has(const char* name) const;
    // Unescaped; empty when absent.
    str text(const char* name) const;

private:
    std::map<str, str> values;
};

// The writing side: "<name>value</name>" with the value escaped for the
// envelope, and the same left out when the value is empty.
str link_element(const char* name, const str& value);
str optional_link_element(const char* name, const str& value);
