// P-256: Montgomery arithmetic on four 64-bit limbs, points with the complete
// projective formulas of Renes, Costello and Batina (2016) for a = -3, and
// scalar multiplication by fixed 4-bit windows whose table entries are read by
// masks, so neither a branch nor a memory address depends on a secret.
#include "crypto/p256.h"

#include <vector>

#include "core/text/random.h"
#include "crypto/constant_time.h"
#include "crypto/p256_internal.h"

namespace p256 {

namespace {

using u128 = unsigned __int128;

// --- limb arithmetic, usable in constant expressions ---------------------
// The limb loops are unrolled by request: at -O2 GCC keeps them as loops,
// which made every scalar multiplication about 2.5 times slower.

constexpr limbs sub_borrow(const limbs& a, const limbs& b, uint64_t& borrow)
{
    limbs r{};
    uint64_t c = 0;
    #pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        u128 x = u128(a.v[i]) - b.v[i] - c;
        r.v[i] = uint64_t(x);
        c = uint64_t(x >> 64) & 1;
    }
    borrow = c;
    return r;
}

constexpr limbs add_carry(const limbs& a, const limbs& b, uint64_t& carry)
{
    limbs r{};
    uint64_t c = 0;
    #pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        u128 x = u128(a.v[i]) + b.v[i] + c;
        r.v[i] = uint64_t(x);
        c = uint64_t(x >> 64);
    }
    carry = c;
    return r;
}

// mask all ones picks a, zero picks b.
constexpr limbs select(uint64_t mask, const limbs& a, const limbs& b)
{
    limbs r{};
    #pragma GCC unroll 4
    for (int i = 0; i < 4; i++) r.v[i] = (a.v[i] & mask) | (b.v[i] & ~mask);
    return r;
}

// t - m unless that borrows out of the extra top bit.
constexpr limbs final_subtract(const modulus& m, const limbs& t, uint64_t top)
{
    uint64_t borrow = 0;
    limbs d = sub_borrow(t, m.m, borrow);
    uint64_t use_d = top | (borrow ^ 1);
    return select(0 - use_d, d, t);
}

constexpr limbs add_mod(const modulus& m, const limbs& a, const limbs& b)
{
    uint64_t carry = 0;
    limbs t = add_carry(a, b, carry);
    return final_subtract(m, t, carry);
}

constexpr limbs sub_mod(const modulus& m, const limbs& a, const limbs& b)
{
    uint64_t borrow = 0;
    limbs t = sub_borrow(a, b, borrow);
    uint64_t carry = 0;
    return add_carry(t, select(0 - borrow, m.m, limbs{}), carry);
}

// Coarsely integrated operand scanning: one limb of b at a time, each step
// followed by one limb of reduction. The running value stays below 2m.
constexpr limbs mul_mod(const modulus& m, const limbs& a, const limbs& b)
{
    uint64_t t[6] = {0, 0, 0, 0, 0, 0};
    #pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        uint64_t carry = 0;
        #pragma GCC unroll 4
        for (int j = 0; j < 4; j++) {
            u128 x = u128(a.v[j]) * b.v[i] + t[j] + carry;
            t[j] = uint64_t(x);
            carry = uint64_t(x >> 64);
        }
        u128 x = u128(t[4]) + carry;
        t[4] = uint64_t(x);
        t[5] = uint64_t(x >> 64);

        uint64_t q = t[0] * m.m0inv;
        x = u128(q) * m.m.v[0] + t[0];
        carry = uint64_t(x >> 64);
        #pragma GCC unroll 4
        for (int j = 1; j < 4; j++) {
            x = u128(q) * m.m.v[j] + t[j] + carry;
            t[j - 1] = uint64_t(x);
            carry = uint64_t(x >> 64);
        }
        x = u128(t[4]) + carry;
        t[3] = uint64_t(x);
        t[4] = t[5] + uint64_t(x >> 64);
    }
    return final_subtract(m, limbs{{t[0], t[1], t[2], t[3]}}, t[4]);
}

constexpr modulus make_modulus(uint64_t m0, uint64_t m1, uint64_t m2, uint64_t m3)
{
    modulus r{};
    r.m = limbs{{m0, m1, m2, m3}};
    // Newton's iteration doubles the correct low bits of the inverse each
    // time: 1, 2, 4, ..., 64.
    uint64_t inverse = 1;
    for (int i = 0; i < 6; i++) inverse *= 2 - m0 * inverse;
    r.m0inv = 0 - inverse;
    // With 2^255 < m < 2^256, R mod m is 2^256 - m.
    uint64_t borrow = 0;
    r.one = sub_borrow(limbs{}, r.m, borrow);
    limbs x = r.one;
    for (int i = 0; i < 256; i++) x = add_mod(r, x, x);
    r.r2 = x;
    return r;
}

constexpr modulus field_modulus =
    make_modulus(0xFFFFFFFFFFFFFFFFULL, 0x00000000FFFFFFFFULL, 0, 0xFFFFFFFF00000001ULL);
constexpr modulus order_modulus = make_modulus(0xF3B9CAC2FC632551ULL, 0xBCE6FAADA7179E84ULL,
                                               0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFF00000000ULL);

// --- the field and the curve ----------------------------------------------

constexpr const modulus& fp = field_modulus;

// Montgomery reduction of a 512-bit value t (t[8] is its top bit) by p. The
// shape of p turns most of each step into shifts: with q the lowest limb,
// q (2^64 - 1) cancels it and carries q, q (2^32 - 1) joins that carry as
// q 2^32, the third limb of p is zero, and only q (2^64 - 2^32 + 1) needs a
// multiplication.
[[gnu::always_inline]] inline limbs field_reduce(uint64_t t[9])
{
    #pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        uint64_t q = t[i];
        u128 x = u128(t[i + 1]) + (u128(q) << 32);
        t[i + 1] = uint64_t(x);
        x = u128(t[i + 2]) + uint64_t(x >> 64);
        t[i + 2] = uint64_t(x);
        x = u128(t[i + 3]) + u128(q) * 0xFFFFFFFF00000001ULL + uint64_t(x >> 64);
        t[i + 3] = uint64_t(x);
        uint64_t carry = uint64_t(x >> 64);
        #pragma GCC unroll 5
        for (int j = i + 4; j < 9; j++) {
            x = u128(t[j]) + carry;
            t[j] = uint64_t(x);
            carry = uint64_t(x >> 64);
        }
    }
    return final_subtract(fp, limbs{{t[4], t[5], t[6], t[7]}}, t[8]);
}

// a b R^-1 mod p: the product in full, then the reduction.
inline limbs fmul(const limbs& a, const limbs& b)
{
    uint64_t t[9] = {};
    #pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        uint64_t carry = 0;
        #pragma GCC unroll 4
        for (int j = 0; j < 4; j++) {
            u128 x = u128(a.v[j]) * b.v[i] + t[i + j] + carry;
            t[i + j] = uint64_t(x);
            carry = uint64_t(x >> 64);
        }
        t[i + 4] = carry;
    }
    return field_reduce(t);
}

// The square with each cross product computed once and doubled.
inline limbs fsqr(const limbs& a)
{
    uint64_t t[9] = {};
    #pragma GCC unroll 3
    for (int i = 0; i < 3; i++) {
        uint64_t carry = 0;
        #pragma GCC unroll 3
        for (int j = i + 1; j < 4; j++) {
            u128 x = u128(a.v[j]) * a.v[i] + t[i + j] + carry;
            t[i + j] = uint64_t(x);
            carry = uint64_t(x >> 64);
        }
        t[i + 4] = carry;
    }
    uint64_t top = 0;
    #pragma GCC unroll 8
    for (int k = 0; k < 8; k++) {
        uint64_t doubled = (t[k] << 1) | top;
        top = t[k] >> 63;
        t[k] = doubled;
    }
    uint64_t carry = 0;
    #pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        u128 square = u128(a.v[i]) * a.v[i];
        u128 x = u128(t[2 * i]) + uint64_t(square) + carry;
        t[2 * i] = uint64_t(x);
        x = u128(t[2 * i + 1]) + uint64_t(square >> 64) + uint64_t(x >> 64);
        t[2 * i + 1] = uint64_t(x);
        carry = uint64_t(x >> 64);
    }
    return field_reduce(t);
}
inline limbs fadd(const limbs& a, const limbs& b)
{
    return add_mod(fp, a, b);
}
inline limbs fsub(const limbs& a, const limbs& b)
{
    return sub_mod(fp, a, b);
}

constexpr limbs curve_b = mul_mod(
    fp, limbs{{0x3BCE3C3E27D2604BULL, 0x651D06B0CC53B0F6ULL, 0xB3EBBD55769886BCULL, 0x5AC635D8AA3A93E7ULL}},
    fp.r2);
constexpr limbs base_x = mul_mod(
    fp, limbs{{0xF4A13945D898C296ULL, 0x77037D812DEB33A0ULL, 0xF8BCE6E563A440F2ULL, 0x6B17D1F2E12C4247ULL}},
    fp.r2);
constexpr limbs base_y = mul_mod(
    fp, limbs{{0xCBB6406837BF51F5ULL, 0x2BCE33576B315ECEULL, 0x8EE7EB4A7C0F9E16ULL, 0x4FE342E2FE1A7F9BULL}},
    fp.r2);

constexpr point infinity = {limbs{}, fp.one, limbs{}};

// Complete addition for a = -3 (Algorithm 4 of the paper): correct for every
// pair of points, equal ones and infinity included.
point point_add(const point& p, const point& q)
{
    limbs t0 = fmul(p.x, q.x);
    limbs t1 = fmul(p.y, q.y);
    limbs t2 = fmul(p.z, q.z);
    limbs t3 = fadd(p.x, p.y);
    limbs t4 = fadd(q.x, q.y);
    t3 = fmul(t3, t4);
    t4 = fadd(t0, t1);
    t3 = fsub(t3, t4);
    t4 = fadd(p.y, p.z);
    limbs x3 = fadd(q.y, q.z);
    t4 = fmul(t4, x3);
    x3 = fadd(t1, t2);
    t4 = fsub(t4, x3);
    x3 = fadd(p.x, p.z);
    limbs y3 = fadd(q.x, q.z);
    x3 = fmul(x3, y3);
    y3 = fadd(t0, t2);
    y3 = fsub(x3, y3);
    limbs z3 = fmul(curve_b, t2);
    x3 = fsub(y3, z3);
    z3 = fadd(x3, x3);
    x3 = fadd(x3, z3);
    z3 = fsub(t1, x3);
    x3 = fadd(t1, x3);
    y3 = fmul(curve_b, y3);
    t1 = fadd(t2, t2);
    t2 = fadd(t1, t2);
    y3 = fsub(y3, t2);
    y3 = fsub(y3, t0);
    t1 = fadd(y3, y3);
    y3 = fadd(t1, y3);
    t1 = fadd(t0, t0);
    t0 = fadd(t1, t0);
    t0 = fsub(t0, t2);
    t1 = fmul(t4, y3);
    t2 = fmul(t0, y3);
    y3 = fmul(x3, z3);
    y3 = fadd(y3, t2);
    x3 = fmul(t3, x3);
    x3 = fsub(x3, t1);
    z3 = fmul(t4, z3);
    t1 = fmul(t3, t0);
    z3 = fadd(z3, t1);
    return point{x3, y3, z3};
}

// Complete doubling for a = -3 (Algorithm 6 of the paper).
point point_double(const point& p)
{
    limbs t0 = fsqr(p.x);
    limbs t1 = fsqr(p.y);
    limbs t2 = fsqr(p.z);
    limbs t3 = fmul(p.x, p.y);
    t3 = fadd(t3, t3);
    limbs z3 = fmul(p.x, p.z);
    z3 = fadd(z3, z3);
    limbs y3 = fmul(curve_b, t2);
    y3 = fsub(y3, z3);
    limbs x3 = fadd(y3, y3);
    y3 = fadd(x3, y3);
    x3 = fsub(t1, y3);
    y3 = fadd(t1, y3);
    y3 = fmul(x3, y3);
    x3 = fmul(x3, t3);
    t3 = fadd(t2, t2);
    t2 = fadd(t2, t3);
    z3 = fmul(curve_b, z3);
    z3 = fsub(z3, t2);
    z3 = fsub(z3, t0);
    t3 = fadd(z3, z3);
    z3 = fadd(z3, t3);
    t3 = fadd(t0, t0);
    t0 = fadd(t3, t0);
    t0 = fsub(t0, t2);
    t0 = fmul(t0, z3);
    y3 = fadd(y3, t0);
    t0 = fmul(p.y, p.z);
    t0 = fadd(t0, t0);
    z3 = fmul(t0, z3);
    x3 = fsub(x3, z3);
    z3 = fmul(t0, t1);
    z3 = fadd(z3, z3);
    z3 = fadd(z3, z3);
    return point{x3, y3, z3};
}

// All ones when a == b, else zero, without a comparison the compiler could
// turn into a branch.
inline uint64_t equal_mask(uint64_t a, uint64_t b)
{
    uint64_t x = a ^ b;
    return ((x | (0 - x)) >> 63) - 1;
}

// Bits 4 i to 4 i + 3 of a big-endian 32-byte scalar.
inline unsigned nibble(const unsigned char k[32], int i)
{
    return (k[31 - i / 2] >> ((i & 1) * 4)) & 15;
}

// 0 P to 15 P.
void window_table(point table[16], const point& p)
{
    table[0] = infinity;
    table[1] = p;
    for (int j = 2; j < 16; j++) {
        table[j] = (j & 1) ? point_add(table[j - 1], p) : point_double(table[j / 2]);
    }
}

// --- the fixed-base table --------------------------------------------------

struct affine {
    limbs x, y;
};

// entry[i][j] is (j + 1) 16^i G: k G is then one addition per 4-bit window
// of k and no doublings.
struct base_table {
    affine entry[64][15];
};

// Converting the 960 points to affine form shares one inversion among all
// of them (Montgomery's trick).
bool build_base_table(base_table& table)
{
    std::vector<point> points(64 * 15);
    point row_base = {base_x, base_y, fp.one};
    for (int i = 0; i < 64; i++) {
        point* row = &points[size_t(i) * 15];
        row[0] = row_base;
        for (int j = 1; j < 15; j++) row[j] = point_add(row[j - 1], row_base);
        row_base = point_double(row[7]);
    }
    std::vector<limbs> prefix(points.size());
    limbs product = fp.one;
    for (size_t k = 0; k < points.size(); k++) {
        product = fmul(product, points[k].z);
        prefix[k] = product;
    }
    limbs inverse = mont_invert(fp, product);
    for (size_t k = points.size(); k-- > 0;) {
        limbs z_inverse = k > 0 ? fmul(inverse, prefix[k - 1]) : inverse;
        inverse = fmul(inverse, points[k].z);
        affine& out = table.entry[k / 15][k % 15];
        out.x = fmul(points[k].x, z_inverse);
        out.y = fmul(points[k].y, z_inverse);
    }
    return true;
}

const base_table& base_points()
{
    static base_table table;
    // The guard of this initialization makes concurrent first callers wait.
    static const bool ready = build_base_table(table);
    (void)ready;
    return table;
}

point from_affine(const affine& a)
{
    return point{a.x, a.y, fp.one};
}

}  // namespace

const modulus field = field_modulus;
const modulus order = order_modulus;

limbs mod_add(const modulus& m, const limbs& a, const limbs& b)
{
    return add_mod(m, a, b);
}

limbs mont_mul(const modulus& m, const limbs& a, const limbs& b)
{
    return mul_mod(m, a, b);
}

limbs to_mont(const modulus& m, const limbs& a)
{
    return mul_mod(m, a, m.r2);
}

limbs from_mont(const modulus& m, const limbs& a)
{
    return mul_mod(m, a, limbs{{1, 0, 0, 0}});
}

limbs mont_invert(const modulus& m, const limbs& a)
{
    uint64_t borrow = 0;
    limbs exponent = sub_borrow(m.m, limbs{{2, 0, 0, 0}}, borrow);
    limbs r = m.one;
    for (int bit = 255; bit >= 0; bit--) {
        r = mul_mod(m, r, r);
        if ((exponent.v[bit / 64] >> (bit % 64)) & 1) r = mul_mod(m, r, a);
    }
    return r;
}

limbs reduce_once(const modulus& m, const limbs& a)
{
    return final_subtract(m, a, 0);
}

limbs from_bytes(const unsigned char* bytes)
{
    limbs r{};
    for (int i = 0; i < 32; i++) r.v[3 - i / 8] = (r.v[3 - i / 8] << 8) | bytes[i];
    return r;
}

void to_bytes(unsigned char* bytes, const limbs& a)
{
    for (int i = 0; i < 32; i++) bytes[i] = static_cast<unsigned char>(a.v[3 - i / 8] >> (56 - 8 * (i % 8)));
}

bool less_than(const limbs& a, const limbs& b)
{
    uint64_t borrow = 0;
    sub_borrow(a, b, borrow);
    return borrow != 0;
}

bool is_zero(const limbs& a)
{
    return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0;
}

bool point_from_bytes(const unsigned char* bytes, int length, point& out)
{
    if (length != 65 || bytes[0] != 4) return false;
    limbs x = from_bytes(bytes + 1);
    limbs y = from_bytes(bytes + 33);
    if (!less_than(x, fp.m) || !less_than(y, fp.m)) return false;
    x = to_mont(fp, x);
    y = to_mont(fp, y);
    // y^2 = x^3 - 3x + b; both sides are fully reduced, so equal values have
    // equal limbs.
    limbs right = fmul(fsqr(x), x);
    limbs three_x = fadd(fadd(x, x), x);
    right = fadd(fsub(right, three_x), curve_b);
    limbs left = fsqr(y);
    for (int i = 0; i < 4; i++) {
        if (left.v[i] != right.v[i]) return false;
    }
    out = point{x, y, fp.one};
    return true;
}

bool point_to_affine(const point& p, unsigned char x[32], unsigned char y[32])
{
    if (is_zero(p.z)) return false;
    limbs z_inverse = mont_invert(fp, p.z);
    to_bytes(x, from_mont(fp, fmul(p.x, z_inverse)));
    to_bytes(y, from_mont(fp, fmul(p.y, z_inverse)));
    return true;
}

void mul(point& result, const point& p, const unsigned char k[32])
{
    point table[16];
    window_table(table, p);
    point acc = infinity;
    for (int i = 63; i >= 0; i--) {
        if (i != 63) {
            for (int d = 0; d < 4; d++) acc = point_double(acc);
        }
        uint64_t index = nibble(k, i);
        point chosen{};
        for (int j = 0; j < 16; j++) {
            uint64_t mask = equal_mask(uint64_t(j), index);
            chosen.x = select(mask, table[j].x, chosen.x);
            chosen.y = select(mask, table[j].y, chosen.y);
            chosen.z = select(mask, table[j].z, chosen.z);
        }
        acc = point_add(acc, chosen);
    }
    result = acc;
    wipe(table, sizeof table);
}

void mul_base(point& result, const unsigned char k[32])
{
    const base_table& table = base_points();
    point acc = infinity;
    for (int i = 0; i < 64; i++) {
        uint64_t index = nibble(k, i);
        affine chosen{};
        for (int j = 0; j < 15; j++) {
            uint64_t mask = equal_mask(uint64_t(j + 1), index);
            chosen.x = select(mask, table.entry[i][j].x, chosen.x);
            chosen.y = select(mask, table.entry[i][j].y, chosen.y);
        }
        // A zero window adds (0 : 1 : 0), the point at infinity.
        uint64_t zero = equal_mask(index, 0);
        point q = {chosen.x, select(zero, fp.one, chosen.y), select(zero, limbs{}, fp.one)};
        acc = point_add(acc, q);
    }
    result = acc;
}

void mul_base_add_vartime(point& result, const unsigned char u1[32], const point& q,
                          const unsigned char u2[32])
{
    point table[16];
    window_table(table, q);
    point acc = infinity;
    for (int i = 63; i >= 0; i--) {
        for (int d = 0; d < 4; d++) acc = point_double(acc);
        unsigned index = nibble(u2, i);
        if (index) acc = point_add(acc, table[index]);
    }
    const base_table& base = base_points();
    for (int i = 0; i < 64; i++) {
        unsigned index = nibble(u1, i);
        if (index) acc = point_add(acc, from_affine(base.entry[i][index - 1]));
    }
    result = acc;
}

}  // namespace p256

using namespace p256;

namespace {

// 1 <= k < n.
bool valid_private_key(const str& key, limbs& k)
{
    if (key.length() != p256_private_key_length) return false;
    k = from_bytes(key.get_bytes());
    return !is_zero(k) && less_than(k, order.m);
}

str encode_point(const point& p)
{
    unsigned char out[65];
    out[0] = 4;
    if (!point_to_affine(p, out + 1, out + 33)) return str();
    return str(out, 65);
}

// SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID prime256v1 }, BIT STRING
// (no unused bits) }, followed by the 65-byte point: DER leaves this one form.
const unsigned char spki_prefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                     0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                     0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

}  // namespace

str p256_private_key()
{
    // Rejection keeps the key uniform; a draw is refused with chance 2^-32.
    for (;;) {
        str key = random_bytes(p256_private_key_length);
        limbs k;
        if (valid_private_key(key, k)) return key;
    }
}

str p256_public_point(const str& private_key)
{
    limbs k;
    if (!valid_private_key(private_key, k)) return str();
    point p;
    mul_base(p, private_key.get_bytes());
    return encode_point(p);
}

bool p256_point_valid(const str& point_bytes)
{
    point p;
    return point_from_bytes(point_bytes.get_bytes(), point_bytes.length(), p);
}

str p256_shared_secret(const str& private_key, const str& peer_point)
{
    limbs k;
    if (!valid_private_key(private_key, k)) return str();
    point peer;
    if (!point_from_bytes(peer_point.get_bytes(), peer_point.length(), peer)) return str();
    point shared;
    mul(shared, peer, private_key.get_bytes());
    unsigned char x[32], y[32];
    // With a checked point of this prime-order group and k in [1, n - 1] the
    // product is never infinity; the test guards the encoding all the same.
    if (!point_to_affine(shared, x, y)) return str();
    str secret(x, 32);
    wipe(x, sizeof x);
    wipe(y, sizeof y);
    return secret;
}

str p256_point_from_spki(const str& spki)
{
    constexpr int prefix_length = int(sizeof spki_prefix);
    if (spki.length() != prefix_length + p256_point_length) return str();
    if (!equal_constant_time(spki.get_bytes(), spki_prefix, sizeof spki_prefix)) return str();
    str point_bytes = spki.midstr(prefix_length, p256_point_length);
    if (!p256_point_valid(point_bytes)) return str();
    return point_bytes;
}

str p256_spki(const str& point_bytes)
{
    if (point_bytes.length() != p256_point_length) return str();
    return str(spki_prefix, int(sizeof spki_prefix)) + point_bytes;
}
