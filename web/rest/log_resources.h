// The running installation for a system administrator's client:
// /rest/system/log (the recent lines of the system log; DELETE empties them),
// /rest/system/dns (the DNS cache), /rest/system/audiofiles (the uploaded
// audio files) and /rest/system/wave/<moh|audio>/<id> (the wave file of a
// hold-music source or an audio file). Control half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_system_log(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_system_dns(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_system_audiofiles(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args: the kind and the row id.
void rest_system_wave(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
