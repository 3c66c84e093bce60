// Character references, millisecond texts, text counters and the tag reader.
#include "core/text/text_utils.h"

#include <gtest/gtest.h>

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(utf8_to_char_refs, sequences_become_decimal_references)
{
    struct {
        str input;
        const char* output;
    } cases[] = {
        {"caf\xc3\xa9", "caf&#233;"},
        {"\xe2\x82\xac 5", "&#8364; 5"},
        {"\xf0\x9f\x98\x80", "&#128512;"},
        {"\xc3\x41z", "z"},               // lead without continuation: both bytes go
        {"\x80x\xfe\xff", "\x80x\xfe\xff"},  // stray continuation, FE and FF stay
        {"\xe2", "&#8192;"},               // bytes past the end count as 0
        {"\xf8\x88\x80\x80\x80", "&#2097152;"},
        {"\xfc\x84\x80\x80\x80\x80", "&#67108864;"},
        {"plain <ascii>", "plain <ascii>"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_char_refs(c.input), c.output) << c.output;
}

TEST(ms_text_to_seconds, rounds_half_up)
{
    EXPECT_EQ(ms_text_to_seconds("1499"), 1);
    EXPECT_EQ(ms_text_to_seconds("1500"), 2);
    EXPECT_EQ(ms_text_to_seconds("499"), 0);
    EXPECT_EQ(ms_text_to_seconds(""), 0);
    EXPECT_EQ(ms_text_to_seconds("-1500"), -1);
    EXPECT_EQ(ms_text_to_seconds("2147483647"), 2147484);
}

TEST(increment_number, counts_in_text)
{
    struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"199", "200"}, {"99", "100"}, {"", "1"}, {"0099", "0100"}, {"7", "8"},
        {"12a", "12a"}, {"a9", "a9"}, {"a19", "a20"}, {"+4989", "+4990"},
    };
    for (const auto& c : cases) EXPECT_EQ(increment_number(c.input), c.output) << c.input;

    // The input is a value: its buffer is not written through.
    const str original = "0099";
    str shared = original;
    EXPECT_EQ(increment_number(shared), "0100");
    EXPECT_EQ(original, "0099");
}

TEST(get_tag_content, reads_the_first_element_lower_cased)
{
    const str answer = "<Response><Status Code='1'>OK Done</STATUS><status>second</status></Response>";
    EXPECT_EQ(get_tag_content(answer, "status"), "ok done");
    EXPECT_EQ(get_tag_content(answer, "response").leftstr(7), "<status");
    EXPECT_EQ(get_tag_content(answer, "missing"), "");
    EXPECT_EQ(get_tag_content("</a><a>x</a>", "a"), "");
    EXPECT_EQ(get_tag_content("<a>open", "a"), "");
    // The opening text also matches a longer name.
    EXPECT_EQ(get_tag_content("<ab>x</a>", "a"), "x");
    EXPECT_EQ(get_tag_content("<a></a>", "a"), "");
}


TEST(replace_variables, references_by_first_word)
{
    const std::map<str, str> variables = {{"0", "2026"}, {"name", "Ann {0}"}, {"a", "A"}};
    struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"(c) {0} ACME", "(c) 2026 ACME"},
        {"{ name extra }!", "Ann {0}!"},   // first word, trimmed; value not scanned again
        {"{\t\r\na\n}", "A"},
        {"{unknown} {a}", "{unknown} A"},
        {"{x {a}", "{x {a}"},              // unknown reference stays whole, inner brace too
        {"open { only", "open { only"},
        {"{a}{a}{", "AA{"},
        {"{}", "{}"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(replace_variables(c.input, variables), c.output) << c.input;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
