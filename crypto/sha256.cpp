// SHA-256 compression and the sha256 class. The rounds address the working
// variables through the round number instead of shifting them, and the
// message schedule lives in a sliding window of 16 words; with the round
// number a compile-time constant everything stays in registers.
#include "crypto/sha256.h"

#include <bit>
#include <cstring>
#include <utility>

#include "crypto/block_hash_internal.h"

namespace {

const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t rotate(uint32_t x, int n) { return std::rotr(x, n); }
inline uint32_t S0(uint32_t x) { return rotate(x, 2) ^ rotate(x, 13) ^ rotate(x, 22); }
inline uint32_t S1(uint32_t x) { return rotate(x, 6) ^ rotate(x, 11) ^ rotate(x, 25); }
inline uint32_t s0(uint32_t x) { return rotate(x, 7) ^ rotate(x, 18) ^ (x >> 3); }
inline uint32_t s1(uint32_t x) { return rotate(x, 17) ^ rotate(x, 19) ^ (x >> 10); }
inline uint32_t ch(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }

// The working variables of round i: a is work[-i mod 8], b work[1 - i mod 8]...
struct rounds {
    uint32_t work[8];
    uint32_t schedule[16];

    template <int i> uint32_t& a() { return work[(0 - i) & 7]; }
    template <int i> uint32_t& b() { return work[(1 - i) & 7]; }
    template <int i> uint32_t& c() { return work[(2 - i) & 7]; }
    template <int i> uint32_t& d() { return work[(3 - i) & 7]; }
    template <int i> uint32_t& e() { return work[(4 - i) & 7]; }
    template <int i> uint32_t& f() { return work[(5 - i) & 7]; }
    template <int i> uint32_t& g() { return work[(6 - i) & 7]; }
    template <int i> uint32_t& h() { return work[(7 - i) & 7]; }

    template <int i> uint32_t blk0(const unsigned char* data)
    {
        return schedule[i] = load_be32(data + 4 * i);
    }
    template <int i> uint32_t blk2()
    {
        return schedule[i] += s1(schedule[(i - 2) & 15]) + schedule[(i - 7) & 15] + s0(schedule[(i + 1) & 15]);
    }

    template <int i> void round(uint32_t word, int j)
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

void compress(uint32_t* state, const unsigned char* data)
{
    rounds r;
    std::memcpy(r.work, state, sizeof r.work);
    r.first_pass(data, std::make_integer_sequence<int, 16>());
    for (int j = 16; j < 64; j += 16) r.later_pass(j, std::make_integer_sequence<int, 16>());
    for (int n = 0; n < 8; n++) state[n] += r.work[n];
}

}  // namespace

void sha256::reset()
{
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    pos = 0;
    count = 0;
    std::memcpy(state, initial, sizeof state);
}

void sha256::update(const void* data, size_t length)
{
    uint64_t total = count + uint64_t(pos);
    block_update<64>(total, block, data, length, [this](const unsigned char* b) { compress(state, b); });
    pos = int(total % 64);
    count = total - uint64_t(pos);
}

void sha256::update(const str& data)
{
    update(data.get_bytes(), size_t(data.length()));
}

void sha256::finish(unsigned char digest[32])
{
    block_finish_64(count + uint64_t(pos), block, true, [this](const unsigned char* b) { compress(state, b); });
    for (int n = 0; n < 8; n++) store_be32(digest + 4 * n, state[n]);
    reset();
}

str sha256::digest()
{
    unsigned char bytes[32];
    finish(bytes);
    return str(bytes, 32);
}

str sha256::hash(const str& data)
{
    sha256 digest;
    digest.update(data);
    return digest.digest();
}

str sha256_binary(const str& data)
{
    return sha256::hash(data);
}
