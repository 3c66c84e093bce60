// Stands in for the web server until it lands: a session whose fields the test
// sets, a dictionary the test fills, and the form-data decoding.
#pragma once

#include <map>

#include "core/string/str.h"

class session {
public:
    std::map<str, str> fields;
};

str get_session_field(session& web_session, const str& field);
// The stored text of file, entry and language ("en" for an empty language);
// empty when none was stored.
str translate(const str& file, const str& entry, const str& language);
str form_to_lines(const str& text);
void set_translation(const str& file, const str& entry, const str& language, const str& text);
void clear_translations();
