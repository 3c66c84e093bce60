// JSON string escaping (the formatter's %j) and the conversions between
// UTF-8 and 16-bit code units that it and the JSON parser use.
#pragma once
#include "core/string/str.h"

str json_escape(const str& text);
str utf8_to_utf16(const str& text);
str utf16_unit_to_utf8(int unit);
str utf16be_to_utf8(const str& bytes);
