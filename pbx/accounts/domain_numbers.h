// Every stored telephone number of a domain written again in the domain's
// normalised form: at start-up, and after the domain's country code changed,
// so that a number typed in national form is matched by its new global form.
#pragma once
#include "runtime/sync/half_mutexes.h"

// Alias names from their "display", address book numbers from their typed
// forms, the extensions' cell-phone rows from "cell_dis"; with_trunks hands
// the domain's trunks to the engine again. Only values that normalise to a
// non-empty text are written, so a stored number is never erased.
void normalize_domain_numbers(int domain, bool with_trunks) REQUIRES(ctrl_run_mutex);
