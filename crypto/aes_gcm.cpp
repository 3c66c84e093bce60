// GCM over the aes class: counter mode for the data and GHASH for the tag.
// The multiplication in GF(2^128) uses integer multiplies on bits spread four
// apart, so its time depends on no secret value (no tables indexed by data).
#include "crypto/aes_gcm.h"

#include <cstring>

#include "crypto/constant_time.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VANTREL_GCM_HARDWARE 1
#endif

namespace {

uint64_t load64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    return v;
}

void store64(unsigned char* p, uint64_t v)
{
    for (int i = 7; i >= 0; i--) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

// The low 64 bits of the carry-less product. With the operands split into
// bits four apart, every column of an integer product sums at most 16 terms,
// and a carry out of a column only reaches columns of another residue class
// (masked away) or positions beyond bit 63.
uint64_t clmul_low(uint64_t x, uint64_t y)
{
    const uint64_t m0 = 0x1111111111111111ULL, m1 = 0x2222222222222222ULL;
    const uint64_t m2 = 0x4444444444444444ULL, m3 = 0x8888888888888888ULL;
    uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
    uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
    uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
    uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
    uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
    uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
    return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

uint64_t reverse64(uint64_t v)
{
    v = ((v >> 1) & 0x5555555555555555ULL) | ((v & 0x5555555555555555ULL) << 1);
    v = ((v >> 2) & 0x3333333333333333ULL) | ((v & 0x3333333333333333ULL) << 2);
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((v & 0x0F0F0F0F0F0F0F0FULL) << 4);
    v = ((v >> 8) & 0x00FF00FF00FF00FFULL) | ((v & 0x00FF00FF00FF00FFULL) << 8);
    v = ((v >> 16) & 0x0000FFFF0000FFFFULL) | ((v & 0x0000FFFF0000FFFFULL) << 16);
    return (v >> 32) | (v << 32);
}

// The full 127-bit carry-less product: the low half directly, the high half
// as the low half of the product of the bit-reversed operands, reversed back.
void clmul(uint64_t x, uint64_t y, uint64_t& high, uint64_t& low)
{
    low = clmul_low(x, y);
    high = reverse64(clmul_low(reverse64(x), reverse64(y))) >> 1;
}

// y = y * h in GCM's field. GCM writes the coefficient of x^0 in the top bit,
// so the 128-bit words are the bit-reversed polynomials: the integer product
// is the reversed polynomial product one bit short, hence the shift by one,
// and the fold of the high-degree half (the low words) uses right shifts for
// x^128 = x^7 + x^2 + x + 1.
void gf_multiply(uint64_t& y_high, uint64_t& y_low, uint64_t h_high, uint64_t h_low)
{
    uint64_t z0h, z0l, z1h, z1l, z2h, z2l;
    clmul(y_low, h_low, z0h, z0l);
    clmul(y_high, h_high, z1h, z1l);
    clmul(y_low ^ y_high, h_low ^ h_high, z2h, z2l);
    z2h ^= z0h ^ z1h;
    z2l ^= z0l ^ z1l;

    uint64_t v0 = z0l;
    uint64_t v1 = z0h ^ z2l;
    uint64_t v2 = z1l ^ z2h;
    uint64_t v3 = z1h;
    v3 = (v3 << 1) | (v2 >> 63);
    v2 = (v2 << 1) | (v1 >> 63);
    v1 = (v1 << 1) | (v0 >> 63);
    v0 = v0 << 1;

    v2 ^= v0 ^ (v0 >> 1) ^ (v0 >> 2) ^ (v0 >> 7);
    v1 ^= (v0 << 63) ^ (v0 << 62) ^ (v0 << 57);
    v3 ^= v1 ^ (v1 >> 1) ^ (v1 >> 2) ^ (v1 >> 7);
    v2 ^= (v1 << 63) ^ (v1 << 62) ^ (v1 << 57);
    y_high = v3;
    y_low = v2;
}

struct ghash_state {
    uint64_t high = 0;
    uint64_t low = 0;
};

// Absorbs the data as 16-byte blocks, the last one padded with zeros.
void ghash_update(ghash_state& s, uint64_t h_high, uint64_t h_low, const unsigned char* data, size_t length)
{
    while (length > 0) {
        unsigned char block[16] = {};
        size_t n = length < 16 ? length : 16;
        std::memcpy(block, data, n);
        s.high ^= load64(block);
        s.low ^= load64(block + 8);
        gf_multiply(s.high, s.low, h_high, h_low);
        data += n;
        length -= n;
    }
}

void ghash_lengths(ghash_state& s, uint64_t h_high, uint64_t h_low, uint64_t first_bytes, uint64_t second_bytes)
{
    s.high ^= first_bytes * 8;
    s.low ^= second_bytes * 8;
    gf_multiply(s.high, s.low, h_high, h_low);
}

// The last 32 bits of a counter block count up, wrapping within themselves.
void increment32(unsigned char counter[16])
{
    for (int i = 15; i >= 12; i--)
        if (++counter[i] != 0) break;
}

#ifdef VANTREL_GCM_HARDWARE
// Bulk TLS records spend nearly all their time here, and the table-free
// portable code is several times slower than the AES-NI and PCLMULQDQ
// instructions that most x86 processors have; the choice is made once.
bool hardware_present()
{
    static const bool present = __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") &&
                                __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    return present;
}

#define GCM_TARGET __attribute__((target("aes,pclmul,ssse3,sse4.1")))

struct round_keys {
    __m128i k[15];
    int rounds;
};

GCM_TARGET round_keys load_round_keys(const unsigned char* bytes, int rounds)
{
    round_keys keys{};
    keys.rounds = rounds;
    for (int i = 0; i <= rounds; i++) keys.k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
    return keys;
}

GCM_TARGET inline __m128i encipher_block(const round_keys& keys, __m128i b)
{
    b = _mm_xor_si128(b, keys.k[0]);
    for (int r = 1; r < keys.rounds; r++) b = _mm_aesenc_si128(b, keys.k[r]);
    return _mm_aesenclast_si128(b, keys.k[keys.rounds]);
}

// Four blocks side by side keep the AES unit's pipeline full.
GCM_TARGET inline void encipher_four(const round_keys& keys, __m128i b[4])
{
    for (int i = 0; i < 4; i++) b[i] = _mm_xor_si128(b[i], keys.k[0]);
    for (int r = 1; r < keys.rounds; r++)
        for (int i = 0; i < 4; i++) b[i] = _mm_aesenc_si128(b[i], keys.k[r]);
    for (int i = 0; i < 4; i++) b[i] = _mm_aesenclast_si128(b[i], keys.k[keys.rounds]);
}

// GHASH works on the byte-reversed blocks: the reversal puts the
// coefficient of x^0 into the lowest byte's top bit, which leaves every
// bit reflected and so one position short after the carry-less product.
GCM_TARGET inline __m128i reverse_bytes(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// a * b in GCM's field over reflected operands: the 256-bit carry-less
// product (four multiplies), shifted left by one to undo the
// reflection, then reduced by x^128 = x^7 + x^2 + x + 1 in two folds.
GCM_TARGET inline __m128i field_multiply(__m128i a, __m128i b)
{
    __m128i low = _mm_clmulepi64_si128(a, b, 0x00);
    __m128i middle = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01));
    __m128i high = _mm_clmulepi64_si128(a, b, 0x11);
    low = _mm_xor_si128(low, _mm_slli_si128(middle, 8));
    high = _mm_xor_si128(high, _mm_srli_si128(middle, 8));

    // The 256-bit value high:low one bit to the left.
    __m128i low_carries = _mm_srli_epi32(low, 31);
    __m128i high_carries = _mm_srli_epi32(high, 31);
    low = _mm_slli_epi32(low, 1);
    high = _mm_slli_epi32(high, 1);
    __m128i across = _mm_srli_si128(low_carries, 12);
    high_carries = _mm_slli_si128(high_carries, 4);
    low_carries = _mm_slli_si128(low_carries, 4);
    low = _mm_or_si128(low, low_carries);
    high = _mm_or_si128(_mm_or_si128(high, high_carries), across);

    // First fold: the low half times x^63, x^62 and x^57 (the reflected
    // images of the polynomial's terms), the part reaching past bit 127
    // kept for the second fold.
    __m128i fold = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(low, 31), _mm_slli_epi32(low, 30)),
                                 _mm_slli_epi32(low, 25));
    __m128i spill = _mm_srli_si128(fold, 4);
    low = _mm_xor_si128(low, _mm_slli_si128(fold, 12));
    // Second fold: the right shifts by 1, 2 and 7.
    __m128i second = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(low, 1), _mm_srli_epi32(low, 2)),
                                   _mm_srli_epi32(low, 7));
    second = _mm_xor_si128(second, spill);
    low = _mm_xor_si128(low, second);
    return _mm_xor_si128(high, low);
}

// H, H^2, H^3 and H^4: four blocks are multiplied by their own powers side
// by side, since one block after another waits on each product in turn.
struct hash_powers {
    __m128i h1, h2, h3, h4;
};

GCM_TARGET hash_powers powers_of(__m128i h)
{
    hash_powers p{};
    p.h1 = h;
    p.h2 = field_multiply(h, h);
    p.h3 = field_multiply(p.h2, h);
    p.h4 = field_multiply(p.h3, h);
    return p;
}

// Absorbs the data as 16-byte blocks, the last one padded with zeros.
GCM_TARGET __m128i hardware_ghash(__m128i state, const hash_powers& p, const unsigned char* data, size_t length)
{
    const __m128i h = p.h1;
    while (length >= 64) {
        __m128i x[4];
        for (int i = 0; i < 4; i++)
            x[i] = reverse_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)));
        // ((((S + X1) H + X2) H + X3) H + X4) H = (S + X1) H^4 + X2 H^3 + X3 H^2 + X4 H.
        const __m128i a = field_multiply(_mm_xor_si128(state, x[0]), p.h4);
        const __m128i b = field_multiply(x[1], p.h3);
        const __m128i c = field_multiply(x[2], p.h2);
        const __m128i d = field_multiply(x[3], p.h1);
        state = _mm_xor_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
        data += 64;
        length -= 64;
    }
    while (length >= 16) {
        __m128i block = reverse_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
        state = field_multiply(_mm_xor_si128(state, block), h);
        data += 16;
        length -= 16;
    }
    if (length > 0) {
        unsigned char last[16] = {};
        std::memcpy(last, data, length);
        __m128i block = reverse_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last)));
        state = field_multiply(_mm_xor_si128(state, block), h);
    }
    return state;
}

// The last 32 bits of a counter block count up big-endian, wrapping within
// themselves.
GCM_TARGET inline __m128i block_of(__m128i base, uint32_t value)
{
    return _mm_insert_epi32(base, int(__builtin_bswap32(value)), 3);
}

GCM_TARGET void hardware_counter_blocks(const round_keys& keys, const unsigned char j0[16], const unsigned char* in,
                                        size_t length, unsigned char* out)
{
    const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(j0));
    uint32_t counter = uint32_t(j0[12]) << 24 | uint32_t(j0[13]) << 16 | uint32_t(j0[14]) << 8 | j0[15];
    while (length >= 64) {
        __m128i b[4];
        for (int i = 0; i < 4; i++) b[i] = block_of(base, ++counter);
        encipher_four(keys, b);
        for (int i = 0; i < 4; i++) {
            const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_xor_si128(data, b[i]));
        }
        in += 64;
        out += 64;
        length -= 64;
    }
    while (length > 0) {
        const __m128i stream = encipher_block(keys, block_of(base, ++counter));
        if (length >= 16) {
            const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(data, stream));
            in += 16;
            out += 16;
            length -= 16;
            continue;
        }
        unsigned char bytes[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), stream);
        for (size_t i = 0; i < length; i++) out[i] = in[i] ^ bytes[i];
        wipe(bytes, sizeof bytes);
        length = 0;
    }
}

GCM_TARGET void hardware_tag_of(const round_keys& keys, uint64_t h_high, uint64_t h_low, const unsigned char j0[16],
                                const unsigned char* aad, size_t aad_length, const unsigned char* cipher,
                                size_t length, unsigned char out[16])
{
    unsigned char bytes[16];
    store64(bytes, h_high);
    store64(bytes + 8, h_low);
    const __m128i h = reverse_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    const hash_powers powers = powers_of(h);
    __m128i state = _mm_setzero_si128();
    state = hardware_ghash(state, powers, aad, aad_length);
    state = hardware_ghash(state, powers, cipher, length);
    store64(bytes, uint64_t(aad_length) * 8);
    store64(bytes + 8, uint64_t(length) * 8);
    state = hardware_ghash(state, powers, bytes, 16);
    const __m128i mask = encipher_block(keys, _mm_loadu_si128(reinterpret_cast<const __m128i*>(j0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(reverse_bytes(state), mask));
    wipe(bytes, sizeof bytes);
}
#endif

}  // namespace

aes_gcm::~aes_gcm()
{
    wipe(chain, sizeof chain);
    wipe(&h_high, sizeof h_high);
    wipe(&h_low, sizeof h_low);
    wipe(hardware_keys, sizeof hardware_keys);
}

bool aes_gcm::set_key(const str& key)
{
    keyed = false;
    int bits = key.length() * 8;
    if (bits != 128 && bits != 192 && bits != 256) return false;
    block_cipher.init(bits, aes::mode_cbc);
    if (!block_cipher.set_encrypt_key(key, str(static_cast<unsigned char>(0), 16))) return false;
    std::memset(chain, 0, sizeof chain);
    unsigned char zero[16] = {}, h[16];
    encrypt_block(zero, h);
    h_high = load64(h);
    h_low = load64(h + 8);
    wipe(h, sizeof h);
    wipe(hardware_keys, sizeof hardware_keys);
    hardware_rounds = 0;
#ifdef VANTREL_GCM_HARDWARE
    if (hardware_present()) hardware_rounds = block_cipher.forward_schedule(hardware_keys);
#endif
    keyed = true;
    return true;
}

// The CBC chain carries the previous output into the next input; XORing that
// output in beforehand cancels it, leaving E(K, in).
void aes_gcm::encrypt_block(const unsigned char in[16], unsigned char out[16])
{
    unsigned char input[16];
    for (int i = 0; i < 16; i++) input[i] = in[i] ^ chain[i];
    block_cipher.encrypt(input, out, 16);
    std::memcpy(chain, out, 16);
}

void aes_gcm::pre_counter_block(const unsigned char* iv, size_t iv_length, unsigned char j0[16]) const
{
    if (iv_length == 12) {
        std::memcpy(j0, iv, 12);
        j0[12] = j0[13] = j0[14] = 0;
        j0[15] = 1;
        return;
    }
    ghash_state s;
    ghash_update(s, h_high, h_low, iv, iv_length);
    ghash_lengths(s, h_high, h_low, 0, iv_length);
    store64(j0, s.high);
    store64(j0 + 8, s.low);
}

void aes_gcm::counter_mode(const unsigned char j0[16], const unsigned char* in, size_t length, unsigned char* out)
{
    unsigned char counter[16], stream[16];
    std::memcpy(counter, j0, 16);
    while (length > 0) {
        increment32(counter);
        encrypt_block(counter, stream);
        size_t n = length < 16 ? length : 16;
        for (size_t i = 0; i < n; i++) out[i] = in[i] ^ stream[i];
        in += n;
        out += n;
        length -= n;
    }
    wipe(stream, sizeof stream);
}

void aes_gcm::hardware_counter_mode(const unsigned char j0[16], const unsigned char* in, size_t length,
                                    unsigned char* out) const
{
#ifdef VANTREL_GCM_HARDWARE
    round_keys keys = load_round_keys(hardware_keys, hardware_rounds);
    hardware_counter_blocks(keys, j0, in, length, out);
    wipe(&keys, sizeof keys);
#else
    (void)j0, (void)in, (void)length, (void)out;
#endif
}

void aes_gcm::hardware_tag(const unsigned char j0[16], const unsigned char* aad, size_t aad_length,
                           const unsigned char* cipher, size_t length, unsigned char out[16]) const
{
#ifdef VANTREL_GCM_HARDWARE
    round_keys keys = load_round_keys(hardware_keys, hardware_rounds);
    hardware_tag_of(keys, h_high, h_low, j0, aad, aad_length, cipher, length, out);
    wipe(&keys, sizeof keys);
#else
    (void)j0, (void)aad, (void)aad_length, (void)cipher, (void)length, (void)out;
#endif
}

void aes_gcm::tag(const unsigned char j0[16], const unsigned char* aad, size_t aad_length,
                  const unsigned char* cipher, size_t length, unsigned char out[16])
{
    ghash_state s;
    ghash_update(s, h_high, h_low, aad, aad_length);
    ghash_update(s, h_high, h_low, cipher, length);
    ghash_lengths(s, h_high, h_low, aad_length, length);
    unsigned char mask[16];
    encrypt_block(j0, mask);
    store64(out, s.high);
    store64(out + 8, s.low);
    for (int i = 0; i < 16; i++) out[i] ^= mask[i];
}

bool aes_gcm::seal(const unsigned char* iv, size_t iv_length, const unsigned char* aad, size_t aad_length,
                   const unsigned char* in, size_t length, unsigned char* out)
{
    if (!keyed || iv_length == 0) return false;
    unsigned char j0[16];
    pre_counter_block(iv, iv_length, j0);
    if (hardware_rounds > 0) {
        hardware_counter_mode(j0, in, length, out);
        hardware_tag(j0, aad, aad_length, out, length, out + length);
        return true;
    }
    counter_mode(j0, in, length, out);
    tag(j0, aad, aad_length, out, length, out + length);
    return true;
}

bool aes_gcm::open(const unsigned char* iv, size_t iv_length, const unsigned char* aad, size_t aad_length,
                   const unsigned char* in, size_t length, unsigned char* out)
{
    if (!keyed || iv_length == 0 || length < size_t(tag_size)) return false;
    size_t data_length = length - tag_size;
    unsigned char j0[16], expected[16];
    pre_counter_block(iv, iv_length, j0);
    if (hardware_rounds > 0)
        hardware_tag(j0, aad, aad_length, in, data_length, expected);
    else
        tag(j0, aad, aad_length, in, data_length, expected);
    if (!equal_constant_time(expected, in + data_length, tag_size)) return false;
    if (hardware_rounds > 0)
        hardware_counter_mode(j0, in, data_length, out);
    else
        counter_mode(j0, in, data_length, out);
    return true;
}

str aes_gcm::seal(const str& iv, const str& aad, const str& plain)
{
    if (!keyed || iv.empty()) return str();
    str out;
    out.writable(plain.length() + tag_size);
    unsigned char* o = out.get_writable_bytes();
    seal(iv.get_bytes(), size_t(iv.length()), aad.get_bytes(), size_t(aad.length()), plain.get_bytes(),
         size_t(plain.length()), o);
    return out;
}

bool aes_gcm::open(const str& iv, const str& aad, const str& sealed, str& plain)
{
    plain.clear();
    if (!keyed || iv.empty() || sealed.length() < tag_size) return false;
    str out;
    out.writable(sealed.length() - tag_size);
    unsigned char* o = out.get_writable_bytes();
    if (!open(iv.get_bytes(), size_t(iv.length()), aad.get_bytes(), size_t(aad.length()), sealed.get_bytes(),
              size_t(sealed.length()), o))
        return false;
    plain = out;
    return true;
}
