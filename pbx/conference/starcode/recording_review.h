// Call recordings heard from the phone: the play-recordings code starts a
// player that goes through the recordings of the user, or of an account the
// user's "playrec" list names, newest first, only those not heard yet. The
// player's keys move, mark, mail a follow-up and change the speed. The
// position lives in the star-code call: i1 the account reviewed (empty: the
// user's own), i2 the current "recs" row (0: none left), i3 the playback
// speed, i5 non-empty to announce date and parties. Runs with
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct starcode;

// Moves i2 by the steps, counting only recordings not heard: below 0 toward
// older ones, above 0 toward newer ones, 0 stays. Without a current
// recording the newest unheard one is taken. "rec_play2", or "not_exist"
// for a named account that does not exist and "not_allowed" for one the
// user may not hear; i2 is then unchanged.
str step_recording(starcode& view, int steps) REQUIRES(ctrl_run_mutex);
// Marks the current recording heard or not heard.
void mark_recording(const starcode& view, bool heard) REQUIRES(ctrl_run_mutex);
// Mails the user the parties, domain and start of the current recording's
// call; false when that call's record is gone.
bool email_recording_followup(const starcode& view) REQUIRES(ctrl_run_mutex);

// A key typed in the player's states ("rec_play1" to "rec_play3"): the state
// to enter next, or an empty text when the state stays.
str recording_playback_key(starcode& view, const str& key) REQUIRES(ctrl_run_mutex);
// The prompt list of "rec_play2": the current recording, announced when i5
// asks for it, or the end of the recordings.
str recording_prompts(const starcode& view) REQUIRES(ctrl_run_mutex);
