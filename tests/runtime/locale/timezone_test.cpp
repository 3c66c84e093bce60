// Tests of the zone table: loading "timezones.xml", day strings, conversions
// both ways (past 2038 and 2100 included), midnight and the choice of zone.
#include "runtime/locale/timezone.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/string/str.h"
#include "db/schema.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone_table.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/runtime/locale/locale_test_zones.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class timezone_test : public ::testing::Test {
protected:
    void SetUp() override { load_test_zones(); }
};

struct local_case {
    const char* zone;
    int64_t utc;
    int year, month, day, hour, minute, second, weekday, offset;
};

void expect_local(const local_case& c)
{
    const time_date_struct t = get_localtime3(c.utc, str(c.zone));
    SCOPED_TRACE(testing::Message() << c.zone << " at " << c.utc);
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
    EXPECT_EQ(t.weekday, c.weekday);
    EXPECT_EQ(t.offset, c.offset);
}

str day_string_of(const char* zone, int year) REQUIRES(timezone_mutex)
{
    return dst_day_string(timezone_table[str(zone)], year);
}

// The characters of a day string as runs: "0x72 2 1x237 3 0x55".
std::string runs(const str& days)
{
    std::string out;
    for (int i = 0; i < days.length();) {
        int j = i;
        while (j < days.length() && days[j] == days[i]) j++;
        if (!out.empty()) out += ' ';
        out += days[i];
        if (j - i > 1) out += "x" + std::to_string(j - i);
        i = j;
    }
    return out;
}

}  // namespace

TEST_F(timezone_test, file_fields_are_read_into_entries)
{
    ASSERT_EQ(timezone_table.size(), 7u);  // six zones and the built-in GMT
    const timezone_entry& us = timezone_table[str("US")];
    EXPECT_EQ(us.index, 1);
    EXPECT_EQ(us.gmt_offset, -18000);
    EXPECT_EQ(us.dst_offset, 3600);
    EXPECT_EQ(us.dst_start_month, 3);
    EXPECT_EQ(us.dst_start_day_of_week, 1);
    EXPECT_EQ(us.dst_start_week_of_month, 2);
    EXPECT_EQ(us.dst_start_time, 7200);
    EXPECT_EQ(us.dst_stop_month, 11);
    EXPECT_EQ(us.dst_stop_week_of_month, 1);
    EXPECT_EQ(us.dst_stop_time, 7200);
    EXPECT_EQ(us.extras.size(), 1u);
    EXPECT_EQ(us.extras.at(str("ampm")), str("12"));
    // "LAST" in capitals and "last" both mean the last occurrence.
    EXPECT_EQ(timezone_table[str("Central")].dst_start_week_of_month, 9);
    EXPECT_EQ(timezone_table[str("Central")].dst_stop_week_of_month, 9);
    EXPECT_EQ(timezone_table[str("Fixed")].dst_start_day, 21);
    EXPECT_EQ(timezone_table[str("NoSaving")].index, 6);
    EXPECT_EQ(timezone_table[str("GMT")].index, 999999);
    EXPECT_EQ(timezone_table[str("GMT")].gmt_offset, 0);
    EXPECT_EQ(timezone_dict, str("timezones.xml"));
}

TEST_F(timezone_test, lenient_numbers_times_extras_and_duplicates)
{
    load_test_zones(R"(<timezones dict="zones.dict">
  <other>ignored</other>
  <zone name="A"><gmt_offset> 	-3600x</gmt_offset><dst_offset>abc</dst_offset>
    <dst_start_time>3</dst_start_time><dst_stop_time>:::2::30</dst_stop_time>
    <label>a &amp; b</label><dst_start_month>4</dst_start_month><dst_start_month>5</dst_start_month></zone>
  <zone><gmt_offset>60</gmt_offset></zone>
  <zone name="A"><dst_start_day>99999999999</dst_start_day></zone>
  <zone name="GMT"><gmt_offset>0</gmt_offset></zone>
</timezones>)");
    EXPECT_EQ(timezone_dict, str("zones.dict"));
    const timezone_entry& a = timezone_table[str("A")];
    EXPECT_EQ(a.gmt_offset, -3600);
    EXPECT_EQ(a.dst_offset, 0);
    EXPECT_EQ(a.dst_start_time, 3 * 3600);          // no ":" gives whole hours
    EXPECT_EQ(a.dst_stop_time, 2 * 3600 + 30 * 60);  // runs of ":" count as one
    EXPECT_EQ(a.dst_start_month, 5);                 // the later element wins
    EXPECT_EQ(a.dst_start_day, 0x7FFFFFFF);          // clamped, not wrapped
    EXPECT_EQ(a.extras.at(str("label")), str("a & b"));
    // Every zone element takes a number; a repeated name keeps the later one.
    EXPECT_EQ(a.index, 3);
    EXPECT_EQ(timezone_table[str("")].gmt_offset, 60);
    EXPECT_EQ(timezone_table[str("GMT")].index, 4);
}

TEST_F(timezone_test, wrong_root_or_missing_file_leaves_only_gmt)
{
    load_test_zones("<zones><zone name=\"US\"><gmt_offset>-18000</gmt_offset></zone></zones>");
    ASSERT_EQ(timezone_table.size(), 1u);
    EXPECT_EQ(timezone_table.begin()->first, str("GMT"));
    load_test_zones("");
    ASSERT_EQ(timezone_table.size(), 1u);
    // "US" is unknown now: its conversions are those of GMT.
    EXPECT_EQ(get_localtime3(1457852400, str("US")).hour, 7);
    EXPECT_EQ(get_time(str("US"), 2016, 3, 13, 7, 0, 0), 1457852400);
}

TEST_F(timezone_test, before_loading_conversions_are_empty_and_utc)
{
    timezone_table.clear();
    const time_date_struct t = get_localtime3(1456481513, str("US"));
    EXPECT_EQ(t.year, 0);
    EXPECT_EQ(t.month, 0);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(get_time(str("US"), 2016, 2, 26, 10, 11, 53), 1456481513);
}

TEST_F(timezone_test, day_strings)
{
    mutex_guard held(timezone_mutex);
    // US 2016: daylight saving from 13 March (day 72) to 6 November (day 310).
    EXPECT_EQ(runs(day_string_of("US", 2016)), "0x72 2 1x237 3 0x55");
    // South 2016: across the new year; ends 3 April (93), begins 2 October (275).
    EXPECT_EQ(runs(day_string_of("South", 2016)), "1x93 3 0x181 2 1x90");
    // Last Sundays: 27 March (86) and 30 October (303) in 2016.
    EXPECT_EQ(runs(day_string_of("Central", 2016)), "0x86 2 1x216 3 0x62");
    // Fixed dates: 21 March is day 80 in a leap year, 79 in a common one.
    EXPECT_EQ(runs(day_string_of("Fixed", 2016)), "0x80 2 1x184 3 0x100");
    EXPECT_EQ(runs(day_string_of("Fixed", 2017)), "0x79 2 1x184 3 0x100");
    EXPECT_EQ(runs(day_string_of("NoSaving", 2016)), "0x366");
    EXPECT_EQ(runs(day_string_of("NoSaving", 2100)), "0x365");  // 2100 is not a leap year
    // The string is kept: a second call gives the cached one.
    EXPECT_EQ(timezone_table[str("US")].dst_days.count(2016), 1u);
}

TEST_F(timezone_test, day_string_rule_corners)
{
    mutex_guard held(timezone_mutex);
    load_test_zones(R"(<timezones>
  <zone name="Fifth"><dst_offset>3600</dst_offset>
    <dst_start_month>2</dst_start_month><dst_start_day_of_week>2</dst_start_day_of_week>
    <dst_start_week_of_month>5</dst_start_week_of_month>
    <dst_stop_month>13</dst_stop_month></zone>
  <zone name="Zero"><dst_offset>3600</dst_offset>
    <dst_start_month>5</dst_start_month><dst_start_day_of_week>7</dst_start_day_of_week>
    <dst_start_week_of_month>0</dst_start_week_of_month>
    <dst_stop_month>5</dst_stop_month><dst_stop_day>31</dst_stop_day></zone>
</timezones>)");
    // February 2016 has five Mondays, 2017 only four: week 5 then falls on the
    // last one (27 February = day 57). A stop rule matching no day (month 13)
    // ends saving on the start day itself.
    EXPECT_EQ(runs(day_string_of("Fifth", 2016)), "0x59 3 0x306");
    EXPECT_EQ(runs(day_string_of("Fifth", 2017)), "0x57 3 0x307");
    // Week 0 means the last Saturday of May 2016 (28 May = day 148); the stop
    // on the fixed 31 May (day 151).
    EXPECT_EQ(runs(day_string_of("Zero", 2016)), "0x148 2 1x2 3 0x214");
}

TEST_F(timezone_test, utc_to_local)
{
    const local_case cases[] = {
        // The US changes of 2016, a second before and at each.
        {"US", 1457852399, 2016, 3, 13, 1, 59, 59, 0, -18000},
        {"US", 1457852400, 2016, 3, 13, 3, 0, 0, 0, -14400},
        {"US", 1478411999, 2016, 11, 6, 1, 59, 59, 0, -14400},
        {"US", 1478412000, 2016, 11, 6, 1, 0, 0, 0, -18000},
        // Daylight time carries the southern reading into the next year.
        {"South", 1483191000, 2017, 1, 1, 0, 30, 0, 0, 39600},
        {"GMT", 0, 1970, 1, 1, 0, 0, 0, 4, 0},
        {"GMT", 951782400, 2000, 2, 29, 0, 0, 0, 2, 0},
        {"Half", 1456481513, 2016, 2, 26, 6, 41, 53, 5, -12600},
        // Rule fields without a saving never apply.
        {"NoSaving", 1467338400, 2016, 7, 1, 7, 30, 0, 5, 19800},
        // A zone that is not in the table, and the empty name, act as GMT.
        {"Nowhere", 1456481513, 2016, 2, 26, 10, 11, 53, 5, 0},
        {"", 1456481513, 2016, 2, 26, 10, 11, 53, 5, 0},
        // Past 2038: the first second beyond 32 bits signed, a US change in
        // 2040 and the last second of 2099.
        {"GMT", 2147483648, 2038, 1, 19, 3, 14, 8, 2, 0},
        {"US", 2215062000, 2040, 3, 11, 3, 0, 0, 0, -14400},
        {"US", 2215061999, 2040, 3, 11, 1, 59, 59, 0, -18000},
        {"GMT", 4102444799, 2099, 12, 31, 23, 59, 59, 4, 0},
        // 2100 is no leap year: the day after 28 February 2100 is 1 March.
        {"GMT", 4107542400, 2100, 3, 1, 0, 0, 0, 1, 0},
        // Before 1970 the calendar still holds (31 December 1969, Wednesday).
        {"GMT", -1, 1969, 12, 31, 23, 59, 59, 3, 0},
    };
    for (const local_case& c : cases) expect_local(c);
}

TEST_F(timezone_test, local_to_utc)
{
    struct case_t {
        const char* zone;
        int year, month, day, hour, minute, second;
        int64_t utc;
    } cases[] = {
        // The repeated hour is read as standard time, the skipped one as daylight.
        {"US", 2016, 11, 6, 1, 30, 0, 1478413800},
        {"US", 2016, 11, 6, 0, 59, 59, 1478411999 - 3600},
        {"US", 2016, 3, 13, 3, 0, 0, 1457852400},
        {"US", 2016, 3, 13, 2, 30, 0, 1457852400 - 1800},
        {"US", 2016, 3, 13, 1, 59, 59, 1457852399},
        {"South", 2017, 1, 1, 0, 30, 0, 1483191000},
        {"GMT", 2016, 2, 26, 10, 11, 53, 1456481513},
        // 31 February counts on into March.
        {"GMT", 2016, 2, 31, 0, 0, 0, 1456876800},
        {"Nowhere", 2016, 2, 26, 10, 11, 53, 1456481513},
        // Past 2038 in 64 bits.
        {"US", 2040, 3, 11, 3, 0, 0, 2215062000},
        {"GMT", 2099, 12, 31, 23, 59, 59, 4102444799},
        // Outside the accepted ranges.
        {"GMT", 1999, 12, 31, 0, 0, 0, 0},
        {"GMT", 2100, 1, 1, 0, 0, 0, 0},
        {"GMT", 2016, 13, 1, 0, 0, 0, 0},
        {"GMT", 2016, 0, 1, 0, 0, 0, 0},
        {"GMT", 2016, 1, 0, 0, 0, 0, 0},
        {"GMT", 2016, 1, 32, 0, 0, 0, 0},
        {"GMT", 2016, 1, 1, 24, 0, 0, 0},
        {"GMT", 2016, 1, 1, 0, 60, 0, 0},
        {"GMT", 2016, 1, 1, 0, 0, 60, 0},
        {"GMT", 2016, 1, 1, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_time(str(c.zone), c.year, c.month, c.day, c.hour, c.minute, c.second), c.utc)
            << c.zone << " " << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
    }
}

TEST_F(timezone_test, local_midnight)
{
    int year = 0, month = 0, day = 0;
    // Noon UTC on the US spring change: local midnight was still standard time.
    atimestamp midnight = get_local_midnight(1457870400, str("US"), year, month, day);
    EXPECT_EQ(year, 2016);
    EXPECT_EQ(month, 3);
    EXPECT_EQ(day, 13);
    EXPECT_EQ(midnight.get_ticks(), 1457845200ull * 1000);
    // 13:30 UTC on 31 December is already 1 January in the south.
    midnight = get_local_midnight(1483191000, str("South"), year, month, day);
    EXPECT_EQ(day, 1);
    EXPECT_EQ(midnight.get_ticks(), uint64_t(1483191000 - 1800) * 1000);
    // A date outside what get_time accepts gives the time stamp 0.
    midnight = get_local_midnight(0, str("GMT"), year, month, day);
    EXPECT_EQ(year, 1970);
    EXPECT_TRUE(midnight.empty());
}

TEST_F(timezone_test, threads_share_the_day_string_cache)
{
    // Many threads fill the caches of one zone for many years at once; every
    // answer must equal the one computed alone afterwards.
    const bool was_single = single_threaded;
    single_threaded = false;
    std::vector<std::vector<int>> seen(4);
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; n++) {
        threads.emplace_back([n, &seen] {
            for (int year = 2000; year < 2100; year++) {
                const int64_t t = get_time(str("US"), year, 7, 1, 12, 0, 0);
                seen[n].push_back(get_localtime3(t + n, str("US")).offset);
            }
        });
    }
    for (auto& t : threads) t.join();
    single_threaded = was_single;
    for (int n = 0; n < 4; n++) {
        ASSERT_EQ(seen[n].size(), 100u);
        for (int offset : seen[n]) EXPECT_EQ(offset, -14400);
    }
    EXPECT_EQ(timezone_table[str("US")].dst_days.size(), 100u);
}

TEST(timezone_loader, reads_the_web_file_once)
{
    static int reads = 0;
    timezone_table.clear();
    timezone_file_reader = [](const str& name) {
        reads++;
        EXPECT_EQ(name, str("timezones.xml"));
        return str(test_zones_xml);
    };
    load_timezones();
    load_timezones();
    timezone_file_reader = nullptr;
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(timezone_table.size(), 7u);
}

}  // namespace VANTREL_TEST_FILE_ID
