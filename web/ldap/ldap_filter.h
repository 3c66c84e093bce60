// Search filters of LDAP (RFC 4511 4.5.1): a received Filter is read once
// per search into a tree, then evaluated for each candidate row through the
// caller's reading of an attribute's value. Plain functions; no lock.
#pragma once
#include <utility>
#include <vector>

#include "core/string/str.h"

// The elements of a constructed content, tag and content each, in order,
// up to the first that is not complete.
std::vector<std::pair<unsigned char, str>> ldap_elements(const str& content);

enum class ldap_match { prefix, substring, suffix, equality, greater_or_equal, less_or_equal, presence };

// Both sides lower-cased (ASCII letters only), then compared by the kind;
// byte order is that of unsigned octets, a proper prefix first.
bool ldap_compare(ldap_match kind, const str& value, const str& assertion);
// The same for two sides lower-cased already.
bool ldap_compare_lowered(ldap_match kind, const str& value, const str& assertion);

struct ldap_filter {
    enum kind_t { all_of, any_of, negation, comparison, never };
    kind_t kind = never;
    // A comparison: the kind, the attribute as the client wrote it, a code
    // the reader may give it (-1 until then) and the assertion, lower-cased
    // (empty for presence).
    ldap_match match = ldap_match::equality;
    str attribute;
    int attribute_code = -1;
    str assertion;
    std::vector<ldap_filter> parts;
};

// Nesting beyond this many levels (and, or, not) is no filter a phone sends
// and would let one request recurse without end: such a filter matches
// nothing.
constexpr int max_filter_depth = 32;

// The filter of the tag octet and content; kinds it does not read (approx
// and extensible matches, substrings other than the first component's
// initial, any or final) become parts that never match, with a log line at
// level 3 through log_line when it is set.
ldap_filter ldap_read_filter(unsigned char tag, const str& content, void (*log_line)(int level, const str& text));

// The hit's value of the comparison's attribute, lower-cased; false when the
// hit has no such attribute (then the comparison does not match).
using ldap_attribute_reader = bool (*)(const void* hit, const ldap_filter& comparison, str& value);
bool ldap_filter_match(const ldap_filter& filter, ldap_attribute_reader reader, const void* hit);
