// The secrets of a handshake: the suite lookups, the key block and its
// installation, the PRF and transcript hash of the version in use, the master
// secret (plain or extended), the Finished verify data and the keying
// material exporter behind DTLS-SRTP. Secrets are traced as "***" only.
#include "crypto/constant_time.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/tls/tls.h"
#include "crypto/tls/tls_suites.h"
#include "crypto/tls_prf.h"

namespace {

// The last row of the table: what an unknown code gives.
const tls_suite no_suite = {0, "", 0, tls_bulk_cipher::none, tls_cipher_type::stream, tls_mac_algorithm::none,
                            0,  0,  0, 1, tls_prf_hash::sha256};

const tls_suite& suite_or_none(const str& code)
{
    const tls_suite* suite = find_tls_suite(code);
    return suite ? *suite : no_suite;
}

}  // namespace

bool tls::is_supported_suite(const str& code)
{
    return find_tls_suite(code) != nullptr;
}

int tls::suite_bulk_cipher(const str& code)
{
    return suite_or_none(code).bulk_cipher;
}

int tls::suite_mac_algorithm(const str& code)
{
    return suite_or_none(code).mac_algorithm;
}

int tls::suite_block_size(const str& code)
{
    return suite_or_none(code).block_size;
}

int tls::suite_cipher_type(const str& code)
{
    return suite_or_none(code).cipher_type;
}

void tls::perform_change_cipher_spec()
{
    const tls_suite* suite = find_tls_suite(cipher_suite);
    // Keys exist only for the one version pair this side speaks; anything
    // else installs nothing, like an unknown suite: no record is then sent
    // or taken under it.
    if (!is_tls12()) suite = nullptr;
    const tls_suite& row = suite ? *suite : no_suite;
    params.bulk_cipher = row.bulk_cipher;
    params.mac_algorithm = row.mac_algorithm;
    params.block_size = row.block_size;
    params.cipher_type = row.cipher_type;
    trace("perform_change_cipher_spec", cipher_suite);
    if (!suite || params.master_secret.empty()) {
        params.bulk_cipher = tls_bulk_cipher::none;
        return;
    }

    const int m = row.mac_bytes, k = row.key_bytes, v = row.iv_bytes;
    str block = prf(params.master_secret, str("key expansion"), params.server_random + params.client_random,
                    row.key_block_length());
    trace_secret(str("Key Block"));
    params.client_write_mac_secret = block.midstr(0, m);
    params.server_write_mac_secret = block.midstr(m, m);
    if (m > 0) {
        trace_secret(str("Client Write MAC Secret"));
        trace_secret(str("Server Write MAC Secret"));
    }
    str client_key = block.midstr(2 * m, k);
    str server_key = block.midstr(2 * m + k, k);
    str client_iv = block.midstr(2 * m + 2 * k, v);
    str server_iv = block.midstr(2 * m + 2 * k + v, v);
    trace_secret(str("Client Write Key"));
    trace_secret(str("Server Write Key"));

    // Each side decrypts with the other's write key.
    bool client = params.entity == 1;
    const str& read_key = client ? server_key : client_key;
    const str& write_key = client ? client_key : server_key;
    if (row.cipher_type == tls_cipher_type::aead) {
        params.client_write_iv = client_iv;
        params.server_write_iv = server_iv;
        gcm_read.set_key(read_key);
        gcm_write.set_key(write_key);
    } else {
        params.client_write_iv.clear();
        params.server_write_iv.clear();
        // Each record brings its own IV block, so the chain may start
        // anywhere: from zero.
        const str chain_start(static_cast<unsigned char>(0), row.block_size);
        aes_read.init(k * 8, aes::mode_cbc);
        aes_write.init(k * 8, aes::mode_cbc);
        aes_read.set_decrypt_key(read_key, chain_start);
        aes_write.set_encrypt_key(write_key, chain_start);
    }
}

str tls::prf(const str& secret, const str& label, const str& seed, int length) const
{
    const tls_suite* suite = find_tls_suite(cipher_suite);
    if (suite && suite->prf_hash == tls_prf_hash::sha384) return tls12_prf_sha384(secret, label, seed, length);
    return tls12_prf(secret, label, seed, length);
}

str tls::transcript_hash() const
{
    const tls_suite* suite = find_tls_suite(cipher_suite);
    if (suite && suite->prf_hash == tls_prf_hash::sha384) return sha384::hash(handshake_messages);
    return sha256_binary(handshake_messages);
}

void tls::compute_master_secret(const str& premaster)
{
    trace_secret(str("Pre Master Secret"));
    if (params.extended_master_secret)
        params.master_secret = prf(premaster, str("extended master secret"), transcript_hash(), 48);
    else
        params.master_secret =
            prf(premaster, str("master secret"), params.client_random + params.server_random, 48);
    trace(str("Client Random"), params.client_random);
    trace(str("Server Random"), params.server_random);
    trace_secret(str("Master Secret"));
}

str tls::finished_verify_data(bool own) const
{
    bool server_message = own == is_server();
    str label(server_message ? "server finished" : "client finished");
    return prf(params.master_secret, label, transcript_hash(), 12);
}

bool tls::check_finished(const str& body) const
{
    if (params.master_secret.empty()) return false;
    return equal_constant_time(body, finished_verify_data(false));
}

str tls::export_keying_material(const str& label, int length) const
{
    if (params.master_secret.empty() || length <= 0) return str();
    return prf(params.master_secret, label, params.client_random + params.server_random, length);
}

void tls::export_srtp_keys()
{
    srtp_key_material = export_keying_material(str("EXTRACTOR-dtls_srtp"), 60);
    srtp_keys_ready = !srtp_key_material.empty();
    flight_ready = true;
}
