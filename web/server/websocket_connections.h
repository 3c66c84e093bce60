// The open WebSocket connections of the web ports, as the rest of the system
// reaches them: one frame to a connection, one text to a connection by id,
// and the connections of a domain or an account. A WebSocket connection is
// an http_request whose kind is websocket; its session binds its account
// and domain at the upgrade. All of it runs with ctrl_run_mutex held.
#pragma once
#include <cstdint>
#include <vector>

#include "core/string/str.h"
#include "ctrl/browser_relay.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// Writes one frame (websocket_opcode) to the connection, through TLS on an
// HTTPS connection, and flushes it. The caller chooses WebSocket
// connections itself.
void send_websocket(http_request& connection, int opcode, const str& payload) REQUIRES(ctrl_run_mutex);
// One text frame to the WebSocket connection of that id; false, with
// nothing sent, when there is no such connection or it is no WebSocket.
bool send_websocket_text(int32_t connection_id, const str& payload) REQUIRES(ctrl_run_mutex);

// The WebSocket connections in ascending id: every one, and those whose
// session's account is the account. An account of 0 names no connection.
std::vector<http_request*> websocket_connections() REQUIRES(ctrl_run_mutex);
std::vector<http_request*> websocket_connections_of_account(int32_t user) REQUIRES(ctrl_run_mutex);

// One report to the browsers of the administrators (super and system):
// "{"response":<response>,"data":<data>}" with both as JSON strings, one
// text frame to every WebSocket connection whose session is an
// administrator's. Reports tell of the installation (a software update's
// progress, a phone's answer during remote set-up), which no user and no
// domain administrator is to see.
void websocket_broadcast(const str& response, const str& data) REQUIRES(ctrl_run_mutex);

// A session ended (logout, expiry): the WebSocket connections bound to it
// that act for an account or domain lose them at once and are closed.
void close_websockets_of_session(const str& session_id) REQUIRES(ctrl_run_mutex);

// The browsers' WebRTC records of the WebSocket connections in ascending id,
// each with the id and domain of its connection filled in; the pointers
// hold until a connection is deleted.
std::vector<browser_connection*> browser_connection_list() REQUIRES(ctrl_run_mutex);
// browser_connections' send_text: send_websocket_text without its answer.
void send_browser_text(int connection, const str& json) REQUIRES(ctrl_run_mutex);
// browser_connections' answer_request: wrtc_answer_request on the
// WebSocket connection of that id, if it is still there.
void answer_browser_request(int connection) REQUIRES(ctrl_run_mutex);
// Fills browser_connections with the three above.
void register_browser_connections();
