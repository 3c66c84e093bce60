// The attendant's states as the caller hears them: the prompt list of each
// state (welcome, menu, name directory, offers, screening), entering a
// state with its phase, music and recording, playing to the caller or to a
// called leg, the end of the caller's prompt list, the screening list the
// called party hears, fax detection, and the helpers that arm the call's
// named timers. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"

class attendant;

// A column of the auto attendant's "attendants" row; empty for the
// treatment of a call to an extension.
str attendant_setting(const attendant& view, attendants_col column) REQUIRES(ctrl_run_mutex);
// The pause of a menu option's gap column, in seconds.
str gap_silence(const str& gap);
str attendant_option_prompt(const attendant& view, int key) REQUIRES(ctrl_run_mutex);
// The list of the view's state; entering "wait" arms its timer here.
str attendant_prompt_list(const attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_play(const attendant& view, const str& prompts) REQUIRES(ctrl_run_mutex);
void attendant_play_leg(const attendant& view, int leg, const str& prompts) REQUIRES(ctrl_run_mutex);
void attendant_stop_prompt(const attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_stop_leg_prompt(const attendant& view, int leg) REQUIRES(ctrl_run_mutex);
str attendant_screening_prompt(const attendant& view) REQUIRES(ctrl_run_mutex);
str attendant_moh_source(const attendant& view) REQUIRES(ctrl_run_mutex);
// The music an attendant call's other party hears when the leg's
// extension holds: the extension's own "mohs" row, else the domain's.
str extension_moh_source(int leg, int domain) REQUIRES(ctrl_run_mutex);
void attendant_fax_setup(const attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_fax_off(const attendant& view) REQUIRES(ctrl_run_mutex);
// Call-object timers of the view's call: seconds, the name, no data.
void attendant_schedule(const attendant& view, int seconds, const str& name) REQUIRES(ctrl_run_mutex);
// "press" with the key as data for seconds above 0; else every "press" goes.
void attendant_arm_press(const attendant& view, int seconds, const str& key) REQUIRES(ctrl_run_mutex);
// The idle hang-up: "timeout" after the attendant's "hangup" seconds.
void attendant_arm_hangup(const attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_reset_ringing(const attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_hangup_busy(const attendant& view) REQUIRES(ctrl_run_mutex);
void attendant_ask_name(attendant& view) REQUIRES(ctrl_run_mutex);
bool attendant_ringing_state(const str& state);
void attendant_eof(attendant& view) REQUIRES(ctrl_run_mutex);
// The file the next anonymous caller's name is recorded into.
str next_name_file();
