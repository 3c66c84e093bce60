// SHA-1 compression (80 steps over a 16-word window of the message schedule)
// and the functions of sha1_ctx.
#include "crypto/sha1.h"

#include <bit>

#include "crypto/block_hash_internal.h"

namespace {

// One step; the caller rotates the roles of the five variables instead of
// moving their values.
template <int phase>
inline void step(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t word)
{
    uint32_t mixed, constant;
    if constexpr (phase == 0) {
        mixed = d ^ (b & (c ^ d));
        constant = 0x5a827999;
    } else if constexpr (phase == 1) {
        mixed = b ^ c ^ d;
        constant = 0x6ed9eba1;
    } else if constexpr (phase == 2) {
        mixed = (b & c) | (d & (b | c));
        constant = 0x8f1bbcdc;
    } else {
        mixed = b ^ c ^ d;
        constant = 0xca62c1d6;
    }
    e += std::rotl(a, 5) + mixed + constant + word;
    b = std::rotl(b, 30);
}

inline uint32_t expand(uint32_t* w, int t)
{
    uint32_t value = std::rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = value;
    return value;
}

template <int phase>
inline void five_steps(uint32_t* s, uint32_t* w, int t)
{
    uint32_t& a = s[0];
    uint32_t& b = s[1];
    uint32_t& c = s[2];
    uint32_t& d = s[3];
    uint32_t& e = s[4];
    uint32_t word[5];
    for (int n = 0; n < 5; n++) word[n] = t + n < 16 ? w[t + n] : expand(w, t + n);
    step<phase>(a, b, c, d, e, word[0]);
    step<phase>(e, a, b, c, d, word[1]);
    step<phase>(d, e, a, b, c, word[2]);
    step<phase>(c, d, e, a, b, word[3]);
    step<phase>(b, c, d, e, a, word[4]);
}

}  // namespace

void sha1_transform(uint32_t state[5], const unsigned char* block)
{
    uint32_t w[16];
    for (int n = 0; n < 16; n++) w[n] = load_be32(block + 4 * n);
    uint32_t s[5] = {state[0], state[1], state[2], state[3], state[4]};
    for (int t = 0; t < 20; t += 5) five_steps<0>(s, w, t);
    for (int t = 20; t < 40; t += 5) five_steps<1>(s, w, t);
    for (int t = 40; t < 60; t += 5) five_steps<2>(s, w, t);
    for (int t = 60; t < 80; t += 5) five_steps<3>(s, w, t);
    for (int n = 0; n < 5; n++) state[n] += s[n];
}

void sha1_reset(sha1_ctx& ctx)
{
    ctx.count = 0;
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.state[4] = 0xc3d2e1f0;
}

void sha1_update(sha1_ctx& ctx, const void* data, size_t length)
{
    block_update<64>(ctx.count, ctx.buffer, data, length,
                     [&ctx](const unsigned char* block) { sha1_transform(ctx.state, block); });
}

void sha1_finish(sha1_ctx& ctx, unsigned char digest[20])
{
    block_finish_64(ctx.count, ctx.buffer, true,
                    [&ctx](const unsigned char* block) { sha1_transform(ctx.state, block); });
    for (int n = 0; n < 5; n++) store_be32(digest + 4 * n, ctx.state[n]);
}

str sha1_binary(const str& data)
{
    sha1_ctx ctx;
    sha1_reset(ctx);
    sha1_update(ctx, data.get_bytes(), size_t(data.length()));
    unsigned char digest[20];
    sha1_finish(ctx, digest);
    return str(digest, 20);
}
