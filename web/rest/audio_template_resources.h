// Two installation-wide resources of stored files, for system
// administrators: /rest/system/audio[/<id>] lists the uploaded audio files
// and changes their type, description and domain or deletes them with their
// file (and every setting that plays them); /rest/system/webtempl[/<name>]
// lists the installation's modified web files, reads one (the modified copy,
// else the built-in text), stores a modified copy or drops it so that the
// built-in file applies again. Copies of a domain or an account are left to
// their own resources. Control half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// call.args: the id element.
void rest_system_audio(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args: the name element.
void rest_system_webtempl(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
