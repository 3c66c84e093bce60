// PBKDF2 with the HMAC's two padded-key states hashed once and copied for
// every iteration: each iteration then costs two compressions instead of
// four.
#include "crypto/pbkdf2.h"

#include <cstdint>
#include <cstring>

#include "crypto/constant_time.h"
#include "crypto/sha256.h"

namespace {

constexpr int block_size = 64;
constexpr int digest_size = 32;

struct keyed_sha256 {
    sha256 inner;
    sha256 outer;

    explicit keyed_sha256(const str& key)
    {
        unsigned char padded[block_size] = {};
        if (key.length() > block_size) {
            sha256 digest;
            digest.update(key);
            digest.finish(padded);
        } else if (!key.empty()) {
            std::memcpy(padded, key.get_bytes(), size_t(key.length()));
        }
        unsigned char pad[block_size];
        for (int n = 0; n < block_size; n++) pad[n] = padded[n] ^ 0x36;
        inner.update(pad, block_size);
        for (int n = 0; n < block_size; n++) pad[n] = padded[n] ^ 0x5c;
        outer.update(pad, block_size);
        wipe(padded, sizeof padded);
        wipe(pad, sizeof pad);
    }

    void mac(const unsigned char* data, size_t length, unsigned char out[digest_size]) const
    {
        sha256 first = inner;
        first.update(data, length);
        unsigned char inner_digest[digest_size];
        first.finish(inner_digest);
        sha256 second = outer;
        second.update(inner_digest, digest_size);
        second.finish(out);
    }
};

}  // namespace

str pbkdf2_hmac_sha256(const str& passphrase, const str& salt, int iterations, int length)
{
    if (length <= 0 || iterations <= 0) return str();
    const keyed_sha256 prf(passphrase);
    str result;
    for (uint32_t block = 1; result.length() < length; block++) {
        str first = salt;
        first += str(static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                     static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block));
        unsigned char u[digest_size];
        unsigned char t[digest_size];
        prf.mac(first.get_bytes(), size_t(first.length()), u);
        std::memcpy(t, u, digest_size);
        for (int i = 1; i < iterations; i++) {
            prf.mac(u, digest_size, u);
            for (int n = 0; n < digest_size; n++) t[n] ^= u[n];
        }
        const int wanted = length - result.length();
        result += str(t, wanted < digest_size ? wanted : digest_size);
        wipe(u, sizeof u);
        wipe(t, sizeof t);
    }
    return result;
}
