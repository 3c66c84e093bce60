// Sharing, copy on write, compaction, comparisons and numbers of str, and
// copies of one text on several threads at once.
#include "core/string/str.h"

#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "core/string/str_internal.h"
#include "runtime/sync/mutex.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

str bytes(const char* text, int n) { return str(text, n); }

TEST(str, construction_forms)
{
    EXPECT_EQ(str_internal::block(str(static_cast<const char*>(nullptr))), nullptr);
    EXPECT_EQ(str_internal::block(str("")), nullptr);
    EXPECT_EQ(str_internal::block(str("abc", 0)), nullptr);
    EXPECT_EQ(str(static_cast<unsigned char>('x'), 0).length(), 0);
    EXPECT_EQ(str(static_cast<unsigned char>(0), 3), bytes("\0\0\0", 3));
    EXPECT_EQ(str('-', 4), "----");
    EXPECT_EQ(str(static_cast<unsigned char>(127), static_cast<unsigned char>(0), static_cast<unsigned char>(0),
                  static_cast<unsigned char>(1)),
              bytes("\x7f\0\0\x01", 4));
    EXPECT_EQ(str("a\0b", 3).length(), 3);
}

TEST(str, decimal_text_with_minimum_digits)
{
    struct {
        int value;
        int min_digits;
        const char* text;
    } cases[] = {
        {5, 0, "5"},       {0, 4, "0000"},     {5, 2, "05"},     {-5, 3, "-05"},
        {-5, 1, "-5"},     {123, 2, "123"},    {7, 0, "7"},      {0, 0, "0"},
        {42, 12, "42"},    {-2147483647 - 1, 0, "-2147483648"}, {2147483647, 10, "2147483647"},
    };
    for (auto& c : cases) EXPECT_EQ(str(c.value, c.min_digits), c.text) << c.value << " " << c.min_digits;
    EXPECT_EQ(str(4294967295u, 0), "4294967295");
    EXPECT_EQ(str(7u, 3), "007");
}

TEST(str, index_and_substrings)
{
    str s("abcdef");
    EXPECT_EQ(s[-1], 0);
    EXPECT_EQ(s[6], 0);
    EXPECT_EQ(s[0], 'a');
    struct {
        str result;
        const char* expected;
    } cases[] = {
        {s.midstr(-2, 5), "abc"}, {s.midstr(6, 1), ""},  {s.midstr(7), ""},       {s.midstr(2), "cdef"},
        {s.midstr(1, 0), ""},     {s.midstr(1, 100), "bcdef"}, {s.rightstr(2), "ef"}, {s.rightstr(10), "abcdef"},
        {s.rightstr(0), ""},      {s.rightstr(-3), ""},  {s.leftstr(3), "abc"},   {s.leftstr(-1), ""},
        {s.midstr(2147483647, 2147483647), ""},       {s.midstr(-2147483647 - 1, 5), ""},
    };
    for (auto& c : cases) EXPECT_EQ(c.result, c.expected);
    // Substrings share the block; no bytes are copied.
    str sub = s.midstr(1, 3);
    EXPECT_EQ(str_internal::block(sub), str_internal::block(s));
}

TEST(str, copy_on_write_leaves_other_copies_alone)
{
    str s("shared text");
    str t = s;
    EXPECT_EQ(str_internal::block(t), str_internal::block(s));
    EXPECT_EQ(str_internal::references(s), 2);
    t += 'x';
    EXPECT_EQ(s, "shared text");
    EXPECT_EQ(t, "shared textx");
    EXPECT_NE(str_internal::block(t), str_internal::block(s));
    EXPECT_EQ(str_internal::references(s), 1);

    str u = s;
    u.set_at(0, 'S');
    EXPECT_EQ(s, "shared text");
    EXPECT_EQ(u, "Shared text");
}

TEST(str, appending_grows_in_place_when_alone)
{
    str s("ab");
    const cstring* first = str_internal::block(s);
    for (int i = 0; i < 30; i++) s += 'c';
    EXPECT_EQ(str_internal::block(s), first) << "32 bytes fit the first class block";
    s += 'd';
    EXPECT_NE(str_internal::block(s), first);
    EXPECT_EQ(s.length(), 33);
    EXPECT_EQ(s.rightstr(2), "cd");
}

TEST(str, appending_own_bytes)
{
    str s("ab");
    s += s;
    EXPECT_EQ(s, "abab");
    str t("0123456789");
    str part = t.midstr(2, 3);
    t += part;
    EXPECT_EQ(t, "0123456789234");
    str u("xyz");
    u.append(u.get_chars() + 1, 2);
    EXPECT_EQ(u, "xyzyz");
    // Appending enough of itself to force a move to a larger block.
    str big('q', 30);
    for (int i = 0; i < 4; i++) big += big;
    EXPECT_EQ(big, str('q', 480));
}

TEST(str, assignment)
{
    str s("one"), t("two");
    const cstring* block = str_internal::block(s);
    s = s;
    EXPECT_EQ(str_internal::block(s), block);
    EXPECT_EQ(s, "one");
    str part = s.midstr(1);
    part = s;
    EXPECT_EQ(str_internal::block(part), block);
    EXPECT_EQ(part, "one");
    s = t;
    EXPECT_EQ(s, "two");
    EXPECT_EQ(part, "one");
    s = str();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(str_internal::block(s), nullptr);
}

TEST(str, concatenation)
{
    EXPECT_EQ(str("ab") + str("cd"), "abcd");
    EXPECT_EQ(str() + str("cd"), "cd");
    EXPECT_EQ(str_internal::block(str() + str()), nullptr);
    str joined = str("x") + str("yz");
    EXPECT_EQ(str_internal::references(joined), 1);
}

TEST(str, set_at_beyond_the_end_fills_zero_bytes)
{
    str s("ab");
    EXPECT_EQ(s.set_at(5, 'x'), 'x');
    EXPECT_EQ(s, bytes("ab\0\0\0x", 6));
    s.set_at(-1, 'y');
    EXPECT_EQ(s, bytes("ab\0\0\0x", 6));
    s.set_at(1, 'B');
    EXPECT_EQ(s, bytes("aB\0\0\0x", 6));
}

TEST(str, comparisons)
{
    EXPECT_TRUE(str("ab") < str("abc"));
    EXPECT_TRUE(str("abc") < str("abd"));
    EXPECT_TRUE(str("a") < str(static_cast<unsigned char>(0xFF), 1));
    EXPECT_FALSE(str("abc") < str("abc"));
    EXPECT_TRUE(str() < str("a"));
    EXPECT_TRUE(str("b") > str("a"));
    EXPECT_TRUE(str("a") <= str("a"));
    EXPECT_TRUE(str("a") >= str("a"));

    str with_nul = bytes("a\0b", 3);
    EXPECT_FALSE(with_nul == "a");
    EXPECT_TRUE(with_nul != "a");
    EXPECT_TRUE(str() == static_cast<const char*>(nullptr));
    EXPECT_FALSE(str("x") == static_cast<const char*>(nullptr));
    EXPECT_TRUE(str() == str());
    EXPECT_TRUE(str("Content-Length").equals_nocase("content-length"));
    EXPECT_TRUE(str("Via").equals_nocase(str("VIA")));
    EXPECT_FALSE(str("Via").equals_nocase("Vias"));
    EXPECT_TRUE(str().equals_nocase(str()));
    EXPECT_TRUE(str("abc").equals("abc"));
    EXPECT_FALSE(str("abc").equals("ab"));
}

TEST(str, numbers)
{
    struct {
        const char* text;
        int value;
        unsigned int unsigned_value;
        bool is_number;
    } cases[] = {
        {" +12", 12, 12, false},    {"+-12", -12, 0, false},   {"-+12", 0, 0, false},
        {"12abc", 12, 12, false},   {"abc", 0, 0, false},      {"4294967296", 0, 0, true},
        {"", 0, 0, false},          {" -12 ", -12, 0, true},   {"- 12", 0, 0, false},
        {"+12", 12, 12, false},     {"12 34", 12, 12, false},  {"--1", 0, 0, false},
        {"\t7\t", 7, 7, true},      {"-2147483648", -2147483647 - 1, 0, true},
    };
    for (auto& c : cases) {
        str s(c.text);
        EXPECT_EQ(s.to_int(), c.value) << c.text;
        EXPECT_EQ(s.to_unsigned(), c.unsigned_value) << c.text;
        EXPECT_EQ(s.is_number(), c.is_number) << c.text;
    }
}

TEST(str, narrow_survivor_moves_to_a_small_block)
{
    str survivor;
    {
        str big('x', 1000);
        big.set_at(500, 'y');
        EXPECT_EQ(str_internal::block(big)->capacity, 2016);
        survivor = big.midstr(490, 20);
    }
    ASSERT_NE(str_internal::block(survivor), nullptr);
    EXPECT_EQ(str_internal::block(survivor)->capacity, 32);
    EXPECT_EQ(str_internal::begin(survivor), 0);
    EXPECT_EQ(survivor, str('x', 10) + "y" + str('x', 9));
}

TEST(str, exposed_block_never_moves)
{
    str survivor;
    const char* pointer;
    {
        str big('x', 1000);
        pointer = big.get_chars();
        survivor = big.midstr(10, 20);
    }
    EXPECT_EQ(str_internal::block(survivor)->capacity, 2016);
    EXPECT_EQ(survivor.get_chars(), pointer + 10);
}

// A value kept apart leaves a larger block it was cut from, even one a raw
// pointer pinned, and keeps a block of its own size rather than copy it.
TEST(str, kept_apart_leaves_only_a_larger_block)
{
    str big('x', 1000);
    const char* pointer = big.get_chars();
    const str pinned_part = big.midstr(10, 20);
    ASSERT_EQ(reinterpret_cast<const char*>(pinned_part.peek_bytes()), pointer + 10);
    const str moved = pinned_part.kept_apart();
    EXPECT_EQ(moved, str('x', 20));
    EXPECT_EQ(str_internal::block(moved)->capacity, 32);
    // A part as long as its block's class needs stays where it is.
    const str wide_part = big.midstr(0, 1500);
    EXPECT_EQ(wide_part.kept_apart().peek_bytes(), wide_part.peek_bytes());
    // A small value in its own block, and one filling it, are not copied.
    const str small("sip:10001@192.0.2.7");
    EXPECT_EQ(small.kept_apart().peek_bytes(), small.peek_bytes());
    const str full('q', 32);
    EXPECT_EQ(full.kept_apart().peek_bytes(), full.peek_bytes());
    EXPECT_TRUE(str().kept_apart().empty());
    EXPECT_TRUE(big.midstr(5, 0).kept_apart().empty());
}

// The C text of a value ends with its last byte, whether the value has its
// block alone, shares it with a longer one, or fills it; the values it
// shares with keep their bytes.
TEST(str, c_text_ends_with_the_value)
{
    const str whole("statfs /var/lib/vantrel and more");
    const str head = whole.midstr(0, 6);
    EXPECT_STREQ(head.get_chars(), "statfs");
    EXPECT_EQ(head, "statfs");
    EXPECT_STREQ(whole.get_chars(), "statfs /var/lib/vantrel and more");
    const str middle = whole.midstr(7, 16);
    EXPECT_STREQ(middle.get_chars(), "/var/lib/vantrel");
    EXPECT_STREQ(whole.get_chars(), "statfs /var/lib/vantrel and more");

    // Alone in its block, with room after it.
    str alone("abc");
    alone += "def";
    EXPECT_STREQ(alone.get_chars(), "abcdef");
    // A block filled to its last byte.
    const str full('q', 32);
    EXPECT_EQ(str_internal::block(full)->capacity, 32);
    EXPECT_EQ(std::strlen(full.get_chars()), 32u);
    EXPECT_EQ(full, str('q', 32));
    // Empty values and a value that holds a NUL of its own.
    EXPECT_STREQ(str().get_chars(), "");
    EXPECT_STREQ(whole.midstr(3, 0).get_chars(), "");
    const str with_nul = bytes("a\0b", 3);
    EXPECT_EQ(std::memcmp(with_nul.get_chars(), "a\0b\0", 4), 0);
}

TEST(str, substrings_share_and_narrow_copies_move_apart)
{
    str big('z', 1000);
    std::vector<str> parts;
    for (int i = 0; i < 18; i++) parts.push_back(big.midstr(i, 5));
    // The substrings were copied into the vector: each narrow copy holds its
    // five bytes in a small block and leaves the large one to big alone.
    EXPECT_EQ(str_internal::references(big), 1);
    for (auto& part : parts) {
        EXPECT_EQ(str_internal::block(part)->capacity, 32);
        EXPECT_EQ(part, "zzzzz");
    }
    // A substring as such, and a wide copy, share the block.
    const str cut = big.midstr(100, 5);
    const str wide = big.midstr(2, 996);
    const str wide_copy = wide;
    EXPECT_EQ(str_internal::block(cut), str_internal::block(big));
    EXPECT_EQ(str_internal::block(wide_copy), str_internal::block(big));
    EXPECT_EQ(str_internal::references(big), 4);
    // Writing a shared value copies it first; the others keep their bytes.
    str written = wide;
    written.set_at(0, 'a');
    EXPECT_NE(str_internal::block(written), str_internal::block(big));
    EXPECT_EQ(wide, str('z', 996));
    EXPECT_EQ(str_internal::references(big), 4);
}

TEST(str, oversized_growth_fails_cleanly)
{
    str s("abc");
    // A length beyond what 32-bit offsets hold is refused, never truncated.
    EXPECT_THROW(s.writable(2147483647), std::bad_alloc);
    EXPECT_EQ(s, "abc");
}

// Many threads copy, cut and drop values of a few shared texts at once. Under
// ThreadSanitizer (allocator off) this must be free of data races, and with
// the allocator on every block must end up back where it came from.
TEST(str, copies_across_threads)
{
    single_threaded = false;
    const str texts[3] = {str('a', 1000), str("short shared text"), str('b', 5000)};
    auto work = [&texts](int seed) {
        std::vector<str> kept;
        for (int i = 0; i < 20000; i++) {
            const str& source = texts[(i + seed) % 3];
            str copy = source;
            str part = copy.midstr(i % 13, 7);
            if (i % 5 == 0) part += 'x';
            if (i % 7 == 0) kept.push_back(part);
            if (kept.size() > 50) kept.erase(kept.begin(), kept.begin() + 25);
            str assigned;
            assigned = (i % 2) ? copy : part;
            if (assigned.length() == 0) ADD_FAILURE();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) threads.emplace_back(work, t);
    for (auto& t : threads) t.join();
    EXPECT_EQ(texts[0], str('a', 1000));
    EXPECT_EQ(texts[1], "short shared text");
    EXPECT_EQ(texts[2], str('b', 5000));
    EXPECT_EQ(str_internal::references(texts[0]), 1);
    EXPECT_EQ(str_internal::references(texts[2]), 1);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
