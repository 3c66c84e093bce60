// Quoted strings and name=value lists of SIP and HTTP header values (Digest
// parameters, header parameters): separators and equals signs inside a quoted
// string do not count. Used by the SIP message model and authentication.
#pragma once
#include "core/string/str.h"

// The content of a quoted string; its first byte is taken as the opening
// quote. A backslash before a quote, a backslash, a control byte, DEL or a
// byte from 0x80 up is removed; before a printable character it is kept.
// Without a closing quote the content runs to the end.
str unquote(const str& quoted);
// "value" with a backslash before every " and \. CR and LF, which no quoted
// string may hold, become blanks.
str quote(const str& value);
// "value" with a backslash before every byte outside 0x20, 0x21, 0x23-0x5B and
// 0x5D-0x7E; CR and LF become blanks.
str quote_escaped(const str& value);
// Every byte is a token character (true for an empty text).
bool is_token(const str& text);
// The n-th item (from 0) of a list, trimmed; empty when there are fewer.
str get_list_item(const str& text, int n, char separator);
// The value of the first name=value item whose name equals name ignoring
// ASCII case, trimmed and unquoted; empty when there is none.
str get_list_parameter(const str& text, const str& name, char separator);
