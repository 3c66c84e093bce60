// What a placed call does once its first call rings: the answer of the rung
// party (an announcement that waits for one key, or routing on at once),
// the key, the end of the announcement, its timers, a failed leg and hold.
// Each handler builds the caller view for the one event. Runs with
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class caller;
struct dialog_response_input;
struct time_date_struct;

// The announcement of the kind as a prompt list; empty for the kinds that
// are routed on when answered.
str caller_prompts(const caller& view) REQUIRES(ctrl_run_mutex);

// Handlers of the "caller" call type; caller_answered answers false: the
// answer is handled here alone.
bool caller_answered(int call_object, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
void caller_failed(int call_object, int code, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
void caller_eof(int call_object) REQUIRES(ctrl_run_mutex);
void caller_dtmf(int call_object, int leg, const str& digits) REQUIRES(ctrl_run_mutex);
void caller_timeout(int call_object, int argument, const str& event, const str& data) REQUIRES(ctrl_run_mutex);
bool caller_hold(int call_object, bool primary_holds) REQUIRES(ctrl_run_mutex);

// Hands the call object to the external call served by the view's owner,
// which asks the answered party for the number to dial; the view detaches.
void caller_to_extcall(caller& view) REQUIRES(ctrl_run_mutex);
// The notice about a wake-up call the guest did not answer (the action URL,
// then the e-mail) for the leg that rang the account; always true.
bool caller_wakeup_failed(int call_object, int leg, const str& reason) REQUIRES(ctrl_run_mutex);
// Now in the time zone of the account.
time_date_struct account_local_time(int account) REQUIRES(ctrl_run_mutex);

// Puts the handlers into the call type table under "caller".
void install_caller_call_type();
