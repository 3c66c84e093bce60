// Ringing an extension: one outgoing dialog to every registered device that
// the caller chose, all at once, each a new leg of the caller's call object;
// the first to answer wins (dialog responses end the others). Also whether
// an extension may take another call, the expansion of an account's
// destination template and the credentials of an incoming trunk dialog.
// Runs with ctrl_run_mutex held.
#pragma once
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The new legs, one per registration row rung (a browser that already talks
// on its registration is skipped). from and to are name-addr texts.
std::set<int> call_extension(const std::set<int>& registrations, int call_object, int caller_leg, const str& from,
                             const str& to, int extension, bool secure, const str& alert_info, const str& picture)
    REQUIRES(ctrl_run_mutex);
// Whether the extension (0: always) may take another call: call waiting off
// means no call at all; else its "lines" bound the call objects it is in
// (strict: any leg at all is too many).
bool extension_available(int extension, bool check_call_waiting, bool strict) REQUIRES(ctrl_run_mutex);
// The template with "$$", "$a", "$u", "$1" to "$3" replaced for the account;
// "$f" gives the caller address's user part alone. A needed value that is
// missing empties the whole result.
str expand_account_template(const str& pattern, int account, const str& caller_address) REQUIRES(ctrl_run_mutex);
// SetDialogCredentials from the trunk's registration user and password.
void send_trunk_credentials(const str& call_id, const str& trunk) REQUIRES(ctrl_run_mutex);
