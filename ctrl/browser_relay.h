// The way back to browsers: SIP texts that the engine's "wrtc" transport
// sends up (SipRequest for a call offered to a browser, SipResponse for
// answers and requests inside a browser's dialog) become the JSON messages
// of the browser's websocket, with the SDP rewritten for WebRTC. The
// websocket connections are the web server's; it installs the duties below
// and keeps each browser's call state in the fields given here. Control
// half, under ctrl_run_mutex.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "ctrl/webrtc_sdp.h"
#include "runtime/sync/half_mutexes.h"

// The WebRTC state of one browser's websocket connection.
struct browser_connection {
    int id = 0;
    int domain = 0;
    // The "line" parameter of the Contact the browser registered with.
    str line;
    // "idle", "seized" (a call is offered to it) or "connected".
    str state = str("idle");
    str call_id;
    str from;
    str to;
    ice_credentials ice;
    // Our certificate's fingerprint for the connection's domain.
    str fingerprint;
};

struct browser_connection_duties {
    // The browsers' websocket connections in ascending id.
    std::vector<browser_connection*> (*connections)() = nullptr;
    // One websocket text frame to the connection.
    void (*send_text)(int connection, const str& json) = nullptr;
};
extern browser_connection_duties browser_connections;

void soap_sip_request(const str& inner_text) REQUIRES(ctrl_run_mutex);
void soap_sip_response(const str& inner_text) REQUIRES(ctrl_run_mutex);
