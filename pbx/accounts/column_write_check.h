// The one decision every face asks before it writes a column of a domain,
// account, trunk, dial plan or dial-plan entry row: whether the requester's
// role may write the column (db/column_rules.h) and whether a value that
// names another row names one of the written row's domain or one a system
// administrator shared. Refusals come back as a reason the face shows.
// Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "db/column_rules.h"
#include "pbx/accounts/account_requester.h"
#include "runtime/sync/half_mutexes.h"

// The rights the accounts unit knows, as a writer's role.
writer_role requester_role(account_requester::rights level);

// The refusal of a value that names no row the domain may use: a missing
// one, or another domain's that is not shared (one answer for both).
extern const char* const unusable_row_refusal;
// The refusal of any write into a row of a domain that is not there, or
// that the super administrator has hidden from the writer
// (domain_hidden_from): one answer for both, so that no write tells a
// hidden domain from a missing one.
extern const char* const hidden_domain_row_refusal;

// A row id as the columns hold it: plain decimal digits, nothing else;
// 0 for any other text.
int linked_row_id(const str& value);

// Why the value may not name a row from a row of the domain:
// unusable_row_refusal, or null when it names none ("" or "0", and the
// marks "-", "+" and "*" of a dial-plan entry's trunk) or an allowed one.
const char* linked_row_refusal(column_link link, const str& value, int domain) REQUIRES(ctrl_run_mutex);

// Why the role may not write the value into the column of a row of the
// domain (for an entry, its plan's domain); null when it may. A column the
// table does not have is refused too.
const char* column_write_refusal(writer_role role, const str& table, const str& column, const str& value, int domain)
    REQUIRES(ctrl_run_mutex);

// The same for a change of a stored row: a value equal to the stored one
// changes nothing and is never refused, since pages post back every field
// they show, also those the role may only read.
const char* row_change_refusal(writer_role role, const str& table, int row, const str& column, const str& value,
                               int domain) REQUIRES(ctrl_run_mutex);

// Whether a reason is one of rights or of a named row (the refusals above),
// rather than of the value's form: the faces answer the two apart.
bool is_rights_refusal(const str& reason) REQUIRES(ctrl_run_mutex);

// The domain of a dial-plan entry's rows: its plan's.
int dial_plan_domain(int plan) REQUIRES(ctrl_run_mutex);
