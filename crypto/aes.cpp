// AES with 32-bit combined round tables (SubBytes, ShiftRows and MixColumns in
// one lookup per byte), computed once per process, and the CBC and CFB-128
// chaining over them. Blocks are handled as four big-endian column words.
#include "crypto/aes.h"

#include <cstring>

#include "crypto/constant_time.h"

namespace {

// Filled once by aes_build_tables, read-only afterwards.
struct aes_tables_t {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint8_t rcon[59];
    uint32_t te[4][256];       // forward round, one table per byte rotation
    uint32_t te_last[4][256];  // S-box value in byte position 0..3
    uint32_t td[4][256];       // inverse round (14, 9, 13, 11 times InvSubBytes)
    uint32_t td_last[4][256];  // inverse S-box value in byte position 0..3
};

aes_tables_t tables;

uint8_t xtime(uint8_t b)
{
    return uint8_t((b << 1) ^ ((b & 0x80) ? 0x1b : 0));
}

uint8_t gf_mul(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b) {
        if (b & 1) product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

uint8_t rotl8(uint8_t b, int n)
{
    return uint8_t((b << n) | (b >> (8 - n)));
}

uint32_t rotr32(uint32_t w, int n)
{
    return n == 0 ? w : (w >> n) | (w << (32 - n));
}

uint32_t word_of(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return uint32_t(b0) << 24 | uint32_t(b1) << 16 | uint32_t(b2) << 8 | b3;
}

void aes_build_tables()
{
    aes_tables_t& t = tables;
    uint8_t inverse[256] = {0};
    for (int b = 1; b < 256; b++)
        for (int c = 1; c < 256; c++)
            if (gf_mul(uint8_t(b), uint8_t(c)) == 1) {
                inverse[b] = uint8_t(c);
                break;
            }
    for (int b = 0; b < 256; b++) {
        uint8_t x = inverse[b];
        t.sbox[b] = uint8_t(x ^ rotl8(x, 1) ^ rotl8(x, 2) ^ rotl8(x, 3) ^ rotl8(x, 4) ^ 0x63);
    }
    for (int v = 0; v < 256; v++)
        for (int x = 0; x < 256; x++)
            if (t.sbox[x] == v) {
                t.inv_sbox[v] = uint8_t(x);
                break;
            }
    t.rcon[0] = 0;
    uint8_t power = 1;
    for (int i = 1; i < 59; i++) {
        t.rcon[i] = power;
        power = xtime(power);
    }
    for (int x = 0; x < 256; x++) {
        uint8_t s = t.sbox[x];
        uint8_t is = t.inv_sbox[x];
        uint32_t forward = word_of(gf_mul(s, 2), s, s, gf_mul(s, 3));
        uint32_t backward = word_of(gf_mul(is, 14), gf_mul(is, 9), gf_mul(is, 13), gf_mul(is, 11));
        for (int r = 0; r < 4; r++) {
            t.te[r][x] = rotr32(forward, 8 * r);
            t.td[r][x] = rotr32(backward, 8 * r);
            t.te_last[r][x] = uint32_t(s) << (24 - 8 * r);
            t.td_last[r][x] = uint32_t(is) << (24 - 8 * r);
        }
    }
}

uint32_t load_word(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void store_word(unsigned char* p, uint32_t w)
{
    p[0] = uint8_t(w >> 24);
    p[1] = uint8_t(w >> 16);
    p[2] = uint8_t(w >> 8);
    p[3] = uint8_t(w);
}

uint32_t sub_word(uint32_t w)
{
    const uint8_t* s = tables.sbox;
    return word_of(s[w >> 24], s[(w >> 16) & 255], s[(w >> 8) & 255], s[w & 255]);
}

// The td tables apply InvSubBytes before InvMixColumns; feeding them S-box
// values cancels it, leaving InvMixColumns of the word alone.
uint32_t inv_mix_word(uint32_t w)
{
    const uint8_t* s = tables.sbox;
    return tables.td[0][s[w >> 24]] ^ tables.td[1][s[(w >> 16) & 255]] ^ tables.td[2][s[(w >> 8) & 255]] ^
           tables.td[3][s[w & 255]];
}

struct block_t {
    uint32_t w0, w1, w2, w3;
};

block_t load_block(const unsigned char* p)
{
    return {load_word(p), load_word(p + 4), load_word(p + 8), load_word(p + 12)};
}

void store_block(unsigned char* p, const block_t& b)
{
    store_word(p, b.w0);
    store_word(p + 4, b.w1);
    store_word(p + 8, b.w2);
    store_word(p + 12, b.w3);
}

// One block through the forward cipher; the round count is a template
// argument so that each key size gets its own fully unrolled code.
template <int rounds>
block_t encipher(const uint32_t* rk, block_t b)
{
    const uint32_t(&t)[4][256] = tables.te;
    uint32_t s0 = b.w0 ^ rk[0], s1 = b.w1 ^ rk[1], s2 = b.w2 ^ rk[2], s3 = b.w3 ^ rk[3];
#pragma GCC unroll 14
    for (int r = 1; r < rounds; r++) {
        rk += 4;
        uint32_t t0 = t[0][s0 >> 24] ^ t[1][(s1 >> 16) & 255] ^ t[2][(s2 >> 8) & 255] ^ t[3][s3 & 255] ^ rk[0];
        uint32_t t1 = t[0][s1 >> 24] ^ t[1][(s2 >> 16) & 255] ^ t[2][(s3 >> 8) & 255] ^ t[3][s0 & 255] ^ rk[1];
        uint32_t t2 = t[0][s2 >> 24] ^ t[1][(s3 >> 16) & 255] ^ t[2][(s0 >> 8) & 255] ^ t[3][s1 & 255] ^ rk[2];
        uint32_t t3 = t[0][s3 >> 24] ^ t[1][(s0 >> 16) & 255] ^ t[2][(s1 >> 8) & 255] ^ t[3][s2 & 255] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint32_t(&l)[4][256] = tables.te_last;
    return {l[0][s0 >> 24] ^ l[1][(s1 >> 16) & 255] ^ l[2][(s2 >> 8) & 255] ^ l[3][s3 & 255] ^ rk[0],
            l[0][s1 >> 24] ^ l[1][(s2 >> 16) & 255] ^ l[2][(s3 >> 8) & 255] ^ l[3][s0 & 255] ^ rk[1],
            l[0][s2 >> 24] ^ l[1][(s3 >> 16) & 255] ^ l[2][(s0 >> 8) & 255] ^ l[3][s1 & 255] ^ rk[2],
            l[0][s3 >> 24] ^ l[1][(s0 >> 16) & 255] ^ l[2][(s1 >> 8) & 255] ^ l[3][s2 & 255] ^ rk[3]};
}

// The equivalent inverse cipher: same shape as encipher, rows shifted the
// other way, over the converted key schedule.
template <int rounds>
block_t decipher(const uint32_t* rk, block_t b)
{
    const uint32_t(&t)[4][256] = tables.td;
    uint32_t s0 = b.w0 ^ rk[0], s1 = b.w1 ^ rk[1], s2 = b.w2 ^ rk[2], s3 = b.w3 ^ rk[3];
#pragma GCC unroll 14
    for (int r = 1; r < rounds; r++) {
        rk += 4;
        uint32_t t0 = t[0][s0 >> 24] ^ t[1][(s3 >> 16) & 255] ^ t[2][(s2 >> 8) & 255] ^ t[3][s1 & 255] ^ rk[0];
        uint32_t t1 = t[0][s1 >> 24] ^ t[1][(s0 >> 16) & 255] ^ t[2][(s3 >> 8) & 255] ^ t[3][s2 & 255] ^ rk[1];
        uint32_t t2 = t[0][s2 >> 24] ^ t[1][(s1 >> 16) & 255] ^ t[2][(s0 >> 8) & 255] ^ t[3][s3 & 255] ^ rk[2];
        uint32_t t3 = t[0][s3 >> 24] ^ t[1][(s2 >> 16) & 255] ^ t[2][(s1 >> 8) & 255] ^ t[3][s0 & 255] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint32_t(&l)[4][256] = tables.td_last;
    return {l[0][s0 >> 24] ^ l[1][(s3 >> 16) & 255] ^ l[2][(s2 >> 8) & 255] ^ l[3][s1 & 255] ^ rk[0],
            l[0][s1 >> 24] ^ l[1][(s0 >> 16) & 255] ^ l[2][(s3 >> 8) & 255] ^ l[3][s2 & 255] ^ rk[1],
            l[0][s2 >> 24] ^ l[1][(s1 >> 16) & 255] ^ l[2][(s0 >> 8) & 255] ^ l[3][s3 & 255] ^ rk[2],
            l[0][s3 >> 24] ^ l[1][(s2 >> 16) & 255] ^ l[2][(s1 >> 8) & 255] ^ l[3][s0 & 255] ^ rk[3]};
}

block_t operator^(const block_t& a, const block_t& b)
{
    return {a.w0 ^ b.w0, a.w1 ^ b.w1, a.w2 ^ b.w2, a.w3 ^ b.w3};
}

// The chain lives in registers for the whole call; in and out may alias, so
// each block is read completely before its result is written.
template <int rounds>
block_t cbc_encrypt(const uint32_t* rk, block_t chain, const unsigned char* in, unsigned char* out,
                        size_t blocks)
{
    for (size_t n = 0; n < blocks; n++, in += 16, out += 16) {
        chain = encipher<rounds>(rk, load_block(in) ^ chain);
        store_block(out, chain);
    }
    return chain;
}

template <int rounds>
block_t cbc_decrypt(const uint32_t* rk, block_t chain, const unsigned char* in, unsigned char* out,
                        size_t blocks)
{
    for (size_t n = 0; n < blocks; n++, in += 16, out += 16) {
        block_t cipher = load_block(in);
        store_block(out, decipher<rounds>(rk, cipher) ^ chain);
        chain = cipher;
    }
    return chain;
}

} // namespace

aes::aes()
{
    // A function-local static is built exactly once even when the first
    // objects are made on several threads at once.
    static const bool built = (aes_build_tables(), true);
    (void)built;
    std::memset(round_keys, 0, sizeof round_keys);
    init(128, mode_cbc);
}

aes::aes(const aes& other)
    : mode(other.mode), block_words(other.block_words), key_words(other.key_words), rounds(other.rounds),
      iv(other.iv), segment_used(other.segment_used), key_state(other.key_state)
{
    std::memcpy(round_keys, other.round_keys, sizeof round_keys);
}

aes& aes::operator=(const aes& other)
{
    if (this == &other) return *this;
    mode = other.mode;
    block_words = other.block_words;
    key_words = other.key_words;
    rounds = other.rounds;
    std::memcpy(round_keys, other.round_keys, sizeof round_keys);
    iv = other.iv;
    segment_used = other.segment_used;
    key_state = other.key_state;
    return *this;
}

aes::~aes()
{
    wipe(round_keys, sizeof round_keys);
}

void aes::init(int bits, int new_mode)
{
    static const int rounds_by_size[3] = {10, 12, 14};
    mode = new_mode;
    if (bits == 128 || bits == 192 || bits == 256) {
        block_words = 4;
        key_words = bits / 32;
        rounds = rounds_by_size[(key_words - 4) / 2];
    } else {
        block_words = 0;
        key_words = 0;
        rounds = 0;
    }
    // The old schedule may belong to another key size.
    wipe(round_keys, sizeof round_keys);
    iv.clear();
    segment_used = 0;
    key_state = no_key;
}

bool aes::set_encrypt_key(const str& key, const str& new_iv)
{
    return set_key(key, new_iv, false);
}

bool aes::set_decrypt_key(const str& key, const str& new_iv)
{
    return set_key(key, new_iv, true);
}

bool aes::set_key(const str& key, const str& new_iv, bool for_decrypting)
{
    segment_used = 0;
    if (rounds == 0 || key.length() < 4 * key_words || new_iv.length() < 16) {
        wipe(round_keys, sizeof round_keys);
        iv.clear();
        key_state = no_key;
        return false;
    }
    expand_key(key.get_bytes());
    // CFB runs the forward cipher in both directions.
    if (for_decrypting && mode == mode_cbc) {
        invert_key_schedule();
        key_state = inverse_key;
    } else {
        key_state = forward_key;
    }
    iv = new_iv.leftstr(16);
    return true;
}

void aes::expand_key(const unsigned char* key)
{
    uint32_t* w = round_keys;
    int total = 4 * (rounds + 1);
    for (int i = 0; i < key_words; i++) w[i] = load_word(key + 4 * i);
    for (int i = key_words; i < total; i++) {
        uint32_t temp = w[i - 1];
        if (i % key_words == 0)
            temp = sub_word((temp << 8) | (temp >> 24)) ^ (uint32_t(tables.rcon[i / key_words]) << 24);
        else if (key_words == 8 && i % 8 == 4)
            temp = sub_word(temp);
        w[i] = w[i - key_words] ^ temp;
    }
}

void aes::invert_key_schedule()
{
    for (int i = 4; i < 4 * rounds; i++) round_keys[i] = inv_mix_word(round_keys[i]);
    for (int j = 0; j < rounds / 2; j++)
        for (int k = 0; k < 4; k++) {
            uint32_t swap = round_keys[4 * j + k];
            round_keys[4 * j + k] = round_keys[4 * (rounds - j) + k];
            round_keys[4 * (rounds - j) + k] = swap;
        }
}

int aes::forward_schedule(unsigned char* out) const
{
    if (key_state != forward_key || rounds == 0) return 0;
    for (int i = 0; i < 4 * (rounds + 1); i++) store_word(out + 4 * i, round_keys[i]);
    return rounds;
}

void aes::encrypt_block(const unsigned char* in, unsigned char* out) const
{
    block_t b = load_block(in);
    switch (rounds) {
    case 10: b = encipher<10>(round_keys, b); break;
    case 12: b = encipher<12>(round_keys, b); break;
    case 14: b = encipher<14>(round_keys, b); break;
    default: return;
    }
    store_block(out, b);
}

size_t aes::crypt(const unsigned char* in, unsigned char* out, size_t length, bool deciphering)
{
    if (length == 0 || rounds == 0 || iv.length() != 16) return 0;
    if (mode == mode_cbc) {
        // A CBC schedule serves one direction only; the other would give
        // plausible-looking garbage.
        if (key_state != (deciphering ? inverse_key : forward_key)) return 0;
        size_t blocks = length / 16;
        if (blocks == 0) return 0;
        block_t chain = load_block(iv.peek_bytes());
        if (deciphering) {
            switch (rounds) {
            case 10: chain = cbc_decrypt<10>(round_keys, chain, in, out, blocks); break;
            case 12: chain = cbc_decrypt<12>(round_keys, chain, in, out, blocks); break;
            default: chain = cbc_decrypt<14>(round_keys, chain, in, out, blocks); break;
            }
        } else {
            switch (rounds) {
            case 10: chain = cbc_encrypt<10>(round_keys, chain, in, out, blocks); break;
            case 12: chain = cbc_encrypt<12>(round_keys, chain, in, out, blocks); break;
            default: chain = cbc_encrypt<14>(round_keys, chain, in, out, blocks); break;
            }
        }
        store_block(iv.get_writable_bytes(), chain);
        return blocks * 16;
    }
    if (mode != mode_cfb || key_state == no_key) return 0;
    // The feedback register is turned into the segment's keystream, and each
    // keystream byte is replaced by its ciphertext byte once used; at the end
    // of a segment it holds the ciphertext block, the next segment's input.
    unsigned char feedback[16];
    std::memcpy(feedback, iv.peek_bytes(), 16);
    int used = segment_used;
    for (size_t n = 0; n < length; n++) {
        if (used == 0) encrypt_block(feedback, feedback);
        unsigned char in_byte = in[n];
        unsigned char out_byte = uint8_t(in_byte ^ feedback[used]);
        out[n] = out_byte;
        feedback[used] = deciphering ? in_byte : out_byte;
        used = (used + 1) & 15;
    }
    std::memcpy(iv.get_writable_bytes(), feedback, 16);
    segment_used = used;
    wipe(feedback, sizeof feedback);
    return length;
}

size_t aes::encrypt(const unsigned char* in, unsigned char* out, size_t length)
{
    return crypt(in, out, length, false);
}

size_t aes::decrypt(const unsigned char* in, unsigned char* out, size_t length)
{
    return crypt(in, out, length, true);
}

str aes::encrypt(const str& data)
{
    str result;
    if (data.empty()) return result;
    size_t length = size_t(data.length());
    if (mode == mode_cbc) length -= length % 16;
    if (length == 0) return result;
    result.writable(int(length));
    size_t done = crypt(data.get_bytes(), result.get_writable_bytes(), length, false);
    if (done != length) result.clear();
    return result;
}

str aes::decrypt(const str& data)
{
    str result;
    if (data.empty()) return result;
    size_t length = size_t(data.length());
    if (mode == mode_cbc) length -= length % 16;
    if (length == 0) return result;
    result.writable(int(length));
    size_t done = crypt(data.get_bytes(), result.get_writable_bytes(), length, true);
    if (done != length) result.clear();
    return result;
}
