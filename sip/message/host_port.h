// Host and port texts ("host:port", "[v6]:port") as Via sent-by values,
// socket and connection names and routing targets carry them, and the number
// of a port text read without overflow.
#pragma once
#include "core/string/str.h"

// The host, trimmed, without the brackets of an IPv6 literal. A text with
// neither a closing "]" nor a colon is returned whole and untrimmed. The
// definition is shared with the runtime's address texts, which split the
// control half's texts the same way (runtime/net/ip_address.cpp).
str get_host_part(const str& text);
// The text after the first colon outside brackets, trimmed; empty without one.
str get_port_part(const str& text);

// 0 to 65535 for a text of decimal digits (blanks around it allowed) whose
// value fits; -1 for an empty text, a sign, any other byte or a larger value,
// so that "4294972356" can never wrap to 5060.
int port_number(const str& text);
