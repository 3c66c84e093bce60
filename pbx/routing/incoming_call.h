// The one entry of a new incoming dialog into the call logic: where it comes
// from, who calls, where it goes, whether the limits allow it; then the call
// object with its first leg, handed to routing, or a refusal to the engine.
// Runs with ctrl_run_mutex held, from the engine link's dispatcher.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct get_dialog_state_input;

void on_incoming_call(const get_dialog_state_input* input) REQUIRES(ctrl_run_mutex);
// The party (a name-addr text) in the domain's form: the number global, the
// host the domain's name, the display name from the account or the domain's
// address book.
str normalize_party(int domain, int trunk, const str& party) REQUIRES(ctrl_run_mutex);
bool is_emergency_number(int domain, const str& number) REQUIRES(ctrl_run_mutex);
