// The star-code dialog: the dialled text runs through starcode_execute and
// its result word decides what follows. Most words are answered with their
// confirmation, which ends the call once heard; the call-management code
// ("code_cm") answers with its menu, whose key 1 opens an outside line
// (direct inward system access) as an external call that asks for the
// caller's PIN first; the outbound list code ("code_ob") with a queue's name
// asks for key 1, which starts the caller's run through the queue's list;
// the barge, teach and listen codes join the caller to another extension's
// connected call; the mailbox code hands the call to the caller's mailbox.
// The keypad steps some words ask for are not taken yet. The dialog's state
// lives in the call object's dialog_state and i4 (the moment the word or
// menu began). Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Runs the code on a call object whose owner is already "starcode".
void starcode_start(int call_object, const str& code, bool trusted) REQUIRES(ctrl_run_mutex);
// The barge, teach and listen codes followed by an extension: the caller's
// leg joins that extension's first connected call when the caller's list of
// the code permits it. False (logged) when none can act; nothing changed.
bool starcode_intercept(int call_object, const str& dialled) REQUIRES(ctrl_run_mutex);
// The entries of the "starcode" call type.
void starcode_dtmf(int call_object, int leg, const str& digits) REQUIRES(ctrl_run_mutex);
void starcode_eof(int call_object) REQUIRES(ctrl_run_mutex);
