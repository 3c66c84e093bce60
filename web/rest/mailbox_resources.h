// An extension's voicemail through REST: /rest/user/<u>/messages (the
// list) and /rest/user/<u>/message/<id>[/<expiry>/<token>] (one message's
// audio, and the transcript a voice-to-text service posts back). The
// service holds no credentials: the signed link the voicemail delivery gave
// it admits exactly that message until its expiry. Control half,
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_user_messages(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args: the message id, the expiry and the token (both empty unless the
// path holds both).
void rest_user_message(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
