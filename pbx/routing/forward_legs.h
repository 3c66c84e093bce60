// The live legs that forwards placed to outside numbers, and the rule that
// keeps a forward from bringing its call back: a carrier may return a
// forwarded call over any trunk, with a new Call-ID and any Max-Forwards,
// so the call is known again by who calls. The index is three columns of
// the leg row itself (the number rung, the caller presented to it, the
// caller the call first came from), so an entry ends with its leg. Every
// placement of a forward on a trunk passes here. Runs with ctrl_run_mutex
// held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A placement for the account is a forward when the call is not the
// account's own: the account is not the caller's extension, or the leg
// rings a cell phone. A calling card dials for its caller.
bool placement_is_forward(int call_object, int caller_leg, int account, bool cell) REQUIRES(ctrl_run_mutex);

// The outside number a placement of the number for the account would ring
// (the number of the request URI its dial plan makes, as
// forward_number_of), empty when the dial plan does not send it to a trunk.
str forward_outside_number(int call_object, int account, const str& number) REQUIRES(ctrl_run_mutex);

// The number a leg on the trunk to the request URI rings, in global form:
// as the trunk reads its own numbers (the form callers arriving by it are
// given), else as the domain writes them (a trunk whose numbers carry a
// "+" gets the dial plan's national number in the domain's global form).
str forward_number_of(int trunk, int domain, const str& request_uri) REQUIRES(ctrl_run_mutex);

// True when forwarding the call to the outside number (global form) would
// bring it back where it came from: while a forward's leg to that number
// rings or talks, a call from a trunk whose caller is that forward's
// caller, the number itself, or withheld, is that forward's call coming
// back. Logs why once.
bool forward_comes_back(int call_object, const str& outside_number) REQUIRES(ctrl_run_mutex);

// Marks a new trunk leg of the call as a forward's leg to the outside
// number, with the caller it presented there (global form).
void mark_forward_leg(int leg, int call_object, const str& outside_number, const str& presented_caller)
    REQUIRES(ctrl_run_mutex);

// The live forward leg a new call from a trunk (asked before its first leg
// exists) comes back from, known by
// its caller: a leg to the caller's number, or one that presented or
// carries that caller; of several the latest round of the loop (the fewest
// hops left). 0 when none.
int forward_leg_called_back(int call_object) REQUIRES(ctrl_run_mutex);
