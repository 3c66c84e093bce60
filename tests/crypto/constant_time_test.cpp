// Constant-time equality and wiping.
#include <gtest/gtest.h>

#include "crypto/constant_time.h"
#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(constant_time, equality)
{
    str mac = pattern(20);
    str first_differs = mac, last_differs = mac;
    first_differs.set_at(0, char(mac[0] ^ 1));
    last_differs.set_at(19, char(mac[19] ^ 0x80));
    struct equality_case {
        str a, b;
        bool equal;
    };
    const equality_case cases[] = {
        {mac, pattern(20), true},
        {mac, first_differs, false},
        {mac, last_differs, false},
        {mac, mac.leftstr(19), false},  // a prefix is not equal
        {str(), str(), true},
        {str(), repeated(0, 1), false},
        {bytes(std::string("a\0b", 3)), bytes(std::string("a\0c", 3)), false},
    };
    for (const equality_case& c : cases) {
        SCOPED_TRACE(hex(c.a) + " vs " + hex(c.b));
        EXPECT_EQ(equal_constant_time(c.a, c.b), c.equal);
        EXPECT_EQ(equal_constant_time(c.b, c.a), c.equal);
    }
}

TEST(constant_time, wipe_clears_every_byte)
{
    unsigned char secret[37];
    for (int n = 0; n < 37; n++) secret[n] = uint8_t(n + 1);
    wipe(secret, sizeof secret);
    for (unsigned char byte : secret) EXPECT_EQ(byte, 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
