// What a queue call's other legs report and how the call ends: an agent's
// phone rings, answers or fails; a cell phone that answers confirms with key
// 1 before the caller is put through; an agent may first hear the
// announcement of the number the caller dialled; the connection of agent
// and caller with its bookkeeping (usage, the caller's agent, connect mail,
// welcome notice, recording); the hang-up with the call's result code; and
// the queue serving its next caller whenever a call leaves or is taken.
// Runs with ctrl_run_mutex held, one event at a time.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class acd;
struct dialog_response_input;

// The prompt a cell phone hears until its user presses a key.
str acd_connect_prompt();
// Plays the list once on the leg, its end reported; an empty list stops
// what plays.
bool acd_play_to_leg(acd& view, int leg, const str& prompts) REQUIRES(ctrl_run_mutex);

void acd_ringing(acd& view) REQUIRES(ctrl_run_mutex);
// True when the caller was connected.
bool acd_answered(acd& view, const dialog_response_input& response, bool internal) REQUIRES(ctrl_run_mutex);
void acd_failed(acd& view, int code, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
// Puts the caller through to the leg; the leg's agent, when it has one, is
// recorded as the call's agent.
void acd_connect(acd& view, int agent_leg) REQUIRES(ctrl_run_mutex);
// Keys and prompt ends of legs other than the caller's, named by key.
void acd_agent_dtmf(acd& view, const str& call_id, const str& digits) REQUIRES(ctrl_run_mutex);
void acd_agent_eof(acd& view, const str& call_id) REQUIRES(ctrl_run_mutex);
// The leg answers as if it had sent the code itself.
void acd_internal_answer(acd& view, int leg, int code) REQUIRES(ctrl_run_mutex);
// A leg of the call hung up (primary: the caller's leg, or the agent's on
// an outbound list).
void acd_hangup(acd& view, int leg, int primary) REQUIRES(ctrl_run_mutex);
// The queue rings for its next waiting call, never the one to skip.
void acd_serve_next(int queue, int skip) REQUIRES(ctrl_run_mutex);
// A queue call's phase closed: it left or ended, so the next may be served.
void acd_stage_changed(acd& view) REQUIRES(ctrl_run_mutex);

// Routing's hook: builds a view of the call object for the one event.
void acd_stage_changed_call(int call_object) REQUIRES(ctrl_run_mutex);

// Fills the "acd" call type with its entries (the call objects' events of
// queue calls), at start-up. A member's answer is never handed on: the queue
// connects the answering leg itself.
void register_acd_call_type();
