// MD5 (RFC 1321): the md5 class for digests built up piece by piece, and the
// one-shot md5_hex (32 lower-case hex digits) and md5_binary (16 bytes). Used
// for log-in digests, short identifiers, Digest authentication and HMAC-MD5.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/string/str.h"

class md5 {
public:
    md5();
    void update(const str& data);
    void update(const void* data, size_t length);
    // Finishing pads the message; the object then holds a used-up state and
    // is not reset, so one object computes one digest.
    str final_hex();
    str final_binary();
    void final_binary(unsigned char digest[16]);
    // Compresses one 64-byte block into the state.
    void transform(const unsigned char* block);

private:
    uint32_t state[4];
    uint64_t count = 0;  // bytes hashed so far
    unsigned char buffer[64];
};

str md5_hex(const str& data);
str md5_binary(const str& data);
