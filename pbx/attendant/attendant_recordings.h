// The recordings of an auto attendant's welcome prompts: the file each
// recording field ("wavfile", "wf1" to "wf5") names in the attendant's row,
// whether it exists, the player and delete control the attendant's page
// shows, and deleting one. File names are relative to the working
// directory. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The names the recordings were given before the server named them with a
// random part: "recordings/att<suffix>_<account>.wav" and
// "recordings/att<account>.wav". A row that holds one is read as it stands.
str attendant_recording_file(int account, const str& suffix);
str attendant_default_recording_file(int account);
// The file the field's column names; empty for a field of no column, or a
// column that names no file of the recordings folder.
str attendant_wav_file(int account, const str& field) REQUIRES(ctrl_run_mutex);
// That file when it exists and is not empty, else the empty text.
str attendant_wav_existing(int account, const str& field) REQUIRES(ctrl_run_mutex);
// The player of the recording and its delete control, empty when the
// recording does not exist. The delete control posts "deletewav", the field
// and the session's anti-forgery token back to the page.
// delete_label is the control's text in the page's language (English
// without one).
str attendant_wav_html(int account, const str& field, const str& page, const str& token,
                       const str& delete_label = str()) REQUIRES(ctrl_run_mutex);
// Empties the field in the attendant's row and deletes the file it named
// (with the engine's cached copy) where no other row names it.
void attendant_wav_delete(int account, const str& field) REQUIRES(ctrl_run_mutex);
