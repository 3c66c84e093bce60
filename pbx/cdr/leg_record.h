// The record every call leg leaves when it ends: its rows in "cdrt" (legs
// over a trunk), "cdre" (legs of an extension) and "recs" (recordings), the
// hand-offs to the hotel link, the billing line and the quality graphs, and
// the delivery of the record to the domain's and the installation's record
// destinations. ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

// Called once per leg by leg_remove, with the "legs" row still present and
// its "stat" column already set. Writes nothing back to "cobjs" or "legs".
void write_leg_cdr(int call_object, int leg) REQUIRES(ctrl_run_mutex);
