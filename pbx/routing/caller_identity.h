// Who calls and in which form the numbers are: the caller of a dialog, the
// domain and trusted extension of a trunk call, a trunk's numbers in global
// form, a party as an extension sees it and a caller's prompt language.
// None of them writes a row. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct get_dialog_state_input;

// "Identity" when present, else the From; a name-addr text.
str caller_identity(const get_dialog_state_input& input);
str trunk_caller_party(int trunk, const get_dialog_state_input& input) REQUIRES(ctrl_run_mutex);
int cell_phone_account(int domain, const str& number) REQUIRES(ctrl_run_mutex);
void trunk_caller_id(int trunk, const get_dialog_state_input& input, int& domain, int& account, str& caller)
    REQUIRES(ctrl_run_mutex);
str normalize_number(int trunk, const str& number) REQUIRES(ctrl_run_mutex);
// Whether the user part of a caller's address shows nobody in particular:
// anything that is no telephone number (an optional "+", then digits and the
// separators people write between them). That covers the empty user and
// every word carriers write for a withheld number ("anonymous",
// "restricted", "unavailable", "unknown", "private", "withheld", in any
// case), with or without a Privacy header. Such a caller stands for every
// other withheld caller, so a rule that knows a call by who calls takes
// none of them for a party of any call.
bool caller_proves_nothing(const str& user);
str lookup_caller_name(int domain, int account, const str& party) REQUIRES(ctrl_run_mutex);
str language_by_pattern(int domain, const str& number) REQUIRES(ctrl_run_mutex);
// "first name" of an address book row, trimmed.
str adrbook_entry_name(int row) REQUIRES(ctrl_run_mutex);
