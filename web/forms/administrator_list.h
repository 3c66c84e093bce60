// The administrator list of the settings page: numbered rows of name,
// password, e-mail and phone that replace the stored administrators of one
// level. The page never gets a stored password back: a row posted without
// one keeps the password stored for its name. ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// What one posted row sets for an administrator.
struct admin_set {
    str password;
    str email;
    str phone;
};

// Rows "admin_name"+N, "admin_pass"+N, "admin_email"+N, "admin_phone"+N for
// N = 0, 1, ... up to the first missing name field. Level 0 is the
// installation's administrators, any other the administrators of that
// domain; other levels' rows stay. The caller announces the change.
void save_administrators(const std::map<str, str>& fields, int level) REQUIRES(ctrl_run_mutex);
