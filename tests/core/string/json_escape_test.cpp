// JSON string escaping and the UTF-8 / UTF-16 conversions.
#include "core/string/json_escape.h"

#include <gtest/gtest.h>
#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct convert_case {
    std::string input;
    std::string expected;
};

TEST(json_escape, escapes)
{
    const convert_case cases[] = {
        {"plain text 123 {}[]:,/", "plain text 123 {}[]:,/"},
        {"", ""},
        {"a\tb", "a\\tb"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir", "C:\\\\dir"},
        // JSON has no \v escape; a vertical tab takes the \u form.
        {"\v", "\\u000B"},
        {std::string(1, '\0'), "\\u0000"},
        {"\x01", "\\u0001"},
        {"\x1F", "\\u001F"},
        {"\x7F", "\\u007F"},
        {"caf\xC3\xA9", "caf\\u00E9"},
        {"\xE2\x82\xAC 5", "\\u20AC 5"},
        {"\xEF\xBF\xBF", "\\uFFFF"},
        // A character beyond 16 bits becomes a surrogate pair, not nothing.
        {"a\xF0\x9F\x98\x80" "b", "a\\uD83D\\uDE00b"},
        {"\xF4\x8F\xBF\xBF", "\\uDBFF\\uDFFF"},
        // Bytes that start no sequence stand for themselves.
        {"\x80", "\\u0080"},
        {"\xFE\xFF", "\\u00FE\\u00FF"},
        // Broken sequences are dropped whole.
        {"x\xC3" "Ay", "xy"},
        {"x\xE2\x82" "Ay", "xy"},
        {"x\xE2\x82", "x"},
        {"x\xC3", "x"},
        {"\xF0\x41\x42\x43Z", "Z"},
        {"\xF0\x80\x80\x80Z", "Z"},
        {"\xF8\x88\x80\x80\x80Z", "Z"},
        {"\xFC\x84\x80\x80\x80\x80Z", "Z"},
        {"x\xF0\x9F", "x"},
    };
    for (const convert_case& c : cases) EXPECT_EQ(text_of(json_escape(value_of(c.input))), c.expected) << c.input;
}

TEST(json_escape, clean_text_is_returned_itself)
{
    str clean("nothing to escape here");
    str escaped = json_escape(clean);
    EXPECT_EQ(escaped.get_bytes(), clean.get_bytes());
}

// Whatever the input, the output is printable ASCII and no quote or
// backslash stands unescaped, so it can never end the JSON string early.
TEST(json_escape, output_is_always_safe_json_string_content)
{
    std::string inputs[3];
    for (int b = 0; b < 256; b++) inputs[0] += char(b);
    for (int b = 255; b >= 0; b--) {
        inputs[1] += char(b);
        inputs[1] += '"';
        inputs[2] += char(b);
        inputs[2] += '\\';
        inputs[2] += char(0x80 + b % 64);
    }
    for (const std::string& input : inputs) {
        std::string out = text_of(json_escape(value_of(input)));
        for (size_t i = 0; i < out.size(); i++) {
            unsigned char c = static_cast<unsigned char>(out[i]);
            ASSERT_GE(c, 32) << i;
            ASSERT_LE(c, 126) << i;
            if (c == '\\') {
                ASSERT_LT(i + 1, out.size());
                char next = out[i + 1];
                ASSERT_NE(std::string("\"\\bfnrtu").find(next), std::string::npos) << "escape \\" << next;
                i++;
            } else {
                ASSERT_NE(c, '"') << i;
            }
        }
    }
}

TEST(json_escape, utf8_to_utf16)
{
    const convert_case cases[] = {
        {"", ""},
        {"A", std::string("A\0", 2)},
        {"A\xC3\xA9", std::string("A\0\xE9\0", 4)},
        {"\xE2\x82\xAC", "\xAC\x20"},
        {"\xF0\x9F\x98\x80", ""},
        {"\xC3\x41", ""},
        {"\x80", std::string("\x80\0", 2)},
        {"\xF8\x88\x80\x80\x80Z", std::string("Z\0", 2)},
    };
    for (const convert_case& c : cases) EXPECT_EQ(text_of(utf8_to_utf16(value_of(c.input))), c.expected) << c.input;
}

TEST(json_escape, utf16_unit_to_utf8)
{
    struct unit_case {
        int unit;
        std::string expected;
    };
    const unit_case cases[] = {
        {0x41, "A"},
        {0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD83D, "\xED\xA0\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10041, "A"},
        {-1, "\xEF\xBF\xBF"},
    };
    for (const unit_case& c : cases) EXPECT_EQ(text_of(utf16_unit_to_utf8(c.unit)), c.expected) << c.unit;
}

TEST(json_escape, utf16be_to_utf8)
{
    const convert_case cases[] = {
        {"", ""},
        {std::string("\0A\0\xE9", 4), "A\xC3\xA9"},
        {std::string("\x20\xAC", 2), "\xE2\x82\xAC"},
        // An odd last byte is the high byte of a unit whose low byte is 0.
        {std::string("\0A\x20", 3), "A\xE2\x80\x80"},
        // A surrogate pair is one four-byte character.
        {std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},
        {"\xD8\x3D\xDE\x01", "\xF0\x9F\x98\x81"},
        // A lone half has nothing to pair with and is written on its own.
        {std::string("\xD8\x3D\0A", 4), "\xED\xA0\xBD" "A"},
        {std::string("\xDE\x00\xD8\x3D", 4), "\xED\xB8\x80\xED\xA0\xBD"},
        {"\xD8\x3D", "\xED\xA0\xBD"},
    };
    for (const convert_case& c : cases) EXPECT_EQ(text_of(utf16be_to_utf8(value_of(c.input))), c.expected);
}

// Text of the 16-bit range survives a trip through UTF-16 and back.
TEST(json_escape, utf16_round_trip)
{
    std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE4\xB8\xAD\xE6\x96\x87 ok";
    str le = utf8_to_utf16(value_of(text));
    std::string be = text_of(le);
    for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(text_of(utf16be_to_utf8(value_of(be))), text);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
