// The texts every web reply shares: the HTTP date, the Server header and the
// content type by file name. The reply functions themselves are methods of
// http_request (web/server/connection.h) and live in replies.cpp; the output
// hold (slowdown) is the connection's. Plain functions, any thread.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "web/server/connection.h"

// The current time as the replies write it: "Thu, 05-Jan-2017 09:03:07 GMT"
// (dashes around the month, four-digit year, GMT).
str format_http_date();
// The same for a time in seconds since 1970.
str format_http_date(int64_t seconds);
// "Server: vantrel/<version>\r\n", the line every reply with a Server header
// carries.
str server_header();
// Content type by the name's last four characters, then its last three
// (".js"), compared exactly; "application/octet-stream" for anything else.
str mime_type(const str& name);
// A text that came from outside made safe inside HTML: ' " & < > become
// entities.
str html_text(const str& text);
// A text that came from outside made safe inside a header value: CR, LF
// and double quotes taken out.
str header_text(const str& text);
// A media type as a Content-Type value: CR and LF taken out; the quotes
// that delimit a parameter's value (charset="utf-8", RFC 9110 8.3.1) stay.
str media_type_text(const str& text);
