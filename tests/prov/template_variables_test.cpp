// Variable expansion: the brace rules (last "{" before the first "}"), name
// trimming and lower-casing, unknown names dropped, values not re-expanded.
#include "prov/template_variables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(expand_variables, brace_rules)
{
    const std::map<str, str> vars = {{"b", "X"}, {"a", "A"}, {"c", "C"}, {"x", "{a}"}};
    struct expansion {
        const char* text;
        const char* expected;
    };
    const expansion cases[] = {
        {"a{b}c", "aXc"},
        {"x{ B }y", "xXy"},         // trimmed, looked up in lower case
        {"x{\tb\r\n}y", "xXy"},
        {"}{a}", "}A"},             // a "}" before any "{" stays
        {"a{b{c}d", "a{bCd"},       // the last "{" before the first "}" opens
        {"{a", "{a"},               // no closing brace: copied unchanged
        {"plain", "plain"},
        {"{}", ""},                 // empty name, not in the map
        {"{unknown}z", "z"},
        {"{x}", "{a}"},             // a value is never expanded again
        {"{a}{b}{c}", "AXC"},
        {"", ""},
    };
    for (const expansion& e : cases)
        EXPECT_EQ(expand_variables(str(e.text), vars), str(e.expected)) << e.text;
    EXPECT_EQ(expand_variables(str("a{b}c"), {}), str("ac"));
    EXPECT_EQ(expand_variables(str("<{}>"), {{"", "E"}}), str("<E>"));
}

TEST(expand_variables, keys_are_not_lowered)
{
    // The name found in the text is lower-cased, never the keys: an upper-case
    // key cannot be reached.
    EXPECT_EQ(expand_variables(str("{Mac}"), {{"Mac", "1"}}), str(""));
    EXPECT_EQ(expand_variables(str("{MAC}"), {{"mac", "1"}}), str("1"));
}

TEST(next_variable, outs_untouched_without_variable)
{
    str before("b"), name("n"), rest("r");
    EXPECT_FALSE(next_variable(str("no } variable {"), before, name, rest));
    EXPECT_EQ(before, str("b"));
    EXPECT_EQ(name, str("n"));
    EXPECT_EQ(rest, str("r"));
    ASSERT_TRUE(next_variable(str("{x{ y }z}"), before, name, rest));
    EXPECT_EQ(before, str("{x"));
    EXPECT_EQ(name, str("y"));
    EXPECT_EQ(rest, str("z}"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
