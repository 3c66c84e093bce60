// The rate of a trunk that applies to a number, and whether the paying
// account's prepaid credit covers the start of a call at that rate. Rates
// are rows of "rates" (trunk, destination prefix in global form or "*",
// direction "" outgoing or "i" incoming, price per period, period, upfront
// charge). No credit is taken here. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

enum credit_result {
    credit_ok = 0,          // rated, and the credit covers the start
    credit_not_rated = 1,   // the trunk has no rates at all
    credit_no_rate = 2,     // no rate for the number on this trunk
    credit_too_little = 3,  // the credit does not cover the start
};

// The terms of the rate found, for charging the running call.
struct rate_terms {
    str upfront;
    str period;  // seconds; "60" when the rate leaves it empty
    str price;   // the price, and the trunk's currency after a blank
    str name;
};

bool trunk_has_rates(int trunk) REQUIRES(ctrl_run_mutex);
// The rate row for the number (global form by the trunk's domain): the
// longest matching prefix of the direction, else the trunk's "*" rate; 0.
int find_rate(int trunk, const str& number, bool outgoing) REQUIRES(ctrl_run_mutex);

// terms are written only when a rate was found (credit_ok and
// credit_too_little). destination is only shown in log lines.
int check_credit(int domain, int account, int trunk, bool outgoing, const str& number, const str& destination,
                 rate_terms& terms) REQUIRES(ctrl_run_mutex);
