// Cell phones of extensions: whether they ring with the extension for a
// caller, whose cell phone a calling number is, and the personal assistant
// that treats a call from a user's cell phone as a call of that user. Runs
// with ctrl_run_mutex held.
#pragma once
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class attendant;

// Whether the number matches one of the blank-separated wildcard patterns.
bool cell_pattern_match(const str& number, const str& patterns);
// Whether the account's cell phones may ring for this caller now: never
// for "cell_never", always for "cell_always", else by "cell_night".
bool include_cell_phone(int account, const str& caller_number) REQUIRES(ctrl_run_mutex);
// The account of the domain whose cell number the number is (with the
// domain's "seven_digits", also by its last seven characters); 0 when none.
int find_user_by_cell(int domain, const str& number) REQUIRES(ctrl_run_mutex);
// Whether the account's cell phones ring for this call; the account's
// "cells" rows and its "cell_time" are returned in any case.
bool cell_forking_applies(int call_object, int domain, int account, std::set<int>& cell_rows, str& cell_time)
    REQUIRES(ctrl_run_mutex);
// The start of an attendant call from a user's cell phone: true when the
// call was taken over (call back scheduled, or the domain's cell-phone star
// code started); false lets the normal start go on.
bool attendant_cell_assistant(attendant& view) REQUIRES(ctrl_run_mutex);
