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
#include "server/link_messages.h"

// The WebRTC state of one browser's websocket connection.
struct browser_connection {
    int id = 0;
    int domain = 0;
    // The "line" parameter of the Contact the browser registered with.
    str line;
    // "idle", "seized" (a call is offered to it, or it placed one),
    // "ringback" (it rings) or "connected".
    str state = str("idle");
    str call_id;
    str from;
    str to;
    ice_credentials ice;
    // Our certificate's fingerprint for the connection's domain.
    str fingerprint;
    // The address the browser's WebSocket reached, as the address its
    // media may go to (IPv4 text; for a page on this host another address
    // of the host); empty when not known.
    str local_address;
    // Call-ID of the browser's registration; empty while not registered.
    str reg_call_id;
    // The session description the browser sent last.
    str sdp;
    // The browser's own INVITE: its request target and Via branch, which
    // its CANCEL repeats so that the engine finds the transaction.
    str target;
    str branch;
    // The Via lines (each with its CR LF) and the CSeq value of the INVITE
    // offered to the browser, and of the far end's latest BYE or CANCEL:
    // the browser's answers carry them back, by which the engine matches an
    // answer to its transaction.
    str invite_via;
    str invite_cseq;
    str request_via;
    str request_cseq;
    // The far end's latest request inside the call that the browser answers
    // without its page (a re-INVITE, an UPDATE, a PRACK, a REFER): its Via
    // lines, From, To and CSeq, which the answer carries back, and, when it
    // offered a session, the direction the browser's answer takes.
    str dialog_via;
    str dialog_from;
    str dialog_to;
    str dialog_cseq;
    str answer_direction;
    // The session the far end offered with it: the answer has one media
    // section for each of its sections.
    str dialog_offer;
};

// The address our SDP gives the browser for media: the one an entry of
// setting ip_routing_list names for browser legs (the engine's text carries
// it already: empty), else the one the browser's WebSocket reached.
str browser_media_address(const browser_connection& connection);

// Every Via header line of a SIP text (full or compact name, any case),
// each with its CR LF, in order.
str sip_text_via_lines(const str& text);

struct browser_connection_duties {
    // The browsers' websocket connections in ascending id.
    std::vector<browser_connection*> (*connections)() = nullptr;
    // One websocket text frame to the connection.
    void (*send_text)(int connection, const str& json) = nullptr;
    // Answers the request kept in the connection's dialog fields in the
    // browser's name: a new offer with the browser's current session, a
    // PRACK with 200, a REFER with its refusal.
    void (*answer_request)(int connection) = nullptr;
};

// The direction an SDP gives its media: the attribute of its first media
// section, else of its session, else "sendrecv" (RFC 3264 5.1).
str sdp_direction(const str& sdp);
// The direction that answers an offer of that direction (RFC 3264 6.1).
str answering_direction(const str& offered);
extern browser_connection_duties browser_connections;

void soap_sip_request(const sip_request_message& message) REQUIRES(ctrl_run_mutex);
void soap_sip_response(const sip_response_message& response) REQUIRES(ctrl_run_mutex);
