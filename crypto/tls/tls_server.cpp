// The server role of the handshake: the answer to a ClientHello (version,
// suite, server name, use_srtp, resumption from the session cache), the
// server's Certificate, ServerKeyExchange and CertificateRequest, the
// client's certificate and its CertificateVerify, and the premaster secret:
// ECDHE, or RSA opened without telling a bad padding from a good one.
#include <ctime>
#include <list>

#include "core/text/random.h"
#include "crypto/constant_time.h"
#include "crypto/ecdh.h"
#include "crypto/ecdsa.h"
#include "crypto/tls/tls.h"
#include "crypto/tls/tls_handshake_internal.h"
#include "crypto/tls/tls_session_cache.h"
#include "crypto/tls/tls_suites.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/der.h"
#include "runtime/sync/mutex.h"

namespace {

// Loading a private key works out its CRT values, which costs more than the
// decryption itself; a server uses a handful of keys for all its
// handshakes, so the loaded keys are kept (a copy starts its own blinding).
struct loaded_key {
    str n;
    str d;
    rsa_keypair key;
};
constexpr int loaded_key_slots = 8;
constinit lasting_mutex loaded_keys_storage;

void load_private_key(const certificate& own, rsa_keypair& out)
{
    static auto* slots = new loaded_key[loaded_key_slots];
    static int next_slot = 0;
    mutex& lock = loaded_keys_storage.m;
    const str n = own.get_key_n();
    const str d = own.get_key_d();
    mutex_guard guard(lock);
    for (int i = 0; i < loaded_key_slots; i++) {
        if (slots[i].n == n && slots[i].d == d && !n.empty()) {
            out = slots[i].key;
            return;
        }
    }
    // Setting up a key is slow: other sessions go on meanwhile.
    guard.unlock();
    out = rsa_keypair();
    if (n.empty()) return;
    out.set_private(d, own.get_key_e(), n, own.get_key_p(), own.get_key_q());
    guard.lock();
    loaded_key& slot = slots[next_slot];
    next_slot = (next_slot + 1) % loaded_key_slots;
    slot.n = n;
    slot.d = d;
    slot.key = out;
}

// What the ClientHello's extensions asked for.
struct client_hello_extensions {
    bool extended_master_secret = false;
    bool renegotiation_info = false;
    bool use_srtp = false;
    str srtp_profiles;
    str server_names;
    str signature_algorithms;
    // supported_groups as sent (2 bytes each); whether ec_point_formats came
    // and listed the uncompressed form.
    bool groups_sent = false;
    str groups;
    bool point_formats_sent = false;
    bool uncompressed_points = false;
};

// The group of an ECDHE exchange: X25519 before secp256r1 (faster, and
// without point validation to get wrong), among those the client lists. A
// client without supported_groups leaves the choice to the server (RFC 8422
// 4); secp256r1 needs the uncompressed point format. 0 when none fits.
int choose_ecdh_group(const client_hello_extensions& asked)
{
    bool p256_points = !asked.point_formats_sent || asked.uncompressed_points;
    if (!asked.groups_sent) return p256_points ? int(ecdh_group::secp256r1) : 0;
    bool x25519 = false, p256 = false;
    for (int i = 0; i + 1 < asked.groups.length(); i += 2) {
        int group = static_cast<unsigned char>(asked.groups[i]) << 8 | static_cast<unsigned char>(asked.groups[i + 1]);
        if (group == int(ecdh_group::x25519)) x25519 = true;
        if (group == int(ecdh_group::secp256r1)) p256 = true;
    }
    if (x25519) return int(ecdh_group::x25519);
    if (p256 && p256_points) return int(ecdh_group::secp256r1);
    return 0;
}

str random_with_time()
{
    uint32_t now = uint32_t(std::time(nullptr));
    return str(static_cast<unsigned char>(now >> 24), static_cast<unsigned char>(now >> 16),
               static_cast<unsigned char>(now >> 8), static_cast<unsigned char>(now)) +
           random_bytes(28);
}

// Whether the suite's key exchange can run with what this handshake has.
// RSA needs the private key of the certificate; ECDHE-RSA also a group both
// sides know and an RSA signature hash the client accepts.
bool key_exchange_ready(const tls& endpoint, const tls_suite& suite)
{
    switch (suite.key_exchange) {
    case tls_key_exchange::rsa:
        return !endpoint.keypair.get_n().empty();
    case tls_key_exchange::ecdhe_rsa:
        return !endpoint.keypair.get_n().empty() && endpoint.ecdh_group_code != 0 &&
               choose_rsa_signature_hash(endpoint.peer_signature_algorithms) != 0;
    default:
        return false;
    }
}

// The premaster secret of an RSA ClientKeyExchange. Whatever is wrong with
// the block (padding, length, version) yields a random secret instead, by the
// same steps and in the same time, so that the only sign of it is a failed
// Finished (RFC 5246 7.4.7.1).
str rsa_premaster(rsa_keypair& key, const str& encrypted, const str& client_version)
{
    const int k = key.block_size();
    str fallback = random_bytes(48);
    if (k < 64 || client_version.length() != 2) return fallback;
    str opened = key.decrypt(encrypted);
    // Left-pad to the block size, as the block was before the leading zero
    // byte was dropped.
    str block(static_cast<unsigned char>(0), k);
    unsigned char* b = block.get_writable_bytes();
    int length = opened.length();
    unsigned bad = unsigned(encrypted.length() != k) | unsigned(length > k) | unsigned(length == 0);
    if (length > k) length = 0;
    const unsigned char* o = opened.peek_bytes();
    for (int i = 0; i < length; i++) b[k - length + i] = o[i];

    bad |= b[0];
    bad |= b[1] ^ 2u;
    // The padding string runs from byte 2 to the zero byte before the last
    // 48; none of its bytes may be zero.
    const int separator = k - 49;
    for (int i = 2; i < separator; i++) bad |= unsigned(b[i] == 0);
    bad |= b[separator];
    bad |= unsigned(b[separator + 1] ^ static_cast<unsigned char>(client_version[0]));
    bad |= unsigned(b[separator + 2] ^ static_cast<unsigned char>(client_version[1]));

    // All ones when bad, else zero.
    const unsigned char mask = static_cast<unsigned char>(0u - unsigned(bad != 0));
    str premaster(static_cast<unsigned char>(0), 48);
    unsigned char* p = premaster.get_writable_bytes();
    const unsigned char* f = fallback.peek_bytes();
    for (int i = 0; i < 48; i++) p[i] = static_cast<unsigned char>((f[i] & mask) | (b[k - 48 + i] & ~mask));
    wipe(b, size_t(k));
    return premaster;
}

}  // namespace

void tls::process_client_hello(const str& body)
{
    trace("process_client_hello", body);
    if (!is_server() || expected != tls_handshake_step::client_hello) {
        handshake_failure(tls_alert::unexpected_message, 5,
                          str::sprintf("%sClientHello out of order", str::make_arg(description)));
        return;
    }
    body_reader reader(body);
    int client_version = reader.u16();
    str random = reader.bytes(32);
    str offered_session = reader.vector8();
    if (dtls) reader.vector8();  // the cookie: this server asks for none
    str suites = reader.vector16();
    str compressions = reader.vector8();
    str extensions;
    if (reader.remaining() > 0) extensions = reader.vector16();
    bool null_compression = false;
    for (int i = 0; i < compressions.length(); i++)
        if (compressions[i] == 0) null_compression = true;
    if (!reader.complete() || offered_session.length() > 32 || suites.empty() || suites.length() % 2 != 0 ||
        !null_compression) {
        handshake_failure(tls_alert::decode_error, 5,
                          str::sprintf("%sMalformed client hello", str::make_arg(description)));
        return;
    }

    // The version: 1.2, which a client offering 1.2 or later speaks. A client
    // that offers no more than TLS 1.1 (DTLS 1.0) is refused (RFC 8996).
    int chosen = 0;
    if (!dtls) {
        if (client_version >= tls_version::tls12 && client_version < 0x0400) chosen = tls_version::tls12;
    } else if (client_version >= 0xFE00 && client_version <= tls_version::dtls12) {
        // DTLS counts down: FE FD is 1.2, FE FF is 1.0.
        chosen = tls_version::dtls12;
    }
    if (chosen == 0) {
        handshake_failure(tls_alert::protocol_version, 7,
                          str::sprintf("%sSSL version %d.%d is not supported", str::make_arg(description),
                                       str::make_arg(client_version >> 8), str::make_arg(client_version & 255)));
        return;
    }
    version = hs_u16(chosen);
    offered_version = hs_u16(client_version);
    params.client_random = random;

    for (int i = 0; i + 1 < suites.length(); i += 2) {
        int code = static_cast<unsigned char>(suites[i]) << 8 | static_cast<unsigned char>(suites[i + 1]);
        if (code == empty_renegotiation_info_scsv) secure_renegotiation = true;
    }

    client_hello_extensions asked;
    body_reader walk(extensions);
    bool malformed = false;
    while (!malformed && walk.remaining() > 0) {
        int type = walk.u16();
        str data = walk.vector16();
        if (!walk.ok()) break;
        body_reader field(data);
        switch (type) {
        case tls_extension::server_name:
            asked.server_names = field.vector16();
            malformed = !field.complete();
            break;
        case tls_extension::signature_algorithms:
            asked.signature_algorithms = field.vector16();
            malformed = !field.complete() || asked.signature_algorithms.length() % 2 != 0;
            break;
        case tls_extension::renegotiation_info:
            // On a first handshake it must be empty (one zero length byte).
            if (data.length() != 1 || data[0] != 0) {
                handshake_failure(tls_alert::handshake_failure, 5,
                                  str::sprintf("%sBad renegotiation_info", str::make_arg(description)));
                return;
            }
            asked.renegotiation_info = true;
            break;
        case tls_extension::extended_master_secret:
            asked.extended_master_secret = data.empty();
            break;
        case tls_extension::supported_groups:
            asked.groups_sent = true;
            asked.groups = field.vector16();
            malformed = !field.complete() || asked.groups.length() % 2 != 0;
            break;
        case tls_extension::ec_point_formats: {
            asked.point_formats_sent = true;
            str formats = field.vector8();
            malformed = !field.complete() || formats.empty();
            for (int i = 0; i < formats.length(); i++)
                if (formats[i] == 0) asked.uncompressed_points = true;
            break;
        }
        case tls_extension::use_srtp:
            if (dtls) {
                asked.srtp_profiles = field.vector16();
                field.vector8();
                asked.use_srtp = field.complete();
            }
            break;
        default:
            break;
        }
    }
    if (malformed || !walk.complete()) {
        handshake_failure(tls_alert::decode_error, 5,
                          str::sprintf("%sMalformed client hello extensions", str::make_arg(description)));
        return;
    }
    if (asked.renegotiation_info) secure_renegotiation = true;
    peer_signature_algorithms = asked.signature_algorithms;
    ecdh_group_code = choose_ecdh_group(asked);
    peer_point_formats = asked.point_formats_sent;

    // server_name: the first host name the store has a certificate for.
    body_reader names(asked.server_names);
    while (names.remaining() >= 3) {
        int name_type = names.u8();
        str name = names.vector16();
        if (!names.ok() || name_type != 0) break;
        if (certificate_store::has_certificate(str(certificate_type::domain), name)) {
            certificate_domain = name;
            break;
        }
    }

    // use_srtp: the first profile the client lists that the media port keys.
    srtp_profile.clear();
    srtp_mki.clear();
    if (asked.use_srtp) {
        for (int i = 0; i + 1 < asked.srtp_profiles.length(); i += 2) {
            int profile = static_cast<unsigned char>(asked.srtp_profiles[i]) << 8 |
                          static_cast<unsigned char>(asked.srtp_profiles[i + 1]);
            if (profile == srtp_aes128_cm_hmac_sha1_80 || profile == srtp_aes128_cm_hmac_sha1_32) {
                srtp_profile = hs_u16(profile);
                break;
            }
        }
    }

    auto offered = [&](uint16_t code) {
        for (int i = 0; i + 1 < suites.length(); i += 2)
            if ((static_cast<unsigned char>(suites[i]) << 8 | static_cast<unsigned char>(suites[i + 1])) == code)
                return true;
        return false;
    };

    // Resumption: only a session of the same version and the same master
    // secret form, whose suite the client still offers (RFC 7627 5.3).
    resumed = false;
    session_id = offered_session;
    if (session_enabled && !session_id.empty()) {
        tls_session cached;
        bool found = session_resume(session_id, cached);
        const tls_suite* suite = found ? find_tls_suite(cached.cipher_suite) : nullptr;
        if (found && suite && cached.version == version &&
            cached.extended_master_secret == asked.extended_master_secret && offered(suite->code)) {
            cipher_suite = cached.cipher_suite;
            params.master_secret = cached.master_secret;
            params.extended_master_secret = cached.extended_master_secret;
            pending_client_info = cached.client_info;
            resumed = true;
            if (log_wanted(7))
                log(7, str::sprintf("%sResuming session %h", str::make_arg(description), str::make_arg(session_id)));
            if (dtls) new_flight();
            send_server_hello();
            perform_change_cipher_spec();
            send_change_cipher_spec();
            send_finished();
            if (dtls) flight_ready = true;
            expected = tls_handshake_step::change_cipher_spec;
            return;
        }
        if (log_wanted(7))
            log(7, str::sprintf("%sSession %h not found", str::make_arg(description), str::make_arg(session_id)));
        session_id.clear();
    } else {
        session_id.clear();
    }
    params.extended_master_secret = asked.extended_master_secret;

    // The own certificate and key, by the requested name or the default.
    certificate own = certificate_store::get_certificate(str(certificate_type::domain), certificate_domain);
    str chain;
    for (const str& der : own.get_cert()) chain += hs_vector24(der);
    own_certificate_body = hs_vector24(chain);
    load_private_key(own, keypair);
    if (keypair.get_n().empty() && log_wanted(3))
        log(3, str::sprintf("%sNo certificate with a private key for \"%s\"", str::make_arg(description),
                            str::make_arg(certificate_domain)));

    // The suite: this side's order of preference among those offered.
    cipher_suite.clear();
    for (int i = 0; i < tls_suite_count; i++) {
        const tls_suite& suite = tls_suites[i];
        if (offered(suite.code) && key_exchange_ready(*this, suite)) {
            cipher_suite = hs_u16(suite.code);
            break;
        }
    }
    if (cipher_suite.empty()) {
        handshake_failure(tls_alert::handshake_failure, 5,
                          str::sprintf("%sNo common cipher suite in client hello", str::make_arg(description)));
        return;
    }
    if (!certificate_domain.empty() && log_wanted(7))
        log(7, str::sprintf("%sReceived client hello for domain %s", str::make_arg(description),
                            str::make_arg(certificate_domain)));

    if (dtls) new_flight();
    send_server_hello();
    send_certificate();
    const tls_suite* chosen_suite = find_tls_suite(cipher_suite);
    if (chosen_suite->key_exchange == tls_key_exchange::ecdhe_rsa) {
        send_server_key_exchange();
        if (failed) return;
    }
    // Browsers present their certificate on DTLS for the fingerprint check.
    bool ask = dtls || (request_certificate && !distinguished_names().empty());
    if (ask) send_certificate_request();
    send_hello_done();
    if (dtls) flight_ready = true;
    expected = ask ? tls_handshake_step::client_certificate : tls_handshake_step::client_key_exchange;
}

void tls::send_server_hello()
{
    params.server_random = random_with_time();
    if (session_enabled && session_id.empty()) session_id = random_bytes(32);
    str extensions;
    if (secure_renegotiation) extensions += hs_extension(tls_extension::renegotiation_info, hs_u8(0));
    if (params.extended_master_secret) extensions += hs_extension(tls_extension::extended_master_secret, str());
    if (dtls && !srtp_profile.empty())
        extensions += hs_extension(tls_extension::use_srtp, hs_vector16(srtp_profile) + hs_u8(0));
    const tls_suite* suite = find_tls_suite(cipher_suite);
    if (peer_point_formats && suite && suite->key_exchange != tls_key_exchange::rsa)
        extensions += hs_extension(tls_extension::ec_point_formats, hs_vector8(hs_u8(0)));
    str body = version + params.server_random + hs_vector8(session_enabled ? session_id : str()) + cipher_suite +
               hs_u8(0);
    if (!extensions.empty()) body += hs_vector16(extensions);
    trace("send_server_hello", body);
    send_handshake(tls_handshake_type::server_hello, body);
}

void tls::send_certificate()
{
    str body;
    if (is_server()) {
        body = own_certificate_body.empty() ? hs_u24(0) : own_certificate_body;
    } else {
        // The client's chain, when the request allows one we hold.
        certificate own = certificate_store::get_certificate(str(certificate_type::domain), certificate_domain);
        body_reader request(received_certificate_request);
        str types = request.vector8();
        str algorithms = request.vector16();
        str authorities = request.vector16();
        bool rsa_type = false;
        for (int i = 0; i < types.length(); i++)
            if (types[i] == 1) rsa_type = true;
        certificate_verify_hash = 0;
        for (int i = 0; i + 1 < algorithms.length() && certificate_verify_hash == 0; i += 2) {
            int hash = static_cast<unsigned char>(algorithms[i]);
            if (algorithms[i + 1] == signature_rsa && known_signature_hash(hash)) certificate_verify_hash = hash;
        }
        bool issuer_known = authorities.empty();
        body_reader names(authorities);
        while (!issuer_known && names.remaining() >= 2) {
            str name = names.vector16();
            str content = der_take(0x30, name);
            if (content.equals_nocase(own.get_issuer()) || content.equals_nocase(own.get_chain_issuer()))
                issuer_known = true;
        }
        client_certificate_sent = rsa_type && issuer_known && !own.empty() && !own.get_key_d().empty() &&
                                  certificate_verify_hash != 0;
        str chain;
        if (client_certificate_sent)
            for (const str& der : own.get_cert()) chain += hs_vector24(der);
        body = hs_vector24(chain);
    }
    trace("send_certificate", body);
    send_handshake(tls_handshake_type::certificate, body);
}

void tls::send_server_key_exchange()
{
    ecdh_keypair ephemeral = ecdh_generate(ecdh_group(ecdh_group_code));
    ecdh_private_key = ephemeral.private_key;
    ecdh_public_key = ephemeral.public_key;
    str server_params = ecdh_server_params(ecdh_group_code, ecdh_public_key);
    str signed_data = params.client_random + params.server_random + server_params;
    str body = server_params;
    int hash = choose_rsa_signature_hash(peer_signature_algorithms);
    str signature = keypair.sign_digest(rsa_hash_of(hash), signature_digest(hash, signed_data));
    body += hs_u8(hash) + hs_u8(signature_rsa);
    if (ecdh_private_key.empty() || signature.empty()) {
        handshake_failure(tls_alert::internal_error, 1,
                          str::sprintf("%sCould not sign the server key exchange", str::make_arg(description)));
        return;
    }
    body += hs_vector16(signature);
    trace("send_server_key_exchange", body);
    send_handshake(tls_handshake_type::server_key_exchange, body);
}

void tls::send_certificate_request()
{
    str authorities;
    for (const str& name : distinguished_names()) {
        // Each entry is a DER Name: the stored content wrapped in its SEQUENCE.
        str element = der_element(0x30, name);
        if (authorities.length() + 2 + element.length() > 65535) break;
        authorities += hs_vector16(element);
    }
    str body = hs_vector8(hs_u8(certificate_type_rsa_sign) + hs_u8(certificate_type_ecdsa_sign));
    body += hs_vector16(own_signature_algorithms());
    body += hs_vector16(authorities);
    trace("send_certificate", body);
    send_handshake(tls_handshake_type::certificate_request, body);
}

void tls::process_client_certificate(const std::list<str>& chain)
{
    expected = tls_handshake_step::client_key_exchange;
    client_certificate_sent = !chain.empty();
    if (chain.empty()) return;
    // The key is read whether or not the chain verifies: the CertificateVerify
    // must prove it in both cases, since a browser's self-signed certificate
    // is judged by its fingerprint.
    certificate presented(str(certificate_type::default_pair), chain, str());
    peer_modulus = presented.get_modulo();
    peer_exponent = presented.get_exponent();
    peer_ec_point = presented.get_ec_point();
    certificate verified(str(certificate_type::client), chain, str());
    std::list<str> names = verified.get_domain();
    if (!names.empty() && verified.get_modulo() == peer_modulus && verified.get_ec_point() == peer_ec_point) {
        if (log_wanted(9)) log(9, str::sprintf("Client cert domain %s", str::make_arg(names.front())));
        pending_client_info = names.front();
    } else if (log_wanted(4)) {
        log(4, str("Client certificate was present, but could not be verified and therefore was ignored"));
    }
    pending_peer_certificate = chain.front();
}

void tls::process_client_key_exchange(const str& body)
{
    trace("process_client_key_exchange", body);
    if (!is_server() || expected != tls_handshake_step::client_key_exchange) {
        handshake_failure(tls_alert::unexpected_message, 5,
                          str::sprintf("%sClientKeyExchange out of order", str::make_arg(description)));
        return;
    }
    const tls_suite* suite = find_tls_suite(cipher_suite);
    if (!suite) {
        handshake_failure(tls_alert::internal_error, 1, str::sprintf("%sUnknown Cipher", str::make_arg(description)));
        return;
    }
    str premaster;
    switch (suite->key_exchange) {
    case tls_key_exchange::rsa: {
        body_reader reader(body);
        str encrypted = reader.vector16();
        if (!reader.complete()) {
            handshake_failure(tls_alert::decode_error, 5,
                              str::sprintf("%sMalformed client key exchange", str::make_arg(description)));
            return;
        }
        premaster = rsa_premaster(keypair, encrypted, offered_version);
        break;
    }
    case tls_key_exchange::ecdhe_rsa: {
        body_reader reader(body);
        str client_public = reader.vector8();
        if (!reader.complete() || client_public.empty()) {
            handshake_failure(tls_alert::decode_error, 5,
                              str::sprintf("%sMalformed client key exchange", str::make_arg(description)));
            return;
        }
        premaster = ecdh_shared_secret(ecdh_group(ecdh_group_code), ecdh_private_key, client_public);
        wipe(ecdh_private_key.get_writable_bytes(), size_t(ecdh_private_key.length()));
        ecdh_private_key.clear();
        // Off the curve, of low order, or the wrong length (RFC 8422 5.10,
        // RFC 7748 6.1).
        if (premaster.empty()) {
            handshake_failure(tls_alert::illegal_parameter, 5,
                              str::sprintf("%sBad ECDH public value from the client", str::make_arg(description)));
            return;
        }
        break;
    }
    default:
        handshake_failure(tls_alert::internal_error, 1, str::sprintf("%sUnknown Cipher", str::make_arg(description)));
        return;
    }
    compute_master_secret(premaster);
    wipe(premaster.get_writable_bytes(), size_t(premaster.length()));
    perform_change_cipher_spec();
    expected = client_certificate_sent ? tls_handshake_step::certificate_verify : tls_handshake_step::change_cipher_spec;
}

void tls::process_certificate_verify(const str& body, const str& message)
{
    trace("process_certificate_verify", body);
    if (!is_server() || expected != tls_handshake_step::certificate_verify) {
        handshake_failure(tls_alert::unexpected_message, 5,
                          str::sprintf("%sCertificateVerify out of order", str::make_arg(description)));
        return;
    }
    body_reader reader(body);
    int hash = reader.u8();
    int signature_type = reader.u8();
    str signature = reader.vector16();
    if (!reader.complete()) {
        handshake_failure(tls_alert::decode_error, 5,
                          str::sprintf("%sMalformed certificate verify", str::make_arg(description)));
        return;
    }
    expected = tls_handshake_step::change_cipher_spec;
    // A key of a kind this side cannot check proves nothing: the connection
    // goes on without a client name or certificate.
    if (peer_modulus.empty() && peer_ec_point.empty()) {
        pending_client_info.clear();
        return;
    }

    str signed_part = handshake_messages.leftstr(handshake_messages.length() - message.length());
    bool valid = false;
    if (!peer_ec_point.empty()) {
        if (signature_type == signature_ecdsa && (hash == hash_sha256 || hash == hash_sha384))
            valid = ecdsa_p256_verify(peer_ec_point, signature_digest(hash, signed_part), signature);
    } else if (signature_type == signature_rsa && known_signature_hash(hash)) {
        rsa_hash kind = rsa_hash_of(hash);
        valid = rsa_verify_pkcs1(peer_exponent, peer_modulus, signature,
                                 pkcs1_digest_info(kind, signature_digest(hash, signed_part)));
    }
    if (!valid) {
        pending_client_info.clear();
        handshake_failure(tls_alert::decrypt_error, 4,
                          str::sprintf("%sClient certificate signature did not verify", str::make_arg(description)));
        return;
    }
    peer_certificate = pending_peer_certificate;
}
