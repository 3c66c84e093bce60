// Plain text for an HTML page: markup characters, line breaks and leading
// blanks.
#include "core/string/html_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/str_test_util.h"

namespace {

TEST(html_text, markup_breaks_and_indentation)
{
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"<b>&amp;</b>", "&#60;b&#62;&#38;amp;&#60;/b&#62;"},
        // Quotes are not markup in element content and pass unchanged.
        {"say \"hi\" 'x'", "say \"hi\" 'x'"},
        {"a\r\nb", "a<br>\nb"},
        {"a\nb", "a<br>\nb"},
        {"a\rb", "a<br>\nb"},
        {"a\n\rb", "a<br>\nb"},
        // A break takes at most two line-end bytes.
        {"a\n\nb", "a<br>\nb"},
        {"a\r\n\r\nb", "a<br>\n<br>\nb"},
        {"a\n\n\nb", "a<br>\n<br>\nb"},
        {"end\r\n", "end<br>\n"},
        // Only the spaces before a line's first other byte are kept.
        {"  two", "&nbsp;&nbsp;two"},
        {"a  b ", "a  b "},
        {"x\n  y z\r\n z", "x<br>\n&nbsp;&nbsp;y z<br>\n&nbsp;z"},
        {"   ", "&nbsp;&nbsp;&nbsp;"},
        {" \t x", "&nbsp;\t x"},
        {" <", "&nbsp;&#60;"},
        // Other bytes, NUL and bytes above 127 included, are copied.
        {std::string("\0\x01\xC3\xA9\xFF", 5), std::string("\0\x01\xC3\xA9\xFF", 5)},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(text_to_html(value_of(c.input))), c.expected) << c.input;
}

TEST(html_text, long_text_is_converted_whole)
{
    std::string input, expected;
    for (int i = 0; i < 1000; i++) {
        input += " a<\n";
        expected += "&nbsp;a&#60;<br>\n";
    }
    EXPECT_EQ(text_of(text_to_html(value_of(input))), expected);
}

}  // namespace
