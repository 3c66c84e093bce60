// The HMAC construction over any of the digest classes, for the keyed-hash and
// PRF units only. A keyed hmac_engine can answer many MACs under one key
// without preparing the key again.
#pragma once
#include <cstddef>
#include <cstring>

#include "core/string/str.h"
#include "crypto/constant_time.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

// Uniform faces of the digests: block size, result size, update, finish.
struct md5_face {
    static constexpr int block_size = 64, size = 16;
    md5 digest;
    void update(const void* data, size_t length) { digest.update(data, length); }
    void finish(unsigned char* out) { digest.final_binary(out); }
};

struct sha1_face {
    static constexpr int block_size = 64, size = 20;
    sha1_ctx ctx;
    sha1_face() { sha1_reset(ctx); }
    void update(const void* data, size_t length) { sha1_update(ctx, data, length); }
    void finish(unsigned char* out) { sha1_finish(ctx, out); }
};

struct sha256_face {
    static constexpr int block_size = 64, size = 32;
    sha256 digest;
    void update(const void* data, size_t length) { digest.update(data, length); }
    void finish(unsigned char* out) { digest.finish(out); }
};

struct sha384_face {
    static constexpr int block_size = 128, size = 48;
    sha384 digest;
    void update(const void* data, size_t length) { digest.update(data, length); }
    void finish(unsigned char* out) { digest.finish(out); }
};

struct sha512_face {
    static constexpr int block_size = 128, size = 64;
    sha512 digest;
    void update(const void* data, size_t length) { digest.update(data, length); }
    void finish(unsigned char* out) { digest.finish(out); }
};

template <typename face>
class hmac_engine {
public:
    // A key longer than a block is replaced by its digest; the key is then
    // zero-filled to a block.
    explicit hmac_engine(const str& key)
    {
        std::memset(padded_key, 0, sizeof padded_key);
        if (key.length() > face::block_size) {
            face digest;
            digest.update(key.get_bytes(), size_t(key.length()));
            digest.finish(padded_key);
        } else if (!key.empty()) {
            std::memcpy(padded_key, key.get_bytes(), size_t(key.length()));
        }
    }

    ~hmac_engine() { wipe(padded_key, sizeof padded_key); }

    // The MAC of first followed by second, written to out (face::size bytes).
    void mac(const void* first, size_t first_length, const void* second, size_t second_length,
             unsigned char* out) const
    {
        unsigned char pad[face::block_size];
        face inner;
        for (int n = 0; n < face::block_size; n++) pad[n] = padded_key[n] ^ 0x36;
        inner.update(pad, face::block_size);
        inner.update(first, first_length);
        inner.update(second, second_length);
        unsigned char inner_digest[face::size];
        inner.finish(inner_digest);

        face outer;
        for (int n = 0; n < face::block_size; n++) pad[n] = padded_key[n] ^ 0x5c;
        outer.update(pad, face::block_size);
        outer.update(inner_digest, face::size);
        outer.finish(out);
    }

    str mac(const str& data) const
    {
        unsigned char out[face::size];
        mac(data.get_bytes(), size_t(data.length()), nullptr, 0, out);
        return str(out, face::size);
    }

private:
    unsigned char padded_key[face::block_size];
};
