// Tests of the wildcard number patterns: the pattern elements and sets, the
// agreement of the position-set matcher with the plain recursive reading of
// the patterns, long texts under many "*" and "%", and the "t:" URI patterns.
#include "core/pattern/number_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

bool matches(const std::string& text, const std::string& pattern)
{
    return match_pattern(value_of(text), value_of(pattern));
}

std::string repeat(const std::string& piece, int times)
{
    std::string result;
    for (int i = 0; i < times; i++) result += piece;
    return result;
}

bool is_dial(unsigned char c)
{
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-';
}

// The patterns read the plain recursive way, trying every split point: the
// meaning the matcher must keep. Exponential, so only for short inputs.
bool reference(const std::string& t, size_t ti, const std::string& p, size_t pi)
{
    auto at = [&](size_t i) -> unsigned char { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0; };
    const size_t next = ti < t.size() ? ti + 1 : ti;
    if (pi == p.size()) return ti == t.size();
    const unsigned char c = static_cast<unsigned char>(p[pi]);
    if (c == '[') {
        const size_t close = p.find(']', pi + 1);
        if (close == std::string::npos || close == pi + 1) return false;
        size_t i = pi + 1;
        while (i < close) {
            if (i + 1 < close && p[i + 1] == '-') {
                const int first = static_cast<signed char>(p[i]);
                const int last = i + 2 < close ? static_cast<signed char>(p[i + 2]) : 0;
                if (last <= first) return false;
                const int b = static_cast<signed char>(at(ti));
                if (first <= b && b <= last) return reference(t, next, p, close + 1);
                i += 3;
            } else {
                if (static_cast<unsigned char>(p[i]) == at(ti)) return reference(t, next, p, close + 1);
                i++;
            }
        }
        return false;
    }
    if (c == '\\' && pi + 1 < p.size())
        return at(ti) == static_cast<unsigned char>(p[pi + 1]) && reference(t, next, p, pi + 2);
    if (c == '*' || c == '%') {
        for (size_t k = ti; k <= t.size(); k++) {
            if (reference(t, k, p, pi + 1)) return true;
            if (c == '%' && (k == t.size() || !is_dial(at(k)))) return false;
        }
        return false;
    }
    if (c == '?') return ti < t.size() && reference(t, ti + 1, p, pi + 1);
    if (c == '$') return is_dial(at(ti)) && reference(t, ti + 1, p, pi + 1);
    return at(ti) == c && reference(t, next, p, pi + 1);
}

struct pattern_case {
    const char* pattern;
    const char* text;
    bool result;
};

TEST(number_pattern, elements_and_sets)
{
    const pattern_case cases[] = {
        {"", "", true},
        {"", "1", false},
        {"*", "", true},
        {"*", "anything at all", true},
        {"12*", "12", true},
        {"12*", "1234", true},
        {"12*", "13", false},
        {"12?", "123", true},
        {"12?", "12", false},
        {"12?", "1234", false},
        {"1$$", "1#0", true},
        {"1$$", "1+-", true},
        {"1$$", "1a0", false},
        {"$", "", false},
        {"%", "", true},
        {"%", "0123", true},
        {"%", "*#", true},
        {"%", "+49-30", true},
        {"%", "12a", false},
        {"9%x", "9123x", true},
        {"9%x", "9x", true},
        {"9%x", "9a1x", false},
        {"[2-4]", "3", true},
        {"[2-4]", "5", false},
        {"[2-4]%", "3123", true},
        {"[24]", "4", true},
        {"[24]", "3", false},
        {"[4-2]1", "31", false},
        {"[4-2]1", "41", false},
        {"[0-9z-a]", "x", false},
        {"[0-9z-a]", "5", true},
        // the walk stops at the bad range: a member after it never matches
        {"[z-a5]", "5", false},
        {"[5z-a]", "5", true},
        {"[]", "", false},
        {"[]a]", "a", false},
        {"[abc", "a", false},
        {"[a-]", "a", false},
        {"[-5]", "-", true},
        {"[-5]", "5", true},
        {"[5-]", "5", false},
        // a range whose last byte equals its first is not above it
        {"[5-5]", "5", false},
        {"\\*1", "*1", true},
        {"\\*1", "21", false},
        {"a\\?", "a?", true},
        {"a\\?", "ab", false},
        // a lone backslash at the end stands for itself
        {"1\\", "1\\", true},
        {"1\\", "1", false},
        {"A*", "abc", false},
        {"a*", "abc", true},
        {"*5", "12345", true},
        {"*5", "12346", false},
        {"%5", "12345", true},
        {"%5%", "125a", false},
        {"*%", "ab12", true},
        {"?%?", "a12b", true},
    };
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
        EXPECT_EQ(matches(c.text, c.pattern), c.result);
        EXPECT_EQ(reference(c.text, 0, c.pattern, 0), c.result);
    }
}

TEST(number_pattern, signed_byte_ranges)
{
    // 0x80 to 0xFF sort below 0x00
    EXPECT_TRUE(matches("\xf0", "[\x80-a]"));
    EXPECT_TRUE(matches("5", "[\x80-a]"));
    EXPECT_FALSE(matches("\xf0", "[\x01-a]"));
    EXPECT_TRUE(matches("\xf0", "[\xf0]"));
}

TEST(number_pattern, agrees_with_recursive_reading)
{
    // Small alphabets so that sets, ranges and dial runs meet often.
    const std::string text_bytes = "01259#*+-ab\xf0";
    const std::string pattern_bytes = "0125a\xf0*%?$[]-\\";
    std::mt19937 random(12345);
    auto pick = [&](const std::string& from, int max_length) {
        std::string out;
        const int n = int(random() % unsigned(max_length + 1));
        for (int i = 0; i < n; i++) out += from[random() % from.size()];
        return out;
    };
    int agreed_true = 0;
    for (int round = 0; round < 200000; round++) {
        const std::string pattern = pick(pattern_bytes, 7);
        const std::string text = pick(text_bytes, 7);
        const bool expected = reference(text, 0, pattern, 0);
        ASSERT_EQ(matches(text, pattern), expected) << "pattern '" << pattern << "' text '" << text << "'";
        agreed_true += expected ? 1 : 0;
    }
    // the sample must hold plenty of matches, not just failures
    EXPECT_GT(agreed_true, 5000);
}

TEST(number_pattern, many_wildcards_on_a_long_number)
{
    const std::string number = repeat("4930123456", 500);  // 5000 digits
    // Tried the recursive way these would take exponential time.
    EXPECT_TRUE(matches(number, repeat("*%", 200) + "56"));
    EXPECT_FALSE(matches(number, repeat("*%", 200) + "57"));
    EXPECT_TRUE(matches(number + "x", repeat("%", 300) + "x"));
    EXPECT_FALSE(matches(number + "x", repeat("%", 300) + "y"));
    EXPECT_FALSE(matches(number + "ax", repeat("%", 300) + "x"));
    EXPECT_TRUE(matches(number, repeat("*4*9*3*0", 100) + "*"));
    EXPECT_FALSE(matches(number, repeat("*4*9*3*0", 501) + "*"));
    EXPECT_TRUE(matches(number, repeat("%?", 2500)));
    EXPECT_TRUE(matches(number, repeat("%?", 5000)));
    EXPECT_FALSE(matches(number, repeat("%?", 5001)));
    EXPECT_TRUE(matches(number, repeat("*[0-9]", 5000)));
    EXPECT_FALSE(matches(number, repeat("*[0-9]", 5001)));
}

int domain_of(const str& host)
{
    if (host == "d" || host == "alias.example") return 7;
    if (host == "other") return 8;
    return 0;
}

TEST(number_pattern, uri_patterns)
{
    const struct {
        const char* user;
        const char* host;
        const char* pattern;
        int domain;
        bool result;
    } cases[] = {
        {"123", "d", "t:1*", 7, true},
        {"123", "alias.example", "t:1*", 7, true},
        {"123", "other", "t:1*", 7, false},
        {"123", "d", "t:1*", 8, false},
        {"123", "d", "x:1*", 7, false},
        {"123", "d", "tt:1*", 7, false},
        {"223", "d", "t:1*", 7, false},
        // runs of ":" count as one, and the rest keeps its own ":"
        {"123", "d", "::t::1*", 7, true},
        {"1:2", "d", "t:1:?", 7, true},
        {"", "d", "t:", 7, true},
        {"1", "d", "t:", 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.user + "@" + c.host);
        EXPECT_EQ(uri_matches_pattern(str(c.user), str(c.host), str(c.pattern), c.domain, domain_of), c.result);
    }
    EXPECT_FALSE(uri_matches_pattern(str("123"), str("d"), str("t:1*"), 7, nullptr));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
