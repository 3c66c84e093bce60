// ECDSA P-256: the RFC 6979 A.2.5 signatures made exactly and verified,
// openssl's signatures accepted and altered ones refused (bits of r, s and
// the digest, r or s zero or from n up, the wrong key), high s accepted,
// strict DER, and our signatures accepted by openssl.
#include "crypto/ecdsa.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/random.h"
#include "crypto/p256.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto/vint.h"
#include "crypto_test_util.h"
#include "ecc_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const char* const n_hex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// INTEGER of an unsigned big-endian value, minimal.
str der_int(const str& value)
{
    int start = 0;
    while (start < value.length() - 1 && value[start] == 0) start++;
    str content = value.midstr(start);
    if (content[0] & 0x80) content = str(static_cast<unsigned char>(0), 1) + content;
    return str(static_cast<unsigned char>(0x02), static_cast<unsigned char>(content.length())) + content;
}

str der_signature(const str& r, const str& s)
{
    str body = der_int(r) + der_int(s);
    return str(static_cast<unsigned char>(0x30), static_cast<unsigned char>(body.length())) + body;
}

// r and s of a DER signature as 32 bytes each.
bool split_signature(const str& der, str& r, str& s)
{
    if (der.length() < 8 || der[0] != 0x30 || der[2] != 0x02) return false;
    int r_length = der[3];
    int s_at = 4 + r_length;
    if (der.length() < s_at + 2 || der[s_at] != 0x02) return false;
    int s_length = der[s_at + 1];
    r = vint(der.midstr(4, r_length)).to_bytes_padded(32);
    s = vint(der.midstr(s_at + 2, s_length)).to_bytes_padded(32);
    return r.length() == 32 && s.length() == 32;
}

// Bit i is bit i % 8 of byte i / 8.
str flip_bit(const str& value, int bit)
{
    str out = value;
    out.set_at(bit / 8, char(value[bit / 8] ^ (1 << (bit % 8))));
    return out;
}

str n_minus(const str& value)
{
    return (vint(unhex(n_hex)) - vint(value)).to_bytes_padded(32);
}

// RFC 6979 A.2.5: one key, the signatures of "sample" and "test".
TEST(ecdsa, rfc6979_signatures)
{
    str key = unhex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
    str point = p256_public_point(key);
    EXPECT_EQ(hex(point),
              "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
              "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
    struct vector {
        const char* hash;
        str digest;
        const char* r;
        const char* s;
    };
    const vector vectors[] = {
        {"SHA-1 sample", sha1_binary(str("sample")),
         "61340c88c3aaebeb4f6d667f672ca9759a6ccaa9fa8811313039ee4a35471d32",
         "6d7f147dac089441bb2e2fe8f7a3fa264b9c475098fdcf6e00d7c996e1b8b7eb"},
        {"SHA-256 sample", sha256_binary(str("sample")),
         "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
         "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
        {"SHA-256 test", sha256_binary(str("test")),
         "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
         "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
        {"SHA-384 sample", sha384::hash(str("sample")),
         "0eafea039b20e9b42309fb1d89e213057cbf973dc0cfc8f129edddc800ef7719",
         "4861f0491e6998b9455193e34e7b0d284ddd7149a74b95b9261f13abde940954"},
        {"SHA-512 sample", sha512::hash(str("sample")),
         "8496a60b5e9b47c825488827e0495b0e3fa109ec4568fd3f8d1097678eb97f00",
         "2362ab1adbe2b8adf9cb9edab740ea6049c028114f2460f96554f61fae3302fe"},
    };
    for (const vector& v : vectors) {
        str expected = der_signature(unhex(v.r), unhex(v.s));
        EXPECT_EQ(hex(ecdsa_p256_sign(key, v.digest)), hex(expected)) << v.hash;
        EXPECT_TRUE(ecdsa_p256_verify(point, v.digest, expected)) << v.hash;
        EXPECT_FALSE(ecdsa_p256_verify(point, sha256_binary(str("other")), expected)) << v.hash;
    }
}

// The DER rules on a known-good signature whose r and s both need the
// leading zero byte. Each other encoding of the same values is refused.
TEST(ecdsa, only_strict_der_is_read)
{
    str point = unhex("0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
                      "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
    str digest = sha256_binary(str("sample"));
    str r = unhex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716");
    str s = unhex("f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
    str r_int = der_int(r), s_int = der_int(s);
    str good = der_signature(r, s);
    ASSERT_TRUE(ecdsa_p256_verify(point, digest, good));

    auto sequence = [](const str& body) {
        return str(static_cast<unsigned char>(0x30), static_cast<unsigned char>(body.length())) + body;
    };
    struct bad_encoding {
        const char* what;
        str der;
    };
    const bad_encoding cases[] = {
        {"empty", str()},
        {"r negative", sequence(unhex("0220") + r + s_int)},
        {"r with a needless zero", sequence(unhex("02220000") + r + s_int)},
        {"r over 32 bytes", sequence(unhex("02210100") + r.midstr(1) + s_int)},
        {"r of length 0", sequence(unhex("0200") + s_int)},
        {"integer length in long form", sequence(unhex("028121") + r_int.midstr(2) + s_int)},
        {"outer length in long form", unhex("308146") + r_int + s_int},
        {"indefinite length", unhex("3080") + r_int + s_int + unhex("0000")},
        {"byte after the sequence", good + unhex("00")},
        {"byte inside the sequence", sequence(r_int + s_int + unhex("00"))},
        {"element after s", sequence(r_int + s_int + unhex("020101"))},
        {"outer length one short", unhex("3045") + r_int + s_int},
        {"outer length one long", unhex("3047") + r_int + s_int},
        {"SET instead of SEQUENCE", unhex("3146") + r_int + s_int},
        {"BIT STRING instead of INTEGER", sequence(unhex("0321") + r_int.midstr(2) + s_int)},
        {"s missing", sequence(r_int)},
        {"truncated", good.leftstr(good.length() - 1)},
        {"r and s swapped", der_signature(s, r)},
    };
    for (const bad_encoding& c : cases) {
        EXPECT_FALSE(ecdsa_p256_verify(point, digest, c.der)) << c.what << ": " << hex(c.der);
    }
}

class ecdsa_openssl : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_openssl()) return;
        ASSERT_TRUE(openssl_p256_key(dir, "key"));
        ASSERT_TRUE(openssl_p256_key(dir, "other"));
        point = p256_point_from_spki(dir.read("key.pub.der"));
        other_point = p256_point_from_spki(dir.read("other.pub.der"));
        ASSERT_EQ(point.length(), 65);
        ASSERT_EQ(other_point.length(), 65);
    }

    // openssl's signature of message with the named digest.
    str openssl_sign(const str& message, const char* digest_name)
    {
        dir.write("message.bin", message);
        if (!dir.run(std::string("openssl dgst -") + digest_name +
                     " -sign key.pem -out signature.der message.bin")) {
            return str();
        }
        return dir.read("signature.der");
    }

    openssl_dir dir;
    str point, other_point;
};

TEST_F(ecdsa_openssl, signatures_verify_and_altered_ones_do_not)
{
    REQUIRE_OPENSSL();
    const str n = unhex(n_hex);
    for (int round = 0; round < 4; round++) {
        str message = random_bytes(1 + round * 37);
        str digest = sha256_binary(message);
        str signature = openssl_sign(message, "sha256");
        ASSERT_FALSE(signature.empty());
        EXPECT_TRUE(ecdsa_p256_verify(point, digest, signature)) << hex(signature);
        EXPECT_FALSE(ecdsa_p256_verify(other_point, digest, signature));

        str r, s;
        ASSERT_TRUE(split_signature(signature, r, s));
        ASSERT_EQ(hex(der_signature(r, s)), hex(signature));
        // n - s signs the same digest: ECDSA has no low-s rule.
        EXPECT_TRUE(ecdsa_p256_verify(point, digest, der_signature(r, n_minus(s))));

        for (int bit : {0, 1, 77, 128, 200, 255}) {
            EXPECT_FALSE(ecdsa_p256_verify(point, digest, der_signature(flip_bit(r, bit), s)))
                << "r bit " << bit;
            EXPECT_FALSE(ecdsa_p256_verify(point, digest, der_signature(r, flip_bit(s, bit))))
                << "s bit " << bit;
            EXPECT_FALSE(ecdsa_p256_verify(point, flip_bit(digest, bit), signature))
                << "digest bit " << bit;
        }

        const str zero(static_cast<unsigned char>(0), 32);
        const str ones(static_cast<unsigned char>(0xff), 32);
        const str n_plus_one = (vint(n) + vint(1)).to_bytes_padded(32);
        const struct {
            const char* what;
            str r, s;
        } out_of_range[] = {
            {"r = 0", zero, s}, {"s = 0", r, zero},           {"r = n", n, s},
            {"s = n", r, n},    {"r = n + 1", n_plus_one, s}, {"s = 2^256 - 1", r, ones},
        };
        for (const auto& c : out_of_range) {
            EXPECT_FALSE(ecdsa_p256_verify(point, digest, der_signature(c.r, c.s))) << c.what;
        }
    }
}

// A P-256 key with SHA-384: the digest counts by its leftmost 256 bits.
TEST_F(ecdsa_openssl, sha384_digests_are_truncated)
{
    REQUIRE_OPENSSL();
    str message = random_bytes(100);
    str signature = openssl_sign(message, "sha384");
    ASSERT_FALSE(signature.empty());
    str digest = sha384::hash(message);
    EXPECT_TRUE(ecdsa_p256_verify(point, digest, signature));
    EXPECT_FALSE(ecdsa_p256_verify(point, sha256_binary(message), signature));
    // Bits past the first 256 play no part.
    EXPECT_TRUE(ecdsa_p256_verify(point, flip_bit(digest, 47 * 8), signature));
    EXPECT_FALSE(ecdsa_p256_verify(point, flip_bit(digest, 0), signature));
}

TEST_F(ecdsa_openssl, our_signatures_verify_in_openssl)
{
    REQUIRE_OPENSSL();
    str key = p256_private_key();
    str our_point = p256_public_point(key);
    dir.write("ours.pub.der", p256_spki(our_point));
    for (const char* digest_name : {"sha256", "sha384"}) {
        str message = random_bytes(64);
        str digest = std::string(digest_name) == "sha256" ? sha256_binary(message) : sha384::hash(message);
        str signature = ecdsa_p256_sign(key, digest);
        ASSERT_FALSE(signature.empty());
        EXPECT_TRUE(ecdsa_p256_verify(our_point, digest, signature));
        dir.write("message.bin", message);
        dir.write("ours.sig", signature);
        EXPECT_TRUE(dir.run(std::string("openssl dgst -") + digest_name +
                            " -verify ours.pub.der -keyform DER -signature ours.sig message.bin"))
            << digest_name;
        // And openssl refuses it for another message, so the check is real.
        dir.write("message.bin", message + str("x"));
        EXPECT_FALSE(dir.run(std::string("openssl dgst -") + digest_name +
                             " -verify ours.pub.der -keyform DER -signature ours.sig message.bin"));
    }
}

TEST(ecdsa, bad_keys_and_digests)
{
    str key = p256_private_key();
    str point = p256_public_point(key);
    str digest = sha256_binary(str("message"));
    str signature = ecdsa_p256_sign(key, digest);
    ASSERT_TRUE(ecdsa_p256_verify(point, digest, signature));

    str off_curve = point;
    off_curve.set_at(64, char(point[64] ^ 1));
    EXPECT_FALSE(ecdsa_p256_verify(off_curve, digest, signature));
    EXPECT_FALSE(ecdsa_p256_verify(point.leftstr(64), digest, signature));
    EXPECT_FALSE(ecdsa_p256_verify(str(), digest, signature));
    EXPECT_FALSE(ecdsa_p256_verify(point, str(), signature));

    EXPECT_TRUE(ecdsa_p256_sign(str(static_cast<unsigned char>(0), 32), digest).empty());
    EXPECT_TRUE(ecdsa_p256_sign(unhex(n_hex), digest).empty());
    EXPECT_TRUE(ecdsa_p256_sign(key.leftstr(31), digest).empty());
    EXPECT_TRUE(ecdsa_p256_sign(key, str()).empty());
    // Deterministic: the same key and digest give the same signature.
    EXPECT_EQ(ecdsa_p256_sign(key, digest), signature);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
