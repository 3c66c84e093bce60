// CSTA clients over TCP: the web ports take them when a connection's first
// bytes are a CSTA frame (two zero bytes, the length of the whole frame,
// four bytes of invoke id, one XML document). Here the frames are cut from
// the input, checked against the session gate and handed to the CSTA
// services, which the wiring fills in (csta_request_hooks); while those are
// missing a CSTA connection is ended. ctrl_run_mutex held.
#pragma once

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

struct csta_request_duties {
    // Answers one request: name is the root element's name without its
    // namespace prefix, lower case; head the request's first 8 bytes (its
    // invoke id in bytes 4 to 7); body the root element's content. Fills
    // reply with the framed answer and any framed message that follows it.
    void (*handle_request)(http_request& connection, const str& name, const str& head, const str& body,
                           str& reply) = nullptr;
    // Opens a CSTA session for a trusted peer (user and domain from setting
    // csta_trusted_ip) and binds the connection to it.
    void (*open_trusted_session)(const str& user, const str& domain, http_request& connection) = nullptr;
    // A CSTA connection ends: its session and monitors go with it.
    void (*remove_session)(const str& session_id) = nullptr;
};
extern csta_request_duties csta_request_hooks;

// Bytes of a frame's head, and the shortest frame: a head without XML.
constexpr int csta_head_bytes = 8;

// A frame: two zero bytes, the whole length (big-endian 16 bits), the
// four-byte invoke id, the XML. Empty when the XML does not fit the length.
str csta_frame(const str& invoke_id, const str& xml);
// The error answer document for an error code ("invalidSessionID").
str csta_error_xml(const str& code);
// The error answer to the request whose head is given, framed with its
// invoke id.
str csta_error_response(const str& head, const str& code);

// Takes every complete frame from the connection's input. A frame whose
// length is below its own head cannot be framed past: the input is dropped
// and the connection ended. The connection may be gone on return.
void read_csta_input(http_request& connection) REQUIRES(ctrl_run_mutex);
