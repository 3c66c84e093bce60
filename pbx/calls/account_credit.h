// The prepaid credit of accounts and the money texts it is kept in: decimal
// texts with an integer part, a point and a fraction ("12.50"). An account
// whose "credit" is empty spends its domain's; with both empty it has no
// limit. Runs with ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Whether the credit that applies covers the amount.
bool has_enough_credit(int account, const str& amount) REQUIRES(ctrl_run_mutex);
// Takes the amount from the credit that applies and stores the row.
void debit_credit(int account, const str& amount) REQUIRES(ctrl_run_mutex);
// The decimal sum; the fraction as long as the longer operand's. An empty
// operand gives the other.
str add_amounts(const str& a, const str& b);
// An amount given to be added to a credit: digits with at most one point,
// no sign, within the range money texts are worked in. On success sum is
// the credit plus the amount (a credit that is empty or no amount counts as
// 0); false for any other amount or a sum out of that range.
bool add_credit_amount(const str& credit, const str& amount, str& sum);
// The decimal difference a - b in the ordinary signed form ("-0.30"); an
// empty b gives a ("0" when a is empty too), an empty a counts as 0.
str subtract_amounts(const str& a, const str& b);
// Whether a - b is negative.
bool amount_is_below(const str& a, const str& b);
// The amount in millionths of the currency unit ("12.5" gives 12500000),
// digits finer than that dropped; 0 for an empty text or one that is no
// amount.
int64_t amount_millionths(const str& text);
// Millionths as the shortest decimal text: 12500000 gives "12.5", 1230
// gives "0.00123", -2300000 gives "-2.3".
str millionths_text(int64_t millionths);
// The advice of charge during a call (subtotal) as its XML body.
str aoc_d_body(const str& amount, const str& currency);
