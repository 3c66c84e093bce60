// Key derivation against openssl's TLS1-PRF computed at test time: the key
// block of every suite under TLS 1.2 and DTLS 1.2 (checked by opening our
// records with keys cut from openssl's block), the master secret plain and extended,
// the Finished data, and the DTLS-SRTP exporter. Also that no secret reaches
// the log.
#include <gtest/gtest.h>

#include "crypto/aes.h"
#include "crypto/aes_gcm.h"
#include "crypto/hmac.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/tls/tls_suites.h"
#include "tests/crypto/tls/tls_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct key_case {
    const char* name;
    int version;
    int suite;
    const char* digest;  // of openssl's TLS1-PRF
    int block_length;
};

const key_case key_cases[] = {
    // CBC records bring their own IVs: the block holds MAC secrets and keys.
    {"TLS 1.2 AES128-SHA", tls_version::tls12, 0x002F, "SHA256", 72},
    {"TLS 1.2 AES256-SHA", tls_version::tls12, 0x0035, "SHA256", 104},
    {"DTLS 1.2 AES128-SHA", tls_version::dtls12, 0x002F, "SHA256", 72},
    {"TLS 1.2 AES128-GCM-SHA256", tls_version::tls12, 0x009C, "SHA256", 40},
    {"TLS 1.2 AES256-GCM-SHA384", tls_version::tls12, 0x009D, "SHA384", 72},
    {"DTLS 1.2 AES128-GCM-SHA256", tls_version::dtls12, 0x009C, "SHA256", 40},
};

TEST(tls_keys, suite_table_lookups)
{
    EXPECT_EQ(find_tls_suite(uint16_t(0x002F))->key_block_length(), 72);
    EXPECT_EQ(find_tls_suite(uint16_t(0x0035))->key_block_length(), 104);
    EXPECT_EQ(find_tls_suite(uint16_t(0x009C))->key_block_length(), 40);
    EXPECT_EQ(find_tls_suite(uint16_t(0x009D))->key_block_length(), 72);
    EXPECT_EQ(find_tls_suite(uint16_t(0xC02F))->key_block_length(), 40);
    EXPECT_EQ(find_tls_suite(uint16_t(0xC030))->key_block_length(), 72);
    EXPECT_EQ(find_tls_suite(uint16_t(0xC013))->key_block_length(), 72);
    // No RC4 (RFC 7465), no ECDSA-signed exchange, nothing unknown.
    for (int code : {0x0004, 0x0005, 0x000A, 0x0000, 0xC02B})
        EXPECT_FALSE(tls::is_supported_suite(be16(code))) << code;
    EXPECT_FALSE(tls::is_supported_suite(unhex("002f00")));
    EXPECT_TRUE(tls::is_supported_suite(unhex("002f")));
    EXPECT_EQ(tls::suite_bulk_cipher(unhex("0035")), 3);
    EXPECT_EQ(tls::suite_mac_algorithm(unhex("0035")), 2);
    EXPECT_EQ(tls::suite_block_size(unhex("009c")), 16);
    EXPECT_EQ(tls::suite_cipher_type(unhex("009c")), 2);
    EXPECT_EQ(tls::suite_bulk_cipher(unhex("0004")), 0);
    EXPECT_EQ(tls::suite_block_size(unhex("0004")), 1);
}

class tls_keys_openssl : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_OPENSSL(); }
};

TEST_F(tls_keys_openssl, key_block_matches_and_opens_our_records)
{
    for (const key_case& c : key_cases) {
        SCOPED_TRACE(c.name);
        bool datagram = c.version >= 0xFE00;
        keyed_pair pair(c.version, c.suite, datagram);
        tls& client = pair.client;
        str expected = unhex(openssl_prf(c.digest, client.params.master_secret,
                                         bytes("key expansion") + client.params.server_random +
                                             client.params.client_random,
                                         c.block_length)
                                 .c_str());
        ASSERT_EQ(expected.length(), c.block_length);
        const tls_suite* suite = find_tls_suite(uint16_t(c.suite));
        int m = suite->mac_bytes, k = suite->key_bytes, v = suite->iv_bytes;
        EXPECT_EQ(client.params.client_write_mac_secret, expected.midstr(0, m));
        EXPECT_EQ(client.params.server_write_mac_secret, expected.midstr(m, m));
        EXPECT_EQ(pair.server.params.client_write_mac_secret, expected.midstr(0, m));
        str client_key = expected.midstr(2 * m, k);
        str client_iv = expected.midstr(2 * m + 2 * k, v);

        // A record the client sends opens with the client write key (and
        // MAC secret, IV) cut from openssl's block.
        str record;
        if (datagram) {
            client.flight.push_back(tls::dtls_message{bytes("hello"), 23, 0, 1, client.version});
            record = client.get_dtls_flight()[0];
        } else {
            record = client.send(bytes("hello"));
        }
        int header = datagram ? 13 : 5;
        str fragment = record.midstr(header);
        str sequence = datagram ? record.midstr(3, 8) : str(static_cast<unsigned char>(0), 8);
        if (suite->cipher_type == 2) {
            EXPECT_EQ(client.params.client_write_iv, client_iv);
            aes_gcm gcm;
            ASSERT_TRUE(gcm.set_key(client_key));
            str aad = sequence + one_byte(23) + be16(c.version) + be16(5);
            str plain;
            ASSERT_TRUE(gcm.open(client_iv + fragment.leftstr(8), aad, fragment.midstr(8), plain));
            EXPECT_EQ(text_of(plain), "hello");
        } else {
            // The record's first block is its IV: decrypting it with any
            // chain value and dropping it leaves the rest right.
            EXPECT_TRUE(client_iv.empty());
            aes cipher;
            cipher.init(k * 8, aes::mode_cbc);
            ASSERT_TRUE(cipher.set_decrypt_key(client_key, pattern(16)));
            str plain = cipher.decrypt(fragment).midstr(16);
            EXPECT_EQ(text_of(plain.leftstr(5)), "hello");
            str mac = hmac_sha1(expected.midstr(0, m), sequence + one_byte(23) + be16(c.version) + be16(5) +
                                                           bytes("hello"));
            EXPECT_EQ(plain.midstr(5, 20), mac);
        }
    }
}

TEST_F(tls_keys_openssl, master_secret_plain_and_extended)
{
    for (const key_case& c : key_cases) {
        SCOPED_TRACE(c.name);
        tls endpoint;
        endpoint.version = be16(c.version);
        endpoint.cipher_suite = be16(c.suite);
        endpoint.params.client_random = pattern(32);
        endpoint.params.server_random = pattern(33).rightstr(32);
        // The premaster secret is used whole: 48 bytes for RSA, any length
        // for the key exchanges to come.
        for (int length : {48, 32}) {
            str premaster = pattern(length + 7).rightstr(length);
            endpoint.params.extended_master_secret = false;
            endpoint.compute_master_secret(premaster);
            EXPECT_EQ(hex(endpoint.params.master_secret),
                      openssl_prf(c.digest, premaster,
                                  bytes("master secret") + endpoint.params.client_random +
                                      endpoint.params.server_random,
                                  48));
            // RFC 7627: the seed is the hash of the transcript so far.
            endpoint.handshake_messages = pattern(700);
            endpoint.params.extended_master_secret = true;
            endpoint.compute_master_secret(premaster);
            str session_hash = c.suite == 0x009D ? sha384::hash(pattern(700)) : sha256_binary(pattern(700));
            EXPECT_EQ(hex(endpoint.params.master_secret),
                      openssl_prf(c.digest, premaster, bytes("extended master secret") + session_hash, 48));
        }
    }
}

TEST_F(tls_keys_openssl, finished_verify_data)
{
    for (const key_case& c : key_cases) {
        SCOPED_TRACE(c.name);
        keyed_pair pair(c.version, c.suite, c.version >= 0xFE00);
        str transcript = pattern(500);
        pair.client.handshake_messages = transcript;
        pair.server.handshake_messages = transcript;
        str hash = c.suite == 0x009D ? sha384::hash(transcript) : sha256_binary(transcript);
        str client_finished = pair.client.finished_verify_data(true);
        EXPECT_EQ(hex(client_finished),
                  openssl_prf(c.digest, pair.client.params.master_secret, bytes("client finished") + hash, 12));
        EXPECT_EQ(pair.server.finished_verify_data(false), client_finished);
        EXPECT_TRUE(pair.server.check_finished(client_finished));
        EXPECT_EQ(hex(pair.server.finished_verify_data(true)),
                  openssl_prf(c.digest, pair.client.params.master_secret, bytes("server finished") + hash, 12));
        EXPECT_TRUE(pair.client.check_finished(pair.server.finished_verify_data(true)));

        // Wrong, short and long answers fail.
        str wrong = client_finished;
        wrong.set_at(11, char(wrong[11] ^ 1));
        EXPECT_FALSE(pair.server.check_finished(wrong));
        EXPECT_FALSE(pair.server.check_finished(client_finished.leftstr(11)));
        EXPECT_FALSE(pair.server.check_finished(client_finished + one_byte(0)));
        EXPECT_FALSE(pair.server.check_finished(str()));
        // The client's Finished is its own; the server does not accept it as
        // the server's.
        EXPECT_FALSE(pair.client.check_finished(client_finished));
    }
}

TEST_F(tls_keys_openssl, dtls_srtp_keying_material)
{
    for (int suite : {0x002F, 0xC02F}) {
        SCOPED_TRACE(suite);
        const int version = tls_version::dtls12;
        keyed_pair pair(version, suite, true);
        pair.client.flight_ready = false;
        pair.client.export_srtp_keys();
        EXPECT_TRUE(pair.client.srtp_keys_ready);
        EXPECT_TRUE(pair.client.flight_ready);
        ASSERT_EQ(pair.client.srtp_key_material.length(), 60);
        EXPECT_EQ(hex(pair.client.srtp_key_material),
                  openssl_prf("SHA256", pair.client.params.master_secret,
                              bytes("EXTRACTOR-dtls_srtp") + pair.client.params.client_random +
                                  pair.client.params.server_random,
                              60));
        // Both roles export the same bytes (client key, server key, client
        // salt, server salt in that order, whichever side this is).
        pair.server.export_srtp_keys();
        EXPECT_EQ(pair.server.srtp_key_material, pair.client.srtp_key_material);

        // A resumed session: same master secret, new randoms, new keys.
        tls resumed;
        resumed.dtls = true;
        resumed.version = be16(version);
        resumed.cipher_suite = be16(suite);
        resumed.params.master_secret = pair.client.params.master_secret;
        resumed.params.client_random = pattern(32);
        resumed.params.server_random = pattern(34).rightstr(32);
        resumed.export_srtp_keys();
        EXPECT_EQ(resumed.srtp_key_material.length(), 60);
        EXPECT_NE(resumed.srtp_key_material, pair.client.srtp_key_material);
    }
    // No master secret, nothing exported.
    tls fresh;
    fresh.export_srtp_keys();
    EXPECT_FALSE(fresh.srtp_keys_ready);
    EXPECT_TRUE(fresh.export_keying_material(bytes("EXTRACTOR-dtls_srtp"), 60).empty());
}

TEST(tls_keys, client_and_server_install_each_others_write_keys)
{
    // Both derive from the same secrets; the server then opens what the
    // client seals and the reverse (a mismatch would fail the MAC).
    keyed_pair pair(tls_version::tls12, 0x0035);
    EXPECT_EQ(pair.client.params.client_write_mac_secret, pair.server.params.client_write_mac_secret);
    EXPECT_NE(pair.client.params.client_write_mac_secret, pair.client.params.server_write_mac_secret);
    EXPECT_EQ(text_of(pair.server.receive(pair.client.send(bytes("up")))), "up");
    EXPECT_EQ(text_of(pair.client.receive(pair.server.send(bytes("down")))), "down");

    // Keys exist for 1.2 only: under any other version nothing is installed,
    // and a record sent then is refused, never sent in clear.
    for (int version : {int(tls_version::tls10), int(tls_version::tls11), int(tls_version::dtls10), 0x0304, 0}) {
        for (int suite : {0x009C, 0x002F}) {
            SCOPED_TRACE(std::to_string(version) + "/" + std::to_string(suite));
            tls old;
            if (version) old.version = be16(version);
            old.cipher_suite = be16(suite);
            old.params.master_secret = pattern(48);
            old.perform_change_cipher_spec();
            EXPECT_EQ(old.params.bulk_cipher, 0);
            EXPECT_FALSE(old.gcm_write.has_key());
            EXPECT_FALSE(old.aes_write.has_key());
            old.send_change_cipher_spec();
            old.send_record(tls_content::application_data, bytes("secret"));
            EXPECT_TRUE(old.failed);
            EXPECT_EQ(old.send(str()).find(bytes("secret")), -1);
        }
    }
}

TEST(tls_keys, secrets_never_reach_the_log)
{
    tls_log_capture log;
    keyed_pair pair(tls_version::tls12, 0x009C);
    tls& server = pair.server;
    server.set_description(bytes("https"));
    str premaster = pattern(48);
    server.compute_master_secret(premaster);
    server.perform_change_cipher_spec();
    std::vector<std::string> lines = log.lines();
    for (const char* label : {"Pre Master Secret", "Master Secret", "Key Block", "Client Write Key",
                              "Server Write Key"})
        EXPECT_TRUE(log.has(std::string("https: ") + label + "(***)")) << label;
    EXPECT_EQ(log.level_of("https: perform_change_cipher_spec(009c)"), 9);
    EXPECT_TRUE(log.has("https: Client Random(" + hex(server.params.client_random) + ")"));
    std::vector<std::string> secrets = {hex(premaster), hex(server.params.master_secret).substr(0, 16),
                                        hex(server.params.server_write_iv)};
    for (const std::string& line : lines)
        for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
