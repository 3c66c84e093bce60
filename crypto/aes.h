// The AES block cipher in CBC mode (whole blocks, no padding) or CFB with a
// 16-byte feedback segment. Encrypted table columns key one object per value;
// the TLS record layer keeps one per direction and lets the chain run on.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/string/str.h"

class aes {
public:
    static constexpr int mode_cbc = 0;
    static constexpr int mode_cfb = 1;

    // AES-128, CBC, no key yet: encrypt and decrypt give empty results until
    // a key is set.
    aes();
    aes(const aes& other);
    aes& operator=(const aes& other);
    ~aes();

    // bits 128, 192 or 256 and mode_cbc or mode_cfb. Any other bits value
    // leaves the object unable to encipher until init is called again with a
    // valid one. Drops any key set before.
    void init(int bits, int mode);
    // Uses the first 16, 24 or 32 bytes of key and the first 16 of iv. A key
    // or IV shorter than that is refused: the object then holds no key.
    // Return whether the object now holds a key.
    bool set_encrypt_key(const str& key, const str& iv);
    bool set_decrypt_key(const str& key, const str& iv);

    // Both continue the chain from the IV left by the previous call. CBC works
    // on whole blocks and leaves out trailing bytes; CFB returns as many bytes
    // as it is given, and a stream may be cut into calls of any lengths.
    // Empty without a key, and in CBC when the key was set for the other
    // direction.
    str encrypt(const str& data);
    str decrypt(const str& data);
    // The same over plain buffers (in and out may be the same buffer); the
    // number of bytes written to out.
    size_t encrypt(const unsigned char* in, unsigned char* out, size_t length);
    size_t decrypt(const unsigned char* in, unsigned char* out, size_t length);

    bool has_key() const { return key_state != no_key; }

    // The forward key schedule as bytes in the cipher's order, 16 for each of
    // the rounds + 1 round keys, for code that runs the rounds in hardware;
    // returns the round count, 0 (nothing written) unless the object holds a
    // forward key. out takes 240 bytes; the caller wipes the copy.
    int forward_schedule(unsigned char* out) const;

private:
    // A CBC object holds the schedule of one direction; CFB always the
    // forward one.
    enum key_state_t { no_key, forward_key, inverse_key };

    bool set_key(const str& key, const str& new_iv, bool for_decrypting);
    void expand_key(const unsigned char* key);
    void invert_key_schedule();
    void encrypt_block(const unsigned char* in, unsigned char* out) const;
    size_t crypt(const unsigned char* in, unsigned char* out, size_t length, bool deciphering);

    int mode = mode_cbc;
    int block_words = 0;
    int key_words = 0;
    int rounds = 0;
    uint32_t round_keys[120];
    str iv;
    // Bytes of the current CFB segment already used. Between segments the IV
    // is the last ciphertext block; within one it holds the ciphertext so far
    // followed by the rest of the segment's keystream.
    int segment_used = 0;
    key_state_t key_state = no_key;
};
