// The keys of the star-code dialog: dispatched by state and key, and the
// entries that end in a setting: the PIN a code waits for, forward
// targets, the wake-up time, the clean-up of an extension and the
// recording of a prompt file. Runs with ctrl_run_mutex held, inside one
// event of the call, on the view of that event.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct starcode;

// One key (as a rule one digit, "*" or "#") in the view's state.
void starcode_key(starcode& view, const str& key) REQUIRES(ctrl_run_mutex);
// Whether the typed keys are a wake-up time: three or four digits, the
// tens of the minutes 0 to 5, a four-digit hour 0 to 23; three digits
// beginning 0, 1 or 2 only once final ("#"), since a fourth may follow.
bool valid_wakeup_entry(const str& keys, bool final);
// The prompt recording the job in i1 asks for: the file recorded from the
// caller's leg and the new value stored. Nothing for a job that names no
// known table, no row or no recording file.
void starcode_start_prompt_recording(starcode& view) REQUIRES(ctrl_run_mutex);
void starcode_stop_prompt_recording(const starcode& view) REQUIRES(ctrl_run_mutex);
// The call ends with the prompt recorded (a hang-up or the longest
// recording): the file the group's row named before goes where no other
// row names it. Nothing once the recording was discarded, since the row
// names its old file again.
void starcode_keep_prompt_recording(const starcode& view) REQUIRES(ctrl_run_mutex);
