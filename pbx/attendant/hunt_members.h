// What the legs of hunt-group members report: ringing, answer (with the key
// a member on a cell phone confirms with), failure with trunk failover, end
// of playback, hold, music and hang-up; and the entries of the "hunt" call
// type for the call-object dispatch. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class hunt;
struct dialog_response_input;

str hunt_connect_prompt();
bool hunt_member_prompt(hunt& view, int leg, const str& prompts) REQUIRES(ctrl_run_mutex);
// The leg answers as if it had sent the code itself.
void hunt_member_accept(hunt& view, int leg, int code) REQUIRES(ctrl_run_mutex);

void hunt_ringing(hunt& view, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
// True when the dispatch is to connect the answering leg with the caller.
bool hunt_answered(hunt& view, const dialog_response_input& response, bool internal) REQUIRES(ctrl_run_mutex);
void hunt_failed(hunt& view, int code, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
void hunt_member_dtmf(hunt& view, const str& leg_key, const str& digits) REQUIRES(ctrl_run_mutex);
void hunt_member_eof(hunt& view, const str& leg_key) REQUIRES(ctrl_run_mutex);
bool hunt_hold(hunt& view) REQUIRES(ctrl_run_mutex);
str hunt_moh_source(hunt& view) REQUIRES(ctrl_run_mutex);
void hunt_hangup(hunt& view, int leg, int primary) REQUIRES(ctrl_run_mutex);

// Fills the "hunt" call type with its entries (the call objects' events
// of its calls), at start-up.
void register_hunt_call_type();
