// E-mail addresses and header lists: parsing the address forms people type
// (a bare address, a display name with the address in angle or square
// brackets, a quoted display name), the normal form "name<address>", the
// angle form of the SMTP envelope, and the ordered header list that travels
// from a mail's sender through the templates to the SMTP client. Pure text
// functions; any thread.
#pragma once
#include <utility>
#include <vector>

#include "core/string/str.h"

// (name, value) pairs in message order. Names compare ignoring ASCII case; a
// name starting with "-", and the name "sms" exactly, are the sender's own
// data and never reach a message.
using email_headers = std::vector<std::pair<str, str>>;

// False, with both outputs empty, for an empty text, a quoted name without
// its closing quote, or a bracketed address that does not parse.
bool parse_email_address(const str& text, str& display_name, str& address);
// "name<address>", "<address>" without a name; empty when the text does not
// parse.
str normalize_email_address(const str& text);
str format_email_address(const str& display_name, const str& address);
// The address in angle brackets (unchanged when it starts with "<", empty
// for empty).
str angle_address(const str& address);
// Something stands before the first "@".
bool looks_like_email(const str& text);

// Sets the first pair of that name (ASCII case ignored) when replace is set,
// leaves it when not; appends the pair when there is none.
void set_email_header(const str& name, const str& value, email_headers& headers, bool replace);
// The value of the first pair of that name, empty when there is none.
str get_email_header(const str& name, const email_headers& headers);
