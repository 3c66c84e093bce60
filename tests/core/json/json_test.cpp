// The JSON value and its lenient reader: lookups, tokens, escapes, the
// error paths with their log lines, and the bounds on depth and value count.
#include "core/json/json.h"

#include "core/string/core_log.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct log_line {
    int category;
    int level;
    int domain;
    std::string text;
    std::string tag;
};

std::vector<log_line> captured;
bool logging_on = true;

bool capture_enabled(int category, int level)
{
    return logging_on && category == 0 && level <= 5;
}

void capture_add(int category, int level, int domain, const str& text, const str& tag)
{
    captured.push_back({category, level, domain, text_of(text), text_of(tag)});
}

// Routes the reader's messages into `captured` for the test's duration.
class json_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        captured.clear();
        logging_on = true;
        core_log.enabled = capture_enabled;
        core_log.add = capture_add;
    }
    void TearDown() override
    {
        core_log.enabled = nullptr;
        core_log.add = nullptr;
    }

    static std::vector<std::string> messages()
    {
        std::vector<std::string> texts;
        for (const log_line& line : captured) texts.push_back(line.text);
        return texts;
    }
};

using strings = std::vector<std::string>;

// ---- lookups -----------------------------------------------------------------

TEST_F(json_test, typed_member_lookups_never_convert)
{
    json value(str("{\"count\": 42, \"name\": \"alice\", \"on\": true, \"off\": false, \"list\": [1], \"sub\": {}}"));
    ASSERT_EQ(value.get_type(), json::type_object);
    EXPECT_EQ(value.member_int("count"), 42);
    EXPECT_EQ(text_of(value.member_string("name")), "alice");
    EXPECT_TRUE(value.member_bool("on"));
    EXPECT_FALSE(value.member_bool("off"));
    EXPECT_TRUE(value.has_bool("off"));

    // Wrong type or missing member: the default, never a conversion.
    EXPECT_EQ(value.member_int("name"), 0);
    EXPECT_EQ(text_of(value.member_string("count")), "");
    EXPECT_FALSE(value.member_bool("count"));
    EXPECT_EQ(value.member_int("missing"), 0);
    EXPECT_EQ(value.member_object("list").get_type(), json::type_none);
    EXPECT_EQ(value.member_array("sub").get_type(), json::type_none);
    EXPECT_EQ(value.member_array("list").get_type(), json::type_array);
    EXPECT_EQ(value.member_object("sub").get_type(), json::type_object);

    struct has_case {
        const char* name;
        bool string, number, boolean, object, array;
    };
    const has_case cases[] = {
        {"count", false, true, false, false, false}, {"name", true, false, false, false, false},
        {"on", false, false, true, false, false},    {"list", false, false, false, false, true},
        {"sub", false, false, false, true, false},    {"missing", false, false, false, false, false},
    };
    for (const has_case& c : cases) {
        EXPECT_EQ(value.has_string(c.name), c.string) << c.name;
        EXPECT_EQ(value.has_int(c.name), c.number) << c.name;
        EXPECT_EQ(value.has_bool(c.name), c.boolean) << c.name;
        EXPECT_EQ(value.has_object(c.name), c.object) << c.name;
        EXPECT_EQ(value.has_array(c.name), c.array) << c.name;
    }
    // A string "5" is a string, not a number.
    EXPECT_EQ(json(str("{\"n\": \"5\"}")).member_int("n"), 0);
    EXPECT_TRUE(captured.empty());
}

TEST_F(json_test, lookups_on_values_that_are_not_objects_give_defaults)
{
    const json values[] = {json(), json(str("[1, 2]")), json(str("\"x\"")), json(str("7"))};
    for (const json& value : values) {
        EXPECT_EQ(value.member_int("x"), 0);
        EXPECT_TRUE(value.member_string("x").empty());
        EXPECT_FALSE(value.has_int("x"));
        const json& object = value.member_object("x");
        const json& array = value.member_array("x");
        EXPECT_EQ(object.get_type(), json::type_none);
        EXPECT_TRUE(object.get_map().empty());
        EXPECT_EQ(array.get_type(), json::type_none);
        EXPECT_TRUE(array.get_array().empty());
    }
    // The shared defaults are made once and stay the same values.
    EXPECT_EQ(&json().member_object("a"), &values[1].member_object("b"));
    EXPECT_EQ(&json().member_array("a"), &values[1].member_array("b"));
    EXPECT_EQ(json(str("[1]")).get_array()[5].get_type(), json::type_none);
    EXPECT_EQ(json(str("[1]")).get_array()[-1].get_type(), json::type_none);
}

// ---- the examples of RFC 8259, section 13 --------------------------------------

TEST_F(json_test, rfc8259_image_object)
{
    const char* text = "{\n"
                       "  \"Image\": {\n"
                       "      \"Width\":  800,\n"
                       "      \"Height\": 600,\n"
                       "      \"Title\":  \"View from 15th Floor\",\n"
                       "      \"Thumbnail\": {\n"
                       "          \"Url\":    \"http://www.example.com/image/481989943\",\n"
                       "          \"Height\": 125,\n"
                       "          \"Width\":  100\n"
                       "      },\n"
                       "      \"Animated\" : false,\n"
                       "      \"IDs\": [116, 943, 234, 38793]\n"
                       "    }\n"
                       "}\n";
    json value{str(text)};
    const json& image = value.member_object("Image");
    ASSERT_EQ(image.get_type(), json::type_object);
    EXPECT_EQ(image.member_int("Width"), 800);
    EXPECT_EQ(image.member_int("Height"), 600);
    EXPECT_EQ(text_of(image.member_string("Title")), "View from 15th Floor");
    EXPECT_TRUE(image.has_bool("Animated"));
    EXPECT_FALSE(image.member_bool("Animated"));
    const json& thumbnail = image.member_object("Thumbnail");
    EXPECT_EQ(text_of(thumbnail.member_string("Url")), "http://www.example.com/image/481989943");
    EXPECT_EQ(thumbnail.member_int("Height"), 125);
    EXPECT_EQ(thumbnail.member_int("Width"), 100);

    std::vector<int> ids;
    for (const json& id : image.member_array("IDs").get_array()) {
        EXPECT_EQ(id.get_type(), json::type_number);
        ids.push_back(id.get_number());
    }
    EXPECT_EQ(ids, (std::vector<int>{116, 943, 234, 38793}));

    // Members come back in key order, not text order.
    strings keys;
    for (const json::member& m : image.get_map()) keys.push_back(text_of(m.key));
    EXPECT_EQ(keys, (strings{"Animated", "Height", "IDs", "Thumbnail", "Title", "Width"}));
    EXPECT_TRUE(captured.empty());
}

// The second example carries fractions, which this reader does not take:
// each Latitude reads as its whole part and the first "." ends both the
// object and the array, keeping what came before it.
TEST_F(json_test, rfc8259_location_array_stops_at_the_first_fraction)
{
    const char* text = "[\n"
                       "  {\n"
                       "     \"precision\": \"zip\",\n"
                       "     \"Latitude\":  37.7668,\n"
                       "     \"Longitude\": -122.3959,\n"
                       "     \"Address\":   \"\",\n"
                       "     \"City\":      \"SAN FRANCISCO\",\n"
                       "     \"State\":     \"CA\",\n"
                       "     \"Zip\":       \"94107\",\n"
                       "     \"Country\":   \"US\"\n"
                       "  },\n"
                       "  {\n"
                       "     \"precision\": \"zip\",\n"
                       "     \"Latitude\":  37.371991,\n"
                       "     \"Longitude\": -122.026020,\n"
                       "     \"Address\":   \"\",\n"
                       "     \"City\":      \"SUNNYVALE\",\n"
                       "     \"State\":     \"CA\",\n"
                       "     \"Zip\":       \"94085\",\n"
                       "     \"Country\":   \"US\"\n"
                       "  }\n"
                       "]\n";
    json value{str(text)};
    ASSERT_EQ(value.get_type(), json::type_array);
    ASSERT_EQ(value.get_array().size(), 1);
    const json& first = value.get_array()[0];
    EXPECT_EQ(text_of(first.member_string("precision")), "zip");
    EXPECT_EQ(first.member_int("Latitude"), 37);
    EXPECT_FALSE(first.has_int("Longitude"));
    EXPECT_FALSE(first.has_string("City"));
    EXPECT_EQ(messages(), (strings{"JSON: Expect comma but got .", "JSON: Expect comma but got ."}));
}

TEST_F(json_test, rfc8259_texts_of_single_values)
{
    EXPECT_EQ(text_of(json(str("\"Hello world!\"")).get_string()), "Hello world!");
    json number(str("42"));
    EXPECT_EQ(number.get_type(), json::type_number);
    EXPECT_EQ(number.get_number(), 42);
    json yes(str("true"));
    EXPECT_EQ(yes.get_type(), json::type_boolean);
    EXPECT_TRUE(yes.get_boolean());
    EXPECT_EQ(json(str("null")).get_type(), json::type_none);
    EXPECT_TRUE(captured.empty());
}

// ---- tokens and scalars ------------------------------------------------------

TEST_F(json_test, scalar_texts)
{
    struct scalar_case {
        std::string text;
        int type;
        int number;
        std::string string;
        bool boolean;
    };
    const scalar_case cases[] = {
        {"0", json::type_number, 0, "", false},
        {"-17", json::type_number, -17, "", false},
        {"  \t\r\n 9 ", json::type_number, 9, "", false},
        {"2147483647", json::type_number, 2147483647, "", false},
        {"2147483648", json::type_number, -2147483647 - 1, "", false},
        // Digits beyond 32 bits wrap: 4294967297 is 2^32 + 1.
        {"4294967297", json::type_number, 1, "", false},
        {"-4294967295", json::type_number, 1, "", false},
        {"007", json::type_number, 7, "", false},
        // Only the whole part is a number; the rest is never read.
        {"1.5", json::type_number, 1, "", false},
        {"3e8", json::type_number, 3, "", false},
        {"1 2", json::type_number, 1, "", false},
        {"-", json::type_none, 0, "", false},
        {"--5", json::type_none, 0, "", false},
        {"+5", json::type_none, 0, "", false},
        {"false", json::type_boolean, 0, "", false},
        // The words are matched by their letters alone, so a longer word is cut.
        {"trueish", json::type_boolean, 0, "", true},
        {"True", json::type_none, 0, "", false},
        {"\"true\"", json::type_string, 0, "true", false},
        {"'single'", json::type_string, 0, "single", false},
        {"'say \"hi\"'", json::type_string, 0, "say \"hi\"", false},
        {"\"it's\"", json::type_string, 0, "it's", false},
        {"'it\\'s'", json::type_string, 0, "it's", false},
        {"\"\"", json::type_string, 0, "", false},
        {"\"12\"", json::type_string, 0, "12", false},
        {"", json::type_none, 0, "", false},
        {"   \r\n", json::type_none, 0, "", false},
        {"null", json::type_none, 0, "", false},
        {"]", json::type_none, 0, "", false},
        {":", json::type_none, 0, "", false},
        {"\"unterminated", json::type_none, 0, "", false},
        {"\"ends in escape\\\"", json::type_none, 0, "", false},
    };
    for (const scalar_case& c : cases) {
        json value{value_of(c.text)};
        EXPECT_EQ(value.get_type(), c.type) << c.text;
        if (c.type == json::type_number) {
            EXPECT_EQ(value.get_number(), c.number) << c.text;
        }
        if (c.type == json::type_boolean) {
            EXPECT_EQ(value.get_boolean(), c.boolean) << c.text;
        }
        EXPECT_EQ(text_of(value.get_string()), c.string) << c.text;
    }
    // A text that does not start with a value is none and logs nothing.
    EXPECT_TRUE(captured.empty());
}

// ---- escapes -----------------------------------------------------------------

TEST_F(json_test, unescape_forms)
{
    struct escape_case {
        std::string quoted;
        std::string expected;
    };
    const escape_case cases[] = {
        {"\"plain\"", "plain"},
        {"'plain'", "plain"},
        {"\"\\b\\f\\n\\r\\t\\v\"", "\b\f\n\r\t\v"},
        {"\"a\\\"b\\'c\\\\d\"", "a\"b'c\\d"},
        // Capital letter O, not the digit zero, is the NUL byte.
        {"\"\\O\"", std::string(1, '\0')},
        {"\"\\x41\\x7a\\xFF\"", "Az\xFF"},
        // Characters that are not hex digits count as 0.
        {"\"\\xZ1\\x1g\"", "\x01\x10"},
        {"\"\\101\\060\\377\"", "A0\xFF"},
        // Only the first octal character has to be a digit; the value wraps.
        {"\"\\400\"", std::string(1, '\0')},
        {"\"\\1a0\"", std::string(1, char((1 * 64 + ('a' - '0') * 8 + 0) & 0xFF))},
        {"\"\\u0041\"", "A"},
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u00E9\"", "\xC3\xA9"},
        {"\"\\u20ac\"", "\xE2\x82\xAC"},
        {"\"\\u0000\"", std::string(1, '\0')},
        // A surrogate pair is one character beyond U+FFFF; a lone half is
        // written by itself.
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\uD83D\\uDE00x\"", "\xF0\x9F\x98\x80x"},
        {"\"\\ud83d\"", "\xED\xA0\xBD"},
        {"\"\\ud83d\\u0041\"", "\xED\xA0\xBD" "A"},
        {"\"\\ude00\\ud83d\"", "\xED\xB8\x80\xED\xA0\xBD"},
        // Unknown escapes lose the backslash only.
        {"\"a\\/b\"", "a/b"},
        {"\"\\q\\ \"", "q "},
        // Forms cut short by the closing quote lose the backslash only.
        {"\"\\x4\"", "x4"},
        {"\"\\u12\"", "u12"},
        {"\"\\u123\"", "u123"},
        {"\"\\12\"", "12"},
        {"\"ab\\\"", "ab"},
        {"\"\\\"", ""},
        // The forms count characters, not meaning: "\u" takes the next four.
        {"\"\\u12\\n\"", "\xE1\x88\x80"},
        // Not a quoted text: empty.
        {"", ""},
        {"\"", ""},
        {"\"abc'", ""},
        {"\"\"", ""},
    };
    for (const escape_case& c : cases)
        EXPECT_EQ(text_of(json_unescape(value_of(c.quoted))), c.expected) << c.quoted;
}

TEST_F(json_test, strings_through_the_reader_are_unescaped)
{
    json value(str("{\"e\": \"caf\\u00e9\", 'path': 'C:\\\\dir\\/x', \"k\\u0041\": 1}"));
    EXPECT_EQ(text_of(value.member_string("e")), "caf\xC3\xA9");
    EXPECT_EQ(text_of(value.member_string("path")), "C:\\dir/x");
    // Keys are unescaped like any string.
    EXPECT_EQ(value.member_int("kA"), 1);
    // A backslash before a quote keeps the string open.
    json array(str("[\"a\\\"]\", 2]"));
    ASSERT_EQ(array.get_array().size(), 2);
    EXPECT_EQ(text_of(array.get_array()[0].get_string()), "a\"]");
    EXPECT_TRUE(captured.empty());
}

// ---- containers ----------------------------------------------------------------

TEST_F(json_test, arrays)
{
    json value(str("[1, \"two\", true, [3, [4]], {\"five\": 5}, ]"));
    ASSERT_EQ(value.get_type(), json::type_array);
    json::array_view items = value.get_array();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0].get_number(), 1);
    EXPECT_EQ(text_of(items[1].get_string()), "two");
    EXPECT_TRUE(items[2].get_boolean());
    ASSERT_EQ(items[3].get_array().size(), 2);
    EXPECT_EQ(items[3].get_array()[1].get_array()[0].get_number(), 4);
    EXPECT_EQ(items[4].member_int("five"), 5);
    EXPECT_TRUE(json(str("[]")).get_array().empty());
    EXPECT_EQ(json(str("[]")).get_type(), json::type_array);
    // The trailing comma is accepted without a word.
    EXPECT_TRUE(captured.empty());
    // A comma with nothing before it gives an element of type none.
    json leading(str("[,1]"));
    ASSERT_EQ(leading.get_array().size(), 2);
    EXPECT_EQ(leading.get_array()[0].get_type(), json::type_none);
    EXPECT_EQ(leading.get_array()[1].get_number(), 1);
}

TEST_F(json_test, objects_keep_one_member_per_key_in_byte_order)
{
    json value(str("{\"b\": 1, \"ab\": 2, \"a\": 3, \"\xC3\xA9\": 4, \"Z\": 5, \"b\": 6, \"\": 7,}"));
    ASSERT_EQ(value.get_type(), json::type_object);
    strings keys;
    std::vector<int> numbers;
    for (const json::member& m : value.get_map()) {
        keys.push_back(text_of(m.key));
        numbers.push_back(m.value.get_number());
    }
    // Unsigned bytes, a proper prefix first; the later "b" replaced the earlier.
    EXPECT_EQ(keys, (strings{"", "Z", "a", "ab", "b", "\xC3\xA9"}));
    EXPECT_EQ(numbers, (std::vector<int>{7, 5, 3, 2, 6, 4}));
    EXPECT_TRUE(captured.empty());

    // Many members with repeated keys in reverse order: lookups find the last.
    std::string many = "{";
    for (int i = 2000; i >= 0; i--) many += "\"k" + std::to_string(i % 500) + "\": " + std::to_string(i) + ",";
    many += "}";
    json big{value_of(many)};
    EXPECT_EQ(big.get_map().size(), 500);
    for (int k = 0; k < 500; k++) EXPECT_EQ(big.member_int(value_of("k" + std::to_string(k))), k) << k;
    EXPECT_EQ(json(str("{}")).get_type(), json::type_object);
}

// ---- syntax errors -----------------------------------------------------------

TEST_F(json_test, syntax_errors_keep_what_was_read_and_log_the_token)
{
    struct error_case {
        std::string text;
        strings logged;
        // What must hold of the result.
        bool (*check)(const json&);
    };
    const error_case cases[] = {
        // null is not known: the member exists with type none, the next is lost.
        {"{\"a\": null, \"b\": 5}", {"JSON: Expect comma but got n"},
         [](const json& v) {
             return v.get_map().size() == 1 && v.get_map().find("a") && v.get_map().find("a")->get_type() == 0 &&
                    !v.has_int("b");
         }},
        {"{\"a\": 1.5, \"b\": 2}", {"JSON: Expect comma but got ."},
         [](const json& v) { return v.member_int("a") == 1 && v.get_map().size() == 1; }},
        // An unquoted name: the first letter is the offending token.
        {"{key: 1}", {"JSON: Expect name but got k"},
         [](const json& v) { return v.get_type() == json::type_object && v.get_map().empty(); }},
        {"{\"a\" 1}", {"JSON: Expect colon but got 1"}, [](const json& v) { return v.get_map().empty(); }},
        {"{\"a\": 1 \"b\": 2}", {"JSON: Expect comma but got b"},
         [](const json& v) { return v.member_int("a") == 1 && v.get_map().size() == 1; }},
        {"[1 2]", {"JSON: Expect comma but got 2"},
         [](const json& v) { return v.get_array().size() == 1 && v.get_array()[0].get_number() == 1; }},
        {"[null]", {"JSON: Expect comma but got n"},
         [](const json& v) { return v.get_array().size() == 1 && v.get_array()[0].get_type() == 0; }},
        {"[truex]", {"JSON: Expect comma but got x"},
         [](const json& v) { return v.get_array().size() == 1 && v.get_array()[0].get_boolean(); }},
        // The quoted token is named by its content.
        {"[1 'q\\u0041']", {"JSON: Expect comma but got qA"}, [](const json& v) { return v.get_array().size() == 1; }},
        // The inner container ends at the token and leaves it for the outer one.
        {"{\"a\": [1 2], \"b\": 3}", {"JSON: Expect comma but got 2", "JSON: Expect comma but got 2"},
         [](const json& v) { return v.member_array("a").get_array().size() == 1 && !v.has_int("b"); }},
        // ... unless it is the bracket that closes the outer one.
        {"[{\"a\": 1 ], 2]", {"JSON: Expect comma but got ]"},
         [](const json& v) { return v.get_array().size() == 1 && v.get_array()[0].member_int("a") == 1; }},
        {"[[1}, 2]", {"JSON: Expect comma but got }", "JSON: Expect comma but got }"},
         [](const json& v) { return v.get_array().size() == 1 && v.get_array()[0].get_array().size() == 1; }},
        // A missing value is none, and the "}" after it still closes the object.
        {"{\"a\": }", {},
         [](const json& v) { return v.get_map().size() == 1 && v.get_map().find("a")->get_type() == 0; }},
        // Texts cut short end quietly with what was read.
        {"[1, 2", {}, [](const json& v) { return v.get_array().size() == 2; }},
        {"{\"a\": 1, \"b\":", {}, [](const json& v) { return v.member_int("a") == 1 && v.get_map().size() == 1; }},
        {"[\"a\", \"b", {}, [](const json& v) { return v.get_array().size() == 1; }},
        {"{\"a\": \"open", {}, [](const json& v) { return v.get_map().empty(); }},
        // Tokens after the first value are never looked at.
        {"{} {x", {}, [](const json& v) { return v.get_type() == json::type_object; }},
    };
    for (const error_case& c : cases) {
        captured.clear();
        json value{value_of(c.text)};
        EXPECT_EQ(messages(), c.logged) << c.text;
        EXPECT_TRUE(c.check(value)) << c.text;
    }
}

TEST_F(json_test, messages_go_to_the_system_log_only_when_enabled)
{
    json(str("[1 2]"));
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].category, 0);
    EXPECT_EQ(captured[0].level, 5);
    EXPECT_EQ(captured[0].domain, 0);
    EXPECT_EQ(captured[0].tag, "");

    captured.clear();
    logging_on = false;
    json value(str("[1 2]"));
    EXPECT_TRUE(captured.empty());
    EXPECT_EQ(value.get_array().size(), 1);

    // Without a log plugged in the reader still works.
    core_log.enabled = nullptr;
    core_log.add = nullptr;
    EXPECT_EQ(json(str("{\"a\": 1 2}")).member_int("a"), 1);
}

// ---- bounds ----------------------------------------------------------------------

std::string nested_arrays(int depth, const std::string& inner)
{
    return std::string(size_t(depth), '[') + inner + std::string(size_t(depth), ']');
}

TEST_F(json_test, nesting_up_to_the_bound_is_read)
{
    json value{value_of(nested_arrays(json::max_depth, "7"))};
    const json* at = &value;
    for (int level = 0; level < json::max_depth; level++) {
        ASSERT_EQ(at->get_type(), json::type_array) << level;
        ASSERT_EQ(at->get_array().size(), 1) << level;
        at = &at->get_array()[0];
    }
    EXPECT_EQ(at->get_number(), 7);
    EXPECT_TRUE(captured.empty());

    // Copies of the deepest value are whole.
    json copy(value);
    json assigned;
    assigned = value;
    EXPECT_EQ(copy.get_array()[0].get_array()[0].get_type(), json::type_array);
    EXPECT_EQ(assigned.get_array()[0].get_array().size(), 1);
}

TEST_F(json_test, deeper_nesting_is_refused_whole)
{
    const std::string deeper = "Nesting deeper than " + std::to_string(json::max_depth) + " levels";
    struct deep_case {
        std::string text;
    };
    std::string objects;
    for (int i = 0; i <= json::max_depth; i++) objects += "{\"a\":";
    objects += "1";
    for (int i = 0; i <= json::max_depth; i++) objects += "}";
    const deep_case cases[] = {
        {nested_arrays(json::max_depth + 1, "7")},
        {objects},
        // Valid members before the deep one do not save the value.
        {"{\"ok\": 1, \"deep\": " + nested_arrays(json::max_depth, "") + "}"},
        // A million open brackets: refused at once, no deep recursion.
        {std::string(1000000, '[')},
        {nested_arrays(1000000, "")},
        {std::string(500000, '[') + std::string(500000, '{')},
    };
    for (const deep_case& c : cases) {
        captured.clear();
        json value{value_of(c.text)};
        EXPECT_EQ(value.get_type(), json::type_none) << c.text.substr(0, 40);
        EXPECT_TRUE(value.get_array().empty());
        EXPECT_TRUE(value.get_map().empty());
        EXPECT_EQ(messages(), (strings{"JSON: " + deeper})) << c.text.substr(0, 40);
    }
}

TEST_F(json_test, value_count_is_bounded)
{
    // The outer array is one value; its elements make up the rest.
    std::string text = "[";
    for (int i = 1; i < json::max_values; i++) text += "0,";
    json largest{value_of(text + "]")};
    ASSERT_EQ(largest.get_type(), json::type_array);
    EXPECT_EQ(largest.get_array().size(), json::max_values - 1);
    EXPECT_TRUE(captured.empty());

    json too_many{value_of(text + "0]")};
    EXPECT_EQ(too_many.get_type(), json::type_none);
    EXPECT_TRUE(too_many.get_array().empty());
    EXPECT_EQ(messages(), (strings{"JSON: More than " + std::to_string(json::max_values) + " values"}));

    // Members count as values as well, wherever they sit.
    captured.clear();
    std::string object = "[{";
    for (int i = 0; i < json::max_values; i++) object += "\"k\":[],";
    json members{value_of(object + "}]")};
    EXPECT_EQ(members.get_type(), json::type_none);
    EXPECT_EQ(captured.size(), 1u);
}

// ---- copies ------------------------------------------------------------------

TEST_F(json_test, copies_are_deep_and_independent)
{
    json original(str("{\"list\": [1, {\"x\": \"y\"}], \"n\": 3}"));
    json copy(original);
    original = json(str("[]"));
    EXPECT_EQ(original.get_type(), json::type_array);
    EXPECT_EQ(copy.member_int("n"), 3);
    EXPECT_EQ(text_of(copy.member_array("list").get_array()[1].member_string("x")), "y");

    // Assigning a part of a value to the value itself.
    json whole(str("[[1, 2], 3]"));
    whole = whole.get_array()[0];
    ASSERT_EQ(whole.get_array().size(), 2);
    EXPECT_EQ(whole.get_array()[1].get_number(), 2);
    json& same = whole;
    whole = same;
    EXPECT_EQ(whole.get_array().size(), 2);

    json object(str("{\"inner\": {\"k\": 1}}"));
    object = object.member_object("inner");
    EXPECT_EQ(object.member_int("k"), 1);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
