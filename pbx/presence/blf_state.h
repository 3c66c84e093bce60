// The busy-lamp entries of an account: one per call or condition a watcher
// should see, in the order that the dialog and presence bodies show them,
// and the lamp cache (table "lamps", kept in memory only) that holds the
// last list sent for each account, so that an unchanged state is not sent
// again. Runs with ctrl_run_mutex held.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct blf_state {
    int cobj = 0;       // call object shown, 0 for none
    int leg = 0;        // its primary leg (the line's leg for a CO line), 0 for none
    str state;          // "on", "pickup", "park" or empty
    str direction;      // "initiator", "recipient" or empty
    str call_id;        // Call-ID of the leg, or "dummy"
    str number;         // remote target of a ringing call; no builder fills it
    str from;           // the call's From URI
    str to;             // the call's To URI
    str from_display;   // display name of the From
    str to_display;     // display name of the To
};

using blf_list = std::vector<blf_state>;

// The entries of an account, by its type: a service flag's one entry, a CO
// line's call, an ACD's queue calls, an extension's outside busy state,
// do-not-disturb and calls, an orbit's first parked call, or the calls that
// any other account serves.
blf_list collect_blf_states(int account) REQUIRES(ctrl_run_mutex);

// One call object as the account sees it; the state stays empty for an idle
// call, and only cobj and leg are set while its leg has no Call-ID yet.
blf_state call_blf_state(int cobj, int account) REQUIRES(ctrl_run_mutex);
// The call on a CO line account; cobj 0 when the line has no leg.
blf_state coline_blf_state(int account) REQUIRES(ctrl_run_mutex);
// A call parked on the orbit, shown as "park" with the caller's number.
blf_state orbit_blf_state(int orbit, int cobj) REQUIRES(ctrl_run_mutex);
// A service flag's entry: lit while the flag state is "true", else empty.
blf_state srvflag_blf_state(int flag, const str& flag_state) REQUIRES(ctrl_run_mutex);
// From, To and their display names from the call object's columns.
void set_blf_parties(blf_state& entry, int cobj) REQUIRES(ctrl_run_mutex);

// The busy state an outside system reported for the extension ("extcall")
// while its expiry ("extts") lies ahead; an expired one is cleared on read.
str get_external_call_state(int account) REQUIRES(ctrl_run_mutex);

// The cached rows of the account equal the list, position by position
// (state, from, to, number as exact bytes); two empty lists are equal.
bool lamp_state_unchanged(const blf_list& list, int account) REQUIRES(ctrl_run_mutex);
// Replaces the account's cached rows by the list, in list order.
void store_lamp_state(const blf_list& list, int account) REQUIRES(ctrl_run_mutex);
// Deletes the account's cached rows.
void forget_lamp_state(int account) REQUIRES(ctrl_run_mutex);
