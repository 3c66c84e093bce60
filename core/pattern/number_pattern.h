// Wildcard patterns for numbers and user names ('8*', '1$$', '[2-4]%'), as
// administrators write them in account lists, star codes, agent lists and
// subscription rules. Matching is byte-wise, case-sensitive and of the whole text.
#pragma once
#include "core/string/str.h"

// True when the whole text matches the pattern. "*" is any run of bytes, "%"
// any run of dial characters (0-9 # * + -), "?" one byte, "$" one dial
// character, "[...]" one byte of a set with ranges, "\x" the byte x.
bool match_pattern(const str& text, const str& pattern);

// A pattern "t:<wildcard pattern>" applied to a URI given by its user part and
// its host: true when the host belongs to the domain (as find_domain, the
// domain alias lookup, tells) and the user part matches the wildcard pattern.
bool uri_matches_pattern(const str& user, const str& host, const str& pattern, int domain_id,
                         int (*find_domain)(const str& name));
