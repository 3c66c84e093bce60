// SHA-512-crypt: the published "$6$" test vectors within the accepted rounds,
// and the reading of settings (rounds part, salt cut, reuse of a result).
#include <gtest/gtest.h>

#include <string>

#include "crypto/sha512_crypt.h"
#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string crypt(const std::string& key, const std::string& setting)
{
    return text_of(sha512_crypt(bytes(key), bytes(setting)));
}

// The digest part: what follows the last "$".
std::string digest_part(const std::string& hash)
{
    return hash.substr(hash.rfind('$') + 1);
}

TEST(sha512_crypt, published_vectors)
{
    struct published {
        std::string setting, key, hash;
    };
    const published cases[] = {
        {"$6$saltstring", "Hello world!",
         "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1"},
        {"$6$rounds=10000$saltstringsaltstring", "Hello world!",
         "$6$rounds=10000$saltstringsaltst$OW1/O6BYHV6BcXZu8QVeXbDWra3Oeqh0sbHbbMCVNSnCM/"
         "UrjmM0Dp8vOuZeHBy/YTBmSK6H9qs/y3RnOaw5v."},
        {"$6$rounds=5000$toolongsaltstring", "This is just a test",
         "$6$rounds=5000$toolongsaltstrin$lQ8jolhgVRVhY4b5pZKaysCLi0QBxGoNeKQzQ3glMhwllF7oGDZxUhx1yxdYcz/"
         "e1JSbq3y6JMxxl8audkUEm0"},
        {"$6$rounds=1400$anotherlongsaltstring",
         "a very much longer text to encrypt.  This one even stretches over morethan one line.",
         "$6$rounds=1400$anotherlongsalts$POfYwTEok97VWcjxIiSOjiykti.o/pQs.wPvMxQ6Fm7I6IoYN3CmLs66x9t0oSwbtEW7o7UmJ"
         "EiDwGqd8p4ur1"},
        {"$6$rounds=77777$short", "we have a short salt string but not a short password",
         "$6$rounds=77777$short$WuQyW2YR.hBNpjjRhpYD/ifIw05xdfeEyQoMxIXbkvr0gge1a1x3yRULJ5CCaUeOxFmtlcGZelFl5Cx"
         "tgfiAc0"},
        {"$6$rounds=123456$asaltof16chars..", "a short string",
         "$6$rounds=123456$asaltof16chars..$BtCwjqMJGx5hrJhZywWvt0RLE8uZ4oPwcelCjmw2kSYu.Ec6ycULevoBK25fs2xXgMN"
         "rCzIMVcgEJAstJeonj1"},
    };
    for (const published& c : cases) {
        SCOPED_TRACE(c.setting);
        std::string hash = crypt(c.key, c.setting);
        EXPECT_EQ(hash, c.hash);
        // A complete result as the setting reproduces it.
        EXPECT_EQ(crypt(c.key, hash), c.hash);
    }
}

// Settings whose rounds part is not used: the default 5000 rounds apply and
// the result carries no rounds part, exactly like the plain salt.
TEST(sha512_crypt, rounds_out_of_range_fall_back_to_default)
{
    const std::string key = "the minimum number is still observed";
    const std::string plain = crypt(key, "$6$roundstoolow");
    ASSERT_EQ(plain.substr(0, 16), "$6$roundstoolow$");
    const char* settings[] = {
        "$6$rounds=10$roundstoolow",
        "$6$rounds=999$roundstoolow",
        "$6$rounds=1000000000$roundstoolow",
        "$6$rounds=4294968296$roundstoolow",  // 2^32 + 1000 must not wrap into range
        "$6$rounds=99999999999999999999$roundstoolow",
        "$6$rounds=-5000$roundstoolow",
        "$6$rounds=abc$roundstoolow",
        "$6$rounds=$roundstoolow",
    };
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        EXPECT_EQ(crypt(key, setting), plain);
    }
}

TEST(sha512_crypt, reading_the_setting)
{
    const std::string key = "Hello world!";
    // An explicit 5000 is still written, and the digest is the default one.
    std::string explicit_default = crypt(key, "$6$rounds=5000$saltstring");
    EXPECT_EQ(explicit_default.substr(0, 26), "$6$rounds=5000$saltstring$");
    EXPECT_EQ(digest_part(explicit_default), digest_part(crypt(key, "$6$saltstring")));
    // The lowest rounds value is accepted (answer of the C library's crypt).
    EXPECT_EQ(crypt(key, "$6$rounds=1000$s"),
              "$6$rounds=1000$s$thU1EX/P2MJVAzh08Fr1OA4W4IHtAbS1VHgrN5u34dUyWa4cdAG0GORW.CUgUcsLenSyNvBMvFSlBOY2vkx0Z.");
    // Without "$6$" the setting reads the same.
    EXPECT_EQ(crypt(key, "saltstring"), crypt(key, "$6$saltstring"));
    // A rounds part without its closing "$": default rounds, digits as salt.
    EXPECT_EQ(crypt(key, "$6$rounds=12345"), crypt(key, "$6$12345"));
    // The salt is cut to 16 bytes, in the computation and in the text.
    EXPECT_EQ(crypt(key, "$6$0123456789abcdefXYZ"), crypt(key, "$6$0123456789abcdef"));
    // An empty salt is allowed.
    std::string unsalted = crypt(key, "$6$");
    EXPECT_EQ(unsalted.substr(0, 4), "$6$$");
    EXPECT_EQ(unsalted.size(), 4u + 86u);
}

TEST(sha512_crypt, keys)
{
    // Zero bytes are part of the key.
    EXPECT_NE(crypt(std::string("pass\0word", 9), "$6$salt"), crypt("pass", "$6$salt"));
    // The empty key hashes; the longest accepted key too; one byte more is refused.
    EXPECT_EQ(crypt("", "$6$salt").size(), 8u + 86u);
    std::string longest(sha512_crypt_max_key, 'k');
    EXPECT_EQ(crypt(longest, "$6$salt").size(), 8u + 86u);
    EXPECT_EQ(crypt(longest + "k", "$6$salt"), "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
