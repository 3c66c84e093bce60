// AES counter mode against the RFC 3711 B.2 keystream, including the blocks
// where the 16-bit block counter carries, and the rules of the block
// counter: calls start on a new block, the carry stays inside bytes 14-15.
#include <gtest/gtest.h>

#include "crypto/aes_cm.h"
#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

aes_cm rfc3711_b2_cipher()
{
    aes_cm cipher;
    EXPECT_TRUE(cipher.init(unhex("2B7E151628AED2A6ABF7158809CF4F3C"), unhex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD")));
    return cipher;
}

TEST(AesCm, Rfc3711KeystreamAcrossTheBlockCounterCarry)
{
    aes_cm cipher = rfc3711_b2_cipher();
    // Keystream of 0xFF02 blocks: encrypting zeros gives it back unchanged.
    const str stream = cipher.crypt(repeated(0, 16 * 0xFF02));
    ASSERT_EQ(stream.length(), 16 * 0xFF02);
    EXPECT_EQ(hex(stream.midstr(0, 48)), "e03ead0935c95e80e166b16dd92b4eb4"
                                         "d23513162b02d0f72a43a2fe4a5f97ab"
                                         "41e95b3bb0a2e8dd477901e4fca894c0");
    EXPECT_EQ(hex(stream.midstr(16 * 0xFEFF, 48)), "ec8cdf7398607cb0f2d21675ea9ea1e4"
                                                   "362b7c3c6773516318a077d7fc5073ae"
                                                   "6a2cc3787889374fbeb4c81b17ba6c44");
    // The counter moved on by as many blocks, and only in its last bytes.
    EXPECT_EQ(hex(str(cipher.iv(), 16)), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff02");
}

TEST(AesCm, BlockCounterWrapsWithoutTouchingTheIndex)
{
    aes_cm cipher = rfc3711_b2_cipher();
    cipher.crypt(repeated(0, 16 * 0x10000));
    EXPECT_EQ(hex(str(cipher.iv(), 16)), "f0f1f2f3f4f5f6f7f8f9fafbfcfd0000");
    // Back at counter 0: the first block of the stream again.
    EXPECT_EQ(hex(cipher.crypt(repeated(0, 16))), "e03ead0935c95e80e166b16dd92b4eb4");
}

TEST(AesCm, EachCallStartsANewBlockAndDecryptionIsEncryption)
{
    aes_cm cipher = rfc3711_b2_cipher();
    const str first = cipher.crypt(repeated(0, 10));
    const str second = cipher.crypt(repeated(0, 10));
    EXPECT_EQ(hex(first), "e03ead0935c95e80e166");
    EXPECT_EQ(hex(second), "d23513162b02d0f72a43");
    EXPECT_TRUE(cipher.crypt(str()).empty());

    const str plain = bytes("counter mode is its own inverse");
    aes_cm sender = rfc3711_b2_cipher();
    aes_cm receiver = rfc3711_b2_cipher();
    const str sealed = sender.crypt(plain);
    EXPECT_NE(sealed, plain);
    EXPECT_EQ(receiver.crypt(sealed), plain);

    // set_iv ignores whatever stood in the block counter.
    unsigned char iv[16];
    for (int i = 0; i < 16; i++) iv[i] = static_cast<unsigned char>(0xF0 + i);
    cipher.set_iv(iv);
    EXPECT_EQ(hex(cipher.crypt(repeated(0, 16))), "e03ead0935c95e80e166b16dd92b4eb4");
}

TEST(AesCm, RefusesShortKeysAndCryptsNothingWithoutOne)
{
    aes_cm cipher;
    EXPECT_FALSE(cipher.init(repeated(1, 15), repeated(0, 14)));
    EXPECT_FALSE(cipher.has_key());
    EXPECT_TRUE(cipher.crypt(repeated(0, 16)).empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
