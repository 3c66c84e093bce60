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
// rewritten for a browser, whatever the far end's phone wrote: the first
// audio section gets the secure profile UDP/TLS/RTP/SAVPF and, before its
// own attributes, the mid, DTLS role, rtcp-mux, ICE and fingerprint
// attributes, the session a BUNDLE group of it; SDES crypto and rtcp-xr
// lines are dropped (and any of the attributes written here the text
// carried). With an address (text, IPv4 or IPv6) the origin and every c=
// line name it. address and port are those of the last c= line and of the
// audio section's m= line.
struct webrtc_sdp {
    str sdp;
    str address;
    str port;
};
webrtc_sdp rewrite_webrtc_sdp(const str& sdp, bool offer, const ice_credentials& ice, const str& fingerprint,
                              const str& address = str());

// The JSON texts for the browser.
str offer_message(const str& sdp, const str& from, const str& to);
// The answer names the far end (a From/To value) for the page to show.
str answer_message(const str& sdp, const str& far_end);
str offer_candidate_message(const str& address, const str& port);
str answer_candidate_message(const str& address, const str& port);
