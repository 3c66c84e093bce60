// MD4 (RFC 1320), kept only for the NT password hash of NTLM: the MD4 class
// for piecewise digests and the one-shot md4_binary (16 bytes).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/string/str.h"

class MD4 {
public:
    MD4();
    void update(const str& data);
    void update(const void* data, size_t length);
    // Pads the message and returns the digest; the object is then used up.
    str final_binary();
    // Compresses one 64-byte block into the state.
    void transform(const unsigned char* block);

private:
    uint32_t state[4];
    uint64_t count = 0;  // bytes hashed so far
    unsigned char buffer[64];
};

str md4_binary(const str& data);
