// The client role of the handshake: the ClientHello and the DTLS cookie
// exchange, the ServerHello's choices, the server's chain and host name
// (RFC 6125), the signed ECDHE parameters of its ServerKeyExchange, the
// answer to a certificate request, the premaster secret (ECDHE or RSA) and
// the CertificateVerify signature.
#include <ctime>
#include <list>

#include "core/text/encoding.h"
#include "core/text/random.h"
#include "crypto/constant_time.h"
#include "crypto/ecdh.h"
#include "crypto/tls/peer_name.h"
#include "crypto/tls/tls.h"
#include "crypto/tls/tls_handshake_internal.h"
#include "crypto/tls/tls_suites.h"
#include "crypto/x509/certificate_store.h"
#include "runtime/log/log.h"

namespace {

// A server that keeps answering with new cookies is not let to loop.
constexpr int max_cookie_exchanges = 4;

str random_with_time()
{
    uint32_t now = uint32_t(std::time(nullptr));
    return str(static_cast<unsigned char>(now >> 24), static_cast<unsigned char>(now >> 16),
               static_cast<unsigned char>(now >> 8), static_cast<unsigned char>(now)) +
           random_bytes(28);
}

// Whether the client can run the suite's key exchange at all.
bool client_key_exchange_known(const tls_suite& suite)
{
    return suite.key_exchange == tls_key_exchange::rsa || suite.key_exchange == tls_key_exchange::ecdhe_rsa;
}

// n random bytes none of which is zero: the padding of an encryption block.
str nonzero_random_bytes(int n)
{
    str out = random_bytes(n);
    unsigned char* p = out.get_writable_bytes();
    for (int i = 0; i < n; i++) {
        while (p[i] == 0) {
            str one = random_bytes(1);
            p[i] = static_cast<unsigned char>(one[0]);
        }
    }
    return out;
}

bool is_ip_literal(const str& name)
{
    for (int i = 0; i < name.length(); i++) {
        char c = name[i];
        if (c == ':') return true;
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    }
    return !name.empty();
}

}  // namespace

void tls::send_client_hello()
{
    params.entity = 1;
    // A repeat after a HelloVerifyRequest keeps the first hello's values
    // (RFC 6347 4.2.1); only the cookie is new.
    if (params.client_random.empty()) params.client_random = random_with_time();
    // 1.2 is the only version offered (RFC 8996).
    offered_version = hs_u16(dtls ? tls_version::dtls12 : tls_version::tls12);
    // The record carrying the hello shows the 1.0 record version, which
    // only frames it: some servers drop a first record that shows a newer
    // one (RFC 5246 E.1, RFC 6347 4.2.1).
    version = hs_u16(dtls ? tls_version::dtls10 : tls_version::tls10);

    str suites;
    for (int i = 0; i < tls_suite_count; i++)
        if (client_key_exchange_known(tls_suites[i])) suites += hs_u16(tls_suites[i].code);

    str extensions;
    // Literal addresses are not allowed as server names (RFC 6066 3).
    if (!peer_name.empty() && !is_ip_literal(peer_name))
        extensions += hs_extension(tls_extension::server_name, hs_vector16(hs_u8(0) + hs_vector16(peer_name)));
    extensions += hs_extension(tls_extension::signature_algorithms, hs_vector16(own_signature_algorithms()));
    extensions += hs_extension(tls_extension::renegotiation_info, hs_u8(0));
    extensions += hs_extension(tls_extension::extended_master_secret, str());
    extensions += hs_extension(tls_extension::supported_groups,
                               hs_vector16(hs_u16(int(ecdh_group::x25519)) + hs_u16(int(ecdh_group::secp256r1))));
    extensions += hs_extension(tls_extension::ec_point_formats, hs_vector8(hs_u8(0)));
    if (dtls)
        extensions += hs_extension(tls_extension::use_srtp,
                                   hs_vector16(hs_u16(srtp_aes128_cm_hmac_sha1_80) + hs_u16(srtp_aes128_cm_hmac_sha1_32)) +
                                       hs_u8(0));

    str body = offered_version + params.client_random + hs_vector8(session_id);
    if (dtls) body += hs_vector8(dtls_cookie);
    body += hs_vector16(suites) + hs_vector8(hs_u8(0)) + hs_vector16(extensions);
    trace("send_client_hello", body);
    if (dtls) new_flight();
    send_handshake(tls_handshake_type::client_hello, body);
    if (dtls) flight_ready = true;
    expected = tls_handshake_step::server_hello;
}

void tls::process_server_hello(const str& body)
{
    trace("process_server_hello", body);
    if (is_server() || expected != tls_handshake_step::server_hello) {
        handshake_failure(tls_alert::unexpected_message, 5,
                          str::sprintf("%sServerHello out of order", str::make_arg(description)));
        return;
    }
    body_reader reader(body);
    int server_version = reader.u16();
    str random = reader.bytes(32);
    str id = reader.vector8();
    str suite_code = reader.bytes(2);
    int compression = reader.u8();
    str extensions;
    if (reader.remaining() > 0) extensions = reader.vector16();
    if (!reader.complete() || id.length() > 32) {
        handshake_failure(tls_alert::decode_error, 5,
                          str::sprintf("%sMalformed server hello", str::make_arg(description)));
        return;
    }
    // Only the version offered; a server choosing less is refused.
    bool version_ok = server_version == (dtls ? int(tls_version::dtls12) : int(tls_version::tls12));
    if (!version_ok) {
        handshake_failure(tls_alert::protocol_version, 5,
                          str::sprintf("%sServer chose version %d.%d", str::make_arg(description),
                                       str::make_arg(server_version >> 8), str::make_arg(server_version & 255)));
        return;
    }
    version = hs_u16(server_version);
    const tls_suite* suite = find_tls_suite(suite_code);
    if (!suite || !client_key_exchange_known(*suite) || compression != 0) {
        handshake_failure(tls_alert::illegal_parameter, 5,
                          str::sprintf("%sServer chose suite %h, which was not offered", str::make_arg(description),
                                       str::make_arg(suite_code)));
        return;
    }

    body_reader walk(extensions);
    while (walk.remaining() > 0) {
        int type = walk.u16();
        str data = walk.vector16();
        if (!walk.ok()) break;
        bool good = true;
        switch (type) {
        case tls_extension::renegotiation_info:
            good = data.length() == 1 && data[0] == 0;
            secure_renegotiation = good;
            break;
        case tls_extension::extended_master_secret:
            good = data.empty();
            params.extended_master_secret = good;
            break;
        case tls_extension::server_name:
            good = data.empty();
            break;
        case tls_extension::ec_point_formats: {
            // Whatever else the server can read, it must list the
            // uncompressed form this side sends (RFC 8422 5.2).
            body_reader field(data);
            str formats = field.vector8();
            good = field.complete() && !formats.empty();
            bool uncompressed = false;
            for (int i = 0; i < formats.length(); i++)
                if (formats[i] == 0) uncompressed = true;
            good = good && uncompressed;
            break;
        }
        case tls_extension::use_srtp: {
            body_reader field(data);
            str profiles = field.vector16();
            str mki = field.vector8();
            int profile = profiles.length() == 2
                              ? static_cast<unsigned char>(profiles[0]) << 8 | static_cast<unsigned char>(profiles[1])
                              : 0;
            good = dtls && field.complete() && mki.empty() &&
                   (profile == srtp_aes128_cm_hmac_sha1_80 || profile == srtp_aes128_cm_hmac_sha1_32);
            if (good) {
                srtp_profile = profiles;
                srtp_mki.clear();
            }
            break;
        }
        default:
            // An answer to an extension this side did not send (RFC 5246 7.4.1.4).
            handshake_failure(tls_alert::unsupported_extension, 5,
                              str::sprintf("%sServer sent extension %d, which was not offered",
                                           str::make_arg(description), str::make_arg(type)));
            return;
        }
        if (!good) {
            handshake_failure(tls_alert::illegal_parameter, 5,
                              str::sprintf("%sBad server hello extension %d", str::make_arg(description),
                                           str::make_arg(type)));
            return;
        }
    }
    if (!walk.complete()) {
        handshake_failure(tls_alert::decode_error, 5,
                          str::sprintf("%sMalformed server hello extensions", str::make_arg(description)));
        return;
    }
    params.server_random = random;
    session_id = id;
    cipher_suite = suite_code;
    expected = tls_handshake_step::server_certificate;
}

void tls::process_hello_verify_request(const str& body)
{
    trace("process_hello_verify_request", body);
    if (is_server() || expected != tls_handshake_step::server_hello) {
        handshake_failure(tls_alert::unexpected_message, 5,
                          str::sprintf("%sHelloVerifyRequest out of order", str::make_arg(description)));
        return;
    }
    body_reader reader(body);
    int server_version = reader.u16();
    str cookie = reader.vector8();
    if (!reader.complete()) {
        handshake_failure(tls_alert::decode_error, 5,
                          str::sprintf("%sMalformed hello verify request", str::make_arg(description)));
        return;
    }
    // The version here only frames the exchange: a DTLS 1.2 server sends
    // FE FF whatever it will agree on (RFC 6347 4.2.1).
    if (server_version != tls_version::dtls10 && server_version != tls_version::dtls12) {
        handshake_failure(tls_alert::protocol_version, 5, str());
        return;
    }
    if (++cookie_exchanges > max_cookie_exchanges) {
        handshake_failure(tls_alert::handshake_failure, 5,
                          str::sprintf("%sToo many cookie exchanges", str::make_arg(description)));
        return;
    }
    dtls_cookie = cookie;
    send_client_hello();
}

void tls::process_server_certificate(const std::list<str>& chain)
{
    if (chain.empty()) {
        handshake_failure(tls_alert::unknown_ca, 5,
                          str::sprintf("%sServer sent no certificate", str::make_arg(description)));
        return;
    }
    const certificate received =
        verify && !trust_anchor.empty()
            ? certificate(str(certificate_type::server), chain,
                          certificate(str(certificate_type::default_pair), trust_anchor))
            : certificate(str(verify ? certificate_type::server : certificate_type::default_pair), chain, str());
    server_info.clear();
    str tried;
    if (verify) {
        // A chain that did not verify has no names left, so nothing matches.
        if (!received.get_domain().empty())
            server_info = certificate_name_for_host(received.get_subject(), received.get_extensions(), peer_name,
                                                    alt_peer_name, tried);
        else
            for (const str& name : certificate(str(certificate_type::default_pair), chain, str()).get_domain())
                tried += (tried.empty() ? str() : str(" ")) + name;
    } else if (!received.get_domain().empty()) {
        server_info = received.get_domain().front();
    }
    if (server_info.empty()) {
        if (log_wanted(5))
            log(5, str::sprintf("Certificate for %s could not be verified against %s", str::make_arg(peer_name),
                                str::make_arg(tried)));
        server_certificate_refused = true;
        handshake_failure(tls_alert::certificate_unknown, 5, str());
        if (log_wanted(6)) {
            str pem = str("-----BEGIN CERTIFICATE-----\r\n") + base64_encode(chain.back(), 16) +
                      str("\r\n-----END CERTIFICATE-----");
            str text("The following certificate needs to be imported in order to trust the server");
            log_add_with_domain(log_category::TLS, 6, domain_id, text, pem);
        }
        return;
    }
    if (received.get_modulo().empty() || received.get_exponent().empty() || received.get_exponent().length() > 4) {
        rejected_certificate = chain.back();
        handshake_failure(tls_alert::unsupported_certificate, 5,
                          str::sprintf("%sServer certificate key cannot be used", str::make_arg(description)));
        return;
    }
    peer_modulus = received.get_modulo();
    peer_exponent = received.get_exponent();
    peer_certificate = chain.front();
    const tls_suite* suite = find_tls_suite(cipher_suite);
    bool needs_key_exchange = suite && suite->key_exchange != tls_key_exchange::rsa;
    expected = needs_key_exchange ? tls_handshake_step::server_key_exchange : tls_handshake_step::certificate_request;
}

void tls::process_server_key_exchange(const str& body)
{
    trace("process_server_key_exchange", body);
    // RSA key exchange has no ServerKeyExchange.
    if (is_server() || expected != tls_handshake_step::server_key_exchange) {
        handshake_failure(tls_alert::unexpected_message, 5,
                          str::sprintf("%sServerKeyExchange out of order", str::make_arg(description)));
        return;
    }
    body_reader reader(body);
    int curve_type = reader.u8();
    int group = reader.u16();
    str server_public = reader.vector8();
    const int params_length = 4 + server_public.length();
    int hash = reader.u8();
    int signature_type = reader.u8();
    str signature = reader.vector16();
    if (!reader.complete()) {
        handshake_failure(tls_alert::decode_error, 5,
                          str::sprintf("%sMalformed server key exchange", str::make_arg(description)));
        return;
    }
    // Only the named groups this side offered, each with its own public
    // value length; the value itself is checked when the secret is taken.
    bool group_offered = (group == int(ecdh_group::x25519) && server_public.length() == 32) ||
                         (group == int(ecdh_group::secp256r1) && server_public.length() == 65);
    if (curve_type != ec_curve_type_named || !group_offered || signature_type != signature_rsa ||
        !known_signature_hash(hash)) {
        handshake_failure(tls_alert::illegal_parameter, 5,
                          str::sprintf("%sServer key exchange with group %d or signature %d/%d, which were not offered",
                                       str::make_arg(description), str::make_arg(group), str::make_arg(hash),
                                       str::make_arg(signature_type)));
        return;
    }
    str signed_data = params.client_random + params.server_random + body.leftstr(params_length);
    str digest_info = pkcs1_digest_info(rsa_hash_of(hash), signature_digest(hash, signed_data));
    bool valid = rsa_verify_pkcs1(peer_exponent, peer_modulus, signature, digest_info);
    if (!valid) {
        handshake_failure(tls_alert::decrypt_error, 4,
                          str::sprintf("%sServer key exchange signature did not verify", str::make_arg(description)));
        return;
    }
    ecdh_group_code = group;
    peer_ecdh_public = server_public;
    expected = tls_handshake_step::certificate_request;
}

void tls::certificate_request(const str& body)
{
    trace("certificate_request", body);
    if (is_server() || expected != tls_handshake_step::certificate_request) {
        handshake_failure(tls_alert::unexpected_message, 5,
                          str::sprintf("%sCertificateRequest out of order", str::make_arg(description)));
        return;
    }
    body_reader reader(body);
    str types = reader.vector8();
    str algorithms = reader.vector16();
    str authorities = reader.vector16();
    bool good = reader.complete() && !types.empty() && algorithms.length() % 2 == 0;
    body_reader names(authorities);
    while (good && names.remaining() > 0) {
        names.vector16();
        good = names.ok();
    }
    if (!good) {
        handshake_failure(tls_alert::decode_error, 5,
                          str::sprintf("%sMalformed certificate request", str::make_arg(description)));
        return;
    }
    received_certificate_request = body;
    expected = tls_handshake_step::server_hello_done;
}

void tls::process_server_hello_done(const str& body)
{
    trace("process_server_hello_done", body);
    bool in_order = !is_server() && (expected == tls_handshake_step::certificate_request ||
                                     expected == tls_handshake_step::server_hello_done);
    if (!in_order || !body.empty()) {
        handshake_failure(in_order ? tls_alert::decode_error : tls_alert::unexpected_message, 5,
                          str::sprintf("%sServerHelloDone out of order", str::make_arg(description)));
        return;
    }
    if (peer_modulus.empty()) {
        handshake_failure(tls_alert::unknown_ca, 5, str());
        return;
    }
    if (dtls) new_flight();
    bool requested = !received_certificate_request.empty();
    client_certificate_sent = false;
    if (requested) send_certificate();
    send_client_key_exchange();
    if (failed) return;
    if (client_certificate_sent) send_certificate_verify();
    received_certificate_request.clear();
    perform_change_cipher_spec();
    send_change_cipher_spec();
    send_finished();
    if (dtls) flight_ready = true;
    expected = tls_handshake_step::change_cipher_spec;
}

void tls::send_client_key_exchange()
{
    const tls_suite* suite = find_tls_suite(cipher_suite);
    if (suite && suite->key_exchange == tls_key_exchange::ecdhe_rsa) {
        ecdh_keypair ephemeral = ecdh_generate(ecdh_group(ecdh_group_code));
        str premaster = ecdh_shared_secret(ecdh_group(ecdh_group_code), ephemeral.private_key, peer_ecdh_public);
        wipe(ephemeral.private_key.get_writable_bytes(), size_t(ephemeral.private_key.length()));
        if (premaster.empty()) {
            handshake_failure(tls_alert::illegal_parameter, 5,
                              str::sprintf("%sBad ECDH public value from the server", str::make_arg(description)));
            return;
        }
        str body = hs_vector8(ephemeral.public_key);
        trace("send_client_key_exchange", body);
        send_handshake(tls_handshake_type::client_key_exchange, body);
        compute_master_secret(premaster);
        wipe(premaster.get_writable_bytes(), size_t(premaster.length()));
        return;
    }
    if (!suite || suite->key_exchange != tls_key_exchange::rsa) {
        handshake_failure(tls_alert::internal_error, 1, str::sprintf("%sUnknown Cipher", str::make_arg(description)));
        return;
    }
    trace("rsa_n", peer_modulus);
    trace("rsa_e", peer_exponent);
    // The premaster secret carries the version offered in the ClientHello
    // (RFC 5246 7.4.7.1), which the server checks.
    str premaster = offered_version + random_bytes(46);
    const int k = peer_modulus.length();
    if (k < 64) {
        handshake_failure(tls_alert::unsupported_certificate, 5,
                          str::sprintf("%sServer key too short", str::make_arg(description)));
        return;
    }
    str block = str(static_cast<unsigned char>(0), static_cast<unsigned char>(2)) + nonzero_random_bytes(k - 3 - 48) +
                str(static_cast<unsigned char>(0), 1) + premaster;
    rsa_keypair server_key;
    server_key.set_public(peer_exponent, peer_modulus);
    str encrypted = server_key.encrypt(block);
    wipe(block.get_writable_bytes(), size_t(block.length()));
    str body = hs_vector16(encrypted);
    trace("send_client_key_exchange", body);
    send_handshake(tls_handshake_type::client_key_exchange, body);
    // With the extended master secret the transcript up to this message is
    // the seed, so it is computed after sending.
    compute_master_secret(premaster);
    wipe(premaster.get_writable_bytes(), size_t(premaster.length()));
}

void tls::send_certificate_verify()
{
    certificate own = certificate_store::get_certificate(str(certificate_type::domain), certificate_domain);
    rsa_keypair key;
    key.set_private(own.get_key_d(), own.get_key_e(), own.get_key_n(), own.get_key_p(), own.get_key_q());
    // send_certificate sent the chain only with a hash the server accepts.
    int hash = certificate_verify_hash == 0 ? int(hash_sha256) : certificate_verify_hash;
    str signature = key.sign_digest(rsa_hash_of(hash), signature_digest(hash, handshake_messages));
    str body = hs_u8(hash) + hs_u8(signature_rsa) + hs_vector16(signature);
    trace("send_certificate_verify", body);
    send_handshake(tls_handshake_type::certificate_verify, body);
}
