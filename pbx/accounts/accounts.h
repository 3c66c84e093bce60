// The accounts as other units ask for them: an account's type, a column of
// its row in its type table, and its domain, read straight from the tables.
// The domains-and-accounts unit grows around these look-ups.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;

// The account's row in "users" has the type "extensions" ("conferences");
// false for account 0.
bool is_extension(int account) REQUIRES(ctrl_run_mutex);
bool is_conference(int account) REQUIRES(ctrl_run_mutex);
// The column of the account's row in its type table ("users" column "type"
// names the table, column "id" the row); empty when there is none. Only the
// "extensions" and "conferences" types are known here.
str get_extension_value(int account, const str& column) REQUIRES(ctrl_run_mutex);
// The account's "domain"; when that is 0, the domain of its primary alias,
// written back. 0 for account 0.
int account_domain(int account) REQUIRES(ctrl_run_mutex);
