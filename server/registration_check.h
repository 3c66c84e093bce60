// The live state a new process cannot take over as stored, rebuilt at every
// configuration load right after the database upgrade: registration expiries
// moved onto this process's monotonic clock, the registration index and the
// per-process columns of extensions and trunks emptied, MAC bindings
// repaired, the permanent access list loaded, and the dialog sequence
// numbers and the kept REGISTER bindings handed to the engine.
#pragma once
#include "runtime/sync/half_mutexes.h"

void check_registrations() REQUIRES(ctrl_run_mutex);
