// PBKDF2-HMAC-SHA256: the published vectors, a passphrase longer than the
// hash block (hashed first, as HMAC does) and lengths that end inside a
// block, as Python's hashlib.pbkdf2_hmac gives them.
#include "crypto/pbkdf2.h"

#include <gtest/gtest.h>

#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(pbkdf2, known_answers)
{
    const struct {
        std::string passphrase;
        const char* salt;
        int iterations;
        int length;
        const char* expected;
    } cases[] = {
        // RFC 7914 section 11.
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        {"password", "salt", 4096, 32, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {std::string(100, 'x'), "salt", 2, 40,
         "d43a18cd77bafc1a4b0c6025dbbf29c7e6d67acce6ad02a736d4a3003b6a3c26e111e365519f0c64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(hex(pbkdf2_hmac_sha256(bytes(c.passphrase), bytes(c.salt), c.iterations, c.length)), c.expected);
    }
}

TEST(pbkdf2, no_key_without_length_or_iterations)
{
    EXPECT_TRUE(pbkdf2_hmac_sha256(bytes("p"), bytes("s"), 1, 0).empty());
    EXPECT_TRUE(pbkdf2_hmac_sha256(bytes("p"), bytes("s"), 0, 32).empty());
    EXPECT_TRUE(pbkdf2_hmac_sha256(bytes("p"), bytes("s"), -1, 32).empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
