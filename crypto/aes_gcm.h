// AES in Galois/Counter Mode (NIST SP 800-38D) with 16-byte tags: the AEAD
// cipher of the TLS 1.2 and DTLS 1.2 GCM suites (RFC 5288). One object holds
// one key; every seal or open names its own IV, so it keeps no chain.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/string/str.h"
#include "crypto/aes.h"

class aes_gcm {
public:
    static constexpr int tag_size = 16;

    aes_gcm() {}
    aes_gcm(const aes_gcm& other) = default;
    aes_gcm& operator=(const aes_gcm& other) = default;
    ~aes_gcm();

    // A key of 16, 24 or 32 bytes; any other length leaves the object without
    // a key. Returns whether it now holds one.
    bool set_key(const str& key);
    bool has_key() const { return keyed; }

    // Ciphertext followed by the tag, length + 16 bytes written to out (in and
    // out may be the same buffer). Any IV length above 0 works; 12 bytes is
    // the fast path the TLS nonce uses. False without a key or without IV.
    bool seal(const unsigned char* iv, size_t iv_length, const unsigned char* aad, size_t aad_length,
              const unsigned char* in, size_t length, unsigned char* out);
    // Checks the tag over the last 16 of length bytes in constant time and
    // only then writes length - 16 bytes of plaintext to out. False, with
    // nothing written, for a wrong tag, a short input or no key.
    bool open(const unsigned char* iv, size_t iv_length, const unsigned char* aad, size_t aad_length,
              const unsigned char* in, size_t length, unsigned char* out);

    // The same over str values; open gives the empty value and false on a
    // wrong tag.
    str seal(const str& iv, const str& aad, const str& plain);
    bool open(const str& iv, const str& aad, const str& sealed, str& plain);

private:
    void encrypt_block(const unsigned char in[16], unsigned char out[16]);
    void pre_counter_block(const unsigned char* iv, size_t iv_length, unsigned char j0[16]) const;
    void counter_mode(const unsigned char j0[16], const unsigned char* in, size_t length, unsigned char* out);
    void tag(const unsigned char j0[16], const unsigned char* aad, size_t aad_length,
             const unsigned char* cipher, size_t length, unsigned char out[16]);
    // The same three steps with the processor's AES and carry-less multiply
    // instructions, used when it has them.
    void hardware_counter_mode(const unsigned char j0[16], const unsigned char* in, size_t length,
                               unsigned char* out) const;
    void hardware_tag(const unsigned char j0[16], const unsigned char* aad, size_t aad_length,
                      const unsigned char* cipher, size_t length, unsigned char out[16]) const;

    aes block_cipher;
    // The last ciphertext block of block_cipher's CBC chain: XORing it into
    // the next input turns the chained cipher into the bare block cipher.
    unsigned char chain[16] = {};
    // The hash subkey H = E(K, 0^128) as two big-endian halves.
    uint64_t h_high = 0;
    uint64_t h_low = 0;
    bool keyed = false;
    // The forward round keys and their count when the processor runs the
    // rounds itself; 0 when the portable code does.
    unsigned char hardware_keys[240] = {};
    int hardware_rounds = 0;
};
