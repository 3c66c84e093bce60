// X25519 with the Montgomery ladder of RFC 7748 section 5. Field elements
// modulo 2^255 - 19 are five 51-bit limbs multiplied with 128-bit products;
// the ladder swaps by masks, so no branch or memory index depends on a key.
#include "crypto/x25519.h"

#include <cstdint>

#include "crypto/constant_time.h"

namespace {

using u128 = unsigned __int128;
constexpr uint64_t mask51 = (uint64_t(1) << 51) - 1;

// Least significant limb first. Between operations limbs may run a few bits
// past 51; every multiplication takes inputs below 2^54.
struct fe {
    uint64_t v[5];
};

uint64_t load64_le(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

void store64_le(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; i++) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

// Bit 255 is dropped; values from p to 2^255 - 1 are taken as they are and
// reduce on the way (the RFC's rule for non-canonical u).
fe fe_from_bytes(const unsigned char* s)
{
    uint64_t w0 = load64_le(s), w1 = load64_le(s + 8), w2 = load64_le(s + 16), w3 = load64_le(s + 24);
    fe r;
    r.v[0] = w0 & mask51;
    r.v[1] = ((w0 >> 51) | (w1 << 13)) & mask51;
    r.v[2] = ((w1 >> 38) | (w2 << 26)) & mask51;
    r.v[3] = ((w2 >> 25) | (w3 << 39)) & mask51;
    r.v[4] = (w3 >> 12) & mask51;
    return r;
}

void fe_carry(fe& a)
{
    #pragma GCC unroll 5
    for (int i = 0; i < 4; i++) {
        a.v[i + 1] += a.v[i] >> 51;
        a.v[i] &= mask51;
    }
    a.v[0] += 19 * (a.v[4] >> 51);
    a.v[4] &= mask51;
}

// The canonical value below p, little-endian.
void fe_to_bytes(unsigned char* s, fe a)
{
    fe_carry(a);
    fe_carry(a);
    // q is 1 exactly when the value is p or more; adding 19 q and dropping
    // bit 255 then subtracts p.
    uint64_t q = (a.v[0] + 19) >> 51;
    for (int i = 1; i < 5; i++) q = (a.v[i] + q) >> 51;
    a.v[0] += 19 * q;
    for (int i = 0; i < 4; i++) {
        a.v[i + 1] += a.v[i] >> 51;
        a.v[i] &= mask51;
    }
    a.v[4] &= mask51;
    store64_le(s, a.v[0] | (a.v[1] << 51));
    store64_le(s + 8, (a.v[1] >> 13) | (a.v[2] << 38));
    store64_le(s + 16, (a.v[2] >> 26) | (a.v[3] << 25));
    store64_le(s + 24, (a.v[3] >> 39) | (a.v[4] << 12));
}

fe fe_add(const fe& a, const fe& b)
{
    fe r;
    #pragma GCC unroll 5
    for (int i = 0; i < 5; i++) r.v[i] = a.v[i] + b.v[i];
    return r;
}

// a + 4p - b keeps every limb positive for b below 2^53.
fe fe_sub(const fe& a, const fe& b)
{
    constexpr uint64_t four_p0 = (mask51 - 18) * 4;
    constexpr uint64_t four_p = mask51 * 4;
    fe r;
    r.v[0] = a.v[0] + four_p0 - b.v[0];
    #pragma GCC unroll 5
    for (int i = 1; i < 5; i++) r.v[i] = a.v[i] + four_p - b.v[i];
    fe_carry(r);
    return r;
}

// Five 128-bit column sums (2^255 folds to 19) carried down to 51-bit limbs.
fe fe_reduce(u128 t0, u128 t1, u128 t2, u128 t3, u128 t4)
{
    fe r;
    t1 += t0 >> 51;
    r.v[0] = uint64_t(t0) & mask51;
    t2 += t1 >> 51;
    r.v[1] = uint64_t(t1) & mask51;
    t3 += t2 >> 51;
    r.v[2] = uint64_t(t2) & mask51;
    t4 += t3 >> 51;
    r.v[3] = uint64_t(t3) & mask51;
    r.v[4] = uint64_t(t4) & mask51;
    u128 low = u128(r.v[0]) + (t4 >> 51) * 19;
    r.v[0] = uint64_t(low) & mask51;
    r.v[1] += uint64_t(low >> 51);
    return r;
}

fe fe_mul(const fe& a, const fe& b)
{
    uint64_t b1 = 19 * b.v[1], b2 = 19 * b.v[2], b3 = 19 * b.v[3], b4 = 19 * b.v[4];
    u128 t0 = u128(a.v[0]) * b.v[0] + u128(a.v[1]) * b4 + u128(a.v[2]) * b3 + u128(a.v[3]) * b2 +
              u128(a.v[4]) * b1;
    u128 t1 = u128(a.v[0]) * b.v[1] + u128(a.v[1]) * b.v[0] + u128(a.v[2]) * b4 + u128(a.v[3]) * b3 +
              u128(a.v[4]) * b2;
    u128 t2 = u128(a.v[0]) * b.v[2] + u128(a.v[1]) * b.v[1] + u128(a.v[2]) * b.v[0] +
              u128(a.v[3]) * b4 + u128(a.v[4]) * b3;
    u128 t3 = u128(a.v[0]) * b.v[3] + u128(a.v[1]) * b.v[2] + u128(a.v[2]) * b.v[1] +
              u128(a.v[3]) * b.v[0] + u128(a.v[4]) * b4;
    u128 t4 = u128(a.v[0]) * b.v[4] + u128(a.v[1]) * b.v[3] + u128(a.v[2]) * b.v[2] +
              u128(a.v[3]) * b.v[1] + u128(a.v[4]) * b.v[0];
    return fe_reduce(t0, t1, t2, t3, t4);
}

fe fe_sqr(const fe& a)
{
    uint64_t d0 = 2 * a.v[0], d1 = 2 * a.v[1], d2 = 2 * a.v[2], d3 = 2 * a.v[3];
    uint64_t a3_19 = 19 * a.v[3], a4_19 = 19 * a.v[4];
    u128 t0 = u128(a.v[0]) * a.v[0] + u128(d1) * a4_19 + u128(d2) * a3_19;
    u128 t1 = u128(d0) * a.v[1] + u128(d2) * a4_19 + u128(a.v[3]) * a3_19;
    u128 t2 = u128(d0) * a.v[2] + u128(a.v[1]) * a.v[1] + u128(d3) * a4_19;
    u128 t3 = u128(d0) * a.v[3] + u128(d1) * a.v[2] + u128(a.v[4]) * a4_19;
    u128 t4 = u128(d0) * a.v[4] + u128(d1) * a.v[3] + u128(a.v[2]) * a.v[2];
    return fe_reduce(t0, t1, t2, t3, t4);
}

fe fe_sqr_n(fe a, int n)
{
    for (int i = 0; i < n; i++) a = fe_sqr(a);
    return a;
}

fe fe_mul_small(const fe& a, uint64_t k)
{
    return fe_reduce(u128(a.v[0]) * k, u128(a.v[1]) * k, u128(a.v[2]) * k, u128(a.v[3]) * k,
                     u128(a.v[4]) * k);
}

// z^(p - 2) = z^(2^255 - 21), the inverse (0 for 0), by a fixed chain.
fe fe_invert(const fe& z)
{
    fe z2 = fe_sqr(z);
    fe z9 = fe_mul(fe_sqr_n(z2, 2), z);
    fe z11 = fe_mul(z9, z2);
    fe z_5_0 = fe_mul(fe_sqr(z11), z9);                  // 2^5 - 1
    fe z_10_0 = fe_mul(fe_sqr_n(z_5_0, 5), z_5_0);       // 2^10 - 1
    fe z_20_0 = fe_mul(fe_sqr_n(z_10_0, 10), z_10_0);    // 2^20 - 1
    fe z_40_0 = fe_mul(fe_sqr_n(z_20_0, 20), z_20_0);    // 2^40 - 1
    fe z_50_0 = fe_mul(fe_sqr_n(z_40_0, 10), z_10_0);    // 2^50 - 1
    fe z_100_0 = fe_mul(fe_sqr_n(z_50_0, 50), z_50_0);   // 2^100 - 1
    fe z_200_0 = fe_mul(fe_sqr_n(z_100_0, 100), z_100_0);  // 2^200 - 1
    fe z_250_0 = fe_mul(fe_sqr_n(z_200_0, 50), z_50_0);  // 2^250 - 1
    return fe_mul(fe_sqr_n(z_250_0, 5), z11);            // 2^255 - 32 + 11
}

// Swaps a and b when swap is 1, by masks.
void fe_cswap(fe& a, fe& b, uint64_t swap)
{
    uint64_t mask = 0 - swap;
    #pragma GCC unroll 5
    for (int i = 0; i < 5; i++) {
        uint64_t x = mask & (a.v[i] ^ b.v[i]);
        a.v[i] ^= x;
        b.v[i] ^= x;
    }
}

const unsigned char base_point[32] = {9};

}  // namespace

void x25519_scalar_mult(unsigned char out[32], const unsigned char scalar[32], const unsigned char u[32])
{
    unsigned char k[32];
    for (int i = 0; i < 32; i++) k[i] = scalar[i];
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;

    const fe x1 = fe_from_bytes(u);
    fe x2 = {{1, 0, 0, 0, 0}};
    fe z2 = {{0, 0, 0, 0, 0}};
    fe x3 = x1;
    fe z3 = {{1, 0, 0, 0, 0}};
    uint64_t swap = 0;
    for (int t = 254; t >= 0; t--) {
        uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
        swap ^= bit;
        fe_cswap(x2, x3, swap);
        fe_cswap(z2, z3, swap);
        swap = bit;

        fe a = fe_add(x2, z2);
        fe aa = fe_sqr(a);
        fe b = fe_sub(x2, z2);
        fe bb = fe_sqr(b);
        fe e = fe_sub(aa, bb);
        fe c = fe_add(x3, z3);
        fe d = fe_sub(x3, z3);
        fe da = fe_mul(d, a);
        fe cb = fe_mul(c, b);
        x3 = fe_sqr(fe_add(da, cb));
        z3 = fe_mul(x1, fe_sqr(fe_sub(da, cb)));
        x2 = fe_mul(aa, bb);
        // a24 = (486662 - 2) / 4.
        z2 = fe_mul(e, fe_add(aa, fe_mul_small(e, 121665)));
    }
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);
    fe_to_bytes(out, fe_mul(x2, fe_invert(z2)));
    wipe(k, sizeof k);
}

str x25519(const str& scalar, const str& u)
{
    if (scalar.length() != x25519_key_length || u.length() != x25519_key_length) return str();
    str out;
    out.writable(x25519_key_length);
    x25519_scalar_mult(out.get_writable_bytes(), scalar.get_bytes(), u.get_bytes());
    return out;
}

str x25519_base(const str& scalar)
{
    return x25519(scalar, str(base_point, 32));
}

str x25519_shared_secret(const str& private_key, const str& peer_public)
{
    str secret = x25519(private_key, peer_public);
    if (secret.empty()) return secret;
    // The check of the result is itself constant-time; only its outcome,
    // which the peer chose, decides.
    static const unsigned char zero[32] = {};
    if (equal_constant_time(secret.get_bytes(), zero, 32)) return str();
    return secret;
}
