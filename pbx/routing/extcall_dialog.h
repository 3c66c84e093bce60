// The behaviour of the external call: how its dialog starts, what keys, ends
// of prompts, responses of the dialled leg, hang-ups and timers do in each
// state, how the collected number is dialled and how a failed attempt moves
// on. Every handler works on an extcall view. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class extcall;
struct dialog_response_input;

// Entries: a new external call (an empty number starts the calling-card
// dialog); answer and ask for the number; answer and ask for the PIN.
void extcall_start(extcall& view, const str& number) REQUIRES(ctrl_run_mutex);
void extcall_ask_number(extcall& view) REQUIRES(ctrl_run_mutex);
void extcall_ask_pin(extcall& view) REQUIRES(ctrl_run_mutex);

void extcall_dtmf(extcall& view, const str& digits) REQUIRES(ctrl_run_mutex);
void extcall_eof(extcall& view) REQUIRES(ctrl_run_mutex);
void extcall_timer(extcall& view, const str& name, const str& data, int leg) REQUIRES(ctrl_run_mutex);
void extcall_hangup(extcall& view, int leg, int primary) REQUIRES(ctrl_run_mutex);
void extcall_failed(extcall& view, int code, const str& reason, const str& callid) REQUIRES(ctrl_run_mutex);
void extcall_ringing(extcall& view, const dialog_response_input& response, bool has_sdp) REQUIRES(ctrl_run_mutex);
void extcall_answered(extcall& view, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
bool extcall_hold(const extcall& view);

// Dials for the call: an internal account of a calling card, else out.
void extcall_dial(extcall& view, const str& number) REQUIRES(ctrl_run_mutex);
// True when the placement dealt with the call (started, too little credit,
// handed on, refused); the start preference is the dial plan preference
// after which entries are tried.
bool extcall_dial_out(extcall& view, const str& number, int start_preference, bool cell_leg) REQUIRES(ctrl_run_mutex);
// '#' dial now, 'T' dial in 5 seconds, ' ' wait for more digits.
char extcall_autodial_rule(const str& digits, const str& rule);
bool cmc_is_valid(int account, const str& code) REQUIRES(ctrl_run_mutex);

// Routing's start and the PIN question of a placed call.
void extcall_start_call(int call_object, const str& number) REQUIRES(ctrl_run_mutex);
void extcall_ask_pin_call(int call_object) REQUIRES(ctrl_run_mutex);

// Fills the "extcall" call type with its entries (the call objects' events
// of its calls), at start-up.
void register_extcall_call_type();
