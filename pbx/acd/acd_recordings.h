// A queue's recorded prompts: the welcome (wavfile0) and the announcements
// while callers wait (wavfile1 to wavfile9), each the file its column of
// the queue's row names. The administration pages play them, show a player
// with a delete link and delete them. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Who asks for a deletion, as the web request shows it.
struct recording_delete_request {
    bool post = false;      // the request is a form post, not a link followed
    str token;              // the token the form carries
    str session_token;      // the token of the requester's session
    bool system_admin = false;
    int admin_domain = 0;   // the domain the requester administers; 0: none
};

// The name a recording was given before the server named them with a
// random part, "recordings/acd<number>_<queue account>.wav"; a row that
// holds one is read as it stands.
str acd_recording_file(int acd, const str& number);
// The file the column of a field "wavfile0" to "wavfile9" names; empty for
// any other field and for a column that names no file of the recordings
// folder.
str acd_wav_file(int acd, const str& field) REQUIRES(ctrl_run_mutex);
// The same, only when the file exists and is not empty.
str acd_wav_existing(int acd, const str& field) REQUIRES(ctrl_run_mutex);
// The player and the delete control, which posts "deletewav" with the
// session's token to the page; empty when the file does not exist.
// delete_label is the control's text in the page's language (English
// without one).
str acd_wav_html(int acd, const str& field, const str& page, const str& token,
                 const str& delete_label = str()) REQUIRES(ctrl_run_mutex);
// Empties the queue's column of the field and removes the file it named
// (with the engine's cached copy) where no other row names it. Only for a
// post that carries its session's token, from an administrator of the
// queue's domain; false when refused, the field is not a recording's, or
// the file stays.
bool acd_wav_delete(int acd, const str& field, const recording_delete_request& request) REQUIRES(ctrl_run_mutex);
