// Byte sets and the SIP alphabets built from them.
#include "core/pattern/charset.h"

#include <gtest/gtest.h>

#include <cstring>

namespace VANTREL_TEST_FILE_ID {

namespace {

// The sets are usable in constant expressions, so they exist before main.
static_assert(charset_token.contains('`') && !charset_token.contains(' '));

// Every byte value against a reference membership test.
void expect_members(const charset& set, const char* members, const char* name)
{
    for (int c = 0; c < 256; c++) {
        bool expected = c != 0 && std::strchr(members, c) != nullptr;
        EXPECT_EQ(set.contains(c), expected) << name << " byte " << c;
    }
}

TEST(charset, holds_exactly_the_bytes_of_its_text)
{
    expect_members(charset(""), "", "empty");
    expect_members(charset("\x01\x7f\x80\xff"), "\x01\x7f\x80\xff", "edges");
    // A char from the upper half counts as its byte value.
    EXPECT_TRUE(charset("\xe9").contains('\xe9'));
    // Only the low eight bits of an int count.
    EXPECT_TRUE(charset("a").contains('a' + 256));
    EXPECT_FALSE(charset("a").contains('b'));
}

TEST(charset, alphabets)
{
    const char* const letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string digits = "0123456789";
    const std::string alphanum = digits + letters;
    expect_members(charset_alpha, letters, "alpha");
    expect_members(charset_digit, digits.c_str(), "digit");
    expect_members(charset_alphanum, alphanum.c_str(), "alphanum");
    expect_members(charset_hex, "0123456789abcdefABCDEF", "hex");
    expect_members(charset_unreserved, (alphanum + "-_.!~*'()").c_str(), "unreserved");
    expect_members(charset_user, (alphanum + "-_.!~*'()&=+$,;?/").c_str(), "user");
    expect_members(charset_param, (alphanum + "-_.!~*'()[]/:&+$").c_str(), "param");
    expect_members(charset_header, (alphanum + "-_.!~*'()[]/?:+$").c_str(), "header");
    expect_members(charset_token, (alphanum + "-.!%*_+`'~").c_str(), "token");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
