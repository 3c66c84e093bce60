// Setting one column to one value on many accounts of a domain at once: all
// accounts of a type, a range of numbers or one name. ctrl_run_mutex held.
#pragma once
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// "bulkupdate": the fields "tbls" (account type), "col_names", "val" and
// "range_value" in the request's domain. The page learns the outcome from
// the session variables "bulk_column", "bulk_refused" (a reason of
// bulk_target, "none" when no account was selected, "value" when some
// account's value was refused) and "bulk_changed" (the accounts changed;
// empty when the update was refused before any account was tried). The
// accounts are changed by a long job of the domain (long_job.h), which
// sets "bulk_changed" when it ends; while another job of the domain runs,
// "import_refused" is "busy" and nothing changes.
void bulk_update_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// Adds the accounts of the type that the first word of the text selects:
// "*" (then the set is replaced), "first-last", or one account name.
void select_accounts_by_spec(std::set<int>& accounts, const str& text, int domain, const str& type)
    REQUIRES(ctrl_run_mutex);
// Adds the accounts of the type named by numbers from first to last.
void add_accounts_in_range(std::set<int>& accounts, int domain, int first, int last, const str& type)
    REQUIRES(ctrl_run_mutex);
