// What an account is doing, as members of a JSON object or XML elements:
// an extension's call code, registration and do-not-disturb, a feature
// account's calls. Builders only; they read the live tables and keep and
// send nothing. Run with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The state members of the account; empty for an account type without a
// state. JSON members each begin with a comma, XML elements each end in
// CR LF.
str account_state(int account, bool json) REQUIRES(ctrl_run_mutex);
// The calls a feature account of that type serves; empty when it has no
// call objects.
str account_calls_state(int account, const str& type, bool json) REQUIRES(ctrl_run_mutex);
// The update element of one account that extension-information watchers
// receive when it changes.
str account_state_element(int account) REQUIRES(ctrl_run_mutex);
