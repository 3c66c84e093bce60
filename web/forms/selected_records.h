// Actions of the list pages on records other than accounts: the session's
// own voicemail messages, call recordings and outbound-list entries, whole
// domains and their names, hold-music sources and audio files, the
// domain's log levels and the text edit mode. Each passes over what is not
// the session's to change. ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;

void delete_voicemail_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_recording_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_outbound_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void reset_outbound_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void edit_texts_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_domain_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void domain_log_level_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_moh_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_audio_form(http_request& connection) REQUIRES(ctrl_run_mutex);
