// The values an account's rows may be given from outside (forms, REST,
// SOAP, list imports): the rows another row names must be the account's own
// domain's, and the limits an installation is sold under stay with the
// system administrators. Every face that writes these columns asks here, so
// that no path is left that reaches another tenant. Runs with
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "pbx/accounts/account_requester.h"
#include "runtime/sync/half_mutexes.h"

// A button list for the account's phones: none (empty or "0"), or a list of
// the account's domain that is shared or the account's own personal list.
// Another domain's list would put that tenant's keys and lamps on them.
bool button_list_of_account(int account, const str& value) REQUIRES(ctrl_run_mutex);
// A dial plan for the account: none, one of its domain or a global one.
bool dial_plan_of_account(int account, const str& value) REQUIRES(ctrl_run_mutex);
// The same for a domain, before its account exists.
bool dial_plan_of_domain(int domain, const str& value) REQUIRES(ctrl_run_mutex);
// An emergency location: none (empty or "0") or one of the domain's.
bool location_of_domain_value(int domain, const str& value) REQUIRES(ctrl_run_mutex);
// The registration limit an extension may be given by someone of these
// rights: empty (the domain's or the installation's applies) or a count;
// system administrators set any, a domain administrator up to the
// installation's limit, a user up to the domain's (else the installation's).
bool registration_limit_allowed(account_requester::rights level, int account, const str& value)
    REQUIRES(ctrl_run_mutex);
// The whole rule for one column of the account's "users" row or of its type
// row (the two share the names that matter): false when the value must not
// be stored, which the caller answers as it answers a name it cannot find.
bool account_value_allowed(account_requester::rights level, int account, const str& column, const str& value)
    REQUIRES(ctrl_run_mutex);
