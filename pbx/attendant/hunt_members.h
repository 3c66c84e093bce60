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

// The "hunt" call type's entries: each builds a view for the one event.
void hunt_timeout_call(int call_object, int argument, const str& event, const str& data) REQUIRES(ctrl_run_mutex);
void hunt_hangup_call(int call_object, int leg, int primary) REQUIRES(ctrl_run_mutex);
void hunt_eof_call(int call_object) REQUIRES(ctrl_run_mutex);
void hunt_leg_eof_call(int call_object, int leg, const str& call_id) REQUIRES(ctrl_run_mutex);
void hunt_dtmf_call(int call_object, int leg, const str& digits) REQUIRES(ctrl_run_mutex);
void hunt_leg_dtmf_call(int call_object, const str& call_id, const str& digits) REQUIRES(ctrl_run_mutex);
bool hunt_hold_call(int call_object, bool primary_holds) REQUIRES(ctrl_run_mutex);
str hunt_moh_source_call(int call_object, int holding_leg, int domain) REQUIRES(ctrl_run_mutex);
void hunt_ringing_call(int call_object, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
bool hunt_answered_call(int call_object, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
void hunt_failed_call(int call_object, int code, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
