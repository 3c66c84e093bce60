// Joins the WebSocket connections to the units below that push to them: the
// presence pushes (user and call state) and the relay of SIP toward
// browsers. ctrl_run_mutex held for every call.
#pragma once
#include <vector>

#include "pbx/presence/state_pushes.h"
#include "runtime/sync/half_mutexes.h"

// The connections the state pushes may reach: those of an administrator's
// session or of an account; a page nobody signed in to learns nothing.
std::vector<websocket_client> websocket_clients() REQUIRES(ctrl_run_mutex);
void send_pushed_text(int32_t connection, const str& text) REQUIRES(ctrl_run_mutex);
// Fills state_push_hooks and browser_connections.
void register_websocket_server();
