// AES against the FIPS 197 and SP 800-38A known answers, the chaining rules
// (split calls, copies, whole blocks in CBC, any length in CFB) and the
// refusal of keys, IVs and key sizes the cipher cannot use.
#include <gtest/gtest.h>

#include <string>

#include "crypto/aes.h"
#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const char* const zero_iv = "00000000000000000000000000000000";

aes keyed(int bits, int mode, const str& key, const str& iv, bool for_decrypting)
{
    aes cipher;
    cipher.init(bits, mode);
    bool ok = for_decrypting ? cipher.set_decrypt_key(key, iv) : cipher.set_encrypt_key(key, iv);
    EXPECT_TRUE(ok);
    return cipher;
}

struct block_case {
    int bits;
    const char* key;
    const char* plain;
    const char* cipher;
};

// One CBC block under a zero IV is the bare block cipher.
TEST(aes, fips197_appendix_c_blocks)
{
    const block_case cases[] = {
        {128, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.bits);
        aes forward = keyed(c.bits, aes::mode_cbc, unhex(c.key), unhex(zero_iv), false);
        EXPECT_EQ(hex(forward.encrypt(unhex(c.plain))), c.cipher);
        aes inverse = keyed(c.bits, aes::mode_cbc, unhex(c.key), unhex(zero_iv), true);
        EXPECT_EQ(hex(inverse.decrypt(unhex(c.cipher))), c.plain);
    }
}

const char* const sp800_iv = "000102030405060708090a0b0c0d0e0f";
const char* const sp800_plain =
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";

struct mode_case {
    const char* name;
    int bits;
    int mode;
    const char* key;
    const char* cipher;
};

const mode_case sp800_cases[] = {
    {"F.2.1/F.2.2 CBC-AES128", 128, aes::mode_cbc, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"F.2.3/F.2.4 CBC-AES192", 192, aes::mode_cbc, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"F.2.5/F.2.6 CBC-AES256", 256, aes::mode_cbc,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"F.3.13/F.3.14 CFB128-AES128", 128, aes::mode_cfb, "2b7e151628aed2a6abf7158809cf4f3c",
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"F.3.15/F.3.16 CFB128-AES192", 192, aes::mode_cfb, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
     "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
    {"F.3.17/F.3.18 CFB128-AES256", 256, aes::mode_cfb,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
};

TEST(aes, sp800_38a_examples)
{
    for (const mode_case& c : sp800_cases) {
        SCOPED_TRACE(c.name);
        aes forward = keyed(c.bits, c.mode, unhex(c.key), unhex(sp800_iv), false);
        EXPECT_EQ(hex(forward.encrypt(unhex(sp800_plain))), c.cipher);
        aes inverse = keyed(c.bits, c.mode, unhex(c.key), unhex(sp800_iv), true);
        EXPECT_EQ(hex(inverse.decrypt(unhex(c.cipher))), sp800_plain);
    }
}

// CFB output is a running stream: a prefix of the input gives the same prefix
// of the output, including a short last segment, and a stream cut into calls
// of any lengths (even mid-segment) matches the stream done in one call.
TEST(aes, cfb_prefixes_and_uneven_calls_follow_the_stream)
{
    const int steps[][4] = {{1, 1, 1, 1}, {5, 11, 16, 3}, {15, 2, 30, 17}, {16, 16, 16, 16}, {63, 1, 0, 64}};
    for (const mode_case& c : sp800_cases) {
        if (c.mode != aes::mode_cfb) continue;
        SCOPED_TRACE(c.name);
        str plain = unhex(sp800_plain), cipher = unhex(c.cipher);
        for (int length = 1; length <= 64; length++) {
            aes forward = keyed(c.bits, c.mode, unhex(c.key), unhex(sp800_iv), false);
            EXPECT_EQ(hex(forward.encrypt(plain.leftstr(length))), hex(cipher.leftstr(length))) << length;
            aes inverse = keyed(c.bits, c.mode, unhex(c.key), unhex(sp800_iv), true);
            EXPECT_EQ(hex(inverse.decrypt(cipher.leftstr(length))), hex(plain.leftstr(length))) << length;
        }
        for (const auto& step : steps) {
            aes forward = keyed(c.bits, c.mode, unhex(c.key), unhex(sp800_iv), false);
            aes inverse = keyed(c.bits, c.mode, unhex(c.key), unhex(sp800_iv), true);
            str enciphered, deciphered;
            for (int at = 0, i = 0; at < 64; i++) {
                int n = step[i % 4];
                enciphered += forward.encrypt(plain.midstr(at, n));
                deciphered += inverse.decrypt(cipher.midstr(at, n));
                at += n;
            }
            EXPECT_EQ(hex(enciphered), c.cipher);
            EXPECT_EQ(hex(deciphered), sp800_plain);
        }
    }
}

TEST(aes, cbc_splits_into_whole_blocks_only)
{
    const mode_case& c = sp800_cases[0];
    str plain = unhex(sp800_plain), cipher = unhex(c.cipher);
    struct length_case {
        int in, out;
    };
    for (const length_case& l : {length_case{0, 0}, {15, 0}, {16, 16}, {31, 16}, {32, 32}, {63, 48}}) {
        aes forward = keyed(128, aes::mode_cbc, unhex(c.key), unhex(sp800_iv), false);
        aes inverse = keyed(128, aes::mode_cbc, unhex(c.key), unhex(sp800_iv), true);
        EXPECT_EQ(forward.encrypt(plain.leftstr(l.in)).length(), l.out) << l.in;
        EXPECT_EQ(inverse.decrypt(cipher.leftstr(l.in)).length(), l.out) << l.in;
    }

    // A call that produces nothing leaves the chain where it was; calls of
    // whole blocks continue it exactly.
    aes forward = keyed(128, aes::mode_cbc, unhex(c.key), unhex(sp800_iv), false);
    aes inverse = keyed(128, aes::mode_cbc, unhex(c.key), unhex(sp800_iv), true);
    EXPECT_TRUE(forward.encrypt(plain.leftstr(15)).empty());
    EXPECT_TRUE(inverse.decrypt(cipher.leftstr(15)).empty());
    str enciphered = forward.encrypt(plain.leftstr(16));
    enciphered += forward.encrypt(str());
    enciphered += forward.encrypt(plain.midstr(16, 32));
    enciphered += forward.encrypt(plain.midstr(48));
    str deciphered = inverse.decrypt(cipher.leftstr(32));
    deciphered += inverse.decrypt(cipher.midstr(32, 16));
    deciphered += inverse.decrypt(cipher.midstr(48));
    EXPECT_EQ(hex(enciphered), c.cipher);
    EXPECT_EQ(hex(deciphered), sp800_plain);
}

TEST(aes, every_length_round_trips)
{
    for (int bits : {128, 192, 256}) {
        for (int mode : {aes::mode_cbc, aes::mode_cfb}) {
            str key = pattern(40).midstr(3, bits / 8), iv = pattern(40).midstr(21, 16);
            for (int length = 0; length <= 100; length++) {
                str plain = pattern(length + 5).midstr(5);
                aes forward = keyed(bits, mode, key, iv, false);
                aes inverse = keyed(bits, mode, key, iv, true);
                str cipher = forward.encrypt(plain);
                int expected = mode == aes::mode_cfb ? length : length / 16 * 16;
                ASSERT_EQ(cipher.length(), expected) << bits << " " << mode << " " << length;
                if (expected >= 16) {
                    EXPECT_NE(hex(cipher), hex(plain.leftstr(expected)));
                }
                EXPECT_EQ(hex(inverse.decrypt(cipher)), hex(plain.leftstr(expected)))
                    << bits << " " << mode << " " << length;
            }
        }
    }
}

TEST(aes, longer_key_and_iv_use_their_leading_bytes)
{
    for (const mode_case& c : sp800_cases) {
        SCOPED_TRACE(c.name);
        str long_key = unhex(c.key) + bytes("trailing key bytes that must be ignored");
        str long_iv = unhex(sp800_iv) + bytes("and IV bytes too");
        aes forward = keyed(c.bits, c.mode, long_key, long_iv, false);
        EXPECT_EQ(hex(forward.encrypt(unhex(sp800_plain))), c.cipher);
        aes inverse = keyed(c.bits, c.mode, long_key, long_iv, true);
        EXPECT_EQ(hex(inverse.decrypt(unhex(c.cipher))), sp800_plain);
    }
    // A 256-bit key offered to an AES-128 object is cut to its first 16 bytes.
    aes cut = keyed(128, aes::mode_cbc, unhex(sp800_cases[2].key), unhex(sp800_iv), false);
    aes exact = keyed(128, aes::mode_cbc, unhex(sp800_cases[2].key).leftstr(16), unhex(sp800_iv), false);
    EXPECT_EQ(hex(cut.encrypt(unhex(sp800_plain))), hex(exact.encrypt(unhex(sp800_plain))));
}

// A copy taken mid-stream continues from the same chaining value, and the
// original and the copy then advance separately (the IV bytes are shared
// until one side writes them).
TEST(aes, copies_continue_the_chain_independently)
{
    for (const mode_case& c : sp800_cases) {
        SCOPED_TRACE(c.name);
        str plain = unhex(sp800_plain);
        // CFB copies are also taken mid-segment.
        int first = c.mode == aes::mode_cfb ? 21 : 16;
        str iv = unhex(sp800_iv);
        aes original = keyed(c.bits, c.mode, unhex(c.key), iv, false);
        str head = original.encrypt(plain.leftstr(first));
        EXPECT_EQ(hex(iv), sp800_iv);  // the caller's IV value is never written
        aes copied(original);
        aes assigned;
        assigned = original;
        str rest = plain.midstr(first);
        EXPECT_EQ(hex(head + original.encrypt(rest)), c.cipher);
        EXPECT_EQ(hex(head + copied.encrypt(rest)), c.cipher);
        EXPECT_EQ(hex(head + assigned.encrypt(rest)), c.cipher);
        // The original running on does not move the copy's chain.
        aes later(original);
        original.encrypt(plain);
        EXPECT_EQ(hex(later.encrypt(plain)), hex(copied.encrypt(plain)));
    }
}

TEST(aes, unusable_setups_give_nothing)
{
    str key = unhex(sp800_cases[0].key), iv = unhex(sp800_iv), plain = unhex(sp800_plain);

    aes fresh;  // AES-128 CBC without a key
    EXPECT_FALSE(fresh.has_key());
    EXPECT_TRUE(fresh.encrypt(plain).empty());
    EXPECT_TRUE(fresh.decrypt(plain).empty());

    for (int bits : {0, 64, 127, 129, 512, -128}) {
        aes odd;
        odd.init(bits, aes::mode_cfb);
        EXPECT_FALSE(odd.set_encrypt_key(unhex(sp800_cases[2].key), iv)) << bits;
        EXPECT_TRUE(odd.encrypt(plain).empty()) << bits;
        EXPECT_TRUE(odd.decrypt(plain).empty()) << bits;
    }

    struct refused_case {
        const char* name;
        int bits;
        str key, iv;
    };
    const refused_case refused[] = {
        {"short AES-128 key", 128, key.leftstr(15), iv},
        {"AES-128 key for AES-192", 192, key, iv},
        {"empty key", 128, str(), iv},
        {"short IV", 128, key, iv.leftstr(15)},
        {"empty IV", 128, key, str()},
    };
    for (const refused_case& r : refused) {
        for (int mode : {aes::mode_cbc, aes::mode_cfb}) {
            SCOPED_TRACE(std::string(r.name) + (mode == aes::mode_cbc ? " CBC" : " CFB"));
            aes cipher = keyed(128, mode, key, iv, false);  // a good key first
            cipher.init(r.bits, mode);
            EXPECT_FALSE(cipher.set_encrypt_key(r.key, r.iv));
            EXPECT_FALSE(cipher.has_key());
            EXPECT_TRUE(cipher.encrypt(plain).empty());
            EXPECT_FALSE(cipher.set_decrypt_key(r.key, r.iv));
            EXPECT_TRUE(cipher.decrypt(plain).empty());
        }
    }

    // Changing the key size drops the old schedule rather than running it
    // with the wrong number of rounds.
    aes resized = keyed(128, aes::mode_cbc, key, iv, false);
    resized.init(256, aes::mode_cbc);
    EXPECT_FALSE(resized.has_key());
    EXPECT_TRUE(resized.encrypt(plain).empty());

    // A CBC schedule serves the direction it was set for only.
    aes enciphering = keyed(128, aes::mode_cbc, key, iv, false);
    EXPECT_TRUE(enciphering.decrypt(plain).empty());
    aes deciphering = keyed(128, aes::mode_cbc, key, iv, true);
    EXPECT_TRUE(deciphering.encrypt(plain).empty());

    aes other_mode;
    other_mode.init(128, 2);
    EXPECT_TRUE(other_mode.set_encrypt_key(key, iv));
    EXPECT_TRUE(other_mode.encrypt(plain).empty());
    EXPECT_TRUE(other_mode.decrypt(plain).empty());
}

// The buffer forms work in place and agree with the str forms.
TEST(aes, buffer_forms_work_in_place)
{
    for (const mode_case& c : sp800_cases) {
        SCOPED_TRACE(c.name);
        str buffer = unhex(sp800_plain);
        unsigned char* bytes = buffer.get_writable_bytes();
        aes forward = keyed(c.bits, c.mode, unhex(c.key), unhex(sp800_iv), false);
        EXPECT_EQ(forward.encrypt(bytes, bytes, 16), 16u);
        EXPECT_EQ(forward.encrypt(bytes + 16, bytes + 16, 48), 48u);
        EXPECT_EQ(hex(buffer), c.cipher);
        aes inverse = keyed(c.bits, c.mode, unhex(c.key), unhex(sp800_iv), true);
        EXPECT_EQ(inverse.decrypt(bytes, bytes, 64), 64u);
        EXPECT_EQ(hex(buffer), sp800_plain);
    }
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
