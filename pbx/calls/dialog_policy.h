// The answer to the engine's question how to admit a new incoming dialog:
// where the call comes from (a trunk, the system's own loopback, a local
// extension) and, from that, no authentication, an extension's credentials
// or a refusal. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct get_dialog_state_input;

struct call_source {
    int domain = 0;
    int account = 0;  // the local extension that places the call
    int trunk = 0;
    bool loopback = false;
    str caller;  // name-addr as the call logic sees the caller
};

call_source identify_call_source(const get_dialog_state_input& input) REQUIRES(ctrl_run_mutex);
// Exactly one SetDialogPolicy.
void on_dialog_policy(const get_dialog_state_input* input) REQUIRES(ctrl_run_mutex);
