// The directory behind an LDAP search: the bound extension's domain's
// extensions, its own and its domain's shared address book, and its synced
// contacts, walked in that order under the size limit and the time budget,
// matched against the filter and merged into entries by name. ctrl_run_mutex
// held.
#pragma once
#include <map>
#include <set>
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

struct ldap_filter;

// One hit of a search: the kind of row and its id.
struct ldap_result_element {
    enum type_enum : int { ldap_extension = 0, ldap_address_book = 1, ldap_synced_contact = 2 };
    ldap_result_element(type_enum kind, int row) : type(kind), id(row) {}
    type_enum type;
    int id;
};

// One entry of the answer: its name, its DN under the domain's base and,
// per attribute as the client wrote it, the values, both in byte order.
struct ldap_return_object {
    str name;
    str dn;
    std::map<str, std::set<str>> attributes;
};

// What a search works on: the bound account, its domain and the domain's
// base DN, which its entries are named under.
struct ldap_search_scope {
    int account = 0;
    int domain = 0;
    str base;
};

// Rows examined before the clock is read again, and the time one search may
// take before it answers with what it has.
constexpr int ldap_budget_rows = 100;
constexpr int ldap_budget_ms = 100;
// False once the search has to stop for time: read every
// ldap_budget_rows-th call only.
bool ldap_search_budget(int& counter, const rtimestamp& start);

// The hits of the four walks that match, at most limit of them.
std::vector<ldap_result_element> ldap_find_hits(const ldap_search_scope& scope, const ldap_filter& filter,
                                                uint32_t limit) REQUIRES(ctrl_run_mutex);
// The entries of the hits keyed by their lower-cased names, with the
// requested attributes (those this directory knows, in request order).
std::map<str, ldap_return_object> ldap_entries(const ldap_search_scope& scope,
                                               const std::vector<ldap_result_element>& hits,
                                               const std::vector<str>& attributes) REQUIRES(ctrl_run_mutex);
// A hit's value of an attribute for a filter; false for an attribute the
// kind of row does not have.
bool ldap_attribute_value(const ldap_search_scope& scope, const ldap_result_element& hit, const str& attribute,
                          str& value) REQUIRES(ctrl_run_mutex);
