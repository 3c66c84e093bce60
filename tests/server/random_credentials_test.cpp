// Generated passwords and PINs: their length and alphabet, that every
// character of the alphabet is drawn, and that biased draws are rejected.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/text/random.h"
#include "server/random_credentials.h"
#include "tests/server/server_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string password_alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";

// A source that hands out these 32-bit words in turn, then zeros.
std::vector<uint32_t> scripted_words;
size_t next_word = 0;

void scripted_source(void* buffer, int n)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (int i = 0; i + 4 <= n; i += 4) {
        const uint32_t word = next_word < scripted_words.size() ? scripted_words[next_word++] : 0;
        std::memcpy(out + i, &word, 4);
    }
}

class scripted_random : public ::testing::Test {
protected:
    void TearDown() override { random_source = system_random; }
    void script(std::vector<uint32_t> words)
    {
        scripted_words = std::move(words);
        next_word = 0;
        random_source = scripted_source;
    }
};

}  // namespace

TEST(random_credentials, passwords_are_16_characters_of_the_alphabet)
{
    std::set<char> seen;
    std::set<std::string> passwords;
    for (int i = 0; i < 400; i++) {
        const std::string password = text_of(random_password());
        ASSERT_EQ(password.size(), 16u);
        for (char c : password) {
            ASSERT_NE(password_alphabet.find(c), std::string::npos) << password;
            seen.insert(c);
        }
        passwords.insert(password);
    }
    // 6400 draws leave none of the 69 characters out unless some can never
    // be drawn.
    EXPECT_EQ(seen.size(), password_alphabet.size());
    EXPECT_EQ(passwords.size(), 400u);
}

TEST(random_credentials, pins_are_10_digits)
{
    std::set<char> seen;
    for (int i = 0; i < 100; i++) {
        const std::string pin = text_of(random_pin());
        ASSERT_EQ(pin.size(), 10u);
        for (char c : pin) {
            ASSERT_TRUE(c >= '0' && c <= '9') << pin;
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_NE(random_pin(), random_pin());
}

TEST_F(scripted_random, a_pin_keeps_its_leading_zeros)
{
    script({});
    EXPECT_EQ(random_pin(), str("0000000000"));
}

TEST_F(scripted_random, draws_from_the_biased_top_of_the_range_are_rejected)
{
    // 2^32 is not a multiple of 69 or 10: the highest words would favour the
    // first characters, so they are drawn again.
    script({0xFFFFFFFFu, 68, 0xFFFFFFFEu, 1});
    const std::string password = text_of(random_password());
    EXPECT_EQ(password.substr(0, 3), "-10");
    script({0xFFFFFFFFu, 9});
    EXPECT_EQ(text_of(random_pin()).substr(0, 1), "9");
}

}  // namespace VANTREL_TEST_FILE_ID
