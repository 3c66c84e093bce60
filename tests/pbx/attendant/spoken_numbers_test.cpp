// Spoken numbers, texts and times: which files a list names, in which
// order, against the worked examples of the prompt lists.
#include "pbx/attendant/spoken_numbers.h"

#include <gtest/gtest.h>

#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace {

TEST(spoken_numbers, cardinal_numbers_in_english_and_german_order)
{
    const struct {
        int number;
        const char* language;
        const char* list;
    } cases[] = {
        {0, "en", "$a/bi_0.wav"},
        {21, "en", "$a/bi_21.wav"},
        {21, "de", "$a/bi_21.wav"},
        {25, "en", "$a/bi_20.wav $a/bi_5.wav"},
        {25, "de", "$a/bi_5.wav $a/mb_and.wav $a/bi_20.wav"},
        {31, "de", "$a/bi_1n.wav $a/mb_and.wav $a/bi_30.wav"},
        {40, "de", "$a/bi_40.wav"},
        {250, "en", "$a/bi_2.wav $a/bi_100.wav $a/bi_50.wav"},
        {121, "de", "$a/bi_100.wav $a/bi_21.wav"},
        {1001, "en", "$a/bi_1.wav $a/bi_1000.wav $a/bi_1.wav"},
        {2016, "en", "$a/bi_2000.wav $a/bi_16.wav"},
        {2099, "en", "$a/bi_2.wav $a/bi_1000.wav $a/bi_90.wav $a/bi_9.wav"},
        {-5, "en", "$a/bi_minus.wav $a/bi_5.wav"},
        {1000000, "en", ""},
    };
    for (const auto& c : cases) {
        set_registry_value(setting::language_audio, str(c.language));
        EXPECT_EQ(text_of(say_number(c.number)), c.list) << c.number << " " << c.language;
    }
    set_registry_value(setting::language_audio, str());
    EXPECT_EQ(text_of(say_decimal(str("12.05"))), "$a/bi_12.wav $a/bi_dot.wav $a/bi_5.wav");
    EXPECT_EQ(text_of(say_decimal(str("7"))), "$a/bi_7.wav");
}

TEST(spoken_numbers, texts_character_by_character_and_phone_numbers_in_groups)
{
    EXPECT_EQ(text_of(say_digits(str("*98#"))), "$a/bi_star.wav $a/bi_9.wav $a/bi_8.wav $a/bi_pound.wav");
    // Characters that are no dial characters are skipped without a trace.
    EXPECT_EQ(text_of(say_digits(str("4 2B+-."))), "$a/bi_4.wav $a/bi_2.wav $a/bi_plus.wav $a/bi_minus.wav $a/bi_dot.wav");
    EXPECT_EQ(text_of(say_phone_number(str("12125551234"))),
              "$a/bi_1.wav $a/bi_2.wav $a/bi_1.wav $a/bi_2.wav space10 $a/bi_5.wav $a/bi_5.wav $a/bi_5.wav space10 "
              "$a/bi_1.wav $a/bi_2.wav $a/bi_3.wav $a/bi_4.wav");
    EXPECT_EQ(text_of(say_phone_number(str("4930123456"))),
              "$a/bi_4.wav $a/bi_9.wav $a/bi_3.wav space10 $a/bi_0.wav $a/bi_1.wav $a/bi_2.wav space10 "
              "$a/bi_3.wav $a/bi_4.wav $a/bi_5.wav $a/bi_6.wav");
    // "+1": neither plus nor 1 spoken, both pauses always there.
    EXPECT_EQ(text_of(say_phone_number(str("+1212555"))),
              "$a/bi_2.wav $a/bi_1.wav $a/bi_2.wav space10 $a/bi_5.wav $a/bi_5.wav $a/bi_5.wav space10 ");
    EXPECT_EQ(text_of(say_phone_number(str("4930"))), "$a/bi_4.wav $a/bi_9.wav $a/bi_3.wav $a/bi_0.wav");
}

TEST(spoken_numbers, times_on_the_12_and_24_hour_clock)
{
    set_registry_value(setting::language_audio, str("en"));
    EXPECT_EQ(text_of(say_time(str("14:05"), str("en"))), "$a/bi_2.wav $a/bi_0.wav $a/bi_5.wav $a/bi_pm.wav");
    EXPECT_EQ(text_of(say_time(str("14:05"), str("de"))), "$a/bi_14.wav $a/bi_oclock.wav $a/bi_5.wav");
    EXPECT_EQ(text_of(say_time(str("00:00"), str("uk"))), "$a/bi_12.wav $a/bi_oclock.wav $a/bi_am.wav");
    EXPECT_EQ(text_of(say_time(str("9:30:59"), str("au"))), "$a/bi_9.wav $a/bi_30.wav $a/bi_am.wav");
    EXPECT_EQ(text_of(say_local_time(str("2016 02 26 10:11:53 6"), str("fr"))),
              "$a/bi_10.wav $a/bi_oclock.wav $a/bi_11.wav");
    set_registry_value(setting::language_audio, str());
}

TEST(spoken_numbers, press_key_prompts_and_dial_strings)
{
    EXPECT_EQ(text_of(press_key_prompt(9)), "$a/bi_press_9.wav");
    EXPECT_TRUE(press_key_prompt(10).empty());
    EXPECT_TRUE(press_key_prompt(-1).empty());
    EXPECT_EQ(text_of(press_key_prompt(str("de"), str("#"))), "audio_de/bi_press_pound.wav");
    EXPECT_EQ(text_of(press_key_prompt(str("fr"), str("*"))), "audio_fr/bi_press_star.wav");
    EXPECT_EQ(text_of(press_key_prompt(str(), str("3"))), "$a/bi_press_3.wav");
    for (const char* yes : {"123", "*#+-."}) EXPECT_TRUE(is_dial_string(str(yes))) << yes;
    for (const char* no : {"", "12a", "+49 30"}) EXPECT_FALSE(is_dial_string(str(no))) << no;
}

}  // namespace
