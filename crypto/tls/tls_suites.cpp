// The suite table. The ephemeral elliptic-curve exchanges come first: a
// stolen server key then opens no recorded session. Within each exchange GCM
// leads because it is the only construction here without a MAC-then-encrypt
// padding oracle to defend; the CBC suites follow for TLS 1.2 phones that
// lack GCM.
#include "crypto/tls/tls_suites.h"

const tls_suite tls_suites[] = {
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", tls_key_exchange::ecdhe_rsa, tls_bulk_cipher::aes_128_gcm,
     tls_cipher_type::aead, tls_mac_algorithm::none, 0, 16, 4, 16, tls_prf_hash::sha256},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", tls_key_exchange::ecdhe_rsa, tls_bulk_cipher::aes_256_gcm,
     tls_cipher_type::aead, tls_mac_algorithm::none, 0, 32, 4, 16, tls_prf_hash::sha384},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", tls_key_exchange::ecdhe_rsa, tls_bulk_cipher::aes_128_cbc,
     tls_cipher_type::block, tls_mac_algorithm::sha1, 20, 16, 0, 16, tls_prf_hash::sha256},
    {0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256", tls_key_exchange::rsa, tls_bulk_cipher::aes_128_gcm,
     tls_cipher_type::aead, tls_mac_algorithm::none, 0, 16, 4, 16, tls_prf_hash::sha256},
    {0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384", tls_key_exchange::rsa, tls_bulk_cipher::aes_256_gcm,
     tls_cipher_type::aead, tls_mac_algorithm::none, 0, 32, 4, 16, tls_prf_hash::sha384},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", tls_key_exchange::rsa, tls_bulk_cipher::aes_128_cbc,
     tls_cipher_type::block, tls_mac_algorithm::sha1, 20, 16, 0, 16, tls_prf_hash::sha256},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", tls_key_exchange::rsa, tls_bulk_cipher::aes_256_cbc,
     tls_cipher_type::block, tls_mac_algorithm::sha1, 20, 32, 0, 16, tls_prf_hash::sha256},
};

const int tls_suite_count = int(sizeof tls_suites / sizeof tls_suites[0]);

const tls_suite* find_tls_suite(uint16_t code)
{
    for (const tls_suite& suite : tls_suites)
        if (suite.code == code) return &suite;
    return nullptr;
}

const tls_suite* find_tls_suite(const str& code)
{
    if (code.length() != 2) return nullptr;
    const unsigned char* b = code.peek_bytes();
    return find_tls_suite(uint16_t(b[0] << 8 | b[1]));
}
