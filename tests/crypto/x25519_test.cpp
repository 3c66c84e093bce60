// X25519: the RFC 7748 vectors (section 5.2, its iterated form to 1,000
// rounds, the section 6.1 exchange), the decoding rules for u (top bit
// masked, values from p up reduced), low-order peer values refused by the
// key-exchange call, and agreement with openssl.
#include "crypto/x25519.h"

#include <gtest/gtest.h>

#include "core/text/random.h"
#include "crypto_test_util.h"
#include "ecc_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(x25519, rfc7748_section_5_2_vectors)
{
    struct vector {
        const char* scalar;
        const char* u;
        const char* out;
    };
    const vector vectors[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const vector& v : vectors) {
        EXPECT_EQ(hex(x25519(unhex(v.scalar), unhex(v.u))), v.out) << v.scalar;
    }
}

// k and u start at 9; each round k becomes X25519(k, u) and u the old k.
TEST(x25519, rfc7748_iterated_to_1000)
{
    str k = unhex("0900000000000000000000000000000000000000000000000000000000000000");
    str u = k;
    for (int round = 1; round <= 1000; round++) {
        str next = x25519(k, u);
        u = k;
        k = next;
        if (round == 1) {
            EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(x25519, rfc7748_section_6_1_exchange)
{
    str alice = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    str bob = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    str alice_public = x25519_base(alice);
    str bob_public = x25519_base(bob);
    EXPECT_EQ(hex(alice_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(hex(x25519_shared_secret(alice, bob_public)), shared);
    EXPECT_EQ(hex(x25519_shared_secret(bob, alice_public)), shared);
}

// The points of order 1, 2, 4 and 8 and their non-canonical encodings
// (values from p up, and the same with bit 255 set). Every clamped scalar is
// a multiple of 8, so each gives the all-zero output, which the key exchange
// must refuse.
TEST(x25519, low_order_points_give_zero_and_are_refused)
{
    const char* points[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",  // 0
        "0100000000000000000000000000000000000000000000000000000000000000",  // 1
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p (0)
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1 (1)
    };
    const str zero(static_cast<unsigned char>(0), 32);
    for (int round = 0; round < 4; round++) {
        str scalar = random_bytes(32);
        for (const char* text : points) {
            for (bool top_bit : {false, true}) {
                str point = unhex(text);
                if (top_bit) point.set_at(31, char(point[31] | 0x80));
                EXPECT_EQ(x25519(scalar, point), zero) << text << " top bit " << top_bit;
                EXPECT_TRUE(x25519_shared_secret(scalar, point).empty()) << text;
            }
        }
    }
}

TEST(x25519, u_is_read_modulo_p_with_the_top_bit_masked)
{
    str scalar = unhex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
    str u = unhex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
    str high = u;
    high.set_at(31, char(u[31] | 0x80));
    EXPECT_EQ(hex(x25519(scalar, high)), hex(x25519(scalar, u)));

    // 2^255 - 10 is p + 9: the base point written non-canonically.
    str nine = unhex("0900000000000000000000000000000000000000000000000000000000000000");
    str p_plus_nine = unhex("f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    EXPECT_EQ(hex(x25519(scalar, p_plus_nine)), hex(x25519(scalar, nine)));
}

TEST(x25519, wrong_lengths_give_nothing)
{
    str key = random_bytes(32);
    for (int length : {0, 31, 33, 64}) {
        str other = random_bytes(length);
        EXPECT_TRUE(x25519(other, key).empty()) << length;
        EXPECT_TRUE(x25519(key, other).empty()) << length;
        EXPECT_TRUE(x25519_shared_secret(key, other).empty()) << length;
        EXPECT_TRUE(x25519_base(other).empty()) << length;
    }
}

// Raw keys cross through the fixed DER wrappers of RFC 8410: PKCS#8
// (16-byte prefix, then the key) and SubjectPublicKeyInfo (12-byte prefix).
TEST(x25519, agrees_with_openssl)
{
    REQUIRE_OPENSSL();
    openssl_dir dir;
    ASSERT_TRUE(dir.run("openssl genpkey -algorithm X25519 -out theirs.pem && "
                        "openssl pkey -in theirs.pem -outform DER -out theirs.der && "
                        "openssl pkey -in theirs.pem -pubout -outform DER -out theirs.pub.der"));
    str their_private = dir.read("theirs.der");
    str their_public = dir.read("theirs.pub.der");
    ASSERT_EQ(their_private.length(), 48);
    ASSERT_EQ(their_public.length(), 44);
    EXPECT_EQ(hex(x25519_base(their_private.rightstr(32))), hex(their_public.rightstr(32)));

    str ours = random_bytes(32);
    dir.write("ours.pub.der", their_public.leftstr(12) + x25519_base(ours));
    ASSERT_TRUE(dir.run("openssl pkeyutl -derive -inkey theirs.pem -keyform PEM -peerkey ours.pub.der "
                        "-peerform DER -out shared.bin"));
    str shared = x25519_shared_secret(ours, their_public.rightstr(32));
    EXPECT_EQ(shared.length(), 32);
    EXPECT_EQ(hex(dir.read("shared.bin")), hex(shared));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
