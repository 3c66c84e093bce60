// The names the forms of the administration and user pages carry their
// commands in: the action fields the form dispatcher and the user-page
// form saver look for, the image-button suffix, and the per-row fields of
// the dial plan form with the account check of their "dpg" column.
#pragma once
#include <map>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A field that counts as posted when it, or this suffix after its name (an
// image button), holds a value.
constexpr const char* image_button_suffix = ".x";

// Every action field of the administration forms, by subject; the
// dispatcher tests them in an order of its own.
const std::vector<const char*>& admin_action_fields();
// The action fields of the user pages' form saver, in its order of testing.
const std::vector<const char*>& user_form_action_fields();

// One entry row of the dial plan form: the row id ("dpz", 0 for a new row)
// and the "dial_plan_entry" columns the other fields fill.
struct dial_plan_row {
    int entry = 0;
    std::map<str, str> columns;
};
// The rows N = 0, 1, ... up to the first missing "dpz"+N. "dpe" gives cmc
// "c", else "dpf" gives "p", else it is empty; "dpg" passes
// dial_plan_account with the domain.
std::vector<dial_plan_row> read_dial_plan_rows(const std::map<str, str>& fields, const str& domain)
    REQUIRES(ctrl_run_mutex);
// The account a dial plan entry may name in its "sf" column: the posted text
// when it is the id of an account of the domain, else empty.
str dial_plan_account(const str& domain, const str& value) REQUIRES(ctrl_run_mutex);
