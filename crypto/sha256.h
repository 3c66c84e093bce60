// SHA-256 (FIPS 180-4): the sha256 class, reusable after each finish, and the
// one-shot sha256_binary (32 bytes). Used for password history, the REST API,
// HMAC-SHA256 and the TLS 1.2 PRF.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/string/str.h"

class sha256 {
public:
    sha256() { reset(); }
    void reset();
    void update(const void* data, size_t length);
    // An empty value adds nothing.
    void update(const str& data);
    // Both finishing calls return the object to its initial state.
    void finish(unsigned char digest[32]);
    str digest();
    static str hash(const str& data);

private:
    int pos;         // bytes waiting in block (0 to 63)
    uint64_t count;  // bytes hashed in completed blocks
    uint32_t state[8];
    unsigned char block[64];
};

str sha256_binary(const str& data);
