// The call-management menu: a voice menu for a user on a call, above all
// from a cell phone that has no hold or transfer keys of its own. Its key 1
// opens an outside line (direct inward system access) as an external call
// that asks for the caller's PIN first. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Plays the menu to the call's primary leg.
void call_management_play_menu(int call_object) REQUIRES(ctrl_run_mutex);
// A key typed while the menu is the call's state.
void call_management_dtmf(int call_object, const str& digits) REQUIRES(ctrl_run_mutex);
