// The engine's handler of Invite: SIP that a browser sent over its web
// session's websocket, relayed by the control half, enters the SIP intake
// as if it had come over a TLS connection, marked as a browser's. Engine
// timer thread, inside the link's dispatch.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// The element's text is the SIP message, escaped like every text of the
// link (a raw "<" of a From or an SDP would otherwise open an element).
// Its source is the first Contact's address and port, unset without one.
void soap_wrtc_invite_received(const browser_invite_command& command) REQUIRES(srv_run_mutex);
