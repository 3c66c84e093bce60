// P-256: the RFC 5903 ECDH vector, scalar multiplication against a plain
// affine reference built on vint (edge scalars and random ones, both the
// fixed-base and the variable-base path), invalid peer points refused (off
// the curve, coordinates from p up, infinity, other encodings), invalid
// private keys, the SubjectPublicKeyInfo form, and ECDH with openssl.
#include "crypto/p256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/random.h"
#include "crypto/ecdh.h"
#include "crypto/vint.h"
#include "crypto_test_util.h"
#include "ecc_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const char* const p_hex = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
const char* const n_hex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const char* const b_hex = "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b";
const char* const gx_hex = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const char* const gy_hex = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";

// --- an affine reference, slow and plain ----------------------------------

const vint& prime()
{
    static const vint p(unhex(p_hex));
    return p;
}

vint mod_p(const vint& a)
{
    vint r = a % prime();
    return r.negative() && r != 0 ? r + prime() : r;
}

struct ref_point {
    vint x, y;
    bool infinity = true;
};

ref_point ref_add(const ref_point& a, const ref_point& b)
{
    if (a.infinity) return b;
    if (b.infinity) return a;
    vint slope;
    if (mod_p(a.x - b.x) == 0) {
        if (mod_p(a.y + b.y) == 0) return ref_point();
        vint x2 = a.x * a.x;
        slope = mod_p((x2 + x2 + x2 - vint(3)) * mod_p(mod_inverse(a.y + a.y, prime())));
    } else {
        slope = mod_p((b.y - a.y) * mod_p(mod_inverse(mod_p(b.x - a.x), prime())));
    }
    ref_point r;
    r.infinity = false;
    r.x = mod_p(slope * slope - a.x - b.x);
    r.y = mod_p(slope * (a.x - r.x) - a.y);
    return r;
}

ref_point ref_mul(const str& k, const ref_point& p)
{
    ref_point acc;
    vint scalar(k);
    for (int bit = scalar.num_bits() - 1; bit >= 0; bit--) {
        acc = ref_add(acc, acc);
        if (scalar.bit(bit)) acc = ref_add(acc, p);
    }
    return acc;
}

ref_point ref_base()
{
    ref_point g;
    g.infinity = false;
    g.x = vint(unhex(gx_hex));
    g.y = vint(unhex(gy_hex));
    return g;
}

std::string ref_encoding(const ref_point& p)
{
    return "04" + hex(p.x.to_bytes_padded(32)) + hex(p.y.to_bytes_padded(32));
}

str scalar_of(const vint& value)
{
    return value.to_bytes_padded(32);
}

str base_point()
{
    return unhex((std::string("04") + gx_hex + gy_hex).c_str());
}

// --- tests -----------------------------------------------------------------

TEST(p256, rfc5903_ecdh_vector)
{
    str i = unhex("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433");
    str r = unhex("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53");
    std::string gi = "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180"
                     "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3";
    std::string gr = "04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63"
                     "56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab";
    const char* shared = "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de";
    EXPECT_EQ(hex(p256_public_point(i)), gi);
    EXPECT_EQ(hex(p256_public_point(r)), gr);
    EXPECT_EQ(hex(p256_shared_secret(i, unhex(gr.c_str()))), shared);
    EXPECT_EQ(hex(p256_shared_secret(r, unhex(gi.c_str()))), shared);
}

// Both multiplications (k G from the fixed table, k Q by windows over a
// point given at run time) against the reference, for scalars whose windows
// are all zero, all fifteen, single bits, the top of the range and random.
TEST(p256, scalar_multiplication_matches_the_reference)
{
    const vint n(unhex(n_hex));
    std::vector<str> scalars;
    for (int small : {1, 2, 3, 15, 16, 17, 255, 256, 4096}) scalars.push_back(scalar_of(vint(small)));
    scalars.push_back(scalar_of(n - vint(1)));
    scalars.push_back(scalar_of(n - vint(2)));
    scalars.push_back(scalar_of(n >> 1));
    scalars.push_back(scalar_of(vint_one << 255));
    scalars.push_back(unhex("0fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"));
    for (int round = 0; round < 4; round++) scalars.push_back(p256_private_key());

    const ref_point g = ref_base();
    const str q_scalar = scalar_of(vint(7919));
    const ref_point q = ref_mul(q_scalar, g);
    const str q_bytes = p256_public_point(q_scalar);
    ASSERT_EQ(hex(q_bytes), ref_encoding(q));
    for (const str& k : scalars) {
        ref_point kg = ref_mul(k, g);
        EXPECT_EQ(hex(p256_public_point(k)), ref_encoding(kg)) << hex(k);
        EXPECT_EQ(hex(p256_shared_secret(k, base_point())), hex(kg.x.to_bytes_padded(32))) << hex(k);
        ref_point kq = ref_mul(k, q);
        EXPECT_EQ(hex(p256_shared_secret(k, q_bytes)), hex(kq.x.to_bytes_padded(32))) << hex(k);
    }
}

// Points a peer might send that are not points of the group. x0 is the
// smallest x with a curve point (x0, y0): x0 + p names the same field value,
// so only the range check refuses it.
TEST(p256, invalid_peer_points_are_refused)
{
    const vint p = prime();
    const vint b(unhex(b_hex));
    vint x0(0), y0;
    for (;;) {
        vint rhs = mod_p(x0 * x0 * x0 - x0 - x0 - x0 + b);
        y0 = pow_mod(rhs, (p + vint(1)) >> 2, p);  // p = 3 mod 4
        if (mod_p(y0 * y0 - rhs) == 0) break;
        x0 = x0 + vint(1);
    }
    str x0_bytes = x0.to_bytes_padded(32), y0_bytes = y0.to_bytes_padded(32);
    str four = unhex("04");
    ASSERT_TRUE(p256_point_valid(four + x0_bytes + y0_bytes)) << "x0 " << hex(x0_bytes);

    const str g = base_point();
    str g_flipped = g;
    g_flipped.set_at(64, char(g[64] ^ 1));
    str gx = g.midstr(1, 32), gy = g.midstr(33, 32);
    struct bad_point {
        const char* what;
        str bytes;
    };
    const bad_point cases[] = {
        {"empty", str()},
        {"infinity (00)", unhex("00")},
        {"(0, 0)", four + str(static_cast<unsigned char>(0), 64)},
        {"y off by one bit", g_flipped},
        {"x and y swapped", four + gy + gx},
        {"x0 + p", four + (x0 + p).to_bytes_padded(32) + y0_bytes},
        {"x = p", four + unhex(p_hex) + gy},
        {"y = p", four + gx + unhex(p_hex)},
        {"all ones", four + str(static_cast<unsigned char>(0xff), 64)},
        {"compressed 02", unhex("02") + gx},
        {"compressed 03", unhex("03") + gx},
        {"hybrid 06", unhex("06") + gx + gy},
        {"hybrid 07", unhex("07") + gx + gy},
        {"no prefix", gx + gy},
        {"trailing byte", g + unhex("00")},
        {"short", g.leftstr(64)},
    };
    str key = p256_private_key();
    EXPECT_TRUE(p256_point_valid(g));
    EXPECT_EQ(p256_shared_secret(key, g).length(), 32);
    for (const bad_point& c : cases) {
        EXPECT_FALSE(p256_point_valid(c.bytes)) << c.what;
        EXPECT_TRUE(p256_shared_secret(key, c.bytes).empty()) << c.what;
    }
}

TEST(p256, private_keys_outside_one_to_n_minus_one_are_refused)
{
    const vint n(unhex(n_hex));
    const str invalid[] = {
        str(static_cast<unsigned char>(0), 32), scalar_of(n), scalar_of(n + vint(1)),
        str(static_cast<unsigned char>(0xff), 32), str(static_cast<unsigned char>(1), 31),
        str(static_cast<unsigned char>(1), 33), str(),
    };
    for (const str& key : invalid) {
        EXPECT_TRUE(p256_public_point(key).empty()) << hex(key);
        EXPECT_TRUE(p256_shared_secret(key, base_point()).empty()) << hex(key);
    }
    // Drawn keys are in range and differ.
    str first = p256_private_key(), second = p256_private_key();
    EXPECT_EQ(p256_public_point(first).length(), 65);
    EXPECT_NE(first, second);
}

TEST(p256, spki_form)
{
    str point = p256_public_point(p256_private_key());
    str spki = p256_spki(point);
    EXPECT_EQ(spki.length(), 91);
    EXPECT_EQ(p256_point_from_spki(spki), point);
    EXPECT_TRUE(p256_spki(point.leftstr(64)).empty());

    str off_curve = spki;
    off_curve.set_at(90, char(spki[90] ^ 1));
    str other_curve = spki;
    other_curve.set_at(22, char(spki[22] ^ 1));  // last byte of the curve's OID
    const str refused[] = {off_curve, other_curve, spki.leftstr(90), spki + unhex("00"), str()};
    for (const str& der : refused) EXPECT_TRUE(p256_point_from_spki(der).empty()) << hex(der);
}

// openssl makes the keys; both sides derive, in both directions, and the
// public key and its SubjectPublicKeyInfo match byte for byte.
TEST(p256, ecdh_interoperates_with_openssl)
{
    REQUIRE_OPENSSL();
    openssl_dir dir;
    for (int round = 0; round < 3; round++) {
        std::string name = "theirs" + std::to_string(round);
        ASSERT_TRUE(openssl_p256_key(dir, name));
        str their_private = sec1_private_scalar(dir.read(name + ".der"));
        str their_spki = dir.read(name + ".pub.der");
        ASSERT_EQ(their_private.length(), 32);
        str their_point = p256_point_from_spki(their_spki);
        ASSERT_EQ(their_point.length(), 65) << hex(their_spki);
        EXPECT_EQ(hex(p256_public_point(their_private)), hex(their_point));
        EXPECT_EQ(hex(p256_spki(their_point)), hex(their_spki));

        ecdh_keypair ours = ecdh_generate(ecdh_group::secp256r1);
        dir.write("ours.pub.der", p256_spki(ours.public_key));
        ASSERT_TRUE(dir.run("openssl pkeyutl -derive -inkey " + name +
                            ".pem -peerkey ours.pub.der -peerform DER -out shared.bin"));
        str shared = p256_shared_secret(ours.private_key, their_point);
        EXPECT_EQ(shared.length(), 32);
        EXPECT_EQ(hex(dir.read("shared.bin")), hex(shared));
        EXPECT_EQ(hex(p256_shared_secret(their_private, ours.public_key)), hex(shared));
    }
}

TEST(p256, spki_of_other_keys_is_refused)
{
    REQUIRE_OPENSSL();
    openssl_dir dir;
    ASSERT_TRUE(dir.run(
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.pem && "
        "openssl pkey -in p384.pem -pubout -outform DER -out p384.der && "
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp256k1 -out k1.pem && "
        "openssl pkey -in k1.pem -pubout -outform DER -out k1.der && "
        "openssl genpkey -algorithm X25519 -out x.pem && openssl pkey -in x.pem -pubout -outform DER -out x.der && "
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem && "
        "openssl pkey -in rsa.pem -pubout -outform DER -out rsa.der && "
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out c.pem && "
        "openssl ec -in c.pem -pubout -outform DER -conv_form compressed -out c.der"));
    // Compressed points are not read (TLS 1.2 peers send uncompressed ones).
    for (const char* name : {"p384.der", "k1.der", "x.der", "rsa.der", "c.der"}) {
        str der = dir.read(name);
        ASSERT_FALSE(der.empty()) << name;
        EXPECT_TRUE(p256_point_from_spki(der).empty()) << name;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
