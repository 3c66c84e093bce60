// The DTLS-SRTP handshakes of browser calls. The engine moves the records
// between a call's media port and this unit (DtlsInput up, DtlsOutput
// down); the handshake itself runs here, one session per call, keyed by the
// SIP Call-ID. The browser's certificate must carry the fingerprint its SDP
// announced (RFC 5763 5, RFC 8122 5): its self-signed certificate proves
// nothing else, so a session whose peer shows another one is refused and
// its port never gets keys. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// The web bridge opens the session once it knows the browser's SDP: the
// domain of the web session (its certificate is ours) and the value of the
// SDP's "a=fingerprint:" attribute ("sha-256" and the hex pairs). A second
// open for the same Call-ID starts over. With wait_for_peer the session
// never starts a handshake of its own ("dtlsstart" is ignored): our SDP gave
// the browser the active role, and a browser's certificate is an ECDSA one
// that our client offer, RSA suites only, cannot meet.
void open_dtls_relay(const str& call_id, int domain, const str& domain_name, const str& peer_fingerprint,
                     bool wait_for_peer = false) REQUIRES(ctrl_run_mutex);
void close_dtls_relay(const str& call_id) REQUIRES(ctrl_run_mutex);
bool dtls_relay_open(const str& call_id) REQUIRES(ctrl_run_mutex);

// "AB:CD:..." of the SHA-256 of a certificate (DER), as an SDP fingerprint
// carries it; and whether an SDP fingerprint value names that certificate
// (hash name and hex compared ignoring case, the hex in constant time).
str certificate_fingerprint(const str& der);
bool fingerprint_matches(const str& sdp_value, const str& der);
// The fingerprint of our own certificate for the domain, for our SDP.
str own_dtls_fingerprint(const str& domain_name);

// DtlsInput: "dtlsstart" opens the handshake as the client, "dtlsinput"
// feeds a record (a session not started answers as the server),
// "dtlsclean" ends the session.
void soap_dtls_input(const dtls_input_message& message) REQUIRES(ctrl_run_mutex);
// Sends the current flight, record by record, and the keys once the
// handshake is done; otherwise arms the retransmission. Also the timer's
// callback.
void send_dtls_output(const str& call_id) REQUIRES(ctrl_run_mutex);

str dtls_output_send_command(const str& call_id, const str& record);
str dtls_output_keys_command(const str& call_id, const str& material, const str& profile, const str& mki,
                             const str& connection_end);
