// Spoken numbers and texts: which files a list names, in which order.
#include "pbx/attendant/spoken_numbers.h"

#include <gtest/gtest.h>

#include "tests/support/str_test_util.h"

namespace {

TEST(spoken_numbers, cardinal_numbers)
{
    const struct {
        int number;
        const char* list;
    } cases[] = {
        {0, "$a/bi_0.wav"},
        {20, "$a/bi_20.wav"},
        {21, "$a/bi_20.wav $a/bi_1.wav"},
        {100, "$a/bi_1.wav $a/bi_hundred.wav"},
        {255, "$a/bi_2.wav $a/bi_hundred.wav $a/bi_50.wav $a/bi_5.wav"},
        {1000, "$a/bi_1.wav $a/bi_thousand.wav"},
        {1207, "$a/bi_1.wav $a/bi_thousand.wav $a/bi_2.wav $a/bi_hundred.wav $a/bi_7.wav"},
        {-5, "$a/bi_minus.wav $a/bi_5.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(say_number(c.number)), c.list) << c.number;
}

TEST(spoken_numbers, texts_character_by_character_and_phone_numbers_in_groups)
{
    EXPECT_EQ(text_of(say_digits(str("1*#+-.B"))),
              "$a/bi_1.wav $a/bi_star.wav $a/bi_pound.wav $a/bi_plus.wav $a/bi_minus.wav $a/bi_dot.wav $a/bi_b.wav");
    // Characters without a word are left out rather than spoken wrongly.
    EXPECT_EQ(text_of(say_digits(str("4 2"))), "$a/bi_4.wav $a/bi_2.wav");
    EXPECT_EQ(text_of(say_phone_number(str("+4930123"))),
              "$a/bi_plus.wav space5 $a/bi_4.wav $a/bi_9.wav $a/bi_3.wav space5 $a/bi_0.wav $a/bi_1.wav "
              "$a/bi_2.wav space5 $a/bi_3.wav");
    EXPECT_EQ(text_of(say_phone_number(str("4930"))), "$a/bi_4.wav $a/bi_9.wav $a/bi_3.wav space5 $a/bi_0.wav");
}

TEST(spoken_numbers, press_key_prompts_and_dial_strings)
{
    EXPECT_EQ(text_of(press_key_prompt(9)), "$a/bi_press_9.wav");
    EXPECT_TRUE(press_key_prompt(10).empty());
    EXPECT_TRUE(press_key_prompt(-1).empty());
    EXPECT_EQ(text_of(press_key_prompt(str("de"), str("#"))), "audio_de/bi_press_pound.wav");
    EXPECT_EQ(text_of(press_key_prompt(str("fr"), str("*"))), "audio_fr/bi_press_star.wav");
    EXPECT_EQ(text_of(press_key_prompt(str("fr"), str("3"))), "audio_fr/bi_press_3.wav");
    for (const char* yes : {"123", "*#+-."}) EXPECT_TRUE(is_dial_string(str(yes))) << yes;
    for (const char* no : {"", "12a", "+49 30"}) EXPECT_FALSE(is_dial_string(str(no))) << no;
}

}  // namespace
