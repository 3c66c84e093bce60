// One whole call's record ("cdr" row) as JSON, with the accounts and trunks
// of its legs: the entry of the call history page and of the REST
// call-record list.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The record of the row; connect is the time shown as connected (the
// history of a user shows when that user's leg connected).
str call_record_json(int row, const str& connect) REQUIRES(ctrl_run_mutex);
