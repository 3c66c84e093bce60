// Tests of the time stamps: rounding of the unit conversions (negative values
// included), both text forms in both directions, the arithmetic of wall-clock
// stamps, and the clocks themselves.
#include "runtime/clock/timestamp.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/string/str.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

rtimestamp at_ns(int64_t ns)
{
    rtimestamp t;
    t += ns;
    return t;
}

int64_t ns_of(const rtimestamp& t)
{
    return t.ns_since(rtimestamp());
}

TEST(rtimestamp, conversions_round_half_up_then_truncate_toward_zero)
{
    const struct {
        int64_t ns;
        int ms, s, us, samples;
    } cases[] = {
        {0, 0, 0, 0, 0},
        {499, 0, 0, 0, 0},
        {500, 0, 0, 1, 0},
        {124999, 0, 0, 125, 0},
        {125000, 0, 0, 125, 1},
        {499999, 0, 0, 500, 3},
        {500000, 1, 0, 500, 4},
        {1499999, 1, 0, 1500, 11},
        {1500000, 2, 0, 1500, 12},
        {499999999, 500, 0, 500000, 3999},
        {500000000, 500, 1, 500000, 4000},
        {-500, 0, 0, 0, 0},
        {-501, 0, 0, 0, 0},
        {-1500, 0, 0, -1, 0},
        {-124999, 0, 0, -124, 0},
        {-125000, 0, 0, -124, -1},
        {-500000, 0, 0, -499, -4},
        {-1500000, -1, 0, -1499, -12},
        {-1600000, -1, 0, -1599, -12},
        {-2500000, -2, 0, -2499, -20},
        {-1600000000, -1599, -1, -1599999, -12800},
        {-2500000000, -2499, -2, -2499999, -20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ns);
        EXPECT_EQ(rtimestamp::ticks2ms(c.ns), c.ms);
        EXPECT_EQ(rtimestamp::ticks2s(c.ns), c.s);
        EXPECT_EQ(rtimestamp::ticks2us(c.ns), c.us);
        EXPECT_EQ(rtimestamp::ticks2samples(c.ns), c.samples);
    }
    // An hour in 64-bit ns still fits the coarser 32-bit units.
    EXPECT_EQ(rtimestamp::ticks2ms(3600LL * 1000000000), 3600000);
    EXPECT_EQ(rtimestamp::ticks2s(3600LL * 1000000000), 3600);
    EXPECT_EQ(rtimestamp::ticks2samples(3600LL * 1000000000), 28800000);
}

TEST(rtimestamp, intervals_to_ticks_do_not_overflow)
{
    EXPECT_EQ(rtimestamp::ms2ticks(10), 10000000);
    EXPECT_EQ(rtimestamp::ms2ticks(-3), -3000000);
    EXPECT_EQ(rtimestamp::ms2ticks(2147483647), 2147483647LL * 1000000);
    EXPECT_EQ(rtimestamp::s2ticks(2147483647), 2147483647LL * 1000000000);
    EXPECT_EQ(rtimestamp::s2ticks(-2147483647 - 1), -2147483648LL * 1000000000);

    init_ten_ms_ticks();
    EXPECT_EQ(ten_ms_ticks, 10000000);
}

TEST(rtimestamp, text_form_is_little_endian_hex)
{
    const struct {
        int64_t ns;
        const char* text;
    } cases[] = {
        {1, "0100000000000000"},
        {123456789012345, "79df0d8648700000"},
        {0x0102030405060708, "0807060504030201"},
        {-1, "ffffffffffffffff"},
        {-2, "feffffffffffffff"},
        {INT64_MIN, "0000000000000080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_of(at_ns(c.ns).get_string()), c.text);
        EXPECT_EQ(ns_of(rtimestamp(str(c.text))), c.ns);
    }
    EXPECT_EQ(ns_of(rtimestamp(str("79DF0D8648700000"))), 123456789012345);
    // The empty value still has its full text form; it reads back as empty.
    EXPECT_EQ(text_of(rtimestamp().get_string()), "0000000000000000");
    EXPECT_TRUE(rtimestamp(str("0000000000000000")).empty());
}

TEST(rtimestamp, texts_that_are_not_eight_bytes_parse_to_empty)
{
    const char* bad[] = {
        "",
        "79df0d86487000",      // 7 bytes
        "79df0d864870000",     // 15 digits: the odd one is dropped, 7 bytes
        "79df0d864870000000",  // 9 bytes
        "79df0d86487000g0",    // not hex
        "79df0d86 8700000",
        "-9df0d8648700000",
        "0x79df0d86487000",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(rtimestamp(str(text)).empty());
    }
    // 17 digits: the unpaired last digit is dropped and eight bytes remain.
    EXPECT_EQ(ns_of(rtimestamp(str("79df0d86487000007"))), 123456789012345);
}

TEST(rtimestamp, differences_are_signed_and_rounded)
{
    rtimestamp earlier = at_ns(1000000000000);
    rtimestamp later = earlier;
    later += 2499999999;

    EXPECT_EQ(later.ns_since(earlier), 2499999999);
    EXPECT_EQ(earlier.ns_since(later), -2499999999);
    EXPECT_EQ(later.ms_since(earlier), 2500);
    // Half a unit is added before truncating toward zero, so the rounding is
    // not symmetric around 0.
    EXPECT_EQ(earlier.ms_since(later), -2499);
    EXPECT_EQ(later.seconds_since(earlier), 2);
    EXPECT_EQ(earlier.seconds_since(later), -1);
    EXPECT_TRUE(earlier < later);
    EXPECT_FALSE(later < earlier);
    EXPECT_FALSE(earlier < earlier);

    // Signed order: a negative value sorts before a positive one.
    EXPECT_TRUE(at_ns(-5) < at_ns(5));

    // A value read from a row may be anything; far-apart stamps wrap rather
    // than overflow.
    EXPECT_EQ(at_ns(INT64_MIN).ns_since(at_ns(1)), INT64_MAX);

    rtimestamp t = at_ns(7);
    EXPECT_FALSE(t.empty());
    t.clear();
    EXPECT_TRUE(t.empty());
}

TEST(rtimestamp, monotonic_clock_never_goes_backwards)
{
    rtimestamp previous = rtimestamp::now();
    EXPECT_FALSE(previous.empty());
    for (int i = 0; i < 100000; i++) {
        rtimestamp current = i % 2 ? rtimestamp::now() : rtimestamp::now_quick();
        ASSERT_FALSE(current < previous) << "step " << i;
        previous = current;
    }
    rtimestamp::set_quick();

    timespec pause = {0, 20000000};
    rtimestamp before = rtimestamp::now();
    nanosleep(&pause, nullptr);
    rtimestamp after = rtimestamp::now();
    EXPECT_GE(after.ns_since(before), 20000000);
    EXPECT_GE(after.ms_since(before), 20);
}

TEST(atimestamp, text_form_writes_milliseconds_without_leading_zeros)
{
    const struct {
        uint64_t ms;
        const char* text;
    } cases[] = {
        {1456481513005, "1456481513.5"},
        {1456481513050, "1456481513.50"},
        {1456481513500, "1456481513.500"},
        {1456481513000, "1456481513.0"},
        {1456481513999, "1456481513.999"},
        {0, "0.0"},
        {999, "0.999"},
        {4294967295999, "4294967295.999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        atimestamp t(static_cast<unsigned int>(c.ms / 1000));
        t.add_ms(static_cast<int>(c.ms % 1000));
        ASSERT_EQ(t.get_ticks(), c.ms);
        EXPECT_EQ(text_of(t.get_string()), c.text);
    }
}

TEST(atimestamp, parses_seconds_and_milliseconds)
{
    const struct {
        const char* text;
        uint64_t ms;
    } cases[] = {
        {"1456481513.5", 1456481513005},
        {"1456481513.50", 1456481513050},
        {"1456481513.500", 1456481513500},
        {"1456481513.005", 1456481513005},
        {"1456481513", 1456481513000},
        {"1456481513.", 1456481513000},
        {"1456481513..5", 1456481513005},
        {" \t1456481513.5", 1456481513005},
        {"+1456481513.+5", 1456481513005},
        {"1456481513.5 s", 1456481513005},
        {"1.2.3", 1002},
        {".5", 5000},
        {"", 0},
        {"abc", 0},
        {"-5.5", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(atimestamp(str(c.text)).get_ticks(), c.ms);
    }
    EXPECT_TRUE(atimestamp(str("")).empty());
}

TEST(atimestamp, parts_and_arithmetic)
{
    atimestamp t(str("1456481513.999"));
    EXPECT_EQ(t.get_time(), 1456481513u);
    EXPECT_EQ(t.get_ms(), 999);
    EXPECT_EQ(atimestamp(60u).get_ticks(), 60000u);
    EXPECT_EQ(atimestamp::s2ticks(4294967295u), 4294967295000u);

    atimestamp base(1456481513u);
    atimestamp minute_back = base;
    minute_back.add_seconds(-60);
    EXPECT_EQ(minute_back.get_ticks(), 1456481453000u);
    atimestamp forward = base;
    forward.add_seconds(2147483647);
    EXPECT_EQ(forward.get_ticks(), 1456481513000u + 2147483647000u);
    atimestamp ms_back = base;
    ms_back.add_ms(-5);
    EXPECT_EQ(text_of(ms_back.get_string()), "1456481512.995");
    EXPECT_EQ((base - 1500).get_ticks(), 1456481511500u);

    atimestamp two_earlier = base;
    two_earlier.add_seconds(-2);
    EXPECT_EQ(base.seconds_since(base), 0);
    EXPECT_EQ(base.ms_since(base), 0);
    EXPECT_EQ(two_earlier.ms_since(base), -2000);
    EXPECT_EQ(base.ms_since(two_earlier), 2000);
    EXPECT_EQ(base.seconds_since(two_earlier), 2);
    // Whole seconds, truncated.
    atimestamp almost_six = two_earlier;
    almost_six.add_ms(5999);
    EXPECT_EQ(almost_six.seconds_since(two_earlier), 5);

    EXPECT_TRUE(two_earlier < base);
    EXPECT_TRUE(base > two_earlier);
    EXPECT_TRUE(two_earlier <= base);
    EXPECT_TRUE(base <= base);
    EXPECT_TRUE(base >= base);
    EXPECT_FALSE(two_earlier >= base);
    EXPECT_TRUE(base == atimestamp(str("1456481513.0")));
    EXPECT_TRUE(base != two_earlier);

    base.clear();
    EXPECT_TRUE(base.empty());
    EXPECT_TRUE(atimestamp().empty());
}

TEST(atimestamp, wall_clock_reads_milliseconds_since_1970)
{
    // time() may read the kernel's coarse clock, a few milliseconds behind
    // the precise one the stamp reads: bound it with the precise clock.
    const auto precise_seconds = [] {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    time_t before = precise_seconds();
    atimestamp now = atimestamp::now();
    uint64_t raw = 0;
    now_ms(raw);
    time_t after = precise_seconds();

    EXPECT_GE(now.get_time(), static_cast<unsigned int>(before));
    EXPECT_LE(now.get_time(), static_cast<unsigned int>(after));
    EXPECT_GE(raw, now.get_ticks());
    EXPECT_LT(raw - now.get_ticks(), 1000u);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
