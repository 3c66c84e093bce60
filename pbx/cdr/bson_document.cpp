// The BSON element encoders; see bson_document.h.
#include "pbx/cdr/bson_document.h"

#include <cstring>

namespace {

// Type byte and name. A name is a C string in BSON: a zero byte inside it
// would end it early and shift every byte after it, so it ends there.
str element_head(unsigned char type, const str& name)
{
    str out(type, 1);
    for (int i = 0; i < name.length() && name[i] != '\0'; i++) out += name[i];
    out += '\0';
    return out;
}

}  // namespace

void bson_int32(str& out, int32_t value)
{
    const uint32_t bits = uint32_t(value);
    for (int shift = 0; shift < 32; shift += 8) out += char((bits >> shift) & 0xff);
}

void bson_int64(str& out, int64_t value)
{
    const uint64_t bits = uint64_t(value);
    for (int shift = 0; shift < 64; shift += 8) out += char((bits >> shift) & 0xff);
}

str bson_document(const str& elements)
{
    str out;
    bson_int32(out, elements.length() + 5);
    out += elements;
    out += '\0';
    return out;
}

str bson_element_string(const str& name, const str& value)
{
    str out = element_head(0x02, name);
    bson_int32(out, value.length() + 1);
    out += value;
    out += '\0';
    return out;
}

str bson_element_int32(const str& name, int32_t value)
{
    str out = element_head(0x10, name);
    bson_int32(out, value);
    return out;
}

str bson_element_datetime(const str& name, int64_t milliseconds)
{
    str out = element_head(0x09, name);
    bson_int64(out, milliseconds);
    return out;
}

str bson_element_document(const str& name, const str& elements, bool array)
{
    return element_head(array ? 0x04 : 0x03, name) + bson_document(elements);
}

str bson_element_double(const str& name, double value)
{
    int64_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    str out = element_head(0x01, name);
    bson_int64(out, bits);
    return out;
}

str bson_element_object_id(const str& name, const str& bytes)
{
    str out = element_head(0x07, name);
    for (int i = 0; i < 12; i++) out += i < bytes.length() ? bytes[i] : '\0';
    return out;
}

str bson_element_bool(const str& name, bool value)
{
    str out = element_head(0x08, name);
    out += value ? '\1' : '\0';
    return out;
}
