// The HTTP side of a WebSocket connection (RFC 6455): the accept key of the
// handshake, the check that the page asking for the upgrade came from this
// host, and the keep-alive ping of an upgraded connection. The router makes
// the upgrade; the frames that follow belong to the WebSocket unit.
// ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// Base64 of the SHA-1 of the trimmed key followed by the protocol's GUID.
str websocket_accept_key(const str& key);
// A browser names the page's origin on every WebSocket handshake; a page of
// another site must not reach a session through the user's cookie. True
// when there is no Origin (a client that is no browser) or when its host and
// port are those the request was sent to (letter case aside; a missing port
// is the default of the origin's scheme on both sides).
bool origin_names_this_host(const str& origin, const str& host);
// The request's header block as a log shows it: credentials and cookies
// written "***".
str headers_for_log(const str& headers);
// Seconds between keep-alive pings: half of setting web_timeout (60 when not
// positive), at least 1.
int websocket_ping_seconds();
// Whether the keep-alive holds the connection open: it has an account or
// the session of a login (a visitor's session is none), or a browser call is
// going on over it. Others end at their idle time-out like any connection
// that says nothing.
bool websocket_kept_alive(const http_request& connection) REQUIRES(ctrl_run_mutex);
// Arms the connection's keep-alive to run in that many seconds.
void arm_websocket_keepalive(http_request& connection, int seconds) REQUIRES(ctrl_run_mutex);
// Timer callback: ends a connection that left two pings unanswered, else
// pings it, arms itself again and holds off the idle time-out; nothing when
// the connection is gone or is no WebSocket.
void websocket_keepalive_timer(int32_t connection_id) REQUIRES(ctrl_run_mutex);
