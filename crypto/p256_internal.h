// The P-256 arithmetic that p256.cpp and ecdsa.cpp share (not for use outside
// crypto/): Montgomery arithmetic modulo the field prime p and the group order
// n on four 64-bit limbs, projective points, and the scalar multiplications.
#pragma once
#include <cstdint>

namespace p256 {

// A 256-bit value, least significant limb first.
struct limbs {
    uint64_t v[4];
};

// A modulus m between 2^255 and 2^256 with its Montgomery constants
// (R = 2^256).
struct modulus {
    limbs m;
    uint64_t m0inv;  // -m^-1 mod 2^64
    limbs one;       // R mod m: 1 in Montgomery form
    limbs r2;        // R^2 mod m: turns a value into Montgomery form
};

extern const modulus field;  // p = 2^256 - 2^224 + 2^192 + 2^96 - 1
extern const modulus order;  // n, the order of the base point

// Arithmetic on values below the modulus; none of it branches on them.
limbs mod_add(const modulus& m, const limbs& a, const limbs& b);
// a b R^-1 mod m.
limbs mont_mul(const modulus& m, const limbs& a, const limbs& b);
limbs to_mont(const modulus& m, const limbs& a);
limbs from_mont(const modulus& m, const limbs& a);
// a^-1 in Montgomery form for a in Montgomery form (0 for 0), by Fermat:
// the exponent m - 2 is public, so the time is fixed.
limbs mont_invert(const modulus& m, const limbs& a);
// a - m when a >= m, else a: for values below 2m.
limbs reduce_once(const modulus& m, const limbs& a);

// Big-endian 32 bytes.
limbs from_bytes(const unsigned char* bytes);
void to_bytes(unsigned char* bytes, const limbs& a);
// a < b, in fixed time.
bool less_than(const limbs& a, const limbs& b);
bool is_zero(const limbs& a);

// (X : Y : Z) in Montgomery form; the point at infinity is (0 : 1 : 0). The
// complete formulas used on these handle every case, infinity and P + P
// included, without a branch.
struct point {
    limbs x, y, z;
};

// An uncompressed SEC 1 point (04, x, y), checked: both coordinates below p
// and on the curve. False for anything else, infinity's encoding included.
bool point_from_bytes(const unsigned char* bytes, int length, point& out);
// The affine x and y, big-endian; false for the point at infinity.
bool point_to_affine(const point& p, unsigned char x[32], unsigned char y[32]);

// k P and k G for a big-endian 32-byte k below n, in time independent of k
// and of the point.
void mul(point& result, const point& p, const unsigned char k[32]);
void mul_base(point& result, const unsigned char k[32]);
// u1 G + u2 Q for public values (signature checks): faster, variable time.
void mul_base_add_vartime(point& result, const unsigned char u1[32], const point& q,
                          const unsigned char u2[32]);

}  // namespace p256
