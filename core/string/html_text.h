// Text made safe for the places of an HTML page: plain text shown with its
// line breaks and indentation, attribute values and elements, string
// literals of the page's scripts. Used wherever a page shows text that came
// from outside (a phone's user agent, an address, a name). Every function
// works on bytes: no character set is decoded.
#pragma once
#include "core/string/str.h"

// "<", ">" and "&" become "&#60;", "&#62;" and "&#38;"; a CR or LF, together
// with one CR or LF right after it, becomes "<br>\n"; each space before the
// first other byte of a line becomes "&nbsp;". All other bytes pass
// unchanged.
str text_to_html(const str& text);

// The plain text a page's text stands for, where it goes on as plain text
// (a text message): the references text_to_html and html_escape write, and
// their named forms ("&lt;", "&gt;", "&amp;", "&quot;", "&nbsp;"), become
// their characters again, and a "<br>" right before a line break is
// dropped. No other reference is read, so none can bring in a control
// character; every other byte passes unchanged.
str html_to_text(const str& html);

// The double quote, "<", ">", "&" and the apostrophe become "&#34;", "&#60;",
// "&#62;", "&#38;" and "&#39;"; safe inside a quoted attribute value (either
// quote) and inside an element. All other bytes pass unchanged.
str html_escape(const str& text);
// For a script string literal inside an HTML page: the double quote, "<",
// ">", "&", the apostrophe, the backslash and every byte below 0x20 become a
// backslash and three octal digits ("\042", "\074", "\134", "\012"). The
// backslash is escaped too, so that a text ending in one cannot swallow the
// literal's closing quote. All other bytes, DEL and 0x80 up included, pass.
str js_octal_escape(const str& text);
// A backslash before every double quote and every backslash; nothing else
// changes.
str backslash_escape(const str& text);
