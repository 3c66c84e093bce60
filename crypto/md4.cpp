// MD4 compression (the three rounds of RFC 1320) and the MD4 class around it.
#include "crypto/md4.h"

#include <bit>

#include "crypto/block_hash_internal.h"

namespace {

inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t g(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

}  // namespace

MD4::MD4() : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void MD4::transform(const unsigned char* block)
{
    uint32_t x[16];
    for (int n = 0; n < 16; n++) x[n] = load_le32(block + 4 * n);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Round 1 takes the words in order, round 2 by columns, round 3 in
    // bit-reversed order of the index.
    for (int n = 0; n < 16; n += 4) {
        a = std::rotl(a + f(b, c, d) + x[n], 3);
        d = std::rotl(d + f(a, b, c) + x[n + 1], 7);
        c = std::rotl(c + f(d, a, b) + x[n + 2], 11);
        b = std::rotl(b + f(c, d, a) + x[n + 3], 19);
    }
    for (int n = 0; n < 4; n++) {
        a = std::rotl(a + g(b, c, d) + x[n] + 0x5a827999, 3);
        d = std::rotl(d + g(a, b, c) + x[n + 4] + 0x5a827999, 5);
        c = std::rotl(c + g(d, a, b) + x[n + 8] + 0x5a827999, 9);
        b = std::rotl(b + g(c, d, a) + x[n + 12] + 0x5a827999, 13);
    }
    static const int order[4] = {0, 2, 1, 3};
    for (int n : order) {
        a = std::rotl(a + h(b, c, d) + x[n] + 0x6ed9eba1, 3);
        d = std::rotl(d + h(a, b, c) + x[n + 8] + 0x6ed9eba1, 9);
        c = std::rotl(c + h(d, a, b) + x[n + 4] + 0x6ed9eba1, 11);
        b = std::rotl(b + h(c, d, a) + x[n + 12] + 0x6ed9eba1, 15);
    }

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD4::update(const void* data, size_t length)
{
    block_update<64>(count, buffer, data, length, [this](const unsigned char* block) { transform(block); });
}

void MD4::update(const str& data)
{
    update(data.get_bytes(), size_t(data.length()));
}

str MD4::final_binary()
{
    block_finish_64(count, buffer, false, [this](const unsigned char* block) { transform(block); });
    unsigned char digest[16];
    for (int n = 0; n < 4; n++) store_le32(digest + 4 * n, state[n]);
    return str(digest, 16);
}

str md4_binary(const str& data)
{
    MD4 digest;
    digest.update(data);
    return digest.final_binary();
}
