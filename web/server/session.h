// One logged-in web session. For now it carries the fields that pages read
// back (the values a form last showed); the web server fills them.
#pragma once
#include <map>

#include "core/string/str.h"

class session {
public:
    // Field values by name.
    std::map<str, str> fields;
};

// The session's field of that name; empty when it has none.
str get_session_field(session& web_session, const str& field);
