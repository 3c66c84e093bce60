// The call-management menu: a voice menu for a user on a call, above all
// from a cell phone that has no hold or transfer keys of its own. "##" in a
// call holds the other party (a call object of type "orbit" whose "ia" is
// the user) and opens the menu on the user's leg. With held calls the menu
// resumes, transfers, conferences or connects them and dials new numbers;
// without, it offers an outside line, a callback through a calling card,
// the mailbox, the auto attendant, the user's callback list and the credit.
// States: "cm" the menu, "cmd" and "cmt" a number typed for a new call or a
// transfer (in i1), "cblist" the callback list. Runs with ctrl_run_mutex
// held.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct starcode;

// A typed number longer than this is not a number anybody dials; further
// keys are dropped so that a caller cannot grow the call's row.
constexpr int call_management_max_digits = 32;

// The user's held calls in ascending call object id.
std::vector<int> call_management_held_calls(int account) REQUIRES(ctrl_run_mutex);
// Entry n (from 0) of the extension's callback list; empty for none and for
// an account that is no extension.
str callback_list_entry(int account, int n) REQUIRES(ctrl_run_mutex);

// A key in "cm", "cmd", "cmt" or "cblist": the state to enter next, or an
// empty text when the state stays (or the call went to another feature, in
// which case the view is detached).
str call_management_key(starcode& view, const str& key) REQUIRES(ctrl_run_mutex);
// The prompt lists of "cm" and "cblist".
str call_management_prompts(const starcode& view) REQUIRES(ctrl_run_mutex);

// A held call joins the user's conference in the room: "trans", or
// "unavail" (logged) without a room or without a leg to move.
str conference_add_held_call(starcode& view, int held, int room) REQUIRES(ctrl_run_mutex);
// Connects the parties of two held calls: a's party moves into b, which
// ends a. False, and nothing changed, when either has no party left.
bool bridge_held_calls(int user, int a, int b) REQUIRES(ctrl_run_mutex);
