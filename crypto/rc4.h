// The RC4 stream cipher exactly as published (no keystream bytes dropped):
// the TLS record layer keeps one cipher per direction running from record to
// record, and NTLM keys a fresh one for each value it enciphers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/string/str.h"

class cipher_rc4 {
public:
    // The permutation starts as the identity, so a cipher used before
    // set_key still reads defined values instead of garbage.
    cipher_rc4();
    // Any key length; an empty key acts as a key of zero bytes.
    void set_key(const str& key);
    // Enciphering and deciphering are the same operation; consecutive calls
    // continue one keystream.
    str crypt(const str& input);
    // The same over plain buffers; in and out may be the same buffer.
    void crypt(const unsigned char* in, unsigned char* out, size_t length);

private:
    int32_t i = 0;
    int32_t j = 0;
    int32_t state[256];
};
