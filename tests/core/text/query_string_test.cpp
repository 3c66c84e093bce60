// Query strings and form bodies into parameters: pair splitting, decoding,
// lower-cased names, trimmed values, gathering "[]" names, and the URL
// encoder's output read back.
#include "core/text/query_string.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/text/encoding.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using pairs = std::vector<std::pair<std::string, std::string>>;

pairs parsed(const std::string& text, std::map<str, str> args = {})
{
    parse_query_string(value_of(text), args);
    pairs result;
    for (const auto& [name, value] : args) result.emplace_back(text_of(name), text_of(value));
    return result;
}

TEST(parse_query_string, pairs_names_and_values)
{
    const struct {
        std::string text;
        pairs expected;
    } cases[] = {
        {"", {}},
        // The path before "?" and a field without "=" are dropped.
        {"/page?Name=%41+b&flag&x=1", {{"name", "A b"}, {"x", "1"}}},
        {"Name=1&NAME=2", {{"name", "2"}}},
        {"a=b=c", {{"b", "c"}}},
        {"a=&b", {{"a", ""}}},
        {"=x&&?&=", {}},
        // Names are decoded before they are lowered; values keep their case.
        {"%4e%61ME=AbC", {{"name", "AbC"}}},
        // Decoded separators never split, an encoded "+" stays a plus.
        {"k=a%26b%3dc%3fd%2b", {{"k", "a&b=c?d+"}}},
        {"k%3dx=1", {{"k=x", "1"}}},
        // Blanks, TAB, CR and LF at the ends of a value go, inner ones stay.
        {"v=++%09a+b%0d%0a", {{"v", "a b"}}},
        {"v=%0aline1%0aline2", {{"v", "line1\nline2"}}},
        // A "%" without two hex digits after it is kept as it stands.
        {"q=100%&r=%zz%4", {{"q", "100%"}, {"r", "%zz%4"}}},
        {"q=%4&r=%", {{"q", "%4"}, {"r", "%"}}},
        // Bytes from 0x80 up are neither lowered nor trimmed.
        {"%C3%89t%C3%A9=%c3%a9", {{"\xc3\x89t\xc3\xa9", "\xc3\xa9"}}},
        // Gathered names: every value after one blank, the first one too.
        {"x[]=1&x[]=2&X[]=+3+", {{"x", " 1 2 3"}}},
        {"x[]=", {{"x", " "}}},
        // A name of only the brackets gathers under the empty name.
        {"%5b%5d=1", {{"", " 1"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(parse_query_string, adds_to_the_parameters_already_there)
{
    std::map<str, str> before = {{str("keep"), str("1")}, {str("name"), str("old")}, {str("list"), str(" a")}};
    EXPECT_EQ(parsed("name=new&list[]=b", before), (pairs{{"keep", "1"}, {"list", " a b"}, {"name", "new"}}));
}

// Every byte a value can hold survives url_encode and the parser; the
// letters around it keep the trim from touching blanks and line breaks.
TEST(parse_query_string, reads_back_what_url_encode_wrote)
{
    std::string value = "x";
    for (int b = 0; b < 256; b++) value += char(b);
    value += "x";
    std::map<str, str> args;
    parse_query_string(str("a=1&Value=") + url_encode(value_of(value)) + str("&b=2"), args);
    EXPECT_EQ(text_of(args[str("value")]), value);
    EXPECT_EQ(args.size(), 3u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
