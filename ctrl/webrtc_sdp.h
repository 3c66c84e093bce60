// The SDP of browser calls: what the engine's SIP text carries is rewritten
// for a browser's WebRTC stack (ICE credentials, DTLS role and fingerprint,
// the secure profile of an offer), and the JSON messages that carry it over
// the browser's websocket are written here. Pure text work; any thread.
#pragma once
#include "core/string/str.h"

// ICE credentials for one call: a user fragment of 16 and a password of 24
// characters of [0-9a-z], from the system's random source.
struct ice_credentials {
    str ufrag;
    str pwd;
};
ice_credentials make_ice_credentials();

// The value of a header of a SIP text as written: its full name in any
// case, the value trimmed; empty when absent.
str sip_text_header(const str& text, const char* name);
// The SDP of a SIP text: the last N bytes, N being the value of its
// Content-Length header (full name, any case); empty without one.
str sdp_of_sip_text(const str& text);

// An offer (a call to the browser) or an answer (the browser's call)
// rewritten: before the "a=sendrecv" line the bundle, setup, rtcp-mux, ICE
// and fingerprint attributes; rtcp-xr lines dropped, in an offer also the
// SDES crypto lines, and the m-line's profile set to UDP/TLS/RTP/SAVPF.
// address and port are those of the last c= and m= lines.
struct webrtc_sdp {
    str sdp;
    str address;
    str port;
};
webrtc_sdp rewrite_webrtc_sdp(const str& sdp, bool offer, const ice_credentials& ice, const str& fingerprint);

// The JSON texts for the browser.
str offer_message(const str& sdp, const str& from, const str& to);
str answer_message(const str& sdp);
str offer_candidate_message(const str& address, const str& port);
str answer_candidate_message(const str& address, const str& port);
