// What a response on a leg the system started does to its call: the leg's
// state, ringback for the caller, the answer with the joining of the two
// parties, and the failure treatment, each through the call type's own
// entry where it has one. Runs with ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

struct dialog_response_input;

void on_dialog_response(const dialog_response_input* response) REQUIRES(ctrl_run_mutex);
// Moves a leg of another call (pickup, park retrieval) into this call and
// joins it with the own leg; what is left of the old call ends.
void cobj_take_leg(int call_object, int foreign_leg, int own_leg) REQUIRES(ctrl_run_mutex);
