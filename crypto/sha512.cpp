// SHA-512 compression and the sha512 and sha384 classes; the same round
// structure as SHA-256 on 64-bit words, with 80 rounds.
#include "crypto/sha512.h"

#include <bit>
#include <cstring>
#include <utility>

#include "crypto/block_hash_internal.h"

namespace {

const uint64_t K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

const uint64_t sha512_initial[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                    0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                    0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
const uint64_t sha384_initial[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                    0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                    0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

inline uint64_t rotate(uint64_t x, int n) { return std::rotr(x, n); }
inline uint64_t S0(uint64_t x) { return rotate(x, 28) ^ rotate(x, 34) ^ rotate(x, 39); }
inline uint64_t S1(uint64_t x) { return rotate(x, 14) ^ rotate(x, 18) ^ rotate(x, 41); }
inline uint64_t s0(uint64_t x) { return rotate(x, 1) ^ rotate(x, 8) ^ (x >> 7); }
inline uint64_t s1(uint64_t x) { return rotate(x, 19) ^ rotate(x, 61) ^ (x >> 6); }
inline uint64_t ch(uint64_t x, uint64_t y, uint64_t z) { return z ^ (x & (y ^ z)); }
inline uint64_t maj(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | (z & (x | y)); }

// The working variables of round i: a is work[-i mod 8], b work[1 - i mod 8]...
struct rounds {
    uint64_t work[8];
    uint64_t schedule[16];

    template <int i> uint64_t& a() { return work[(0 - i) & 7]; }
    template <int i> uint64_t& b() { return work[(1 - i) & 7]; }
    template <int i> uint64_t& c() { return work[(2 - i) & 7]; }
    template <int i> uint64_t& d() { return work[(3 - i) & 7]; }
    template <int i> uint64_t& e() { return work[(4 - i) & 7]; }
    template <int i> uint64_t& f() { return work[(5 - i) & 7]; }
    template <int i> uint64_t& g() { return work[(6 - i) & 7]; }
    template <int i> uint64_t& h() { return work[(7 - i) & 7]; }

    template <int i> uint64_t blk0(const unsigned char* data)
    {
        return schedule[i] = load_be64(data + 8 * i);
    }
    template <int i> uint64_t blk2()
    {
        return schedule[i] += s1(schedule[(i - 2) & 15]) + schedule[(i - 7) & 15] + s0(schedule[(i + 1) & 15]);
    }

    template <int i> void round(uint64_t word, int j)
    {
        h<i>() += S1(e<i>()) + ch(e<i>(), f<i>(), g<i>()) + K[i + j] + word;
        d<i>() += h<i>();
        h<i>() += S0(a<i>()) + maj(a<i>(), b<i>(), c<i>());
    }

    template <int... i> void first_pass(const unsigned char* data, std::integer_sequence<int, i...>)
    {
        (round<i>(blk0<i>(data), 0), ...);
    }
    template <int... i> void later_pass(int j, std::integer_sequence<int, i...>)
    {
        (round<i>(blk2<i>(), j), ...);
    }
};

void compress(uint64_t* state, const unsigned char* data)
{
    rounds r;
    std::memcpy(r.work, state, sizeof r.work);
    r.first_pass(data, std::make_integer_sequence<int, 16>());
    for (int j = 16; j < 80; j += 16) r.later_pass(j, std::make_integer_sequence<int, 16>());
    for (int n = 0; n < 8; n++) state[n] += r.work[n];
}

}  // namespace

void sha512::start(const uint64_t* initial)
{
    pos = 0;
    count = 0;
    std::memcpy(state, initial, sizeof state);
}

void sha512::reset()
{
    start(sha512_initial);
}

void sha512::update(const void* data, size_t length)
{
    uint64_t total = count + uint64_t(pos);
    block_update<128>(total, block, data, length, [this](const unsigned char* b) { compress(state, b); });
    pos = int(total % 128);
    count = total - uint64_t(pos);
}

void sha512::update(const str& data)
{
    update(data.get_bytes(), size_t(data.length()));
}

void sha512::finish_state(unsigned char* digest, int digest_length, const uint64_t* initial)
{
    // The length field has 128 bits; a 64-bit byte count fills its low 67.
    uint64_t bytes = count + uint64_t(pos);
    block[pos++] = 0x80;
    if (pos > 112) {
        std::memset(block + pos, 0, size_t(128 - pos));
        compress(state, block);
        pos = 0;
    }
    std::memset(block + pos, 0, size_t(112 - pos));
    store_be64(block + 112, bytes >> 61);
    store_be64(block + 120, bytes << 3);
    compress(state, block);
    for (int n = 0; n < digest_length / 8; n++) store_be64(digest + 8 * n, state[n]);
    start(initial);
}

void sha512::finish(unsigned char digest[64])
{
    finish_state(digest, 64, sha512_initial);
}

str sha512::digest()
{
    unsigned char bytes[64];
    finish(bytes);
    return str(bytes, 64);
}

str sha512::hash(const str& data)
{
    sha512 digest;
    digest.update(data);
    return digest.digest();
}

void sha384::reset()
{
    start(sha384_initial);
}

void sha384::finish(unsigned char digest[48])
{
    finish_state(digest, 48, sha384_initial);
}

str sha384::digest()
{
    unsigned char bytes[48];
    finish(bytes);
    return str(bytes, 48);
}

str sha384::hash(const str& data)
{
    sha384 digest;
    digest.update(data);
    return digest.digest();
}
