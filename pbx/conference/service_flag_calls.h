// Calls to a service flag: a caller the flag allows switches it at once and
// hears which way it went; anybody else must key in the flag's PIN (three
// wrong PINs end the call); a flag without a PIN refuses them. A clock flag
// cannot be switched by calling. The call then ends. The call object's "is"
// holds the call's state (empty, "on", "off", "invalid", "pin", "wrong"), "if"
// the prompt list playing, "i1" the digits keyed so far and "i2" the number
// of wrong PINs. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A new call to the flag; the call object already names the flag account
// in "iu" and has the type "srvflag".
void srvflag_start(int call_object) REQUIRES(ctrl_run_mutex);
// The entries of the "srvflag" call type.
void srvflag_dtmf(int call_object, int leg, const str& digits) REQUIRES(ctrl_run_mutex);
void srvflag_eof(int call_object) REQUIRES(ctrl_run_mutex);

// Fills the "srvflag" call type with its entries (the call objects' events
// of its calls), at start-up.
void register_srvflag_call_type();
