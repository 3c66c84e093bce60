// RC4 against the RFC 6229 keystream vectors (enciphering zeros yields the
// keystream), and the continuity of the keystream across calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto/rc4.h"
#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct keystream_case {
    const char* key;
    int offset;
    const char* keystream;  // 16 bytes from offset
};

TEST(rc4, rfc6229_keystream)
{
    const keystream_case cases[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {"0102030405", 4080, "068326a2118416d21f9d04b2cd1ca050"},
        {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
        {"01020304050607", 0, "293f02d47f37c9b633f2af5285feb46b"},
        {"01020304050607", 16, "e620f1390d19bd84e2e0fd752031afc1"},
        {"01020304050607", 240, "914f02531c9218810df60f67e338154c"},
        {"01020304050607", 256, "d0fdb583073ce85ab83917740ec011d5"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
        {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
    };
    for (const keystream_case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.offset));
        cipher_rc4 cipher;
        cipher.set_key(unhex(c.key));
        // Skip in uneven steps so the stream also crosses calls.
        for (int skipped = 0; skipped < c.offset;) {
            int step = std::min(c.offset - skipped, 1 + skipped % 97);
            cipher.crypt(repeated(0, step));
            skipped += step;
        }
        EXPECT_EQ(hex(cipher.crypt(repeated(0, 16))), c.keystream);
    }
}

TEST(rc4, calls_continue_one_keystream)
{
    str text = bytes("The quick brown fox jumps over the lazy dog");
    cipher_rc4 whole, split;
    whole.set_key(bytes("Key"));
    split.set_key(bytes("Key"));
    str at_once = whole.crypt(text);
    EXPECT_TRUE(split.crypt(str()).empty());  // and leaves the state alone
    str in_parts = split.crypt(text.leftstr(5));
    in_parts += split.crypt(text.midstr(5));
    EXPECT_EQ(hex(in_parts), hex(at_once));
    EXPECT_EQ(at_once.length(), text.length());

    // Deciphering is the same operation with a fresh key schedule.
    cipher_rc4 back;
    back.set_key(bytes("Key"));
    EXPECT_EQ(text_of(back.crypt(at_once)), text_of(text));
}

// set_key starts over: i and j as well as the permutation are reset.
TEST(rc4, set_key_restarts_the_stream)
{
    cipher_rc4 cipher;
    cipher.set_key(unhex("0102030405"));
    cipher.crypt(pattern(300));
    cipher.set_key(unhex("0102030405"));
    EXPECT_EQ(hex(cipher.crypt(repeated(0, 16))), "b2396305f03dc027ccc3524a0a1118a8");
}

// An empty key schedules like a key of one zero byte (all key bytes zero).
TEST(rc4, empty_key_is_all_zero_key)
{
    cipher_rc4 empty, zero;
    empty.set_key(str());
    zero.set_key(repeated(0, 1));
    EXPECT_EQ(hex(empty.crypt(repeated(0, 64))), hex(zero.crypt(repeated(0, 64))));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
