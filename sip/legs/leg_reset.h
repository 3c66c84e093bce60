// The call legs' part of the engine's Reset (engine/engine_reset.h): every
// call ends and every conference mixer goes.
#pragma once
#include "runtime/sync/half_mutexes.h"

// Hangs up the call of every port in call_port_index with "bye" and frees
// the port, then empties the index; a slot outside the table is skipped.
void drop_call_ports() REQUIRES(srv_run_mutex);
// Registers drop_call_ports and the clearing of the conference mixers at
// the engine's Reset.
void register_engine_reset();
