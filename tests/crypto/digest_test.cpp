// Known-answer tests of MD4, MD5, SHA-1, SHA-256, SHA-384 and SHA-512: the
// RFC 1320/1321 suites, the FIPS 180 examples, a sweep over every length
// across the padding boundaries, and piecewise feeding.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/md4.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using one_shot = std::function<str(const str&)>;
// Feeds the pieces one by one and returns the digest.
using piecewise = std::function<str(const std::vector<str>&)>;

struct algorithm {
    const char* name;
    one_shot hash;
    piecewise feed;
};

str sha1_of(const str& data)
{
    return sha1_binary(data);
}

const std::vector<algorithm>& algorithms()
{
    static const std::vector<algorithm> list = {
        {"md4", md4_binary,
         [](const std::vector<str>& pieces) {
             MD4 d;
             for (const str& p : pieces) d.update(p);
             return d.final_binary();
         }},
        {"md5", md5_binary,
         [](const std::vector<str>& pieces) {
             md5 d;
             for (const str& p : pieces) d.update(p);
             return d.final_binary();
         }},
        {"sha1", sha1_of,
         [](const std::vector<str>& pieces) {
             sha1_ctx ctx;
             sha1_reset(ctx);
             for (const str& p : pieces) sha1_update(ctx, p.get_bytes(), size_t(p.length()));
             unsigned char out[20];
             sha1_finish(ctx, out);
             return str(out, 20);
         }},
        {"sha256", sha256_binary,
         [](const std::vector<str>& pieces) {
             sha256 d;
             for (const str& p : pieces) d.update(p);
             return d.digest();
         }},
        {"sha384", sha384::hash,
         [](const std::vector<str>& pieces) {
             sha384 d;
             for (const str& p : pieces) d.update(p);
             return d.digest();
         }},
        {"sha512", sha512::hash,
         [](const std::vector<str>& pieces) {
             sha512 d;
             for (const str& p : pieces) d.update(p);
             return d.digest();
         }},
    };
    return list;
}

const algorithm& find(const std::string& name)
{
    for (const algorithm& a : algorithms())
        if (name == a.name) return a;
    throw std::invalid_argument(name);
}

const std::string fips_448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string fips_896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
const std::string rfc_alphabet = "abcdefghijklmnopqrstuvwxyz";
const std::string rfc_alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string rfc_digits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

struct vector_case {
    const char* algorithm;
    std::string message;
    const char* digest;
};

TEST(digest, published_vectors)
{
    const vector_case cases[] = {
        // RFC 1320, appendix A.5
        {"md4", "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"md4", "a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"md4", "abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"md4", "message digest", "d9130a8164549fe818874806e1c7014b"},
        {"md4", rfc_alphabet, "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"md4", rfc_alnum, "043f8582f241db351ce627e153e7f0e4"},
        {"md4", rfc_digits, "e33b4ddc9c38f2199c3e7b164fcc0536"},
        // RFC 1321, appendix A.5
        {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5", rfc_alphabet, "c3fcd3d76192e4007dfb496cca67e13b"},
        {"md5", rfc_alnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"md5", rfc_digits, "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180 examples
        {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", fips_448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha1", fips_896, "a49b2446a02c645bf419f995b67091253a04a259"},
        {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", fips_448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha256", fips_896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"sha384", "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {"sha384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"sha384", fips_448,
         "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
        {"sha384", fips_896,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {"sha512", "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"sha512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"sha512", fips_448,
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
         "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
        {"sha512", fips_896,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    };
    for (const vector_case& c : cases) {
        SCOPED_TRACE(std::string(c.algorithm) + " of \"" + c.message + "\"");
        EXPECT_EQ(hex(find(c.algorithm).hash(bytes(c.message))), c.digest);
    }
}

// One million "a", fed as 1000 pieces of 1000 bytes (FIPS 180 long message).
TEST(digest, million_a)
{
    const vector_case cases[] = {
        {"sha1", "", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"sha256", "", "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"sha384", "",
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
        {"sha512", "",
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
         "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    std::vector<str> pieces(1000, repeated('a', 1000));
    for (const vector_case& c : cases) {
        SCOPED_TRACE(c.algorithm);
        EXPECT_EQ(hex(find(c.algorithm).feed(pieces)), c.digest);
    }
}

// Every length from 0 to 259 bytes, which crosses the one- and two-block
// padding cases at 55/56/63/64 (and 111/112/127/128 for the 128-byte block
// digests): the digest of all 260 digests joined, against a reference
// implementation's answer.
TEST(digest, length_sweep_across_padding_boundaries)
{
    const std::pair<const char*, const char*> expected[] = {
        {"md4", "ef25808c2800ca5a80717b61fa82e518"},
        {"md5", "65024083d44709ecde60a91d69a5b222"},
        {"sha1", "08cba462ab16dc454d9935f1bf048eaa66fca872"},
        {"sha256", "c10595ca9f7ed415efbbd5eb9f55c0c37b713f2fa06eceff8efdc060dcbc704a"},
        {"sha384",
         "e534d73325d4a73f96daf2057a5d3ef6ac973bc8aa4aee1917ec4e570c775d146a702f2f602c1c4035f195a07e13cb83"},
        {"sha512",
         "1c3b82c11909b165e3f9133009165ac685e20030db4c5c2e8d576f01e5845fbe"
         "b2328e906f8586e896e4e3c793a853f38df50a00ab3e8fe5da55d477dbc59d72"},
    };
    for (const auto& [name, digest] : expected) {
        SCOPED_TRACE(name);
        const algorithm& a = find(name);
        str joined;
        for (int n = 0; n < 260; n++) joined += a.hash(pattern(n));
        EXPECT_EQ(hex(a.hash(joined)), digest);
    }
}

// Feeding a message in pieces of any sizes (empty ones included) gives the
// one-shot digest; pieces straddle block edges from both sides.
TEST(digest, piecewise_equals_one_shot)
{
    const int splits[][6] = {
        {1, 1, 1, 1, 1, 995}, {55, 1, 8, 0, 64, 872}, {63, 2, 63, 0, 0, 872},
        {64, 64, 128, 127, 129, 488}, {0, 1000, 0, 0, 0, 0}, {200, 300, 17, 111, 1, 371},
    };
    str message = pattern(1000);
    for (const algorithm& a : algorithms()) {
        str whole = a.hash(message);
        for (const auto& split : splits) {
            std::vector<str> pieces;
            int at = 0;
            for (int size : split) {
                pieces.push_back(message.midstr(at, size));
                at += size;
            }
            ASSERT_EQ(at, 1000);
            EXPECT_EQ(hex(a.feed(pieces)), hex(whole)) << a.name << " split at " << split[0];
        }
    }
}

// A str is not a C string: zero bytes are hashed like any other.
TEST(digest, zero_bytes_are_hashed)
{
    str with_zero = bytes(std::string("a\0b", 3));
    for (const algorithm& a : algorithms()) {
        SCOPED_TRACE(a.name);
        EXPECT_NE(a.hash(with_zero), a.hash(bytes("a")));
        EXPECT_NE(a.hash(bytes(std::string("\0", 1))), a.hash(str()));
    }
}

TEST(digest, md5_hex_is_lower_case_form_of_binary)
{
    for (int n : {0, 3, 64, 100}) {
        str data = pattern(n);
        str text = md5_hex(data);
        ASSERT_EQ(text.length(), 32);
        EXPECT_EQ(text_of(text), hex(md5_binary(data)));
        md5 digest;
        digest.update(data);
        EXPECT_EQ(text_of(digest.final_hex()), text_of(text));
    }
}

// sha256/sha384/sha512 objects are ready for a new message after finishing;
// that includes a message that ended with buffered bytes.
TEST(digest, sha2_objects_restart_after_finish)
{
    sha256 d256;
    d256.update(pattern(70));
    d256.digest();
    d256.update(bytes("abc"));
    EXPECT_EQ(d256.digest(), sha256_binary(bytes("abc")));

    sha384 d384;
    d384.update(pattern(130));
    d384.digest();
    d384.update(bytes("abc"));
    EXPECT_EQ(d384.digest(), sha384::hash(bytes("abc")));

    sha512 d512;
    d512.update(pattern(130));
    unsigned char out[64];
    d512.finish(out);
    d512.update(bytes("abc"));
    EXPECT_EQ(d512.digest(), sha512::hash(bytes("abc")));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
