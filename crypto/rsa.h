// rsa_keypair: one RSA key, public or private, with the operations TLS and
// certificate checks need (public operation, blinded CRT private operation,
// PKCS#1 v1.5 signing and verification), key generation, and the DER form of
// a private key (PKCS#1 RSAPrivateKey). Keys and data are big-endian bytes.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "crypto/vint.h"

// The digests a PKCS#1 v1.5 signature may carry.
enum class rsa_hash { md5, sha1, sha256, sha384, sha512 };

class rsa_keypair {
public:
    rsa_keypair() {}

    // e and n; the other fields are untouched.
    void set_public(const str& e, const str& n);
    // Sets the private key. The CRT values are worked out only when p and q
    // are given and p * q is n; otherwise they are cleared and the private
    // operation uses d directly.
    void set_private(const str& d, const str& e, const str& n, const str& p, const str& q);

    // m^e mod n as exactly block_size bytes; empty when m is not below n or
    // there is no key.
    str encrypt(const str& m);
    // c^d mod n without leading zero bytes (a block type 2 comes back
    // starting with its 02 byte); empty when c is not below n.
    str decrypt(const str& c);
    // PKCS#1 v1.5 block type 1 around data, through the private operation,
    // as exactly block_size bytes. Empty when data leaves room for fewer
    // than eight FF bytes.
    str sign(const str& data);
    // sign over the DigestInfo of a digest.
    str sign_digest(rsa_hash hash, const str& digest);
    // True when signature is a PKCS#1 v1.5 signature of the digest by this
    // key's public half.
    bool verify_digest(rsa_hash hash, const str& digest, const str& signature) const;
    // The byte length of the modulus: the length of every block and result.
    int block_size() const;

    // A new private key of the given size in bits (512 to 16384) with e =
    // 65537, primes drawn from the system's random source. False when the
    // size is out of range.
    bool generate(int bits);

    // The private key as DER RSAPrivateKey (PKCS#1); empty without primes.
    str private_key_der() const;
    // Reads a DER RSAPrivateKey (two primes). False, leaving the key
    // unchanged, when the text is not one, its numbers do not form a key
    // (p * q != n), or n has more than 16384 bits.
    bool set_private_der(const str& der);

    const vint& get_e() const { return e; }
    const vint& get_d() const { return d; }
    const vint& get_n() const { return n; }
    const vint& get_p() const { return p; }
    const vint& get_q() const { return q; }
    bool has_crt() const { return !dp.empty() && !dq.empty(); }

private:
    // The blinding pair r^e and r^-1 mod n for the private operation. Copies
    // of a key start with fresh values of their own.
    struct blinding {
        vint factor;
        vint inverse;
        int uses = 0;
        blinding() {}
        blinding(const blinding&) {}
        blinding& operator=(const blinding&) { return *this; }
        void reset()
        {
            factor = vint();
            inverse = vint();
            uses = 0;
        }
    };

    vint private_operation(const vint& x);
    vint crt(const vint& x) const;
    void refresh_blinding();

    vint e, d, n, p, q;
    vint dq;  // d mod (q - 1)
    vint dp;  // d mod (p - 1)
    vint cp;  // q (q^-1 mod p) mod n: 1 mod p, 0 mod q
    vint cq;  // p (p^-1 mod q) mod n: 1 mod q, 0 mod p
    vint_modulus n_mod, p_mod, q_mod;
    blinding blind;
};

// The signature value raised to the exponent modulo the modulus, without
// leading zero bytes (a block type 1 comes back starting with 01). Empty when
// the exponent is longer than 3 bytes, the modulus longer than 512 bytes (4096
// bits), or the signature empty or not below the modulus.
str rsa_signature_block(const str& exponent, const str& modulus, const str& signature);

// The DER DigestInfo of a digest; empty when
// the digest has the wrong length for the hash.
str pkcs1_digest_info(rsa_hash hash, const str& digest);

// PKCS#1 v1.5 verification: the whole recovered block (00 01, the FF bytes,
// 00 and the DigestInfo) is compared with the one expected, in constant time.
// The key limits are those of rsa_signature_block.
bool rsa_verify_pkcs1(const str& exponent, const str& modulus, const str& signature,
                      const str& digest_info);
