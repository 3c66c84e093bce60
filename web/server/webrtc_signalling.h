// The browser phone's signalling commands on its WebSocket: a signed-in
// user's browser registers as one of the account's phones and places and
// answers calls; a public call page places one call through a trunk,
// proving its right with the trunk's line code. Each command checks its
// rule and the connection's call state and calls the bridge
// (web/server/webrtc_bridge.h). No command is answered: a refused one does
// nothing. Control half, under ctrl_run_mutex, in the order of the frames.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class json;

// Runs the command when the action is one of the browser phone's (true),
// whatever its rule decides; false for any other action.
bool run_webrtc_command(http_request& connection, const str& action, const json& command) REQUIRES(ctrl_run_mutex);

// The connection's browser registration ends (at the registrar too, when it
// was a browser's). Only this connection's: the others keep theirs.
void drop_webrtc_registration(http_request& connection) REQUIRES(ctrl_run_mutex);
// Forgets the connection's call and ends its DTLS session; the registration
// stays.
void reset_webrtc_call(http_request& connection) REQUIRES(ctrl_run_mutex);

// The line code of a trunk: the first eight lower-case hex digits of the MD5
// of its uuid; empty for a trunk that does not exist.
str webrtc_trunk_line(int trunk) REQUIRES(ctrl_run_mutex);
// The right of an anonymous page to call through the trunk: the trunk
// exists, belongs to the domain named and its line code is the line given
// (byte for byte).
bool check_webrtc_trunk_line(const str& domain, const str& trunk, const str& line) REQUIRES(ctrl_run_mutex);
