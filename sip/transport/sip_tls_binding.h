// The SIP stream connections' TLS layer on the project's TLS engine: the
// functions of sip_tls (sip_connection.h) over endpoints of the engine. A connection a
// peer opens presents the server's own certificate (chosen by the client's
// server name, else the default pair); one the engine opens checks the
// server's certificate against the names the sender gives. A connection the
// engine opened whose handshake fails, a refused certificate among the
// reasons, is closed and its peer reported as refusing
// (sip_thread_hooks.connection_refused with "tls"), so that the requests
// waiting for it move on. A peer's certificate the TLS engine refused goes
// to the control half for approval (ReportRejectedCertificate): its first
// name, "rc" when we were the server, "rs" when the client, and the DER
// bytes; a certificate without names is not reported.
#pragma once

#include "sip/transport/sip_connection.h"

class str;

// The binding's functions: sip_tls's own value, for tests that put a fake in
// its place to restore.
extern const sip_tls_functions sip_tls_engine_functions;

// The client set-up behind sip_tls.start_client, for a tenant's log: the
// names the server's certificate may carry (peer_name is also sent as the
// server name; alt_peer_name may be empty), the domain whose log the TLS
// lines also go to (0: the system log only), the text that starts those
// lines. The certificate is always checked; the ClientHello then waits in
// the endpoint for the first send.
void sip_tls_start_client(sip_tls_endpoint* endpoint, const str& peer_name, const str& alt_peer_name, int domain,
                          const str& description);
