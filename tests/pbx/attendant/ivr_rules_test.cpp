// The IVR node's text rules: pattern lists against collected input with its
// marks, the input bound, action items and their expansion, the splitting of
// action-URL answer rules, and reading an application's IVROutput answer.
#include "pbx/attendant/ivr_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(ivr_rules, first_matching_pattern_gives_the_result)
{
    const struct {
        const char* input;
        const char* patterns;
        const char* result;
    } cases[] = {
        {"1", "/^1$/100/", "100"},
        // After the announcement ended the caller's 1 reads "E1".
        {"E1", "/^1$/100/", ""},
        {"E1", "/^E?1$/100/", "100"},
        {"T", "/^T$/200/", "200"},
        {"123", "!^1(..)$!5\\1!", "523"},
        // No delimiters: the whole pattern is the expression, and the result
        // the matched part of the input.
        {"E42", "[0-9]+", "42"},
        // Order decides, and a pattern that does not match is passed over.
        {"7", "/^8$/800/  /^7$/700/ /^7$/701/", "700"},
        {"x", "/^[X]$/up/i", "up"},
        {"9", "/^9$/-/", "-"},
        {"5", "", ""},
        {"5", "   ", ""},
        {"", "/^1$/100/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " / " + c.patterns);
        EXPECT_EQ(text_of(ivrnode_first_match(str(c.input), str(c.patterns))), c.result);
    }
}

// The rules the IVR node's page writes for its rows of keys: the marks of
// the announcement's ends and of a time-out may come before the keys, a
// typed star is escaped, and the time-out row takes a trailing T.
TEST(ivr_rules, the_node_pages_rules_take_keys_after_the_marks)
{
    const char* const page_rules = "!^[ET]*1$!201! !^[ET]*\\*0$!500! !T$!200!";
    const struct {
        const char* input;
        const char* result;
    } cases[] = {
        {"1", "201"}, {"E1", "201"}, {"EET1", "201"}, {"11", ""},  {"E", ""},
        {"*0", "500"}, {"E*0", "500"}, {"0", ""},    {"T", "200"}, {"ET", "200"},
        {"1T", "200"}, {"*", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(text_of(ivrnode_first_match(str(c.input), str(page_rules))), c.result);
    }
}

TEST(ivr_rules, collected_input_keeps_the_newest_keys_within_its_bound)
{
    str input;
    for (int i = 0; i < 200; i++) ivrnode_append_input(input, static_cast<char>('0' + i % 10));
    ASSERT_EQ(input.length(), ivrnode_max_input);
    // The last key typed is 199 % 10 = 9, and the order is kept.
    EXPECT_EQ(input[ivrnode_max_input - 1], '9');
    EXPECT_EQ(input[ivrnode_max_input - 2], '8');
    EXPECT_EQ(text_of(ivrnode_first_match(input, str("/9$/end/"))), "end");

    str short_input("E1");
    ivrnode_append_input(short_input, ivrnode_mark_timeout);
    EXPECT_EQ(text_of(short_input), "E1T");
}

TEST(ivr_rules, action_items_give_name_and_parameters)
{
    const struct {
        const char* item;
        bool is_action;
        const char* name;
        std::map<std::string, std::string> parameters;
    } cases[] = {
        {"action:goto?dest={input}", true, "goto", {{"dest", "{input}"}}},
        {"ACTION:Lang?value=de", true, "lang", {{"value", "de"}}},
        {"Action:bye", true, "bye", {}},
        {"action:set?name=cfb&value=a=b", true, "set", {{"name", "cfb"}, {"value", "a=b"}}},
        // A later pair replaces an earlier one; a pair without a name goes.
        {"action:cmc?value=1&value=2&=3", true, "cmc", {{"value", "2"}}},
        {"action:set?name==x&&value=", true, "set", {{"name", "x"}, {"value", ""}}},
        {"http://apps.example/ivr", false, "", {}},
        {"actions:goto?dest=1", false, "", {}},
        {"goto", false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        ivr_action_item action;
        ASSERT_EQ(parse_ivr_action_item(str(c.item), action), c.is_action);
        if (!c.is_action) continue;
        EXPECT_EQ(text_of(action.name), c.name);
        std::map<std::string, std::string> parameters;
        for (const auto& [name, value] : action.parameters) parameters[text_of(name)] = text_of(value);
        EXPECT_EQ(parameters, c.parameters);
    }
}

TEST(ivr_rules, expansion_decodes_the_form_and_fills_variables_once)
{
    const std::map<str, str> variables = {
        {str("input"), str("201")},
        {str("loop"), str("{loop}")},
        {str("nested"), str("{input}")},
        {str("open"), str("{")},
    };
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"%2B49+30", "+49 30"},
        {"{input}", "201"},
        {"{ input }", "201"},
        {"a{input}b{input}c", "a201b201c"},
        {"x{unknown}y", "xy"},
        // A value that names itself or another placeholder is inserted as it
        // stands: the expansion ends.
        {"{loop}", "{loop}"},
        {"{loop}{input}", "{loop}201"},
        {"{nested}", "{input}"},
        {"{open}input}", "{input}"},
        // A closing brace before the opening one, or none at all, ends it.
        {"}{input}", "}{input}"},
        {"{input", "{input"},
        {"%7Binput%7D", "201"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_of(ivrnode_expand(str(c.text), variables)), c.result);
    }
}

TEST(ivr_rules, answer_rules_split_at_blanks_outside_their_expression)
{
    const struct {
        const char* text;
        std::vector<std::string> rules;
    } cases[] = {
        {"/^OK ([0-9]+)$/\\1/", {"/^OK ([0-9]+)$/\\1/"}},
        {"/^OK ([0-9]+)/\\1/i \t!^NO\tWAY!200!", {"/^OK ([0-9]+)/\\1/i", "!^NO\tWAY!200!"}},
        {"  /a/b/   /c/d/  ", {"/a/b/", "/c/d/"}},
        // The last rule lacks its second delimiter.
        {"/a/b/ /never closed", {"/a/b/"}},
        {"/", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> rules;
        for (const str& rule : split_acturl_rules(str(c.text))) rules.push_back(text_of(rule));
        EXPECT_EQ(rules, c.rules);
    }
}

TEST(ivr_rules, ivr_output_answer_is_read_without_prefixes_and_case)
{
    const struct {
        const char* body;
        const char* destination;
        const char* wav_file;
        const char* clear;
    } cases[] = {
        {"<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"x\"><soap:Body><IVROutput>"
         "<Destination>100</Destination></IVROutput></soap:Body></soap:Envelope>",
         "100", "", ""},
        {"<ENVELOPE><body><ns:ivroutput><CallID>c</CallID><Destination>100</Destination>"
         "<WavFile>$a/welcome.wav</WavFile><Clear>false</Clear></ns:ivroutput></body></ENVELOPE>",
         "100", "$a/welcome.wav", "false"},
        // The last occurrence counts, also across IVROutput elements; other
        // elements at each level are skipped.
        {"<Envelope><Header><IVROutput><Destination>9</Destination></IVROutput></Header><Body>"
         "<Other><Destination>8</Destination></Other>"
         "<IVROutput><Destination>1</Destination></IVROutput>"
         "<IVROutput><Destination>2</Destination><Destination>3 &amp; 4</Destination></IVROutput></Body></Envelope>",
         "3 & 4", "", ""},
        {"<Body><IVROutput><Destination>100</Destination></IVROutput></Body>", "", "", ""},
        {"not xml at all", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ivr_output output;
        parse_ivr_output(str(c.body), output);
        EXPECT_EQ(text_of(output.destination), c.destination);
        EXPECT_EQ(text_of(output.wav_file), c.wav_file);
        EXPECT_EQ(text_of(output.clear), c.clear);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
