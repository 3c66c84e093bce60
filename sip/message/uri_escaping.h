// Percent-escaping and decoding of the parts of a SIP URI. sip_uri decodes
// the user, password, parameters and headers as it parses and escapes them,
// each with its own alphabet (core/pattern/charset.h), when it rebuilds.
#pragma once
#include "core/pattern/charset.h"
#include "core/string/str.h"

// Every byte outside the alphabet becomes "%" and two upper-case hex digits.
// Address placeholders ("{x-pre-adr}" and its kin) pass unchanged: outgoing
// URIs carry them until the message is written for one interface.
str uri_escape(const str& text, const charset& alphabet);
// Replaces the text by its decoded form. A "%" with fewer than two bytes after
// it is kept; a non-hex digit counts as 0. The result is not validated.
void percent_decode(str& text);
