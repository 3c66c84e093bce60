// Whether a call that failed on a trunk moves on to the next dial plan
// entry: the trunk's failover mode ("always", "only_5xx", "except_busy";
// anything else none) judged against the failure's response code. Every yes
// tells the administrators, so that a trunk that keeps failing is noticed.
// Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

bool trunk_failover(int trunk, int code, const str& destination) REQUIRES(ctrl_run_mutex);
void notify_trunk_failure(int trunk, int code, const str& destination) REQUIRES(ctrl_run_mutex);
