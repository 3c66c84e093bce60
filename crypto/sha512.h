// SHA-512 and SHA-384 (FIPS 180-4): the sha512 and sha384 classes, reusable
// after each finish. SHA-512 serves the "$6$" password hash; SHA-384 the
// TLS 1.2 suites that name it (HMAC and PRF).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/string/str.h"

class sha512 {
public:
    sha512() { reset(); }
    void reset();
    void update(const void* data, size_t length);
    // An empty value adds nothing.
    void update(const str& data);
    // Both finishing calls return the object to its initial state.
    void finish(unsigned char digest[64]);
    str digest();
    static str hash(const str& data);

protected:
    // Pads the message into the state and starts over from initial.
    void finish_state(unsigned char* digest, int digest_length, const uint64_t* initial);
    void start(const uint64_t* initial);

private:
    int pos;         // bytes waiting in block (0 to 127)
    uint64_t count;  // bytes hashed in completed blocks
    uint64_t state[8];
    unsigned char block[128];
};

// SHA-384 is SHA-512 with other initial words, cut to 48 bytes.
class sha384 : private sha512 {
public:
    sha384() { reset(); }
    void reset();
    using sha512::update;
    void finish(unsigned char digest[48]);
    str digest();
    static str hash(const str& data);
};
