// The engine's reports about a running dialog handed to the feature that
// owns its call: the far end hung up, a file ended playing on a leg, digits
// arrived on a leg. Each finds the leg by the engine's key and dispatches by
// the call object's type. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

struct dialog_hangup_input;
struct dialog_eof_input;
struct dialog_dtmf_input;

void on_dialog_hangup(const dialog_hangup_input* input) REQUIRES(ctrl_run_mutex);
void on_dialog_eof(const dialog_eof_input* input) REQUIRES(ctrl_run_mutex);
void on_dialog_dtmf(const dialog_dtmf_input* input) REQUIRES(ctrl_run_mutex);
// Whether the keys of a call of that type in that dialog state are logged as
// "***": an external call collects PINs, and an attendant call is asking for
// the PIN of an account action or saying the last one was wrong (a caller
// types on through that prompt). Only the first word of the state counts.
bool dtmf_kept_secret(const str& type, const str& dialog_state);
// No digits on the leg yet, or the last ones at least the window ago.
bool dtmf_window_expired(int leg, int window_ms, const rtimestamp& now) REQUIRES(ctrl_run_mutex);
// The monotonic clock of the digit windows; tests drive it.
extern rtimestamp (*dtmf_clock)();
