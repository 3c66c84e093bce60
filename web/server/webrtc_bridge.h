// The browser phone's SIP: for each signalling step of a browser on its
// WebSocket, the SIP message a phone in its place would send, handed to the
// engine in an Invite command. Every message names the browser by the peer
// address and port of its WebSocket (Via, Contact), so that the SIP stack
// runs its registration and dialogs like those of any phone. The texts are
// built by pure functions over the connection's browser_connection; the
// wrtc_send_ operations post them. Control half, under ctrl_run_mutex.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "ctrl/browser_relay.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// The browser's address as Via and Contact carry it: IPv6 in brackets; the
// port in decimal.
struct browser_peer {
    str address;
    str port;
};
browser_peer browser_peer_of(const ip_port& peer);

// A text from the browser that goes into a header or the request line must
// not end it early or carry a second header: one holding CR, LF or NUL is
// refused. An SDP is taken line by line (lines end with CR LF): a NUL, or a
// CR or LF that does not end a line, refuses it.
bool browser_text_fits_header(const str& text);
bool browser_sdp_is_clean(const str& sdp);
// The value of the SDP's "a=fingerprint:" attribute; empty without one.
str sdp_fingerprint(const str& sdp);

// The texts. Each fills the browser's state as the message starts or
// continues its exchange; those that carry outside texts give the empty
// text, changing nothing, when one is refused.
//
// A new registration: line code and a registration Call-ID of its own
// ("<domain>-<user>-" and 16 random characters), CSeq 1.
str browser_register_text(browser_connection& browser, const browser_peer& peer, int domain, const str& user_name,
                          const str& domain_name, const str& from, const str& to);
// The browser's own call: a new Call-ID, ICE credentials, branch and From
// tag, kept for what follows in the call.
str browser_invite_text(browser_connection& browser, const browser_peer& peer, const str& sdp, const str& from,
                        const str& target, const str& to, const str& line);
// Answers to the INVITE offered to the browser carry that INVITE's Via lines
// and CSeq; the To tag is drawn once per call and kept.
str browser_ringing_text(browser_connection& browser, const browser_peer& peer, const str& user_name);
str browser_answer_text(browser_connection& browser, const browser_peer& peer, const str& user_name,
                        const str& sdp);
str browser_busy_text(browser_connection& browser, const browser_peer& peer);
// The browser withdraws its own INVITE: same target and branch.
str browser_cancel_text(const browser_connection& browser, const browser_peer& peer);
// 200 to the far end's CANCEL, and the 487 of the INVITE it ended.
str browser_cancel_ok_text(browser_connection& browser, const browser_peer& peer);
str browser_request_terminated_text(browser_connection& browser, const browser_peer& peer);
// The caller flag says the browser placed the call (From and To as stored);
// otherwise they are exchanged.
str browser_bye_text(const browser_connection& browser, const browser_peer& peer, const str& target, const str& line,
                     bool caller);
str browser_bye_ok_text(const browser_connection& browser, const browser_peer& peer);
str browser_info_text(const browser_connection& browser, const browser_peer& peer, const str& target,
                      const str& line, const str& dtmf);
// The answer, in the browser's name, to the far end's request kept in the
// dialog fields, with that request's Via lines, From, To and CSeq: a
// re-INVITE or UPDATE gets the browser's current session with the
// direction its offer calls for (kept as the browser's session from then
// on), an UPDATE or PRACK without an offer a plain 200, a REFER a 603:
// the browser carries out no transfer. Empty when nothing waits.
str browser_dialog_answer_text(browser_connection& browser, const browser_peer& peer);
// The browser's session description with every direction attribute set to
// the direction (the one it has when that is empty), an answer's DTLS role
// (the browser is always the client), and its origin version raised when
// the text changed (RFC 3264 8).
str browser_session_with_direction(const str& sdp, const str& direction);
// The session with a refused section (port 0) added for each media section
// of the offer past its own: an answer has as many as the offer (RFC 3264
// 6), and the browser takes no more media than it has.
str browser_session_for_offer(const str& session, const str& offer);
// 480 to the INVITE offered to the browser: it is no longer there to answer.
str browser_unavailable_text(browser_connection& browser, const browser_peer& peer);
// What the browser's call needs once its page is gone (the tab closed, the
// socket dropped), in posting order: a BYE or CANCEL of the far end that
// the page had not confirmed is answered; otherwise an answered call gets a
// BYE, its own unanswered call a CANCEL, and a call offered to it that it
// had not answered a 480. Nothing without a call.
std::vector<str> browser_leaving_texts(browser_connection& browser, const browser_peer& peer);

// The operations of the signalling commands: build the text for the
// connection's browser and post it to the engine (nothing when refused).
// The browser's SDP of its call or answer opens the call's DTLS session,
// for the domain of browser.domain.
void wrtc_send_register(http_request& connection, const str& user_name, const str& domain_name, const str& from,
                        const str& to) REQUIRES(ctrl_run_mutex);
void wrtc_send_invite(http_request& connection, const str& sdp, const str& from, const str& target, const str& to,
                      const str& line) REQUIRES(ctrl_run_mutex);
void wrtc_send_ringing(http_request& connection, const str& user_name) REQUIRES(ctrl_run_mutex);
// False, with nothing sent, when the answer's texts are refused.
bool wrtc_send_answer(http_request& connection, const str& user_name, const str& sdp) REQUIRES(ctrl_run_mutex);
void wrtc_send_busy(http_request& connection) REQUIRES(ctrl_run_mutex);
void wrtc_send_cancel(http_request& connection) REQUIRES(ctrl_run_mutex);
void wrtc_send_cancel_ok(http_request& connection) REQUIRES(ctrl_run_mutex);
void wrtc_send_bye(http_request& connection, const str& target, const str& line, bool caller)
    REQUIRES(ctrl_run_mutex);
void wrtc_send_bye_ok(http_request& connection) REQUIRES(ctrl_run_mutex);
void wrtc_send_info(http_request& connection, const str& target, const str& line, const str& dtmf)
    REQUIRES(ctrl_run_mutex);
// Posts browser_dialog_answer_text and forgets the request it answered.
void wrtc_answer_request(http_request& connection) REQUIRES(ctrl_run_mutex);
// The connection is going: its browser's call is ended as above and the
// call's DTLS session closed, so that neither the engine's call nor its
// far end waits for a page that will never speak again.
void wrtc_end_call_of_leaving(http_request& connection) REQUIRES(ctrl_run_mutex);
