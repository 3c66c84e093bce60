// Placing one outgoing call for an existing call object on behalf of an
// account: the destination runs through the call's dial plan and becomes a
// leg on a trunk (with credit check, CO line, header templates and number
// formats), a leg back into the system (loopback), or the ringing of an
// extension; another kind of account is handed to the ordinary routing.
// Every feature that reaches a number goes through place_call, and so does
// the retry after a trunk failure. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class sip_uri;

enum placement_result {
    placement_started = 0,   // a leg was started (the first of an extension's)
    placement_no_route = 1,  // neither a trunk, the loopback nor an account
    placement_no_rate = 2,   // the trunk has no rate for the number
    placement_no_credit = 3,
    placement_busy = 4,      // extension busy or unregistered, or no free CO line
    placement_routed = 5,    // an account other than an extension: routed
    placement_refused = 6,   // no outbound calls, forbidden, or trunk-call limit
};

// The call object's dial plan (field dialplan) and CO line (tp) apply.
// start_preference: dial_plan_first_attempt, or the prio of the failed
// leg on a retry. cell marks a call to a cell phone: every leg it starts
// (on a trunk, through the loopback, or to the phones of an extension the
// number names) is a cell-phone leg, "alerting". new_leg is written only
// when a leg is created.
int place_call(int& new_leg, int call_object, int caller_leg, int account, const str& destination,
               int start_preference, bool cell) REQUIRES(ctrl_run_mutex);

// The retry after a trunk leg failed with the code: when the trunk fails
// over, the failed leg's number is placed again above its preference.
// Returns the placement result, or -1 when the trunk does not fail over.
int place_call_after_failure(int& new_leg, int call_object, int caller_leg, int account, int failed_leg, int code)
    REQUIRES(ctrl_run_mutex);

// The call object is an emergency call (priority "911").
bool emergency_priority(int call_object) REQUIRES(ctrl_run_mutex);
// "user@host" parsed (scheme "sip" when none), else sip:text@domain-name.
void make_destination_uri(sip_uri& uri, const str& destination, int domain) REQUIRES(ctrl_run_mutex);
