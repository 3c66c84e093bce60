// The include keywords of the live-call and queue pages: the internal state
// of every call object for the system's administrators ("call_objects"),
// the calls a queue holds now ("queue_list"), its recent calls
// ("queue_history") and its day's figures as session variables
// ("queue_agents"; with the word "rows" it also writes the agent rows). A
// queue is shown only to sessions of its own domain and to the system's
// administrators. Entries of the keyword index in ssi_frame.cpp; each
// returns 0, "call_objects" falls through below its level. ctrl_run_mutex
// held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// True when the request's session is live and belongs to a super or system
// administrator.
bool check_admin_session(const http_request& request) REQUIRES(ctrl_run_mutex);

int ssi_call_objects(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_queue_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_queue_history(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_queue_agents(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
