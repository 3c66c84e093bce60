// The named-group front of the key exchange: both groups agree from both
// sides, malformed or low-order peer values give no secret, and only the two
// code points are supported.
#include "crypto/ecdh.h"

#include <gtest/gtest.h>

#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(ecdh, both_groups_agree_and_refuse_bad_peers)
{
    struct group_case {
        ecdh_group group;
        int public_length;
        str low_order;  // a peer value that must give no secret
    };
    const group_case groups[] = {
        {ecdh_group::x25519, 32, str(static_cast<unsigned char>(0), 32)},
        {ecdh_group::secp256r1, 65, unhex("04") + str(static_cast<unsigned char>(0), 64)},
    };
    for (const group_case& g : groups) {
        ecdh_keypair alice = ecdh_generate(g.group);
        ecdh_keypair bob = ecdh_generate(g.group);
        EXPECT_EQ(alice.private_key.length(), 32);
        EXPECT_EQ(alice.public_key.length(), g.public_length);
        EXPECT_NE(alice.private_key, bob.private_key);
        str shared = ecdh_shared_secret(g.group, alice.private_key, bob.public_key);
        EXPECT_EQ(shared.length(), 32);
        EXPECT_EQ(shared, ecdh_shared_secret(g.group, bob.private_key, alice.public_key));
        EXPECT_TRUE(ecdh_shared_secret(g.group, alice.private_key, g.low_order).empty());
        EXPECT_TRUE(ecdh_shared_secret(g.group, alice.private_key, bob.public_key.leftstr(31)).empty());
    }
}

TEST(ecdh, supported_code_points)
{
    EXPECT_TRUE(ecdh_group_supported(23));
    EXPECT_TRUE(ecdh_group_supported(29));
    for (int code : {0, 24, 25, 30, 256, 65535}) EXPECT_FALSE(ecdh_group_supported(uint16_t(code))) << code;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
