// The cipher suites the TLS engine negotiates, in this side's order of
// preference: what each one needs of the key block and of the record layer.
// The handshake chooses from this table; the key block and the record
// protection read their sizes from it.
#pragma once
#include <cstdint>

#include "core/string/str.h"

// How the premaster secret is agreed: RSA encryption to the certificate's
// key, or ephemeral ECDH signed with it (only RSA-signed rows exist).
struct tls_key_exchange {
    enum : int { rsa = 1, ecdhe_rsa = 2, ecdhe_ecdsa = 3 };
};

// Values of bulk_cipher. 1 (RC4 128) is kept out of negotiation (RFC 7465).
struct tls_bulk_cipher {
    enum : int { none = 0, rc4_128 = 1, aes_128_cbc = 2, aes_256_cbc = 3, aes_128_gcm = 4, aes_256_gcm = 5 };
};

// Values of cipher_type and mac_algorithm.
struct tls_cipher_type {
    enum : int { stream = 0, block = 1, aead = 2 };
};
struct tls_mac_algorithm {
    enum : int { none = 0, md5 = 1, sha1 = 2 };
};

// The hash of a suite's PRF (TLS 1.2 and DTLS 1.2, the only versions).
struct tls_prf_hash {
    enum : int { sha256 = 1, sha384 = 2 };
};

struct tls_suite {
    uint16_t code;
    const char* name;
    int key_exchange;
    int bulk_cipher;
    int cipher_type;
    int mac_algorithm;
    int mac_bytes;
    int key_bytes;
    // The implicit nonce part of GCM. CBC records carry their own IV, so the
    // key block holds none for them (RFC 5246 6.3).
    int iv_bytes;
    int block_size;
    int prf_hash;

    int key_block_length() const { return 2 * (mac_bytes + key_bytes + iv_bytes); }
};

// Every row, most preferred first.
extern const tls_suite tls_suites[];
extern const int tls_suite_count;

// The row of a code; null for a code the engine does not negotiate.
const tls_suite* find_tls_suite(uint16_t code);
// The same for the 2-byte form kept in the endpoint.
const tls_suite* find_tls_suite(const str& code);
