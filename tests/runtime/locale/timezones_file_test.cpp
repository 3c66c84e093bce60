// Checks the shipped web/files/timezones.xml against the host's tz database as
// zdump -v prints it: every change of a table of zones and years, the hour
// around it, and the offset every six hours of each year, both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/string/file_helpers.h"
#include "core/string/str.h"
#include "runtime/locale/timezone.h"
#include "runtime/locale/timezone_table.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// One line of zdump -v: an instant and the zone's reading of it.
struct zdump_line {
    int64_t utc;
    int year, month, day, hour, minute, second;
    int gmtoff;
};

int month_number(const char* name)
{
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; i++)
        if (std::strcmp(name, names[i]) == 0) return i + 1;
    return 0;
}

bool have_zdump()
{
    return std::system("command -v zdump >/dev/null 2>&1") == 0;
}

// Every transition line zdump knows for the zone (the "NULL" lines skipped).
std::vector<zdump_line> run_zdump(const std::string& zone)
{
    std::vector<zdump_line> lines;
    FILE* pipe = popen(("zdump -v -c 1900,2101 " + zone).c_str(), "r");
    if (!pipe) return lines;
    char text[512];
    while (std::fgets(text, sizeof text, pipe)) {
        char utc_month[4], local_month[4];
        int ud, uh, um, us, uy, isdst;
        zdump_line line;
        const int n = std::sscanf(text, "%*s %*s %3s %d %d:%d:%d %d UT = %*s %3s %d %d:%d:%d %d %*s isdst=%d gmtoff=%d",
                                  utc_month, &ud, &uh, &um, &us, &uy, local_month, &line.day, &line.hour,
                                  &line.minute, &line.second, &line.year, &isdst, &line.gmtoff);
        if (n != 14) continue;
        line.month = month_number(local_month);
        std::tm utc{};
        utc.tm_year = uy - 1900;
        utc.tm_mon = month_number(utc_month) - 1;
        utc.tm_mday = ud;
        utc.tm_hour = uh;
        utc.tm_min = um;
        utc.tm_sec = us;
        line.utc = timegm(&utc);
        lines.push_back(line);
    }
    pclose(pipe);
    return lines;
}

int64_t year_start(int year)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mday = 1;
    return timegm(&t);
}

// The offset zdump's list gives an instant: that of the last line at or
// before it.
int offset_at(const std::vector<zdump_line>& lines, int64_t t)
{
    auto after = std::upper_bound(lines.begin(), lines.end(), t,
                                  [](int64_t instant, const zdump_line& line) { return instant < line.utc; });
    return after == lines.begin() ? lines.front().gmtoff : std::prev(after)->gmtoff;
}

// Compares the converter's reading of an instant with the expected offset
// and the UTC breakdown of instant + offset (from the C library, not ours).
void expect_reading(const char* zone, int64_t t, int expected_offset)
{
    const time_date_struct local = get_localtime3(t, str(zone));
    const time_t shifted = static_cast<time_t>(t + expected_offset);
    std::tm expected{};
    gmtime_r(&shifted, &expected);
    SCOPED_TRACE(testing::Message() << zone << " at " << t);
    EXPECT_EQ(local.offset, expected_offset);
    EXPECT_EQ(local.year, expected.tm_year + 1900);
    EXPECT_EQ(local.month, expected.tm_mon + 1);
    EXPECT_EQ(local.day, expected.tm_mday);
    EXPECT_EQ(local.hour, expected.tm_hour);
    EXPECT_EQ(local.minute, expected.tm_min);
    EXPECT_EQ(local.second, expected.tm_sec);
    EXPECT_EQ(local.weekday, expected.tm_wday);
}

// A reading that occurs once converts back to its instant.
void expect_round_trip(const char* zone, int64_t t)
{
    const str name(zone);
    const time_date_struct local = get_localtime3(t, name);
    if (local.year < 2000 || local.year > 2099) return;
    if (get_localtime3(t - 3600, name).offset != local.offset ||
        get_localtime3(t + 3600, name).offset != local.offset)
        return;  // within an hour of a change the reading may be doubled or skipped
    EXPECT_EQ(get_time(name, local.year, local.month, local.day, local.hour, local.minute, local.second), t)
        << zone << " at " << t;
}

struct zone_years {
    const char* zone;
    int changes_per_year;
    std::vector<int> years;
};

}  // namespace

TEST(timezones_file, matches_zdump_of_the_host_tz_database)
{
    if (!have_zdump()) {
        if (std::getenv("CI")) FAIL() << "zdump (libc-bin) is missing";
        GTEST_SKIP() << "zdump is not installed";
    }
    const str text = read_whole_file(str((tests_source() / "../web/files/timezones.xml").c_str()));
    ASSERT_FALSE(text.empty()) << "web/files/timezones.xml not found from tests/";
    timezone_table.clear();
    load_timezones_from(text);
    ASSERT_GT(timezone_table.size(), 300u);

    const zone_years table[] = {
        {"America/New_York", 2, {2016, 2024, 2037, 2038, 2040, 2099}},
        {"America/Los_Angeles", 2, {2025, 2050}},
        {"America/St_Johns", 2, {2030}},
        {"Europe/Berlin", 2, {2016, 2038, 2060}},
        {"Europe/London", 2, {2020, 2045}},
        {"Europe/Dublin", 2, {2024, 2039}},
        {"Australia/Sydney", 2, {2016, 2039, 2080}},
        {"Australia/Lord_Howe", 2, {2030}},
        {"Pacific/Auckland", 2, {2016, 2040}},
        {"Pacific/Chatham", 2, {2030}},
        {"America/Sao_Paulo", 0, {2021, 2050}},
        {"Asia/Tokyo", 0, {2016, 2045}},
        {"Asia/Kolkata", 0, {2030}},
    };
    for (const zone_years& z : table) {
        ASSERT_EQ(timezone_table.count(str(z.zone)), 1u) << z.zone << " is not in the file";
        const std::vector<zdump_line> lines = run_zdump(z.zone);
        ASSERT_FALSE(lines.empty()) << "zdump printed nothing for " << z.zone;
        for (int year : z.years) {
            const int64_t begin = year_start(year), end = year_start(year + 1);
            int changes = 0;
            for (size_t i = 0; i < lines.size(); i++) {
                const zdump_line& line = lines[i];
                if (line.utc < begin || line.utc >= end) continue;
                // zdump's own reading of the instant.
                const time_date_struct local = get_localtime3(line.utc, str(z.zone));
                SCOPED_TRACE(testing::Message() << z.zone << " at " << line.utc);
                EXPECT_EQ(local.offset, line.gmtoff);
                EXPECT_EQ(local.year, line.year);
                EXPECT_EQ(local.month, line.month);
                EXPECT_EQ(local.day, line.day);
                EXPECT_EQ(local.hour, line.hour);
                EXPECT_EQ(local.minute, line.minute);
                EXPECT_EQ(local.second, line.second);
                // zdump prints a change as the second before it and the instant of it.
                if (i == 0 || lines[i - 1].utc != line.utc - 1) continue;
                changes++;
                const int before = lines[i - 1].gmtoff, after = line.gmtoff;
                for (int64_t step : {3600, 1800, 60}) {
                    expect_reading(z.zone, line.utc - step, before);
                    expect_reading(z.zone, line.utc + step - 1, after);
                }
                expect_round_trip(z.zone, line.utc - 7200);
                expect_round_trip(z.zone, line.utc + 7200);
            }
            EXPECT_EQ(changes, z.changes_per_year) << z.zone << " in " << year;
            for (int64_t t = begin; t < end; t += 6 * 3600) {
                expect_reading(z.zone, t, offset_at(lines, t));
                expect_round_trip(z.zone, t + 1234);
            }
        }
    }
}

}  // namespace VANTREL_TEST_FILE_ID
