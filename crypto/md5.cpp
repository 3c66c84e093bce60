// MD5 compression (the four rounds of RFC 1321) and the md5 class around it.
#include "crypto/md5.h"

#include <bit>

#include "crypto/block_hash_internal.h"

namespace {

template <int s>
inline uint32_t step(uint32_t a, uint32_t b, uint32_t mixed, uint32_t word, uint32_t constant)
{
    return std::rotl(a + mixed + word + constant, s) + b;
}

inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t g(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

str to_hex(const unsigned char* bytes, int count)
{
    static const char digits[] = "0123456789abcdef";
    char text[64];
    for (int n = 0; n < count; n++) {
        text[2 * n] = digits[bytes[n] >> 4];
        text[2 * n + 1] = digits[bytes[n] & 15];
    }
    return str(text, 2 * count);
}

}  // namespace

md5::md5() : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void md5::transform(const unsigned char* block)
{
    uint32_t x[16];
    for (int n = 0; n < 16; n++) x[n] = load_le32(block + 4 * n);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    a = step<7>(a, b, f(b, c, d), x[0], 0xd76aa478);
    d = step<12>(d, a, f(a, b, c), x[1], 0xe8c7b756);
    c = step<17>(c, d, f(d, a, b), x[2], 0x242070db);
    b = step<22>(b, c, f(c, d, a), x[3], 0xc1bdceee);
    a = step<7>(a, b, f(b, c, d), x[4], 0xf57c0faf);
    d = step<12>(d, a, f(a, b, c), x[5], 0x4787c62a);
    c = step<17>(c, d, f(d, a, b), x[6], 0xa8304613);
    b = step<22>(b, c, f(c, d, a), x[7], 0xfd469501);
    a = step<7>(a, b, f(b, c, d), x[8], 0x698098d8);
    d = step<12>(d, a, f(a, b, c), x[9], 0x8b44f7af);
    c = step<17>(c, d, f(d, a, b), x[10], 0xffff5bb1);
    b = step<22>(b, c, f(c, d, a), x[11], 0x895cd7be);
    a = step<7>(a, b, f(b, c, d), x[12], 0x6b901122);
    d = step<12>(d, a, f(a, b, c), x[13], 0xfd987193);
    c = step<17>(c, d, f(d, a, b), x[14], 0xa679438e);
    b = step<22>(b, c, f(c, d, a), x[15], 0x49b40821);

    a = step<5>(a, b, g(b, c, d), x[1], 0xf61e2562);
    d = step<9>(d, a, g(a, b, c), x[6], 0xc040b340);
    c = step<14>(c, d, g(d, a, b), x[11], 0x265e5a51);
    b = step<20>(b, c, g(c, d, a), x[0], 0xe9b6c7aa);
    a = step<5>(a, b, g(b, c, d), x[5], 0xd62f105d);
    d = step<9>(d, a, g(a, b, c), x[10], 0x02441453);
    c = step<14>(c, d, g(d, a, b), x[15], 0xd8a1e681);
    b = step<20>(b, c, g(c, d, a), x[4], 0xe7d3fbc8);
    a = step<5>(a, b, g(b, c, d), x[9], 0x21e1cde6);
    d = step<9>(d, a, g(a, b, c), x[14], 0xc33707d6);
    c = step<14>(c, d, g(d, a, b), x[3], 0xf4d50d87);
    b = step<20>(b, c, g(c, d, a), x[8], 0x455a14ed);
    a = step<5>(a, b, g(b, c, d), x[13], 0xa9e3e905);
    d = step<9>(d, a, g(a, b, c), x[2], 0xfcefa3f8);
    c = step<14>(c, d, g(d, a, b), x[7], 0x676f02d9);
    b = step<20>(b, c, g(c, d, a), x[12], 0x8d2a4c8a);

    a = step<4>(a, b, h(b, c, d), x[5], 0xfffa3942);
    d = step<11>(d, a, h(a, b, c), x[8], 0x8771f681);
    c = step<16>(c, d, h(d, a, b), x[11], 0x6d9d6122);
    b = step<23>(b, c, h(c, d, a), x[14], 0xfde5380c);
    a = step<4>(a, b, h(b, c, d), x[1], 0xa4beea44);
    d = step<11>(d, a, h(a, b, c), x[4], 0x4bdecfa9);
    c = step<16>(c, d, h(d, a, b), x[7], 0xf6bb4b60);
    b = step<23>(b, c, h(c, d, a), x[10], 0xbebfbc70);
    a = step<4>(a, b, h(b, c, d), x[13], 0x289b7ec6);
    d = step<11>(d, a, h(a, b, c), x[0], 0xeaa127fa);
    c = step<16>(c, d, h(d, a, b), x[3], 0xd4ef3085);
    b = step<23>(b, c, h(c, d, a), x[6], 0x04881d05);
    a = step<4>(a, b, h(b, c, d), x[9], 0xd9d4d039);
    d = step<11>(d, a, h(a, b, c), x[12], 0xe6db99e5);
    c = step<16>(c, d, h(d, a, b), x[15], 0x1fa27cf8);
    b = step<23>(b, c, h(c, d, a), x[2], 0xc4ac5665);

    a = step<6>(a, b, i(b, c, d), x[0], 0xf4292244);
    d = step<10>(d, a, i(a, b, c), x[7], 0x432aff97);
    c = step<15>(c, d, i(d, a, b), x[14], 0xab9423a7);
    b = step<21>(b, c, i(c, d, a), x[5], 0xfc93a039);
    a = step<6>(a, b, i(b, c, d), x[12], 0x655b59c3);
    d = step<10>(d, a, i(a, b, c), x[3], 0x8f0ccc92);
    c = step<15>(c, d, i(d, a, b), x[10], 0xffeff47d);
    b = step<21>(b, c, i(c, d, a), x[1], 0x85845dd1);
    a = step<6>(a, b, i(b, c, d), x[8], 0x6fa87e4f);
    d = step<10>(d, a, i(a, b, c), x[15], 0xfe2ce6e0);
    c = step<15>(c, d, i(d, a, b), x[6], 0xa3014314);
    b = step<21>(b, c, i(c, d, a), x[13], 0x4e0811a1);
    a = step<6>(a, b, i(b, c, d), x[4], 0xf7537e82);
    d = step<10>(d, a, i(a, b, c), x[11], 0xbd3af235);
    c = step<15>(c, d, i(d, a, b), x[2], 0x2ad7d2bb);
    b = step<21>(b, c, i(c, d, a), x[9], 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5::update(const void* data, size_t length)
{
    block_update<64>(count, buffer, data, length, [this](const unsigned char* block) { transform(block); });
}

void md5::update(const str& data)
{
    update(data.get_bytes(), size_t(data.length()));
}

void md5::final_binary(unsigned char digest[16])
{
    block_finish_64(count, buffer, false, [this](const unsigned char* block) { transform(block); });
    for (int n = 0; n < 4; n++) store_le32(digest + 4 * n, state[n]);
}

str md5::final_binary()
{
    unsigned char digest[16];
    final_binary(digest);
    return str(digest, 16);
}

str md5::final_hex()
{
    unsigned char digest[16];
    final_binary(digest);
    return to_hex(digest, 16);
}

str md5_hex(const str& data)
{
    md5 digest;
    digest.update(data);
    return digest.final_hex();
}

str md5_binary(const str& data)
{
    md5 digest;
    digest.update(data);
    return digest.final_binary();
}
