// Small text conversions shared by e-mail, web pages, voicemail and number
// handling: UTF-8 to character references, millisecond texts to seconds,
// decimal counters in text form and a tag reader for simple XML answers.
#pragma once
#include "core/string/str.h"

#include <map>

// Every multi-byte UTF-8 sequence becomes a decimal reference "&#N;"; other
// bytes are copied. A two-byte lead without its continuation byte is dropped
// together with the byte after it.
str utf8_to_char_refs(const str& text);
// (milliseconds + 500) / 1000: a half second or more counts as a whole one.
int ms_text_to_seconds(const str& milliseconds);
// The decimal text plus one, keeping its width ("0099" gives "0100") unless a
// carry runs off the front; a text that does not end in digits is returned
// unchanged.
str increment_number(const str& number);
// The lower-cased content of the first element <tag ...>...</tag> of the
// lower-cased text; tag is given in lower case. Empty when absent.
str get_tag_content(const str& text, const str& tag);
// Each "{name}" becomes the map's value for the first word of name (blanks,
// tabs, CR and LF around it ignored); a reference to an unknown name, and a
// "{" with no "}" after it, stay as written. Values are copied, not scanned
// again, so a value holding braces cannot pull in another variable.
str replace_variables(const str& text, const std::map<str, str>& variables);
