// A trunk's inbound number rules ("dial_extension"): the ordered list that
// turns the number of a call arriving on the trunk (request URI, To or From)
// into a destination inside the system. Each rule is a plain account name or
// a substitution ("!expression!replacement!flags!fallback"); the first rule
// that names an account (or any text, for an inter-office trunk) decides.
// Runs with ctrl_run_mutex held and writes no row.
#pragma once
#include "core/string/str.h"
#include "pbx/accounts/accounts.h"
#include "runtime/sync/half_mutexes.h"

// uri, to and from are the request URI and the two parties (name-addr or
// URI texts). The outputs stay 0, 0/0 and empty when no rule decides.
void match_number_ere(int trunk, const str& uri, const str& to, const str& from, int& domain, account_index& account,
                      str& destination) REQUIRES(ctrl_run_mutex);
