// The recorded announcement of an IVR node: the file "recordings/ivr<N>.wav"
// of the node's account, whether it exists, the player and delete control of
// the node's page, and deleting it with the engine's cached copy. The pages
// know the announcement only as the field "wavfile". Runs with
// ctrl_run_mutex held where it touches tables.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

str ivrnode_wav_name(int account);
// The file of the field; empty for any field but "wavfile".
str ivrnode_wav_file(int account, const str& field);
// That file when it exists and is not empty, else the empty text.
str ivrnode_wav_existing(int account, const str& field);
// The player and the delete control, empty when the file does not exist. The
// delete control posts "deletewav", the field and the session's anti-forgery
// token back to the page it is shown on.
// delete_label is the control's text in the page's language (English
// without one).
str ivrnode_wav_html(int account, const str& field, const str& page, const str& token,
                     const str& delete_label = str());
// Removes the file, drops the engine's cached copy and empties the node's
// "wavfile" column (also when the file was already gone). Nothing for an
// account that is no IVR node or a field other than "wavfile".
void ivrnode_wav_delete(int account, const str& field) REQUIRES(ctrl_run_mutex);
