// Accounts written as table rows for tests: each account's "users" row names
// its type and the row of its type table, which has the account's own id.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;

// Stores an extension column of an account in its type-table row ("extensions"
// unless set_account_type chose "conferences"); empty clears it. An account
// without a type becomes an extension.
void put_extension_value(int account, const str& column, const str& value) REQUIRES(ctrl_run_mutex);
void set_account_domain(int account, int domain) REQUIRES(ctrl_run_mutex);
// Stores the account's type ("extensions", "conferences" ...); empty clears it.
void set_account_type(int account, const str& type) REQUIRES(ctrl_run_mutex);
// Empties the account tables.
void clear_accounts() REQUIRES(ctrl_run_mutex);
