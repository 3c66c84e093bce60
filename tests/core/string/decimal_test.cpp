// The digit-run reader: where a run ends, what a bound does to the value and
// how far the run is counted, and the wrap without a bound.
#include "core/string/decimal.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(decimal, reads_a_run_of_digits_against_a_bound)
{
    struct decimal_case {
        const char* text;
        int length;  // -1: the whole text
        uint64_t bound;
        uint64_t value;
        int digits;
        bool over;
    } cases[] = {
        {"", -1, no_decimal_bound, 0, 0, false},
        {"abc", -1, no_decimal_bound, 0, 0, false},
        {"-5", -1, no_decimal_bound, 0, 0, false},
        {" 5", -1, no_decimal_bound, 0, 0, false},
        {"12a34", -1, no_decimal_bound, 12, 2, false},
        {"7/", -1, no_decimal_bound, 7, 1, false},
        {"7:", -1, no_decimal_bound, 7, 1, false},
        {"12345", 3, no_decimal_bound, 123, 3, false},
        {"12345", 0, no_decimal_bound, 0, 0, false},
        {"007", -1, no_decimal_bound, 7, 3, false},
        // Leading zeros never count towards the bound.
        {"0000000000000000000000000000001", -1, 9, 1, 31, false},
        {"255", -1, 255, 255, 3, false},
        {"256", -1, 255, 256, 3, true},
        // Past the bound the value holds the first value past it, and the
        // rest of the run is still counted.
        {"25699x", -1, 255, 256, 5, true},
        {"1000", -1, 99, 100, 4, true},
        {"12345678901", -1, 999999999, 1234567890, 11, true},
        {"0", -1, 0, 0, 1, false},
        {"1", -1, 0, 1, 1, true},
        // Around 2^31.
        {"2147483647", -1, INT32_MAX, 2147483647, 10, false},
        {"2147483648", -1, INT32_MAX, 2147483648u, 10, true},
        {"21474836470", -1, INT32_MAX, 21474836470u, 11, true},
        {"21474836480", -1, INT32_MAX, 2147483648u, 11, true},
        {"4294967295", -1, UINT32_MAX, 4294967295u, 10, false},
        {"4294967296", -1, UINT32_MAX, 4294967296u, 10, true},
        // Around 2^63 and the largest bound that can be checked.
        {"9223372036854775807", -1, no_decimal_bound, 9223372036854775807u, 19, false},
        {"9223372036854775808", -1, no_decimal_bound, 9223372036854775808u, 19, false},
        {"1844674407370955160", -1, max_decimal_bound, 1844674407370955160u, 19, false},
        {"1844674407370955161", -1, max_decimal_bound, 1844674407370955161u, 19, true},
        {"99999999999999999999999", -1, max_decimal_bound, 9999999999999999999u, 23, true},
        // Without a bound the value wraps as unsigned arithmetic does.
        {"18446744073709551615", -1, no_decimal_bound, UINT64_MAX, 20, false},
        {"18446744073709551616", -1, no_decimal_bound, 0, 20, false},
        {"18446744073709551626", -1, no_decimal_bound, 10, 20, false},
    };
    for (const decimal_case& c : cases) {
        const int n = c.length < 0 ? int(std::strlen(c.text)) : c.length;
        const decimal_run run = read_decimal(c.text, n, c.bound);
        EXPECT_EQ(run.value, c.value) << c.text << " bound " << c.bound;
        EXPECT_EQ(run.digits, c.digits) << c.text << " bound " << c.bound;
        EXPECT_EQ(run.over, c.over) << c.text << " bound " << c.bound;
    }
}

TEST(decimal, stops_at_a_nul_and_at_bytes_above_ascii)
{
    const unsigned char bytes[] = {'4', '2', 0, '7', '9'};
    EXPECT_EQ(read_decimal(bytes, 5).value, 42u);
    EXPECT_EQ(read_decimal(bytes, 5).digits, 2);
    // A signed char below zero must not pass for a digit.
    const char high[] = {'3', char(0xB3), '1'};
    EXPECT_EQ(read_decimal(high, 3).value, 3u);
    EXPECT_EQ(read_decimal(high, 3).digits, 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
