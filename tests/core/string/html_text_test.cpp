// Text for an HTML page: plain text with its line breaks and leading blanks,
// attribute values, script literals and backslash-escaped strings.
#include "core/string/html_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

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

TEST(html_to_text, the_escapes_and_breaks_read_back)
{
    const struct {
        std::string html;
        std::string text;
    } cases[] = {
        {"", ""},
        {"2 &#60; 3 &#38; 4 &#62; 1", "2 < 3 & 4 > 1"},
        {"&#34;x&#34; &#39;y&#39;", "\"x\" 'y'"},
        {"&lt;b&gt; &amp; &quot;q&quot;", "<b> & \"q\""},
        {"&nbsp;&nbsp;two", "  two"},
        {"a<br>\nb", "a\nb"},
        {"a<BR>\r\nb", "a\r\nb"},
        // Only the escapes the page writes are read: no other reference, and
        // no "<br>" without its line break, so no control character comes.
        {"&#10;&#0;&#x41;&copy;", "&#10;&#0;&#x41;&copy;"},
        {"a<br>b <br>", "a<br>b <br>"},
        // A read-back text is not read again.
        {"&#38;#60;", "&#60;"},
        {"&#3", "&#3"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(html_to_text(value_of(c.html))), c.text) << c.html;
    // What the page writes of a text reads back as that text.
    const std::string text = "  x <y> & \"z\" 'w'\n  next";
    EXPECT_EQ(text_of(html_to_text(text_to_html(value_of(text)))), "  x <y> & \"z\" 'w'\n  next");
    EXPECT_EQ(text_of(html_to_text(html_escape(value_of(text)))), text);
}

struct escape_case {
    std::string input;
    std::string expected;
};

TEST(html_escape, the_five_markup_and_quote_bytes_become_decimal_references)
{
    const escape_case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\"<>&'", "&#34;&#60;&#62;&#38;&#39;"},
        {"<a href='x'>\"b\"</a>", "&#60;a href=&#39;x&#39;&#62;&#34;b&#34;&#60;/a&#62;"},
        // Already escaped text is escaped again: the caller escapes once.
        {"&#34;", "&#38;#34;"},
        // Line breaks, the backslash, NUL and high bytes are left alone.
        {std::string("a\r\n\\\0\x7f\xc3\xa9", 8), std::string("a\r\n\\\0\x7f\xc3\xa9", 8)},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(html_escape(value_of(c.input))), c.expected) << c.input;
}

TEST(js_octal_escape, specials_and_controls_become_three_octal_digits)
{
    const escape_case cases[] = {
        {"", ""},
        {"x y", "x y"},
        {"\"<>&'", "\\042\\074\\076\\046\\047"},
        {"\n", "\\012"},
        {"\t", "\\011"},
        {std::string("\0", 1), "\\000"},
        {"\x1f", "\\037"},
        // Three digits even when a digit follows, which a shorter escape
        // would swallow.
        {"\x01" "7", "\\0017"},
        // A trailing backslash must not escape the literal's closing quote.
        {"a\\", "a\\134"},
        {"\\\"", "\\134\\042"},
        {"</script>", "\\074/script\\076"},
        // DEL and bytes from 0x80 up pass, so UTF-8 text stays readable.
        {"\x7f\x80\xc3\xa9\xff", "\x7f\x80\xc3\xa9\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(js_octal_escape(value_of(c.input))), c.expected) << c.input;
}

TEST(js_octal_escape, no_byte_can_end_the_literal_or_the_script)
{
    std::string every_byte;
    for (int b = 0; b < 256; b++) every_byte += char(b);
    const std::string out = text_of(js_octal_escape(value_of(every_byte)));
    // Read the output back as a script would: each backslash starts an
    // escape of exactly three octal digits.
    std::string read;
    for (size_t i = 0; i < out.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        ASSERT_TRUE(c >= 0x20 && c != '"' && c != '\'' && c != '<' && c != '>' && c != '&') << "raw byte " << int(c);
        if (c != '\\') {
            read += char(c);
            continue;
        }
        ASSERT_LE(i + 3, out.size() - 1);
        int value = 0;
        for (int k = 1; k <= 3; k++) {
            ASSERT_TRUE(out[i + k] >= '0' && out[i + k] <= '7');
            value = value * 8 + (out[i + k] - '0');
        }
        read += char(value);
        i += 3;
    }
    EXPECT_EQ(read, every_byte);
}

TEST(backslash_escape, quotes_and_backslashes_only)
{
    const escape_case cases[] = {
        {"", ""},
        {"plain 'x' <y>", "plain 'x' <y>"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        {"\n\t", "\n\t"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(backslash_escape(value_of(c.input))), c.expected) << c.input;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
