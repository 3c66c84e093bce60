// The prepaid credit of accounts and the money texts it is kept in: decimal
// texts with an integer part, a point and a fraction ("12.50"). An account
// whose "credit" is empty spends its domain's; with both empty it has no
// limit. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Whether the credit that applies covers the amount.
bool has_enough_credit(int account, const str& amount) REQUIRES(ctrl_run_mutex);
// Takes the amount from the credit that applies and stores the row.
void debit_credit(int account, const str& amount) REQUIRES(ctrl_run_mutex);
// The decimal sum; the fraction as long as the longer operand's. An empty
// operand gives the other.
str add_amounts(const str& a, const str& b);
// The decimal difference a - b in the ordinary signed form ("-0.30"); an
// empty b gives a ("0" when a is empty too), an empty a counts as 0.
str subtract_amounts(const str& a, const str& b);
// Whether a - b is negative.
bool amount_is_below(const str& a, const str& b);
// The advice of charge during a call (subtotal) as its XML body.
str aoc_d_body(const str& amount, const str& currency);
