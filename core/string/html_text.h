// Plain text made safe to show inside an HTML page: the markup characters as
// numeric references, line breaks as "<br>", leading blanks kept visible.
// Used wherever a page shows text that came from outside (a phone's
// user agent, an address, a name).
#pragma once
#include "core/string/str.h"

// "<", ">" and "&" become "&#60;", "&#62;" and "&#38;"; a CR or LF, together
// with one CR or LF right after it, becomes "<br>\n"; each space before the
// first other byte of a line becomes "&nbsp;". All other bytes pass
// unchanged.
str text_to_html(const str& text);
