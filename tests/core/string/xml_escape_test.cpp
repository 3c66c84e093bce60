// Escaping text for XML and reading the entities back.
#include "core/string/xml_escape.h"

#include <gtest/gtest.h>
#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct convert_case {
    std::string input;
    std::string expected;
};

TEST(xml_escape, escapes_the_five_characters)
{
    const convert_case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a<b", "a&lt;b"},
        {"'\"&<>", "&apos;&quot;&amp;&lt;&gt;"},
        {"&amp;", "&amp;amp;"},
        {"<<>>", "&lt;&lt;&gt;&gt;"},
        // Control characters and bytes above 127 pass unchanged.
        {std::string("\0\x01\t\r\n\xC3\xA9\xFF<", 9), std::string("\0\x01\t\r\n\xC3\xA9\xFF&lt;", 12)},
    };
    for (const convert_case& c : cases) EXPECT_EQ(text_of(xml_escape(value_of(c.input))), c.expected) << c.input;

    std::string long_text;
    for (int i = 0; i < 1000; i++) long_text += "x<";
    std::string expected;
    for (int i = 0; i < 1000; i++) expected += "x&lt;";
    EXPECT_EQ(text_of(xml_escape(value_of(long_text))), expected);
}

TEST(xml_escape, unescapes_the_known_names_once)
{
    const convert_case cases[] = {
        {"", ""},
        {"no entities", "no entities"},
        {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
        {"&aquot;", "\""},
        {"a &lt; b", "a < b"},
        // A produced character is never read again.
        {"&amp;lt;", "&lt;"},
        {"&amp;amp;", "&amp;"},
        // Other references stay as written.
        {"&#60;&#x3C;", "&#60;&#x3C;"},
        {"&nbsp;&LT;&ltx;", "&nbsp;&LT;&ltx;"},
        {"a & b", "a & b"},
        {"x&", "x&"},
        {"&&amp;", "&&"},
        {"&;lt;", "&;lt;"},
        // A bare name at the end of the text or of a line still counts, but
        // the line end after it is kept.
        {"&lt", "<"},
        {"&lt\r\nx", "<\r\nx"},
        {"&amp\nx", "&\nx"},
    };
    for (const convert_case& c : cases) EXPECT_EQ(text_of(xml_unescape(value_of(c.input))), c.expected) << c.input;
}

TEST(xml_escape, texts_without_work_are_returned_themselves)
{
    str clean("nothing special here; none");
    EXPECT_EQ(xml_escape(clean).get_bytes(), clean.get_bytes());
    EXPECT_EQ(xml_unescape(clean).get_bytes(), clean.get_bytes());
}

TEST(xml_escape, round_trip_of_every_byte)
{
    std::string all;
    for (int b = 0; b < 256; b++) all += char(b);
    all += "&amp;&lt;'\"";
    str escaped = xml_escape(value_of(all));
    std::string written = text_of(escaped);
    for (char special : std::string("<>'\"")) EXPECT_EQ(written.find(special), std::string::npos);
    EXPECT_EQ(text_of(xml_unescape(escaped)), all);
}

// Outside XML may hold long runs of '&' without ';': the scan stays linear.
TEST(xml_escape, many_ampersands)
{
    std::string ampersands(1 << 20, '&');
    EXPECT_EQ(text_of(xml_unescape(value_of(ampersands))), ampersands);
    std::string unfinished;
    for (int i = 0; i < 100000; i++) unfinished += "&ampxx";
    EXPECT_EQ(text_of(xml_unescape(value_of(unfinished))), unfinished);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
