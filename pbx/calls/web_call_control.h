// The browser client's call control: "make-call" places a click-to-dial
// call, "blind-transfer" sends the user's current call on. The web server
// authenticates the session and passes its account; every operation acts
// only for that account. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The leg of the same call as leg whose ext is the extension text (with
// other set: is not), the highest such leg id; 0 for none.
int find_leg_by_ext(const str& extension, int leg, bool other) REQUIRES(ctrl_run_mutex);
// Rings the session account's own phones and connects them to the
// destination once answered; the call object's id, empty when none started.
str ws_click_to_dial(int session_account, const str& destination) REQUIRES(ctrl_run_mutex);
// The call whose primary leg has that SIP Call-ID, when the session account
// takes part in it: the far party becomes the primary leg, the account's own
// leg ends, and the call is routed to the destination on the far party's
// behalf. False when nothing was done.
bool ws_transfer_call(int session_account, const str& call_id, const str& destination) REQUIRES(ctrl_run_mutex);
