// Finding calls to act on and joining calls of others: a user's own call
// (for parking and transfer), a ringing call another user may pick up by
// name or from anywhere the picker is allowed to, and barge, teach or listen
// on a two-party call. The pickups only choose the leg; the caller pulls it
// into the picker's call. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A ringing call younger than this is left alone by a pickup by name, so
// that a call that has only just started ringing is not snatched.
constexpr int pickup_min_age_ms = 1000;

// The leg of the account whose call went on hold last; without a held call
// the account's newest leg; 0 when it has none. leave_out is skipped.
int find_user_call(int account, int leave_out) REQUIRES(ctrl_run_mutex);

// Whether the picker may take calls of the target: an empty
// "dialog_subscribe" admits everybody, the target itself always may.
bool pickup_allowed(int picker, int target) REQUIRES(ctrl_run_mutex);

// The leg to take from a call ringing at the named extension, hunt group or
// IVR node, or 0. A queue is not served here (its waiting callers belong to
// the queue's own pickup); for it and for any other type, report says
// whether the refusal is logged — a queue with report false is silent.
int pickup_ringing_call(int picker, int picker_leg, const str& target, bool report) REQUIRES(ctrl_run_mutex);

// Whether the name stands for a queue of the picker's domain, so that a
// directed pickup goes to the queue's own entry.
bool pickup_target_is_queue(int picker, const str& target) REQUIRES(ctrl_run_mutex);

// Undirected pickup: the extension's "pickups" list in order (each through
// the installed directed pickup), or with an empty list the whole domain:
// hunt group calls, ringing extension calls, then queue calls ringing,
// next, and the oldest waiting. 0 when nothing qualifies.
int group_pickup(int picker, int picker_leg) REQUIRES(ctrl_run_mutex);

// Joins the interceptor to the two-party call of the target leg: "barge"
// (everybody hears everybody, with a ding-dong), "teach" (the interceptor
// hears both, only the target hears the interceptor), anything else
// listens. False, and nothing changed, unless the call has exactly two legs.
bool intercept_call(int target_leg, int interceptor_leg, const str& mode) REQUIRES(ctrl_run_mutex);
