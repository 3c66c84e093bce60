// AES-128 in counter mode as SRTP and SRTCP use it (RFC 3711 4.1.1): the
// keystream is AES(IV), AES(IV + 1), ... where the addition acts on a 16-bit
// block counter in the last two bytes of the counter block. The caller writes
// bytes 0 to 13 of the counter block (salt, SSRC, packet index) before each
// packet; the key derivation of RFC 3711 4.3 runs the same cipher.
#pragma once
#include <cstddef>

#include "core/string/str.h"
#include "crypto/aes.h"

class aes_cm {
public:
    static constexpr int block_size = 16;
    static constexpr int key_size = 16;

    aes_cm() { clear(); }
    aes_cm(const aes_cm& other) = default;
    aes_cm& operator=(const aes_cm& other) = default;
    ~aes_cm();

    // The first 16 bytes of key, and the first 14 of iv as counter block
    // (bytes missing from a shorter iv read as 0), with a zero block counter.
    // A key shorter than 16 bytes is refused and leaves the object without
    // one. Returns whether it now holds a key.
    bool init(const str& key, const str& iv);
    bool has_key() const { return keyed; }
    // Forgets key and counter.
    void clear();

    // The counter block the next crypt starts from. set_iv takes its first
    // 14 bytes and starts the block counter at 0.
    const unsigned char* iv() const { return counter; }
    void set_iv(const unsigned char iv[block_size]);

    // XORs length bytes with the keystream from the current counter on (in
    // and out may be the same buffer). The rest of the last keystream block
    // is dropped: the next call starts with a new block. Encryption and
    // decryption are the same. Without a key nothing is written.
    void crypt(const unsigned char* in, unsigned char* out, size_t length);
    str crypt(const str& data);

private:
    void next_block(unsigned char out[block_size]);

    aes block_cipher;
    // The aes object runs CBC; XORing its previous output into the next
    // input cancels the chain, leaving the plain block cipher.
    unsigned char chain[block_size];
    unsigned char counter[block_size];
    bool keyed = false;
};
