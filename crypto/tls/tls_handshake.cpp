// What both handshake roles share: the dispatch of whole messages by type
// against the step the endpoint waits for, the ChangeCipherSpec and Finished
// exchange, the end of a handshake (session cache, DTLS-SRTP keys), the
// refusal of renegotiation, and the signature hashes of TLS 1.2.
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/tls/tls.h"
#include "crypto/tls/tls_handshake_internal.h"
#include "crypto/tls/tls_session_cache.h"

str own_signature_algorithms()
{
    // ECDSA over P-256 is what a browser's WebRTC certificate signs with.
    return hs_u8(hash_sha256) + hs_u8(signature_rsa) + hs_u8(hash_sha256) + hs_u8(signature_ecdsa) +
           hs_u8(hash_sha384) + hs_u8(signature_rsa) + hs_u8(hash_sha384) + hs_u8(signature_ecdsa) +
           hs_u8(hash_sha512) + hs_u8(signature_rsa) + hs_u8(hash_sha1) + hs_u8(signature_rsa);
}

bool known_signature_hash(int hash)
{
    return hash == hash_sha1 || hash == hash_sha256 || hash == hash_sha384 || hash == hash_sha512;
}

str signature_digest(int hash, const str& data)
{
    switch (hash) {
    case hash_sha1:
        return sha1_binary(data);
    case hash_sha256:
        return sha256_binary(data);
    case hash_sha384:
        return sha384::hash(data);
    case hash_sha512:
        return sha512::hash(data);
    default:
        return str();
    }
}

rsa_hash rsa_hash_of(int hash)
{
    return hash == hash_sha1     ? rsa_hash::sha1
           : hash == hash_sha384 ? rsa_hash::sha384
           : hash == hash_sha512 ? rsa_hash::sha512
                                 : rsa_hash::sha256;
}

int choose_rsa_signature_hash(const str& peer_algorithms)
{
    if (peer_algorithms.empty()) return hash_sha1;
    for (int preferred : {hash_sha256, hash_sha384, hash_sha512, hash_sha1})
        for (int i = 0; i + 1 < peer_algorithms.length(); i += 2)
            if (static_cast<unsigned char>(peer_algorithms[i]) == preferred && peer_algorithms[i + 1] == signature_rsa)
                return preferred;
    return 0;
}

bool read_certificate_list(const str& body, std::list<str>& chain)
{
    body_reader reader(body);
    str list = reader.vector24();
    if (!reader.complete()) return false;
    body_reader entries(list);
    while (entries.remaining() > 0) {
        str der = entries.vector24();
        if (!entries.ok()) return false;
        if (!der.empty()) chain.push_back(der);
    }
    return true;
}

void tls::process_certificate(const str& body)
{
    trace("process_certificate", body);
    const int wanted = is_server() ? tls_handshake_step::client_certificate : tls_handshake_step::server_certificate;
    if (expected != wanted) {
        handshake_failure(tls_alert::unexpected_message, 5,
                          str::sprintf("%sCertificate out of order", str::make_arg(description)));
        return;
    }
    std::list<str> chain;
    if (!read_certificate_list(body, chain)) {
        handshake_failure(tls_alert::decode_error, 5,
                          str::sprintf("%sMalformed certificate list", str::make_arg(description)));
        return;
    }
    if (is_server()) process_client_certificate(chain);
    else process_server_certificate(chain);
}

void tls::handshake_failure(int alert, int level, const str& text)
{
    if (!text.empty() && log_wanted(level)) log(level, text);
    send_alert(alert, tls_alert::fatal);
}

void tls::process_handshake_message(int handshake_type, const str& body, const str& message)
{
    if (failed) return;
    if (handshake_done) {
        // A new handshake on a finished connection is a renegotiation, which
        // this endpoint never does; the peer may go on with the old keys.
        bool asks_renegotiation = is_server() ? handshake_type == tls_handshake_type::client_hello
                                              : handshake_type == tls_handshake_type::hello_request;
        if (asks_renegotiation) {
            trace(is_server() ? "process_client_hello" : "process_hello_request", body);
            send_alert(tls_alert::no_renegotiation, tls_alert::warning);
            return;
        }
        handshake_failure(tls_alert::unexpected_message, 5,
                          str::sprintf("%sHandshake type %d after the handshake", str::make_arg(description),
                                       str::make_arg(handshake_type)));
        return;
    }
    switch (handshake_type) {
    case tls_handshake_type::hello_request:
        trace("process_hello_request", body);
        // A client in the middle of a handshake ignores it (RFC 5246 7.4.1.1).
        if (is_server()) handshake_failure(tls_alert::unexpected_message, 5, str());
        return;
    case tls_handshake_type::client_hello:
        process_client_hello(body);
        return;
    case tls_handshake_type::server_hello:
        process_server_hello(body);
        return;
    case tls_handshake_type::hello_verify_request:
        if (dtls) {
            process_hello_verify_request(body);
            return;
        }
        break;
    case tls_handshake_type::certificate:
        process_certificate(body);
        return;
    case tls_handshake_type::server_key_exchange:
        process_server_key_exchange(body);
        return;
    case tls_handshake_type::certificate_request:
        certificate_request(body);
        return;
    case tls_handshake_type::server_hello_done:
        process_server_hello_done(body);
        return;
    case tls_handshake_type::certificate_verify:
        process_certificate_verify(body, message);
        return;
    case tls_handshake_type::client_key_exchange:
        process_client_key_exchange(body);
        return;
    case tls_handshake_type::finished:
        process_finished(body, message);
        return;
    default:
        break;
    }
    handshake_failure(tls_alert::unexpected_message, 6,
                      str::sprintf("%sIgnoring handshake type %d", str::make_arg(description),
                                   str::make_arg(handshake_type)));
}

void tls::process_change_cipher_spec(const str& body)
{
    trace("process_change_cipher_spec", body);
    if (failed) return;
    bool fits = expected == tls_handshake_step::change_cipher_spec && body.length() == 1 && body[0] == 1 &&
                params.bulk_cipher != 0;
    if (!fits) {
        // A datagram may come early, late or twice; the peer sends its flight
        // again if this one mattered.
        if (dtls) return;
        handshake_failure(tls_alert::unexpected_message, 5,
                          str::sprintf("%sUnexpected ChangeCipherSpec", str::make_arg(description)));
        return;
    }
    activate_read_keys();
    expected = tls_handshake_step::finished;
}

void tls::process_finished(const str& body, const str& message)
{
    trace("process_finished", body);
    if (expected != tls_handshake_step::finished) {
        handshake_failure(tls_alert::unexpected_message, 5,
                          str::sprintf("%sFinished out of order", str::make_arg(description)));
        return;
    }
    bool matches = check_finished(body);
    handshake_messages += message;
    if (!matches) {
        handshake_failure(tls_alert::decrypt_error, 3, str::sprintf("%sFinished failed", str::make_arg(description)));
        return;
    }
    if (finished_pending) {
        // The server of a full handshake answers the client's Finished.
        if (dtls) new_flight();
        send_change_cipher_spec();
        send_finished();
        if (dtls) flight_ready = true;
    }
    expected = tls_handshake_step::done;
    handshake_done = true;
    client_info = pending_client_info;
    // Only a session whose both Finished messages checked may be resumed.
    if (is_server() && session_enabled && !session_id.empty() && !resumed) {
        tls_session values;
        values.cipher_suite = cipher_suite;
        values.master_secret = params.master_secret;
        values.client_info = client_info;
        values.version = version;
        values.extended_master_secret = params.extended_master_secret;
        session_store(session_id, values);
    }
    if (dtls) export_srtp_keys();
}

void tls::send_finished()
{
    finished_pending = false;
    str body = finished_verify_data(true);
    trace("send_finished", body);
    send_handshake(tls_handshake_type::finished, body);
}
