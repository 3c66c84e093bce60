// Creating an account of a type with its names, or giving an account a new
// list of names: the one place that writes a "users" row together with its
// "user_alias" rows.
#pragma once
#include <list>

#include "runtime/sync/half_mutexes.h"

#include "core/string/str.h"

struct account_requester;

// The requester's "id" is the account to update (empty or "0": a new one),
// its "domain" the domain. The names are normalised as telephone numbers
// where they are ones. Returns the account, 0 when nothing was written; the
// requester's variables then say why: "invalid_user_type", "user_exists"
// (a name is taken, then "name_taken" holds it as typed; or a "+" name is
// not the requester's to give) or
// "no_permission" (the requester may not administer the domain the account
// is created in, or the one it leaves). On success "user_created" and
// "user_primary" (the first name as typed).
int setup_account(account_requester& requester, const std::list<str>& names, const str& type) REQUIRES(ctrl_run_mutex);
