// The shown forms of times and durations: the 12-hour clock of a zone that
// asks for it (its odd padding with seconds included), the dotted German and
// the slashed forms, and the clock-style durations.
#include "runtime/locale/display_times.h"

#include <gtest/gtest.h>

#include "core/string/str.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class display_times : public ::testing::Test {
protected:
    void SetUp() override { load_test_zones(); }
};

// Instants of 26 February 2016 (no daylight saving yet in "US", UTC-5; "Central"
// is UTC+1 then), at minute 07 and second 09 of the local hour.
str us_hour(int hour)
{
    return str(1456463229 + hour * 3600, 1);
}

TEST_F(display_times, the_twelve_hour_clock_by_hour_with_and_without_seconds)
{
    const struct {
        int hour;
        const char* plain;
        const char* with_seconds;
    } cases[] = {
        {0, "12:07A", "12:07:09A"},  {5, "5:07A", "05:07:09A"},   {9, "9:07A", "09:07:09A"},
        {11, "11:07A", "11:07:09A"}, {12, "12:07P", "12:07:09P"}, {17, "5:07P", "5:07:09P"},
        {21, "9:07P", "9:07:09P"},   {23, "11:07P", "11:07:09P"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.hour);
        const str stamp = us_hour(each.hour);
        // The language plays no part in the 12-hour forms.
        EXPECT_EQ(text_of(format_date_time(stamp, str("US"), str("de"), false, false)),
                  std::string("02/26 ") + each.plain);
        EXPECT_EQ(text_of(format_date_time(stamp, str("US"), str("en"), true, true)),
                  std::string("2016/02/26 ") + each.with_seconds);
    }
}

TEST_F(display_times, dates_in_each_form)
{
    // 17:05:09 local time on 26 February 2016, in both zones.
    const str us = str("1456524309.250");
    const str central = str("1456502709.999");
    const struct {
        const str& stamp;
        const char* zone;
        const char* language;
        bool year;
        bool seconds;
        const char* shown;
    } cases[] = {
        {us, "US", "en", true, false, "2016/02/26 5:05P"},
        {us, "US", "en", false, true, "02/26 5:05:09P"},
        {central, "Central", "de", true, false, "26.02.2016 17:05"},
        {central, "Central", "de", false, false, "26.02 17:05"},
        {central, "Central", "de", true, true, "26.02.2016 17:05:09"},
        {central, "Central", "de", false, true, "26.02 17:05:09"},
        {central, "Central", "en", true, false, "2016/02/26 17:05"},
        {central, "Central", "en", false, true, "02/26 17:05:09"},
        {central, "Central", "en", true, true, "2016/02/26 17:05:09"},
        // Only "de" itself selects the dotted form.
        {central, "Central", "DE", false, false, "02/26 17:05"},
        {central, "Central", "de-at", false, false, "02/26 17:05"},
        // A zone without "ampm", or one the table lacks (read as GMT), has the
        // 24-hour clock.
        {central, "Half", "en", false, false, "02/26 12:35"},
        {central, "Nowhere", "en", true, true, "2016/02/26 16:05:09"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.zone) + " " + each.language);
        EXPECT_EQ(text_of(format_date_time(each.stamp, str(each.zone), str(each.language), each.year, each.seconds)),
                  each.shown);
    }
}

TEST_F(display_times, a_stamp_without_digits_is_the_start_of_1970)
{
    EXPECT_EQ(text_of(format_date_time(str(), str("GMT"), str("en"), true, true)), "1970/01/01 00:00:00");
    EXPECT_EQ(text_of(format_date_time(str("x"), str("US"), str("en"), true, false)), "1969/12/31 7:00P");
    // A stamp past 2038 keeps its date: the seconds are read in 64 bits.
    EXPECT_EQ(text_of(format_date_time(str("4107542400.5"), str("GMT"), str("de"), true, false)),
              "01.03.2100 00:00");
}

TEST_F(display_times, durations_read_as_minutes_below_an_hour)
{
    const struct {
        const char* seconds;
        const char* text;
    } cases[] = {
        {"0", "00:00"},         {"59", "00:59"},    {"61", "01:01"},       {"75", "01:15"},
        {"3599", "59:59"},      {"3600", "1:00:00"}, {"3725", "1:02:05"},  {"36000", "10:00:00"},
        {" 90s", "01:30"},      {"abc", "00:00"},   {"", ""},
    };
    for (const auto& each : cases) EXPECT_EQ(text_of(format_duration(str(each.seconds))), each.text) << each.seconds;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
