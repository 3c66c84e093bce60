// Music on hold and audio files: the hold-music sources with their files
// under audio_moh/, uploaded audio files under audio_upload/, the deletion
// of an account's own recordings and two commands to the media engine.
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

void save_moh_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void new_moh_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void edit_moh_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void save_audio_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_wav_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void clear_wav_cache_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void clear_call_port_form(http_request& connection) REQUIRES(ctrl_run_mutex);

// The edit form's session variables from a "mohs" row (all empty for 0).
void load_moh_form(session& web_session, int row) REQUIRES(ctrl_run_mutex);
