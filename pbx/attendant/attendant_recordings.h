// The recordings of an auto attendant's welcome prompts: the file of each
// recording field ("wavfile", "wf1" ...), whether it exists, the player and
// delete control the attendant's page shows, and deleting one. File names
// are relative to the working directory. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// "recordings/att<suffix>_<account>.wav" and "recordings/att<account>.wav".
str attendant_recording_file(int account, const str& suffix);
str attendant_default_recording_file(int account);
// The file of a recording field; empty for a field that names none.
str attendant_wav_file(int account, const str& field);
// That file when it exists and is not empty, else the empty text.
str attendant_wav_existing(int account, const str& field);
// The player of the recording and its delete control, empty when the
// recording does not exist. The delete control posts "deletewav", the field
// and the session's anti-forgery token back to the page.
// delete_label is the control's text in the page's language (English
// without one).
str attendant_wav_html(int account, const str& field, const str& page, const str& token,
                       const str& delete_label = str());
// Deletes the recording's file, drops the engine's cached copy and empties
// the field in the attendant's row (even when the file could not go).
void attendant_wav_delete(int account, const str& field) REQUIRES(ctrl_run_mutex);
