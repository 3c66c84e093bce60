// The caller's keys in the states of an auto attendant's own dialog: the
// menu (and the refusals that return to it), more digits of a number, the
// service code, the name directory and its choice, and the PIN of an
// account action. Only the attendant's key handler calls it.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class attendant;

// Whether the state is one of those above ("welcome" counts as the menu).
bool attendant_menu_state(const str& state);
// The key in such a state; false when the call ended or was handed on and
// nothing more of the key event may run.
bool attendant_menu_key(attendant& view, const str& key) REQUIRES(ctrl_run_mutex);
// Wrong PINs a caller may type in one call before it is ended.
constexpr int attendant_pin_tries = 3;
