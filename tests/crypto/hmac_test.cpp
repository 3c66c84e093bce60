// HMAC against RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-256/384/512), plus the
// key handling at the block-size edge.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/hmac.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

str counting_key(int length)  // 0x01, 0x02, ...
{
    std::string key;
    for (int n = 1; n <= length; n++) key += char(n);
    return bytes(key);
}

struct rfc_case {
    str key;
    str data;
    const char* mac;  // a shorter expected value checks a truncated MAC
};

void check(const std::function<str(const str&, const str&)>& hmac, const std::vector<rfc_case>& cases)
{
    int number = 1;
    for (const rfc_case& c : cases) {
        SCOPED_TRACE("test case " + std::to_string(number++));
        std::string mac = hex(hmac(c.key, c.data));
        std::string expected = c.mac;
        EXPECT_EQ(mac.substr(0, expected.size()), expected);
    }
}

TEST(hmac, rfc2202_md5)
{
    check(hmac_md5,
          {
              {repeated(0x0b, 16), bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
              {bytes("Jefe"), bytes("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
              {repeated(0xaa, 16), repeated(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
              {counting_key(25), repeated(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
              {repeated(0x0c, 16), bytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
              {repeated(0xaa, 80), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
               "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
              {repeated(0xaa, 80),
               bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
               "6f630fad67cda0ee1fb1f562db3aa53e"},
          });
}

TEST(hmac, rfc2202_sha1)
{
    check(hmac_sha1,
          {
              {repeated(0x0b, 20), bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
              {bytes("Jefe"), bytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
              {repeated(0xaa, 20), repeated(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
              {counting_key(25), repeated(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
              {repeated(0x0c, 20), bytes("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
              {repeated(0xaa, 80), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
               "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
              {repeated(0xaa, 80),
               bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
               "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
          });
}

// RFC 4231 test cases 1 to 7 share their keys and data across the digests.
std::vector<rfc_case> rfc4231(const char* const macs[7])
{
    const str large_key = repeated(0xaa, 131);
    return {
        {repeated(0x0b, 20), bytes("Hi There"), macs[0]},
        {bytes("Jefe"), bytes("what do ya want for nothing?"), macs[1]},
        {repeated(0xaa, 20), repeated(0xdd, 50), macs[2]},
        {counting_key(25), repeated(0xcd, 50), macs[3]},
        {repeated(0x0c, 20), bytes("Test With Truncation"), macs[4]},  // 128 bits given
        {large_key, bytes("Test Using Larger Than Block-Size Key - Hash Key First"), macs[5]},
        {large_key,
         bytes("This is a test using a larger than block-size key and a larger than block-size data. "
               "The key needs to be hashed before being used by the HMAC algorithm."),
         macs[6]},
    };
}

TEST(hmac, rfc4231_sha256)
{
    const char* const macs[7] = {
        "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
        "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
        "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
        "a3b6167473100ee06e0c796c2955552b",
        "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
        "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
    };
    check(hmac_sha256, rfc4231(macs));
}

TEST(hmac, rfc4231_sha384)
{
    const char* const macs[7] = {
        "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
        "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
        "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27",
        "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb",
        "3abf34c3503b2a23a46efc619baef897",
        "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
        "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e",
    };
    check(hmac_sha384, rfc4231(macs));
}

TEST(hmac, rfc4231_sha512)
{
    const char* const macs[7] = {
        "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
        "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854",
        "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
        "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737",
        "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
        "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb",
        "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
        "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd",
        "415fad6271580a531d4179bc891d87a6",
        "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
        "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598",
        "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
        "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58",
    };
    check(hmac_sha512, rfc4231(macs));
}

// Keys up to a block are zero-filled and used as they are; one byte more and
// the key is replaced by its digest. An empty key is a block of zeros.
TEST(hmac, key_length_edges)
{
    struct family {
        const char* name;
        std::function<str(const str&, const str&)> hmac;
        std::function<str(const str&)> digest;
        int block;
    };
    const family families[] = {
        {"md5", hmac_md5, md5_binary, 64},
        {"sha1", hmac_sha1, sha1_binary, 64},
        {"sha256", hmac_sha256, sha256_binary, 64},
        {"sha384", hmac_sha384, sha384::hash, 128},
        {"sha512", hmac_sha512, sha512::hash, 128},
    };
    str data = bytes("payload");
    for (const family& f : families) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.hmac(str(), data), f.hmac(repeated(0, f.block), data));
        str full = pattern(f.block);
        EXPECT_EQ(f.hmac(full.leftstr(f.block - 1), data),
                  f.hmac(full.leftstr(f.block - 1) + repeated(0, 1), data));
        EXPECT_NE(f.hmac(full, data), f.hmac(f.digest(full), data));
        str longer = pattern(f.block + 1);
        EXPECT_EQ(f.hmac(longer, data), f.hmac(f.digest(longer), data));
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
