// DTLS sessions of browser calls and the DtlsOutput commands they make.
#include "ctrl/dtls_relay.h"

#include <map>
#include <memory>

#include "core/text/encoding.h"
#include "crypto/constant_time.h"
#include "crypto/sha256.h"
#include "crypto/tls/tls.h"
#include "crypto/x509/certificate.h"
#include "crypto/x509/certificate_store.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "server/link_messages.h"
#include "server/message_link.h"

namespace {

struct relay_call {
    int domain = 0;
    str domain_name;
    str peer_fingerprint;
    tls session;
    timeout retry_timer;
    // The peer showed another certificate than its SDP announced: nothing
    // more is sent or taken for this call.
    bool refused = false;
    // The peer starts the handshake; we answer as the server.
    bool wait_for_peer = false;
};

// Bounded by the calls the web bridge opens; each ends with its port
// ("dtlsclean") or the bridge's close.
std::map<str, std::unique_ptr<relay_call>>& relay_calls GUARDED_BY(ctrl_run_mutex) =
    *new std::map<str, std::unique_ptr<relay_call>>;

relay_call* find_call(const str& call_id) REQUIRES(ctrl_run_mutex)
{
    const auto found = relay_calls.find(call_id);
    return found == relay_calls.end() ? nullptr : found->second.get();
}

void dtls_retry_timer(const str& call_id) REQUIRES(ctrl_run_mutex)
{
    send_dtls_output(call_id);
}

void refuse(relay_call& call, const str& call_id) REQUIRES(ctrl_run_mutex)
{
    call.refused = true;
    call.retry_timer.clear();
    call.session.reset();
    if (log_enabled(log_category::TLS, 3))
        log_add_message(log_category::TLS, 3, call.domain,
                        str::sprintf("DTLS peer of call %s does not present the certificate of its SDP fingerprint",
                                     str::make_arg(call_id)),
                        empty_str);
}

// True while the session may go on: the peer has not shown a certificate
// yet, or it showed the one its SDP announced.
bool peer_acceptable(relay_call& call) REQUIRES(ctrl_run_mutex)
{
    const str& shown = call.session.peer_certificate.empty() ? call.session.pending_peer_certificate
                                                             : call.session.peer_certificate;
    if (shown.empty()) return !call.session.handshake_done;
    return fingerprint_matches(call.peer_fingerprint, shown);
}

}  // namespace

str certificate_fingerprint(const str& der)
{
    const str hex = hex_encode(sha256_binary(der), true);
    str text;
    for (int i = 0; i + 1 < hex.length(); i += 2) {
        if (i > 0) text += ':';
        text += hex.midstr(i, 2);
    }
    return text;
}

bool fingerprint_matches(const str& sdp_value, const str& der)
{
    const str value = sdp_value.trim(str(" \t\r\n"));
    if (!value.field(0, ' ').equals_nocase("sha-256")) return false;
    const str announced = value.fields_from(1, ' ').trim(str(" \t")).to_upper();
    const str actual = certificate_fingerprint(der);
    return announced.length() == actual.length() && equal_constant_time(announced, actual);
}

str own_dtls_fingerprint(const str& domain_name)
{
    const certificate own = certificate_store::get_certificate(str(certificate_type::domain), domain_name);
    const std::list<str> chain = own.get_cert();
    return chain.empty() ? str() : certificate_fingerprint(chain.front());
}

void open_dtls_relay(const str& call_id, int domain, const str& domain_name, const str& peer_fingerprint,
                     bool wait_for_peer)
{
    std::unique_ptr<relay_call>& call = relay_calls[call_id];
    call = std::make_unique<relay_call>();
    call->domain = domain;
    call->domain_name = domain_name;
    call->peer_fingerprint = peer_fingerprint;
    call->wait_for_peer = wait_for_peer;
}

void close_dtls_relay(const str& call_id)
{
    relay_calls.erase(call_id);
}

bool dtls_relay_open(const str& call_id)
{
    return find_call(call_id) != nullptr;
}

namespace {

dtls_output_command dtls_output_send(const str& call_id, const str& record)
{
    return dtls_output_command{.call_id = call_id, .message_type = str("send"), .message = record};
}

dtls_output_command dtls_output_keys(const str& call_id, const str& material, const str& profile, const str& mki,
                                     const str& connection_end)
{
    return dtls_output_command{.call_id = call_id,
                               .message_type = str("keys"),
                               .message = material,
                               .profile = profile,
                               .mki = mki,
                               .connection_end = connection_end};
}

}  // namespace

str dtls_output_send_command(const str& call_id, const str& record)
{
    return link_body(dtls_output_send(call_id, record));
}

str dtls_output_keys_command(const str& call_id, const str& material, const str& profile, const str& mki,
                             const str& connection_end)
{
    return link_body(dtls_output_keys(call_id, material, profile, mki, connection_end));
}

void soap_dtls_input(const dtls_input_message& message)
{
    ctrl_run_mutex.must_own("soap_dtls_input", 0);
    const str call_id = message.call_id;
    const str type = message.message_type;
    relay_call* call = find_call(call_id);
    if (call == nullptr) return;
    if (type == "dtlsclean") {
        close_dtls_relay(call_id);
        return;
    }
    if (call->refused) return;
    tls& session = call->session;
    if (type == "dtlsstart") {
        if (session.dtls_started || call->wait_for_peer) return;
        session.set_domain(call->domain);
        session.set_certificate_domain(call->domain_name);
        session.set_peer_name(call->domain_name);
        session.start_dtls(true);
    } else {
        if (!session.dtls_started) {
            session.set_domain(call->domain);
            session.set_certificate_domain(call->domain_name);
            session.start_dtls(false);
            // Nothing to send before the browser's ClientHello is read.
            session.flight_ready = false;
        }
        session.receive_datagram(message.message);
        if (!peer_acceptable(*call)) {
            refuse(*call, call_id);
            return;
        }
    }
    if (session.flight_ready) {
        session.flight_ready = false;
        session.retry_interval = 1;
        send_dtls_output(call_id);
    }
}

void send_dtls_output(const str& call_id)
{
    ctrl_run_mutex.must_own("send_dtls_output", 0);
    relay_call* call = find_call(call_id);
    if (call == nullptr || call->refused) return;
    tls& session = call->session;
    for (const str& record : session.get_dtls_flight()) link_send(dtls_output_send(call_id, record));
    if (session.handshake_done && session.srtp_keys_ready) {
        call->retry_timer.clear();
        link_send(dtls_output_keys(call_id, session.srtp_key_material, session.srtp_profile, session.srtp_mki,
                                   str(session.is_server() ? "server" : "client")));
        return;
    }
    if (session.dtls_retry())
        call->retry_timer.callback(http_thread_queue, rtimestamp::s2ticks(session.dtls_retry_time()),
                                   callback_argument(dtls_retry_timer, call_id));
}
