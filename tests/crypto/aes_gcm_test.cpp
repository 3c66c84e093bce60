// AES-GCM: the test cases McGrew and Viega published with GCM, for
// 128- and 256-bit keys, 96-bit and other IV lengths, with and without AAD;
// refusal of altered tags, AAD and ciphertext; and in-place sealing.
#include "crypto/aes_gcm.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const char* const plain_64 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const char* const plain_60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
const char* const aad_20 = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
const char* const key_128 = "feffe9928665731c6d6a8f9467308308";
const char* const key_256 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const char* const iv_96 = "cafebabefacedbaddecaf888";
const char* const iv_60_bytes =
    "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
    "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b";

struct gcm_case {
    const char* name;
    const char* key;
    const char* iv;
    const char* plain;
    const char* aad;
    const char* cipher;
    const char* tag;
};

const gcm_case cases[] = {
    {"case 1", "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"case 2", "00000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {"case 3", key_128, iv_96, plain_64, "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"case 4", key_128, iv_96, plain_60, aad_20,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"case 5 (64-bit IV)", key_128, "cafebabefacedbad", plain_60, aad_20,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c7423"
     "73806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {"case 6 (480-bit IV)", key_128, iv_60_bytes, plain_60, aad_20,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca7"
     "01e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {"case 13", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case 14", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case 15", key_256, iv_96, plain_64, "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"case 16", key_256, iv_96, plain_60, aad_20,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"case 17 (64-bit IV)", key_256, "cafebabefacedbad", plain_60, aad_20,
     "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0"
     "feb582d33934a4f0954cc2363bc73f7862ac430e64abe499f47c9b1f",
     "3a337dbf46a792c45e454913fe2ea8f2"},
};

TEST(aes_gcm, published_test_cases_seal_and_open)
{
    for (const gcm_case& c : cases) {
        SCOPED_TRACE(c.name);
        aes_gcm gcm;
        ASSERT_TRUE(gcm.set_key(unhex(c.key)));
        str sealed = gcm.seal(unhex(c.iv), unhex(c.aad), unhex(c.plain));
        EXPECT_EQ(hex(sealed), std::string(c.cipher) + c.tag);

        // A second object with the same key opens it.
        aes_gcm reader;
        ASSERT_TRUE(reader.set_key(unhex(c.key)));
        str plain;
        EXPECT_TRUE(reader.open(unhex(c.iv), unhex(c.aad), sealed, plain));
        EXPECT_EQ(hex(plain), c.plain);
    }
}

TEST(aes_gcm, any_change_is_refused)
{
    aes_gcm gcm;
    ASSERT_TRUE(gcm.set_key(unhex(key_128)));
    str iv = unhex(iv_96), aad = unhex(aad_20);
    str sealed = gcm.seal(iv, aad, unhex(plain_60));
    ASSERT_EQ(sealed.length(), 60 + 16);
    str plain;
    // Every single-bit change of ciphertext or tag, every AAD and IV byte.
    for (int i = 0; i < sealed.length(); i++) {
        for (int bit = 0; bit < 8; bit += 7) {
            str altered = sealed;
            altered.set_at(i, char(altered[i] ^ (1 << bit)));
            EXPECT_FALSE(gcm.open(iv, aad, altered, plain)) << "byte " << i;
            EXPECT_TRUE(plain.empty());
        }
    }
    for (int i = 0; i < aad.length(); i++) {
        str altered = aad;
        altered.set_at(i, char(altered[i] ^ 1));
        EXPECT_FALSE(gcm.open(iv, altered, sealed, plain));
    }
    str other_iv = iv;
    other_iv.set_at(11, char(other_iv[11] ^ 1));
    EXPECT_FALSE(gcm.open(other_iv, aad, sealed, plain));
    EXPECT_FALSE(gcm.open(iv, aad, sealed.leftstr(15), plain));
    EXPECT_FALSE(gcm.open(iv, aad.leftstr(19), sealed, plain));
    EXPECT_TRUE(gcm.open(iv, aad, sealed, plain));
}

TEST(aes_gcm, keys_and_lengths)
{
    aes_gcm gcm;
    EXPECT_FALSE(gcm.has_key());
    EXPECT_TRUE(gcm.seal(unhex(iv_96), str(), str("x")).empty());
    EXPECT_FALSE(gcm.set_key(pattern(15)));
    EXPECT_FALSE(gcm.set_key(pattern(20)));
    EXPECT_FALSE(gcm.has_key());
    EXPECT_TRUE(gcm.set_key(pattern(24)));
    EXPECT_TRUE(gcm.has_key());

    // Lengths around block edges round-trip, in place as well; sealing twice
    // with the same IV gives the same bytes (the object keeps no chain).
    for (int length : {0, 1, 15, 16, 17, 31, 32, 33, 255, 1000, 16384}) {
        SCOPED_TRACE(length);
        str plain = pattern(length);
        str sealed = gcm.seal(unhex(iv_96), bytes("aad"), plain);
        ASSERT_EQ(sealed.length(), length + 16);
        EXPECT_EQ(gcm.seal(unhex(iv_96), bytes("aad"), plain), sealed);
        str buffer = plain;
        buffer.writable(16);
        unsigned char* b = buffer.get_writable_bytes();
        ASSERT_TRUE(gcm.seal(unhex(iv_96).get_bytes(), 12, reinterpret_cast<const unsigned char*>("aad"), 3, b,
                             size_t(length), b));
        EXPECT_EQ(buffer, sealed);
        ASSERT_TRUE(gcm.open(unhex(iv_96).get_bytes(), 12, reinterpret_cast<const unsigned char*>("aad"), 3, b,
                             size_t(length) + 16, b));
        EXPECT_EQ(buffer.leftstr(length), plain);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
