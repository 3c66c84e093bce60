// The settings rows of auto attendants and IVR nodes as flat JSON objects,
// /rest/attendant/<a>/settings and /rest/ivrnode/<i>/settings, and an
// attendant's prompt recordings, /rest/attendant/<a>/wave/<n> (0 the main
// prompt, 1 to 5 the others). Open to the administrators of the account's
// domain. Control half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_attendant_settings(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_ivrnode_settings(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args[0]: the prompt number.
void rest_attendant_wave(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
