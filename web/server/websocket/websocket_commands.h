// The JSON commands a browser sends over its WebSocket: lists of accounts
// and calls, call control, recording, the CRM and chat; the WebRTC
// signalling commands go to the browser phone (web/server). A command
// gets no error reply: one refused by its access rule, or incomplete, does
// nothing. ctrl_run_mutex held.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// Carries out one text or binary frame's payload for the connection it
// came from; complete, replies and pushes included, when it returns. May
// delete the connection.
void process_websocket_command(http_request& connection, const str& payload) REQUIRES(ctrl_run_mutex);
// The actions the commands and the browser phone's signalling answer to.
std::vector<const char*> websocket_command_names();

// True when the call object's "domain" column, as a number, is the domain.
bool is_domain_call(int call_object, int domain) REQUIRES(ctrl_run_mutex);
// True when account and domain are both set, the call object is of the
// domain and one of its legs is the account's.
bool account_in_call(int call_object, int account, int domain) REQUIRES(ctrl_run_mutex);
