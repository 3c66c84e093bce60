// Members of a mixed conference: a call that enters (into the engine's
// mixer of its key, with the chime and its recorded name, the moderator's
// entry rule, hold music for a member alone or waiting, recordings, the
// call-out of a room that calls its numbers), the keypad commands of
// members and moderators, and a member who leaves (chime, the rule for the
// last moderator, the recorded names deleted with the last member). Runs
// with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "pbx/conference/conference_call.h"
#include "runtime/sync/half_mutexes.h"

// Run once the call's state became "conference".
void conference_enter(conference& view) REQUIRES(ctrl_run_mutex);
// The keys of a member.
void conference_command(conference& view, const str& keys) REQUIRES(ctrl_run_mutex);
void conference_hangup(conference& view) REQUIRES(ctrl_run_mutex);

void conference_music_on(conference& view) REQUIRES(ctrl_run_mutex);
// Stops the music of every call with this key but the one to skip.
void conference_music_off(conference& view, int skip) REQUIRES(ctrl_run_mutex);
// Music for a member alone, none for the others.
void conference_music_step(conference& view) REQUIRES(ctrl_run_mutex);
bool conference_has_moderator(const conference& view) REQUIRES(ctrl_run_mutex);
bool conference_last_moderator(const conference& view) REQUIRES(ctrl_run_mutex);
// "unmute_enter", "unmute_explicit" or "no_mod"; "mute_all", "hangup_all"
// or "no_change".
str conference_enter_rule(const conference& view) REQUIRES(ctrl_run_mutex);
str conference_exit_rule(const conference& view) REQUIRES(ctrl_run_mutex);
// The room's hold music as a source text; empty for none.
str conference_music_source(const conference& view) REQUIRES(ctrl_run_mutex);
// "recordings/conference<name>.wav".
str conference_recording_file(const str& name);
