// The phases of a call object (waiting "dw", ringing "dr", talking "dt"):
// each feature names the phase the call enters; the empty phase closes the
// segment, whose totals become a call-segment record. Runs with
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

void cobj_set_stage(int call_object, const str& stage) REQUIRES(ctrl_run_mutex);
