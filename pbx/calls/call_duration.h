// The longest a leg may live: every time a call object ends, the legs that
// have outlived their domain's maximum call duration by a margin (eight
// hours where no maximum is set) are ended on the engine and removed, and a
// dump of each is left in the working directory for diagnosis. Runs with
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The text of "expired-N.txt": one "label: value" line per leg column, CR LF.
str expired_leg_dump(int leg) REQUIRES(ctrl_run_mutex);
void remove_expired_legs() REQUIRES(ctrl_run_mutex);
