// DES against the known answers of FIPS 46-3 / NIST, and the seven-byte keys
// of the LAN Manager hash (MS-NLMP and the well-known empty-password hash).
#include <gtest/gtest.h>

#include "crypto/des.h"
#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(des, known_answers)
{
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        // Variable plaintext and variable key tests of NIST SP 800-17.
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
        {"0101010101010102", "0000000000000000", "869efd7f9f265a09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        SymmetricCbc des;
        ASSERT_TRUE(des.SetKey(unhex(c.key)));
        EXPECT_EQ(hex(des.EncryptBlock(unhex(c.plain))), c.cipher);
    }
}

TEST(des, seven_byte_keys_of_the_lan_manager_hash)
{
    const str magic = bytes("KGS!@#$%");
    const struct {
        str key;
        const char* cipher;
    } cases[] = {
        {bytes("PASSWOR"), "e52cac67419a9a22"},
        {bytes(std::string("D\0\0\0\0\0\0", 7)), "4a3b108f3fa6cb6d"},
        {repeated(0, 7), "aad3b435b51404ee"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cipher);
        SymmetricCbc des;
        ASSERT_TRUE(des.SetKey7(c.key));
        EXPECT_EQ(hex(des.EncryptBlock(magic)), c.cipher);
    }
}

TEST(des, refuses_wrong_lengths_and_keeps_its_key)
{
    SymmetricCbc des;
    ASSERT_TRUE(des.SetKey(unhex("133457799bbcdff1")));
    EXPECT_FALSE(des.SetKey7(bytes("PASSWORD")));
    EXPECT_FALSE(des.SetKey7(bytes("PASSWO")));
    EXPECT_FALSE(des.SetKey(bytes("1234567")));
    EXPECT_EQ(hex(des.EncryptBlock(unhex("0123456789abcdef"))), "85e813540f0ab405");
    EXPECT_TRUE(des.EncryptBlock(bytes("short")).empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
