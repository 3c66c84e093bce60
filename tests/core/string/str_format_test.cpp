// The formatter: conversions, widths, argument types, the argument stack
// (release, nesting, overflow, one stack per thread) and hex text.
#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "core/string/str.h"
#include "core/string/str_internal.h"
#include "runtime/sync/mutex.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// The calling thread's next free slot; taking it and giving it back leaves
// the stack as it was.
int stack_top()
{
    int top = str::next_arg_slot();
    str ignored;
    str::format(ignored, nullptr, 1, nullptr);
    return top;
}

struct int_case {
    const char* format;
    int value;
    std::string expected;
};

TEST(str_format, conversions_of_one_integer)
{
    const int_case cases[] = {
        {"%d", -5, "-5"},
        {"%d", 0, "0"},
        {"%d", INT_MIN, "-2147483648"},
        {"%3d", -5, "-05"},
        {"%2d", 5, "05"},
        {"%05d", 42, "00042"},
        {"%04d", -7, "-007"},
        {"%5d", 123456, "123456"},
        {"%10d", -5, "-000000005"},
        {"%12d", 42, "          42"},
        {"%012d", 42, "42"},
        {"%0d", 42, "42"},
        // Above 10 the minimum digit count of a negative value is width - 1.
        {"%11d", -5, "-0000000005"},
        {"%u", -1, "4294967295"},
        {"%5u", 7, "7"},
        {"%05u", 7, "7"},
        {"%x", 255, "00FF"},
        {"%x", -1, "FFFF"},
        {"%x", 0x12345, "2345"},
        {"%x", 0, "0000"},
        {"%04x", 255, "00FF"},
        {"%8x", 0xABCDEF, "CDEF"},
        {"%c", 'A', "A"},
        {"%c", 0x141, "A"},
        {"%c", 0, std::string(1, '\0')},
        {"%5c", 'z', "z"},
        {"<%d>", 7, "<7>"},
        {"100%%", 1, "100%"},
        {"%5%%d", 3, "%3"},
        {"%q", 1, ""},
        {"%-5s%d", 7, "5s7"},
        {"%ld%d", 3, "d3"},
        {"ab%", 1, "ab"},
        {"ab%5", 1, "ab"},
        {"ab%05", 1, "ab"},
        {"", 1, ""},
    };
    for (const int_case& c : cases) {
        int before = stack_top();
        str result = str::sprintf(c.format, str::make_arg(c.value));
        EXPECT_EQ(text_of(result), c.expected) << "format " << c.format << " value " << c.value;
        EXPECT_EQ(stack_top(), before) << c.format;
    }
}

TEST(str_format, argument_kinds)
{
    EXPECT_EQ(text_of(str::sprintf("%d:%2d", str::make_arg(8), str::make_arg(5))), "8:05");
    EXPECT_EQ(text_of(str::sprintf("%04d-%02d-%02d", str::make_arg(2024), str::make_arg(3), str::make_arg(9))),
              "2024-03-09");
    EXPECT_EQ(text_of(str::sprintf("%u", str::make_arg(4000000000u))), "4000000000");
    EXPECT_EQ(text_of(str::sprintf("%d", str::make_arg(4000000000u))), "-294967296");
    // A char is sign-extended, an unsigned char is not.
    EXPECT_EQ(text_of(str::sprintf("%d", str::make_arg(static_cast<char>(-1)))), "-1");
    EXPECT_EQ(text_of(str::sprintf("%d", str::make_arg(static_cast<unsigned char>(0xFF)))), "255");
    EXPECT_EQ(text_of(str::sprintf("%c%c", str::make_arg('o'), str::make_arg(static_cast<unsigned char>('k')))),
              "ok");

    EXPECT_EQ(text_of(str::sprintf("[%s]", str::make_arg(str("a\0b", 3)))), std::string("[a\0b]", 5));
    EXPECT_EQ(text_of(str::sprintf("[%s]", str::make_arg(str()))), "[]");
    EXPECT_EQ(text_of(str::sprintf("[%S]", str::make_arg("c text"))), "[c text]");
    EXPECT_EQ(text_of(str::sprintf("[%S]", str::make_arg(static_cast<const char*>(nullptr)))), "[]");
    EXPECT_EQ(text_of(str::sprintf("%h", str::make_arg(str("\x01\xAB", 2)))), "01ab");
    EXPECT_EQ(text_of(str::sprintf("%H", str::make_arg(str("\x01\xAB", 2)))), "01AB");
    EXPECT_EQ(text_of(str::sprintf("%m", str::make_arg(str("a<b")))), "a&lt;b");
    EXPECT_EQ(text_of(str::sprintf("%m", str::make_arg(str("'\"&<>")))), "&apos;&quot;&amp;&lt;&gt;");
    EXPECT_EQ(text_of(str::sprintf("{\"k\":%j}", str::make_arg(str("say \"hi\"\\")))),
              "{\"k\":\"say \\\"hi\\\"\\\\\"}");
    EXPECT_EQ(text_of(str::sprintf("%j", str::make_arg(str("line\r\n")))), "\"line\\r\\n\"");
    EXPECT_EQ(text_of(str::sprintf("%j", str::make_arg(str()))), "\"\"");

    // The argument outlives the value it was made from.
    str::arg_t held;
    {
        str temporary("gone soon");
        held = str::make_arg(temporary);
    }
    EXPECT_EQ(text_of(str::sprintf("%s", held)), "gone soon");
}

TEST(str_format, long_values_and_literal_runs)
{
    std::string bytes;
    std::string hex;
    for (int i = 0; i < 300; i++) {
        bytes += char(i * 7);
        static const char digits[] = "0123456789abcdef";
        hex += digits[(i * 7 & 0xFF) >> 4];
        hex += digits[i * 7 & 15];
    }
    EXPECT_EQ(text_of(str::sprintf("%h", str::make_arg(str(bytes.data(), int(bytes.size()))))), hex);

    std::string literal(5000, 'x');
    literal += "%d";
    literal += std::string(3000, 'y');
    std::string expected = std::string(5000, 'x') + "12" + std::string(3000, 'y');
    EXPECT_EQ(text_of(str::sprintf(literal.c_str(), str::make_arg(12))), expected);

    // An absurd width neither overflows nor asks for gigabytes of blanks.
    str wide = str::sprintf("%99999999999d", str::make_arg(5));
    EXPECT_LE(wide.length(), 100001);
    EXPECT_EQ(wide[wide.length() - 1], '5');
}

// Each conversion letter uses up one argument even when it cannot print it,
// so the following conversions stay in step.
TEST(str_format, mismatched_and_missing_arguments)
{
    struct mismatch_case {
        const char* format;
        std::string expected;
    };
    const mismatch_case cases[] = {
        {"%s/%d", "/2"},  // an int for %s
        {"%S/%d", "/2"},
        {"%h/%d", "/2"},
        {"%H/%d", "/2"},
        {"%m/%d", "/2"},
        {"%j/%d", "/2"},
    };
    for (const mismatch_case& c : cases)
        EXPECT_EQ(text_of(str::sprintf(c.format, str::make_arg(1), str::make_arg(2))), c.expected) << c.format;

    EXPECT_EQ(text_of(str::sprintf("%d|%d", str::make_arg(str("7")), str::make_arg(4))), "|4");
    EXPECT_EQ(text_of(str::sprintf("%x|%d", str::make_arg("c"), str::make_arg(4))), "|4");
    EXPECT_EQ(text_of(str::sprintf("%S|%s", str::make_arg(str("s")), str::make_arg("c"))), "|");

    EXPECT_EQ(text_of(str::sprintf("%d-%d-%d", str::make_arg(5))), "5--");
    EXPECT_EQ(text_of(str::sprintf("only text", str::make_arg(5), str::make_arg(str("x")))), "only text");

    // Slot indexes outside the stack print nothing.
    int before = stack_top();
    const str::arg_t outside[] = {{-1}, {256}, {str::make_arg(9)}};
    str result;
    str::format(result, "%d%d%d", 1, &outside[2]);
    EXPECT_EQ(text_of(result), "9");
    EXPECT_EQ(stack_top(), before);
    EXPECT_EQ(str::make_arg(3).slot, before);
    EXPECT_EQ(str::make_arg(4).slot, before + 1);
    str::format(result, "a%db%dc", 2, outside);
    EXPECT_EQ(text_of(result), "abc");
    EXPECT_EQ(stack_top(), before);
}

TEST(str_format, null_format_still_releases)
{
    int before = stack_top();
    str result("old");
    str::arg_t args[] = {str::make_arg(1), str::make_arg(str("held")), str::make_arg("c")};
    str::format(result, nullptr, 3, args);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(stack_top(), before);
    EXPECT_TRUE(str::sprintf(nullptr, str::make_arg(2)).empty());
    EXPECT_EQ(stack_top(), before);
}

TEST(str_format, nested_calls_keep_the_stack)
{
    int before = stack_top();
    EXPECT_EQ(text_of(str::sprintf("%s", str::make_arg(str::sprintf("%d", str::make_arg(7))))), "7");
    EXPECT_EQ(stack_top(), before);

    str inner_and_outer = str::sprintf(
        "%s-%s-%d", str::make_arg(str("a")),
        str::make_arg(str::sprintf("%d+%s", str::make_arg(1), str::make_arg(str::sprintf("%x", str::make_arg(2))))),
        str::make_arg(9));
    EXPECT_EQ(text_of(inner_and_outer), "a-1+0002-9");
    EXPECT_EQ(stack_top(), before);

    // Many more calls than there are slots: each gives its slots back.
    str last;
    for (int i = 0; i < 2000; i++)
        last = str::sprintf("%d %s %S", str::make_arg(i), str::make_arg(str::sprintf("%d", str::make_arg(-i))),
                            str::make_arg("z"));
    EXPECT_EQ(text_of(last), "1999 -1999 z");
    EXPECT_EQ(stack_top(), before);
}

TEST(str_format, requests_beyond_the_last_slot_share_it)
{
    int before = stack_top();
    ASSERT_EQ(before, 0);
    for (int i = 0; i < 256; i++) EXPECT_EQ(str::make_arg(i).slot, i);
    EXPECT_EQ(str::make_arg(1000).slot, 255);
    EXPECT_EQ(str::make_arg(1001).slot, 255);
    str result = str::sprintf("%d", str::arg_t{255});
    EXPECT_EQ(text_of(result), "1001");
    str::format(result, nullptr, 400, nullptr);
    EXPECT_EQ(stack_top(), 0);
}

// A str argument made in the overflow slot replaces the copy held there; the
// earlier copy must be freed, not lost.
TEST(str_format, overflow_slot_does_not_leak_copies)
{
    if (!custom_allocator_active()) GTEST_SKIP() << "block counts need the size-class allocator";
    str value("a value that needs a block of its own");
    auto carved_small_blocks = [] {
        int size = 0, count = 0;
        str::get_buffer_count(0, size, count);
        int total = count;
        str::get_buffer_count(1, size, count);
        return total + count;
    };
    auto round = [&] {
        for (int i = 0; i < 256; i++) str::make_arg(i);
        for (int i = 0; i < 20; i++) str::make_arg(value);
        str result;
        str::format(result, nullptr, 300, nullptr);
    };
    round();
    int carved = carved_small_blocks();
    for (int i = 0; i < 500; i++) round();
    EXPECT_LT(carved_small_blocks() - carved, 100);
    EXPECT_EQ(stack_top(), 0);
}

TEST(str_format, each_thread_has_its_own_stack)
{
    single_threaded = false;  // as the server does before it starts threads
    int before = stack_top();
    str::arg_t pending = str::make_arg(str("main thread"));
    int other_first_slot = -1;
    str other_result;
    std::thread other([&] {
        other_first_slot = stack_top();
        for (int i = 0; i < 1000; i++)
            other_result = str::sprintf("%s%d", str::make_arg(str("t")), str::make_arg(i));
    });
    other.join();
    EXPECT_EQ(other_first_slot, 0);
    EXPECT_EQ(text_of(other_result), "t999");
    EXPECT_EQ(text_of(str::sprintf("%s", pending)), "main thread");
    EXPECT_EQ(stack_top(), before);
}

TEST(str_format, hex_text)
{
    struct hex_case {
        unsigned int value;
        int digits;
        const char* expected;
    };
    const hex_case cases[] = {
        {0, 0, "0"},           {255, 0, "FF"},       {0xDEADBEEF, 0, "DEADBEEF"}, {255, 4, "00FF"},
        {0x12345, 4, "2345"},  {0, 4, "0000"},       {0xFFFFFFFF, 4, "FFFF"},     {1, 8, "00000001"},
        {1, 12, "000000001"},  {0xABC, 1, "C"},      {5, -1, ""},
    };
    for (const hex_case& c : cases)
        EXPECT_EQ(text_of(str::to_hex(c.value, c.digits)), c.expected) << c.value << " " << c.digits;
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
