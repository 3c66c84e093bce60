// The Reset command: the engine drops its live state (calls, registration
// bindings, SIP connections, conferences, requests in transaction, trunks)
// and keeps its settings, its domain lists, its listening ports and the
// link's queues. The control half sends it when it restarts after a
// configuration restore.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// The parts of the reset that belong to engine units above this one: the
// call legs register them (register_engine_reset); while null a part is
// skipped, and the start-up check reports it.
struct engine_reset_functions {
    // Hangs up the call of every media port in use with "bye", frees the
    // port and empties the index of ports by Call-ID.
    void (*drop_call_ports)() = nullptr;
    // Forgets the conference mixers.
    void (*clear_conference_mixers)() = nullptr;
};
extern engine_reset_functions engine_reset_hooks;

// The handler of Reset; the command has no fields. Nothing is
// answered.
void soap_reset(const reset_command& command) REQUIRES(srv_run_mutex);
