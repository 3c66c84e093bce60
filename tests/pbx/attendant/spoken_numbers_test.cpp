// Spoken numbers, texts, amounts, times and dates: which files a list
// names, in which order, for the installation's prompt language (English or
// German order of tens and units) and the call's clock form, with dates
// placed by a fixed clock in a zone whose calendar day differs from UTC's.
#include "pbx/attendant/spoken_numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <functional>
#include <string>

#include "runtime/clock/timestamp.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// Seconds of a wall-clock time in the zone "Central" while it keeps winter
// time (one hour ahead of UTC).
atimestamp central(int year, int month, int day, int hour, int minute)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return atimestamp(static_cast<unsigned int>(timegm(&t) - 3600));
}

// The digit files of a text, for the longer expected lists.
std::string digits(const std::string& text)
{
    std::string list;
    for (char c : text) list += (list.empty() ? "" : " ") + std::string("$a/bi_") + c + ".wav";
    return list;
}

class spoken_numbers : public ::testing::Test {
protected:
    void SetUp() override { load_test_zones(); }
    void TearDown() override
    {
        set_registry_value(setting::language_audio, str());
        timezone_table.clear();
    }
};

TEST_F(spoken_numbers, every_operation_as_a_table_in_english_and_german)
{
    // Now: Thursday 3 March 2016, 00:30 in Central, still 2 March in UTC.
    const atimestamp now = central(2016, 3, 3, 0, 30);
    const auto date = [now](atimestamp when, const char* language, const char* zone = "Central") {
        return [=] { return say_date(when, now, str(language), str(zone)); };
    };
    const auto number = [](int n) { return [n] { return say_number(n); }; };
    const auto decimal = [](const char* text) { return [text] { return say_decimal(str(text)); }; };
    const auto time = [](const char* clock, const char* language) {
        return [=] { return say_time(str(clock), str(language)); };
    };
    const auto phone = [](const char* text) { return [text] { return say_phone_number(str(text)); }; };
    const auto spelled = [](const char* text) { return [text] { return say_digits(str(text)); }; };
    const std::string nine_nine_nine = "$a/bi_9.wav $a/bi_100.wav $a/bi_90.wav $a/bi_9.wav";
    const struct {
        const char* what;
        const char* language_audio;  // the installation's prompt language
        std::function<str()> say;
        std::string list;
    } cases[] = {
        {"21 has its own file", "en", number(21), "$a/bi_21.wav"},
        {"21 has its own file in German too", "de", number(21), "$a/bi_21.wav"},
        {"23 is the last single file", "de", number(23), "$a/bi_23.wav"},
        {"24 tens and units", "en", number(24), "$a/bi_20.wav $a/bi_4.wav"},
        {"20 is one file", "de", number(20), "$a/bi_20.wav"},
        {"30 is one file", "de", number(30), "$a/bi_30.wav"},
        {"25 tens-units", "en", number(25), "$a/bi_20.wav $a/bi_5.wav"},
        {"25 units-and-tens", "de", number(25), "$a/bi_5.wav $a/mb_and.wav $a/bi_20.wav"},
        {"31 joins with the one form", "de", number(31), "$a/bi_1n.wav $a/mb_and.wav $a/bi_30.wav"},
        {"45 units-and-tens", "de", number(45), "$a/bi_5.wav $a/mb_and.wav $a/bi_40.wav"},
        {"45 tens-units", "en", number(45), "$a/bi_40.wav $a/bi_5.wav"},
        {"only exactly \"de\" is German order", "DE", number(45), "$a/bi_40.wav $a/bi_5.wav"},
        {"100 without a one", "en", number(100), "$a/bi_100.wav"},
        {"121", "de", number(121), "$a/bi_100.wav $a/bi_21.wav"},
        {"250", "en", number(250), "$a/bi_2.wav $a/bi_100.wav $a/bi_50.wav"},
        {"1000 with a one", "en", number(1000), "$a/bi_1.wav $a/bi_1000.wav"},
        {"1001", "en", number(1001), "$a/bi_1.wav $a/bi_1000.wav $a/bi_1.wav"},
        {"2016 with the two-thousand file", "en", number(2016), "$a/bi_2000.wav $a/bi_16.wav"},
        {"2098 is the last such year", "de", number(2098),
         "$a/bi_2000.wav $a/bi_8.wav $a/mb_and.wav $a/bi_90.wav"},
        {"2099 as two thousand ninety-nine", "en", number(2099), "$a/bi_2.wav $a/bi_1000.wav $a/bi_90.wav $a/bi_9.wav"},
        {"999,999 is the longest", "en", number(999999), nine_nine_nine + " $a/bi_1000.wav " + nine_nine_nine},
        {"1,000,000 is nothing", "en", number(1000000), ""},
        {"the highest integer is nothing", "en", number(INT_MAX), ""},
        {"-5", "en", number(-5), "$a/bi_minus.wav $a/bi_5.wav"},
        {"-1,000,000 is minus alone", "en", number(-1000000), "$a/bi_minus.wav"},
        {"the lowest integer is minus alone", "en", number(INT_MIN), "$a/bi_minus.wav"},

        {"digits with star and pound", "en", spelled("*98#"), "$a/bi_star.wav $a/bi_9.wav $a/bi_8.wav $a/bi_pound.wav"},
        {"a version drops its letter", "en", spelled("1.2.3b"),
         "$a/bi_1.wav $a/bi_dot.wav $a/bi_2.wav $a/bi_dot.wav $a/bi_3.wav"},
        {"blanks and letters leave no trace", "en", spelled(" 4 2B+-"),
         "$a/bi_4.wav $a/bi_2.wav $a/bi_plus.wav $a/bi_minus.wav"},
        {"no digits", "en", spelled(""), ""},

        {"11 digits from 1 as 4+3+4", "en", phone("12125551234"),
         digits("1212") + " space10 " + digits("555") + " space10 " + digits("1234")},
        {"10 digits as 3+3+4", "en", phone("4930123456"),
         digits("493") + " space10 " + digits("012") + " space10 " + digits("3456")},
        {"+1 and ten digits, neither spoken", "en", phone("+12125551234"),
         digits("212") + " space10 " + digits("555") + " space10 " + digits("1234")},
        {"+1 keeps both pauses around empty groups", "en", phone("+1212"), digits("212") + " space10  space10 "},
        {"4 characters, no pause", "en", phone("4930"), digits("4930")},
        {"5 characters as 3+2", "en", phone("49301"), digits("493") + " space10 " + digits("01")},
        {"8 characters as 3+3+2", "en", phone("49301234"),
         digits("493") + " space10 " + digits("012") + " space10 " + digits("34")},
        {"another plus is spoken", "en", phone("+4930"),
         "$a/bi_plus.wav $a/bi_4.wav $a/bi_9.wav space10 " + digits("30")},

        {"12.05 keeps the zero", "en", decimal("12.05"), "$a/bi_12.wav $a/bi_dot.wav $a/bi_0.wav $a/bi_5.wav"},
        {"12.50 is fifty", "en", decimal("12.50"), "$a/bi_12.wav $a/bi_dot.wav $a/bi_50.wav"},
        {"12.5 is five", "en", decimal("12.5"), "$a/bi_12.wav $a/bi_dot.wav $a/bi_5.wav"},
        {"0.005 keeps both zeros", "en", decimal("0.005"),
         "$a/bi_0.wav $a/bi_dot.wav $a/bi_0.wav $a/bi_0.wav $a/bi_5.wav"},
        {"12.00 speaks its zeros", "en", decimal("12.00"), "$a/bi_12.wav $a/bi_dot.wav $a/bi_0.wav $a/bi_0.wav"},
        {"12.75 in German order", "de", decimal("12.75"),
         "$a/bi_12.wav $a/bi_dot.wav $a/bi_5.wav $a/mb_and.wav $a/bi_70.wav"},
        {"12 alone", "en", decimal("12"), "$a/bi_12.wav"},
        {"-0.25 keeps its sign", "en", decimal("-0.25"),
         "$a/bi_minus.wav $a/bi_0.wav $a/bi_dot.wav $a/bi_20.wav $a/bi_5.wav"},
        {"-12.05 is minus twelve", "en", decimal("-12.05"),
         "$a/bi_minus.wav $a/bi_12.wav $a/bi_dot.wav $a/bi_0.wav $a/bi_5.wav"},
        {".5 without an integer part", "en", decimal(".5"), "$a/bi_0.wav $a/bi_dot.wav $a/bi_5.wav"},
        {"12 with a trailing dot", "en", decimal("12."), "$a/bi_12.wav"},

        {"14:05 on the 12-hour clock", "en", time("14:05", "en"), "$a/bi_2.wav $a/bi_0.wav $a/bi_5.wav $a/bi_pm.wav"},
        {"14:05 on the 24-hour clock", "en", time("14:05", "de"), "$a/bi_14.wav $a/bi_oclock.wav $a/bi_5.wav"},
        {"midnight in the UK", "en", time("00:00", "uk"), "$a/bi_12.wav $a/bi_oclock.wav $a/bi_am.wav"},
        {"noon is p.m.", "en", time("12:00", "en"), "$a/bi_12.wav $a/bi_oclock.wav $a/bi_pm.wav"},
        {"00:05 is twelve oh five", "en", time("00:05", "en"), "$a/bi_12.wav $a/bi_0.wav $a/bi_5.wav $a/bi_am.wav"},
        {"seconds are ignored", "en", time("9:30:59", "au"), "$a/bi_9.wav $a/bi_30.wav $a/bi_am.wav"},
        {"en-us is not en", "en", time("14:05", "en-us"), "$a/bi_14.wav $a/bi_oclock.wav $a/bi_5.wav"},
        {"EN is not en", "en", time("14:00", "EN"), "$a/bi_14.wav $a/bi_oclock.wav"},
        {"23:45 in German order", "de", time("23:45", "de"),
         "$a/bi_23.wav $a/bi_oclock.wav $a/bi_5.wav $a/mb_and.wav $a/bi_40.wav"},
        {"the clock field of a local time", "en",
         [] { return say_local_time(str("2016 02 26 10:11:53 6"), str("fr")); },
         "$a/bi_10.wav $a/bi_oclock.wav $a/bi_11.wav"},

        {"earlier today", "en", date(central(2016, 3, 3, 0, 5), "en"),
         "$a/bi_today.wav $a/bi_12.wav $a/bi_0.wav $a/bi_5.wav $a/bi_am.wav"},
        {"yesterday in the zone, today in UTC", "en", date(central(2016, 3, 2, 23, 0), "en"),
         "$a/bi_yesterday.wav $a/bi_11.wav $a/bi_oclock.wav $a/bi_pm.wav"},
        {"the same moment in GMT is today", "en", date(central(2016, 3, 2, 23, 0), "en", "GMT"),
         "$a/bi_today.wav $a/bi_10.wav $a/bi_oclock.wav $a/bi_pm.wav"},
        {"yesterday on the 24-hour clock", "de", date(central(2016, 3, 2, 8, 0), "de"),
         "$a/bi_yesterday.wav $a/bi_8.wav $a/bi_oclock.wav"},
        {"earlier this year: month and day", "en", date(central(2016, 3, 1, 9, 30), "en"),
         "$a/bi_mar.wav $a/bi_1th.wav space10 $a/bi_9.wav $a/bi_30.wav $a/bi_am.wav"},
        {"an earlier month", "de", date(central(2016, 2, 22, 17, 45), "de"),
         "$a/bi_feb.wav $a/bi_22th.wav space10 $a/bi_17.wav $a/bi_oclock.wav $a/bi_5.wav $a/mb_and.wav $a/bi_40.wav"},
        {"a later day of the year", "en", date(central(2016, 12, 31, 10, 0), "en"),
         "$a/bi_dec.wav $a/bi_31th.wav space10 $a/bi_10.wav $a/bi_oclock.wav $a/bi_am.wav"},
        {"another year with the year", "en", date(central(2015, 3, 5, 9, 30), "en"),
         "$a/bi_mar.wav $a/bi_5th.wav $a/bi_2000.wav $a/bi_15.wav space10 $a/bi_9.wav $a/bi_30.wav $a/bi_am.wav"},
        {"another year in German", "de", date(central(1999, 1, 1, 0, 0), "de"),
         "$a/bi_jan.wav $a/bi_1th.wav $a/bi_1.wav $a/bi_1000.wav $a/bi_9.wav $a/bi_100.wav $a/bi_9.wav "
         "$a/mb_and.wav $a/bi_90.wav space10 $a/bi_0.wav $a/bi_oclock.wav"},
    };
    for (const auto& c : cases) {
        set_registry_value(setting::language_audio, str(c.language_audio));
        EXPECT_EQ(text_of(c.say()), c.list) << c.what;
    }
}

TEST_F(spoken_numbers, new_year_is_not_yesterday)
{
    // 31 December spoken on 1 January takes the form with the year; the
    // same hours apart inside a year are yesterday.
    set_registry_value(setting::language_audio, str("en"));
    EXPECT_EQ(text_of(say_date(central(2015, 12, 31, 22, 0), central(2016, 1, 1, 8, 0), str("en"), str("Central"))),
              "$a/bi_dec.wav $a/bi_31th.wav $a/bi_2000.wav $a/bi_15.wav space10 $a/bi_10.wav $a/bi_oclock.wav "
              "$a/bi_pm.wav");
    EXPECT_EQ(text_of(say_date(central(2016, 1, 1, 22, 0), central(2016, 1, 2, 8, 0), str("en"), str("Central"))),
              "$a/bi_yesterday.wav $a/bi_10.wav $a/bi_oclock.wav $a/bi_pm.wav");
}

TEST_F(spoken_numbers, press_key_prompts_and_dial_characters)
{
    const struct {
        std::function<str()> prompt;
        const char* file;
    } keys[] = {
        {[] { return press_key_prompt(0); }, "$a/bi_press_0.wav"},
        {[] { return press_key_prompt(9); }, "$a/bi_press_9.wav"},
        {[] { return press_key_prompt(10); }, ""},
        {[] { return press_key_prompt(-1); }, ""},
        {[] { return press_key_prompt(str(), str("3")); }, "$a/bi_press_3.wav"},
        {[] { return press_key_prompt(str(), str("*")); }, "$a/bi_press_star.wav"},
        {[] { return press_key_prompt(str("de"), str("#")); }, "audio_de/bi_press_pound.wav"},
        {[] { return press_key_prompt(str("fr"), str("*")); }, "audio_fr/bi_press_star.wav"},
    };
    for (const auto& k : keys) EXPECT_EQ(text_of(k.prompt()), k.file);
    std::string dial;
    for (int c = 1; c < 256; c++)
        if (is_dial_char(static_cast<char>(c))) dial += static_cast<char>(c);
    EXPECT_EQ(dial, "#*+-.0123456789");
    for (const char* yes : {"123", "*#+-.", "0"}) EXPECT_TRUE(is_dial_string(str(yes))) << yes;
    for (const char* no : {"", "12a", "+49 30"}) EXPECT_FALSE(is_dial_string(str(no))) << no;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
