// Old call records go once there are too many or once they are too old:
// after each finished call the oldest "cdr" rows are removed with the leg
// and segment records of their calls and, when so set, their recordings.
// A little at a time, so that the end of a call stays cheap. ctrl_run_mutex
// held.
#pragma once
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// A duration such as "7d", "36h", "90" in seconds: a last letter s, m, h, d
// or w multiplies the number before it; anything else is read as seconds.
int parse_duration_text(const str& text);

// Removes at most this many expired records per call.
constexpr int expired_records_per_run = 10;
void expire_cdrs(const atimestamp& now) REQUIRES(ctrl_run_mutex);
