// The TLS engine behind the SIP stream connections: one tls endpoint per TLS
// connection, fed and drained through the sip_tls functions, and the report
// of a peer that never got through the handshake.
#include "sip/transport/sip_tls_binding.h"

#include "core/string/str.h"
#include "crypto/tls/tls.h"
#include "crypto/x509/certificate.h"
#include "crypto/x509/certificate_store.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "server/engine_messages.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_thread.h"

struct sip_tls_endpoint {
    tls session;
    // The failure has been dealt with; the SIP thread may ask again before
    // it closes the connection.
    bool failure_reported = false;
};

namespace {

sip_tls_endpoint* create_endpoint(bool server)
{
    auto* endpoint = new sip_tls_endpoint;
    if (server) {
        endpoint->session.set_description(str("SIP"));
        endpoint->session.enable_session(true);
    }
    return endpoint;
}

void release_endpoint(sip_tls_endpoint* endpoint)
{
    delete endpoint;
}

// Endpoints do not know their connection; a failure is rare enough for a
// walk of the table.
const sip_connection* owner_of(const sip_tls_endpoint* endpoint)
{
    for (const auto& entry : sip_connections)
        if (entry.second.tls_endpoint.get() == endpoint) return &entry.second;
    return nullptr;
}

// A connection the engine opened whose handshake ended without completing
// (the server's certificate was refused, or it spoke no acceptable TLS)
// leads nowhere: the requests waiting for that peer must fail over now
// rather than time out. Accepted connections carry no requests of ours
// before their handshake, and a connection that failed later only ends.
void report_failure(sip_tls_endpoint* endpoint)
{
    endpoint->failure_reported = true;
    const tls& session = endpoint->session;
    if (session.certificate_rejected()) {
        const str& der = session.get_rejected_certificate();
        const std::list<str> names = certificate(str(certificate_type::default_pair), {der}, str()).get_domain();
        if (!names.empty())
            post_rejected_certificate(names.front(), str(session.is_server() ? "rc" : "rs"), der);
    }
    if (endpoint->session.handshake_done || endpoint->session.is_server()) return;
    const sip_connection* connection = owner_of(endpoint);
    if (connection == nullptr) return;
    const ip_port peer = connection->connection.get_peer();
    if (log_enabled(log_category::SIP, 5)) {
        log_add_message(log_category::SIP, 5, 0,
                        str::sprintf("TLS handshake with %s failed, closing the connection",
                                     str::make_arg(ip_port_to_text(peer))),
                        empty_str);
    }
    if (sip_thread_hooks.connection_refused) sip_thread_hooks.connection_refused(str("tls"), peer);
}

str receive_bytes(sip_tls_endpoint* endpoint, const str& bytes)
{
    const str application = endpoint->session.receive(bytes);
    if (endpoint->session.failed && !endpoint->failure_reported) report_failure(endpoint);
    return application;
}

str send_text(sip_tls_endpoint* endpoint, const str& text)
{
    return endpoint->session.send(text);
}

bool has_failed(sip_tls_endpoint* endpoint)
{
    return endpoint->session.failed;
}

// Connections the engine opens report to the system log.
void start_client(sip_tls_endpoint* endpoint, const str& peer_name, const str& alt_peer_name,
                  const str& description)
{
    sip_tls_start_client(endpoint, peer_name, alt_peer_name, 0, description);
}

}  // namespace

constexpr sip_tls_functions sip_tls_engine_functions{create_endpoint, release_endpoint, receive_bytes,
                                                     send_text,       has_failed,       start_client};
sip_tls_functions sip_tls = sip_tls_engine_functions;

void sip_tls_start_client(sip_tls_endpoint* endpoint, const str& peer_name, const str& alt_peer_name, int domain,
                          const str& description)
{
    tls& session = endpoint->session;
    session.set_peer_name(peer_name);
    session.set_alt_peer_name(alt_peer_name);
    session.set_domain(domain);
    session.set_description(description);
    session.verify_certs(true);
    session.start_client();
}
