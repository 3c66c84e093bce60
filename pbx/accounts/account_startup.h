// The accounts' report of the tables read at start-up (and at a restart):
// one line per domain naming its accounts, so an administrator sees what was
// loaded once the database upgrade has settled it.
#pragma once
#include "runtime/sync/half_mutexes.h"

void load_accounts() REQUIRES(ctrl_run_mutex);
