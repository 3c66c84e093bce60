// The recorded announcement of an IVR node: the file the node's "wavfile"
// column names, whether it exists, the player and delete control of the
// node's page, and deleting it with the engine's cached copy. The pages
// know the announcement only as the field "wavfile". Runs with
// ctrl_run_mutex held where it touches tables.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The name the announcement was given before the server named it with a
// random part, "recordings/ivr<N>.wav"; a row that holds it is read as it
// stands.
str ivrnode_wav_name(int account);
// The file the node's column names; empty for any field but "wavfile" and
// for a column that names no file of the recordings folder.
str ivrnode_wav_file(int account, const str& field) REQUIRES(ctrl_run_mutex);
// That file when it exists and is not empty, else the empty text.
str ivrnode_wav_existing(int account, const str& field) REQUIRES(ctrl_run_mutex);
// The player and the delete control, empty when the file does not exist. The
// delete control posts "deletewav", the field and the session's anti-forgery
// token back to the page it is shown on.
// delete_label is the control's text in the page's language (English
// without one).
str ivrnode_wav_html(int account, const str& field, const str& page, const str& token,
                     const str& delete_label = str()) REQUIRES(ctrl_run_mutex);
// Empties the node's "wavfile" column and removes the file it named (with
// the engine's cached copy) where no other row names it. Nothing for an
// account that is no IVR node or a field other than "wavfile".
void ivrnode_wav_delete(int account, const str& field) REQUIRES(ctrl_run_mutex);
