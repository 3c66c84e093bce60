// Creating tenant domains with their defaults, star codes and button
// templates, replacing a domain's names, and creating dial plans. Results
// are the words the REST and SOAP handlers pass on.
#pragma once
#include <list>

#include "runtime/sync/half_mutexes.h"

#include "core/string/str.h"

struct account_requester;

// "empty", "name" (a name breaks the name rule), "exists" (a name belongs to
// a domain) or "ok". Nothing is written unless the result is "ok".
str create_domain(const std::list<str>& names) REQUIRES(ctrl_run_mutex);
// The default star codes written into the domain's row, stored.
void set_default_star_codes(int domain) REQUIRES(ctrl_run_mutex);
// Replaces every name of the domain: "empty", "invalid" or "ok".
str set_domain_aliases(int domain, const std::list<str>& names) REQUIRES(ctrl_run_mutex);
// No domain carries the name, or the first that does is this one.
bool alias_free_for_domain(int domain, const str& name) REQUIRES(ctrl_run_mutex);
// A dial plan of the requester's "domain": "dom_name" or "dom_exists" set
// when refused.
void create_dial_plan(account_requester& requester, const str& name) REQUIRES(ctrl_run_mutex);
// Characters allowed in dial plan and trunk names.
bool is_name_char(char c);
