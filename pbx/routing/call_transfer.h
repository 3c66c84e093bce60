// Transfers asked by one leg of a call (a REFER from a phone, the SOAP API,
// the web client): a blind transfer routes the far party to a new
// destination, a park sends it to an orbit, an attended transfer (Replaces)
// joins it to the far party of another call. Beside them, the web client's
// hold, attended transfer and hang-up. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct dialog_refer_input;

// The answer goes back as ReferResponse when the request came with a CSeq.
void on_dialog_refer(const dialog_refer_input* input) REQUIRES(ctrl_run_mutex);
// A leg takes part in its call while it is answered (talking or held), or
// while it rings with its INVITE alive. A leg hung up, cancelled or refused
// stays a row until the engine reports its end, and is no party then.
bool leg_is_live(int leg) REQUIRES(ctrl_run_mutex);
// How the account (else the trunk of the referrer's leg) that asks to
// replace a leg stands to the leg's call: a party of it; a watcher, who may
// pick up the calls of the leg's account, queue or hunt group (RFC 3891
// leaves the choice to the system); or neither. Only live legs count, the
// named one among them. An account is a party through a live leg of its own
// in the call; a trunk only when the named leg is the referrer's own dialog
// on that trunk (the same far party), never through another caller who came
// by the same trunk.
enum class replace_standing { none, watcher, party };
replace_standing replace_standing_of(int account, int referrer_leg, int replaced_leg) REQUIRES(ctrl_run_mutex);
// Two legs of the call answered: its parties talk, or one holds the other.
bool answered_by_two(int call_object) REQUIRES(ctrl_run_mutex);
// Whether the account (else the trunk of the referrer's leg) may replace the
// leg, or take its call by any other way: a party always; a watcher while
// the call is not yet answered by two parties (it rings, or its caller
// waits on the system). A call two parties answered is theirs alone.
bool replaces_allowed(int account, int referrer_leg, int replaced_leg) REQUIRES(ctrl_run_mutex);

// The web client's call control for its session account (decimal text).
void ws_hold_toggle(const str& account, const str& sip_call_id) REQUIRES(ctrl_run_mutex);
void ws_attended_transfer(const str& account, const str& replaced_call_id, const str& from, const str& to,
                          int primary_leg) REQUIRES(ctrl_run_mutex);
// Ends the call only when the account takes part in it: the browser names
// the call by a value it could make up.
void ws_hangup_call(const str& account, const str& sip_call_id) REQUIRES(ctrl_run_mutex);
