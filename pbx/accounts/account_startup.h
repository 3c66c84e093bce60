// The accounts' pass over the tables read at start-up (and at a restart):
// the files of the last run's calls wiped, each domain's numbers normalised
// for its plan, and one line per domain naming its accounts, so an
// administrator sees what was loaded.
#pragma once
#include "runtime/sync/half_mutexes.h"

void load_accounts() REQUIRES(ctrl_run_mutex);
