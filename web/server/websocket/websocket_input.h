// Reading a WebSocket connection: the bytes of each read are taken into the
// connection's ws_input, every complete frame is cut from it and handled in
// order (commands, pings, pongs), and a partial frame waits for the next
// read. The main loop reaches it through web_request_hooks.websocket_input.
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;

// Consumes connection.input; may delete the connection (an oversized frame,
// or a command that ends it), so the caller looks it up again by id.
void read_websocket_input(http_request& connection) REQUIRES(ctrl_run_mutex);
