// Dial plans: the ordered entries of a domain's plan that send a dialled
// number out on a trunk with a rewritten request URI, back into the system
// (loopback), to an account of the domain, or nowhere. The short notation
// of patterns ("9*", "1xx|[2-4]x", "+44*") and replacements is translated
// into a substitution rule over "number@domain"; anything else is taken as
// an expression of its own. Runs with ctrl_run_mutex held.
#pragma once
#include "core/pattern/regex.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// What one evaluation found.
enum dial_plan_result {
    dial_plan_route = 0,      // a trunk entry or the loopback entry applied
    dial_plan_no_match = 1,   // nothing applied, or the plan does not exist
    dial_plan_account = 5,    // a "+" entry named an account of the domain
    dial_plan_forbidden = 6,  // a "-" entry matched
};

// The smallest preference: every entry counts on a first attempt.
constexpr int dial_plan_first_attempt = -2147483647 - 1;

// Every character a decimal digit; true for an empty text.
bool is_digit_string(const str& text);
// The extended expression over "number@domain" a pattern stands for.
str dial_pattern_to_regex(const str& pattern);
// The request-URI template a replacement stands for ("\1" the number, "\r"
// the trunk's host).
str dial_replacement_to_uri(const str& replacement);
// The one-letter variables of an entry: r (the trunk's registrar or proxy),
// a (the caller's number on the trunk), c (empty: set by the evaluation),
// x, y, z (the account's "param1" to "param3"). trunk 0: no trunk.
regex_variables dial_plan_variables(int trunk, int account) REQUIRES(ctrl_run_mutex);
// The CO line belongs to the trunk and no call holds it.
bool coline_free_on_trunk(int trunk, int line) REQUIRES(ctrl_run_mutex);

// The "cmc" column of the first entry of the account's dial plan that the
// number (as dialled; brought to the domain's dial form here) matches: "c"
// asks the caller for a client matter code, "p" for the account's PIN
// before an outside call. Disabled entries, entries whose service flag is
// on and, with a CO line (0: none), entries of another trunk are skipped.
// Empty when no entry matches or the plan does not exist.
str dial_plan_entry_cmc(int account, const str& number, int line) REQUIRES(ctrl_run_mutex);

// Runs the plan's entries whose preference is above start_preference against
// the number (in the domain's dial form). line is the CO line the call is
// bound to (0: none). On dial_plan_route the trunk (0 for loopback), the
// request URI and the entry's preference are set; loopback tells which. A
// plan that is neither the domain's nor shared matches nothing, and an entry
// on a trunk that is neither is skipped, each with a log line: rows stored
// before every face kept to that still send no call out on another tenant's
// trunk.
int evaluate_dial_plan(int plan, int domain, int account, const str& number, int line, int& trunk, str& uri,
                       int& preference, int start_preference, bool& loopback) REQUIRES(ctrl_run_mutex);
