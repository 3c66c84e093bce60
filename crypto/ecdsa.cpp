// ECDSA P-256: strict DER reading and writing of (r, s), verification by
// u1 G + u2 Q on public values, and signing with the RFC 6979 nonce, whose
// scalar multiplication and inversion run in fixed time.
#include "crypto/ecdsa.h"

#include "crypto/constant_time.h"
#include "crypto/hmac.h"
#include "crypto/p256_internal.h"

using namespace p256;

namespace {

// One INTEGER of a signature into 32 big-endian bytes. DER allows exactly
// one encoding: short length, no sign bit, no needless leading zero.
bool read_integer(const unsigned char*& at, const unsigned char* end, unsigned char out[32])
{
    if (end - at < 2 || at[0] != 0x02) return false;
    int length = at[1];
    at += 2;
    if (length == 0 || length > 0x7f || end - at < length) return false;
    const unsigned char* value = at;
    at += length;
    if (value[0] & 0x80) return false;
    if (length > 1 && value[0] == 0) {
        if (!(value[1] & 0x80)) return false;
        value++;
        length--;
    }
    if (length > 32) return false;
    for (int i = 0; i < 32; i++) out[i] = 0;
    for (int i = 0; i < length; i++) out[32 - length + i] = value[i];
    return true;
}

bool read_signature(const str& der, unsigned char r[32], unsigned char s[32])
{
    // The longest signature is 2 + 2 * 35 bytes, so the outer length is
    // always in short form.
    int total = der.length();
    if (total < 8 || total > 72) return false;
    const unsigned char* at = der.get_bytes();
    const unsigned char* end = at + total;
    if (at[0] != 0x30 || at[1] != total - 2) return false;
    at += 2;
    return read_integer(at, end, r) && read_integer(at, end, s) && at == end;
}

str der_integer(const limbs& value)
{
    unsigned char bytes[33];
    bytes[0] = 0;
    to_bytes(bytes + 1, value);
    int start = 1;
    while (start < 32 && bytes[start] == 0) start++;
    if (bytes[start] & 0x80) start--;
    return str(static_cast<unsigned char>(0x02), static_cast<unsigned char>(33 - start)) +
           str(bytes + start, 33 - start);
}

// bits2int: the leftmost 256 bits of the digest as an integer, then reduced
// once below n (it is below 2^256 < 2n).
limbs digest_value(const str& digest)
{
    unsigned char bytes[32] = {};
    int length = digest.length() < 32 ? digest.length() : 32;
    const unsigned char* d = digest.get_bytes();
    for (int i = 0; i < length; i++) bytes[32 - length + i] = d[i];
    return reduce_once(order, from_bytes(bytes));
}

// The HMAC of RFC 6979 over the hash that made a digest of this length, and
// that hash's output length.
struct nonce_hash {
    str (*mac)(const str& key, const str& data);
    int length;
};

nonce_hash nonce_hash_for(int digest_length)
{
    switch (digest_length) {
    case 20: return {hmac_sha1, 20};
    case 48: return {hmac_sha384, 48};
    case 64: return {hmac_sha512, 64};
    default: return {hmac_sha256, 32};
    }
}

bool in_range(const limbs& value)
{
    return !is_zero(value) && less_than(value, order.m);
}

bool equal(const limbs& a, const limbs& b)
{
    return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}

}  // namespace

bool ecdsa_p256_verify(const str& public_point, const str& digest, const str& der_signature)
{
    if (digest.empty()) return false;
    point q;
    if (!point_from_bytes(public_point.get_bytes(), public_point.length(), q)) return false;
    unsigned char r_bytes[32], s_bytes[32];
    if (!read_signature(der_signature, r_bytes, s_bytes)) return false;
    limbs r = from_bytes(r_bytes);
    limbs s = from_bytes(s_bytes);
    if (!in_range(r) || !in_range(s)) return false;

    limbs w = mont_invert(order, to_mont(order, s));  // s^-1 R
    unsigned char u1[32], u2[32];
    to_bytes(u1, mont_mul(order, digest_value(digest), w));
    to_bytes(u2, mont_mul(order, r, w));
    point sum;
    mul_base_add_vartime(sum, u1, q, u2);
    unsigned char x[32], y[32];
    if (!point_to_affine(sum, x, y)) return false;
    return equal(reduce_once(order, from_bytes(x)), r);
}

str ecdsa_p256_sign(const str& private_key, const str& digest)
{
    if (private_key.length() != 32 || digest.empty()) return str();
    limbs d = from_bytes(private_key.get_bytes());
    if (!in_range(d)) return str();
    limbs e = digest_value(digest);

    // RFC 6979 3.2 b to g: K and V seeded from the key and the digest
    // (bits2octets is e as 32 bytes), with the HMAC of the digest's hash.
    const nonce_hash hash = nonce_hash_for(digest.length());
    const auto mac = hash.mac;
    unsigned char e_bytes[32];
    to_bytes(e_bytes, e);
    str seed = private_key + str(e_bytes, 32);
    str v(static_cast<unsigned char>(0x01), hash.length);
    str k(static_cast<unsigned char>(0x00), hash.length);
    k = mac(k, v + str(static_cast<unsigned char>(0x00), 1) + seed);
    v = mac(k, v);
    k = mac(k, v + str(static_cast<unsigned char>(0x01), 1) + seed);
    v = mac(k, v);

    limbs d_mont = to_mont(order, d);
    str signature;
    for (;;) {
        // 3.2 h: T is V, then V again, until it has 256 bits (two rounds
        // for SHA-1); its leftmost 256 bits are the candidate.
        str t;
        while (t.length() < 32) {
            v = mac(k, v);
            t += v;
        }
        limbs nonce = from_bytes(t.get_bytes());
        if (in_range(nonce)) {
            point p;
            mul_base(p, t.get_bytes());
            unsigned char x[32], y[32];
            limbs r{};
            if (point_to_affine(p, x, y)) r = reduce_once(order, from_bytes(x));
            if (!is_zero(r)) {
                limbs nonce_inverse = mont_invert(order, to_mont(order, nonce));
                limbs sum = mod_add(order, e, mont_mul(order, r, d_mont));
                limbs s = mont_mul(order, nonce_inverse, sum);
                wipe(&nonce_inverse, sizeof nonce_inverse);
                if (!is_zero(s)) {
                    str body = der_integer(r) + der_integer(s);
                    signature = str(static_cast<unsigned char>(0x30),
                                    static_cast<unsigned char>(body.length())) +
                                body;
                }
            }
            wipe(&p, sizeof p);
        }
        wipe(&nonce, sizeof nonce);
        if (!signature.empty()) break;
        // 3.2 h.3: a nonce out of range, or r or s zero, moves on.
        k = mac(k, v + str(static_cast<unsigned char>(0x00), 1));
        v = mac(k, v);
    }
    wipe(&d, sizeof d);
    wipe(&d_mont, sizeof d_mont);
    return signature;
}
