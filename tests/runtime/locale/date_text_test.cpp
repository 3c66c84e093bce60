// Tests of the date texts: the fixed forms, the name tables, local time in a
// zone with daylight saving, and that Python's RFC 5322 and HTTP date parsers
// read the mail and HTTP texts back as the same instants.
#include "runtime/locale/date_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "tests/runtime/locale/locale_test_zones.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class date_text_test : public ::testing::Test {
protected:
    void SetUp() override { load_test_zones(); }
};

// Instants worth a parser's attention: the epoch, an ordinary date, both
// sides of 2^31, a leap day, the end of 2099 and 1 March 2100 (no leap day).
const int64_t instants[] = {0,          1456481513, 2147483647, 2147483648, 951782400,
                            4102444799, 4107542400, 1000000000, 1700000000, 2240611200};

std::string to_std(const str& text)
{
    return std::string(text.get_chars(), size_t(text.length()));
}

bool have_python()
{
    return std::system("command -v python3 >/dev/null 2>&1") == 0;
}

// Runs a Python snippet over the texts (one argument each) and returns the
// integers it prints, one per line.
std::vector<long long> python_instants(const char* program, const std::vector<std::string>& texts)
{
    std::string command = std::string("/usr/bin/python3 -c '") + program + "'";
    for (const std::string& text : texts) command += " '" + text + "'";
    std::vector<long long> result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char line[128];
    while (std::fgets(line, sizeof line, pipe)) result.push_back(std::atoll(line));
    pclose(pipe);
    return result;
}

}  // namespace

TEST_F(date_text_test, fixed_forms)
{
    struct case_t {
        int64_t t;
        const char* http;
        const char* sip;
        const char* file;
        const char* mail;
        const char* local_gmt;
    } cases[] = {
        {0, "Thu, 1 Jan 1970 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:00 GMT", "Jan, 1 1970 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:00 +0000",
         "1970 01 01 00:00:00 5"},
        {1456481513, "Fri, 26 Feb 2016 10:11:53 GMT", "Fri, 26 Feb 2016 10:11:53 GMT", "Feb, 26 2016 10:11:53 GMT",
         "Fri, 26 Feb 2016 10:11:53 +0000", "2016 02 26 10:11:53 6"},
        {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT", "Tue, 19 Jan 2038 03:14:08 GMT", "Jan, 19 2038 03:14:08 GMT",
         "Tue, 19 Jan 2038 03:14:08 +0000", "2038 01 19 03:14:08 3"},
        {4107542400, "Mon, 1 Mar 2100 00:00:00 GMT", "Mon, 01 Mar 2100 00:00:00 GMT", "Mar, 1 2100 00:00:00 GMT",
         "Mon, 01 Mar 2100 00:00:00 +0000", "2100 03 01 00:00:00 2"},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(http_date(c.t), str(c.http));
        EXPECT_EQ(sip_date(c.t), str(c.sip));
        EXPECT_EQ(file_date(c.t), str(c.file));
        EXPECT_EQ(mail_date(c.t, str("GMT")), str(c.mail));
        EXPECT_EQ(format_local_time(c.t, str("GMT")), str(c.local_gmt));
    }
}

TEST_F(date_text_test, utc_forms_do_not_depend_on_the_zone_table)
{
    // A zone without a name in the file, or no table at all, must not move
    // the texts that say GMT away from UTC.
    load_test_zones("<timezones><zone><gmt_offset>3600</gmt_offset></zone></timezones>");
    EXPECT_EQ(http_date(1456481513), str("Fri, 26 Feb 2016 10:11:53 GMT"));
    timezone_table.clear();
    EXPECT_EQ(mail_date(1456481513, str("GMT")), str("Fri, 26 Feb 2016 10:11:53 +0000"));
    EXPECT_EQ(file_date(1456481513), str("Feb, 26 2016 10:11:53 GMT"));
}

TEST_F(date_text_test, name_tables)
{
    const char* const days[] = {"Sun", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (int i = 0; i <= 8; i++) EXPECT_EQ(day_name(i), str(days[i])) << i;
    EXPECT_EQ(day_name(-1), str("Sun"));
    const char* const months[] = {"Dec", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", "Dec"};
    for (int i = 0; i <= 13; i++) EXPECT_EQ(month_name(i), str(months[i])) << i;
}

TEST_F(date_text_test, local_time_in_a_zone_with_saving)
{
    // 02:00 UTC on 1 July 2016 is 22:00 daylight time on Thursday 30 June.
    EXPECT_EQ(format_local_time(1467338400, str("US")), str("2016 06 30 22:00:00 5"));
    // 13:30 UTC on 31 December 2016 is already Sunday 1 January in the south.
    EXPECT_EQ(format_local_time(1483191000, str("South")), str("2017 01 01 00:30:00 1"));
    // An unknown zone reads as GMT.
    EXPECT_EQ(format_local_time(1467338400, str("Nowhere")), str("2016 07 01 02:00:00 6"));
}

TEST_F(date_text_test, a_mail_date_is_the_local_reading_with_its_offset)
{
    const struct {
        int64_t t;
        const char* zone;
        const char* mail;
    } cases[] = {
        // Daylight time in the north, then in the south across the new year.
        {1467338400, "US", "Thu, 30 Jun 2016 22:00:00 -0400"},
        {1483191000, "South", "Sun, 01 Jan 2017 00:30:00 +1100"},
        {1467338400, "GMT", "Fri, 01 Jul 2016 02:00:00 +0000"},
        {1467338400, "Nowhere", "Fri, 01 Jul 2016 02:00:00 +0000"},
        {1467338400, "", "Fri, 01 Jul 2016 02:00:00 +0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_EQ(mail_date(c.t, str(c.zone)), str(c.mail));
    }
}

TEST_F(date_text_test, python_reads_mail_and_http_dates_back)
{
    if (!have_python()) {
        if (std::getenv("CI")) FAIL() << "python3 is missing";
        GTEST_SKIP() << "python3 is not installed";
    }
    // Arguments alternate: a mail date, then an HTTP date of the same instant.
    std::vector<std::string> texts;
    for (int64_t t : instants) {
        texts.push_back(to_std(mail_date(t, str("US"))));
        texts.push_back(to_std(http_date(t)));
    }
    // The mail dates in a zone with daylight saving: the offset must carry
    // each back to the same instant. HTTP dates go through both parsers.
    const char* program =
        "import sys, email.utils, datetime, http.cookiejar\n"
        "a = sys.argv[1:]\n"
        "for mail, web in zip(a[0::2], a[1::2]):\n"
        "    d = email.utils.parsedate_to_datetime(mail)\n"
        "    assert d.tzinfo is not None\n"
        "    print(int(d.timestamp()))\n"
        "    print(int(email.utils.parsedate_to_datetime(web).timestamp()))\n"
        "    print(int(http.cookiejar.http2time(web)))\n";
    const std::vector<long long> parsed = python_instants(program, texts);
    ASSERT_EQ(parsed.size(), 3 * std::size(instants));
    for (size_t i = 0; i < std::size(instants); i++) {
        EXPECT_EQ(parsed[3 * i], instants[i]) << texts[2 * i];
        EXPECT_EQ(parsed[3 * i + 1], instants[i]) << texts[2 * i + 1];
        EXPECT_EQ(parsed[3 * i + 2], instants[i]) << texts[2 * i + 1];
    }
}

}  // namespace VANTREL_TEST_FILE_ID
