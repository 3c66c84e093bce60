// Switching the recording of an account's current call from the web: on and
// off for its own leg, mute and unmute for every leg of the call, abort to
// stop the call's recordings and delete their files. The call is read from
// and written to the rows of "legs"; the engine is told by the media file
// commands. ctrl_run_mutex held.
#pragma once

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The row of the first leg (lowest row id) of the account's extension whose
// state is "connected"; -1 when there is none.
int find_connected_leg(int account) REQUIRES(ctrl_run_mutex);
// "on", "off", "mute", "unmute" or "abort" for the account's connected call;
// anything else, or no such call, does nothing.
void web_recording_control(int account, const str& action) REQUIRES(ctrl_run_mutex);
