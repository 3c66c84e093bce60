// LDAP search filters read from their BER form and evaluated against a hit
// whose attributes a small table gives.
#include "web/ldap/ldap_filter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/ber.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

using namespace std::string_literals;

namespace {

str element(unsigned char tag, const str& content)
{
    return ber_element_bytes(tag, content);
}

str text(const char* value)
{
    return str(value);
}

str pair(const char* attribute, const char* value)
{
    return element(0x04, text(attribute)) + element(0x04, text(value));
}

// (attribute=value) and friends, as a client encodes them.
str equal(const char* a, const char* v) { return element(0xA3, pair(a, v)); }
str greater(const char* a, const char* v) { return element(0xA5, pair(a, v)); }
str less(const char* a, const char* v) { return element(0xA6, pair(a, v)); }
str approx(const char* a, const char* v) { return element(0xA8, pair(a, v)); }
str present(const char* a) { return element(0x87, text(a)); }
str substrings(const char* a, const std::vector<std::pair<unsigned char, const char*>>& parts)
{
    str sequence;
    for (const auto& [tag, value] : parts) sequence += element(tag, text(value));
    return element(0xA4, element(0x04, text(a)) + element(0x30, sequence));
}
str all(const std::vector<str>& parts)
{
    str content;
    for (const str& part : parts) content += part;
    return element(0xA0, content);
}
str any(const std::vector<str>& parts)
{
    str content;
    for (const str& part : parts) content += part;
    return element(0xA1, content);
}
str negation(const str& part) { return element(0xA2, part); }

using attributes = std::map<std::string, std::string>;

bool read(const void* hit, const ldap_filter& comparison, str& value)
{
    const attributes& values = *static_cast<const attributes*>(hit);
    const auto found = values.find(text_of(comparison.attribute));
    if (found == values.end()) return false;
    value = value_of(found->second).to_lower();
    return true;
}

std::vector<std::string> logged;
void log_line(int level, const str& line)
{
    logged.push_back(std::to_string(level) + " " + text_of(line));
}

bool matches(const str& encoded, const attributes& hit)
{
    unsigned char tag = 0;
    str content;
    str buffer = encoded;
    EXPECT_EQ(ber_read_element(buffer, tag, content), ber_outcome::complete);
    return ldap_filter_match(ldap_read_filter(tag, content, log_line), read, &hit);
}

}  // namespace

TEST(ldap_compare, each_kind_ignores_ascii_letter_case)
{
    const struct {
        ldap_match kind;
        const char* value;
        const char* assertion;
        bool result;
    } cases[] = {
        {ldap_match::prefix, "Smith", "smi", true},
        {ldap_match::prefix, "Sm", "smi", false},
        {ldap_match::substring, "Goldsmith", "SMI", true},
        {ldap_match::substring, "Gold", "smi", false},
        {ldap_match::suffix, "Smith", "ITH", true},
        {ldap_match::suffix, "th", "ith", false},
        {ldap_match::equality, "SMITH", "smith", true},
        {ldap_match::equality, "Smith", "Smit", false},
        {ldap_match::greater_or_equal, "b", "a", true},
        {ldap_match::greater_or_equal, "ab", "abc", false},
        {ldap_match::greater_or_equal, "\xC3\xA9", "z", true},  // unsigned octets
        {ldap_match::less_or_equal, "abc", "abc", true},
        {ldap_match::less_or_equal, "abd", "abc", false},
        {ldap_match::presence, "x", "", true},
        {ldap_match::presence, "", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ldap_compare(c.kind, str(c.value), str(c.assertion)), c.result)
            << int(c.kind) << " " << c.value << " " << c.assertion;
}

TEST(ldap_filter, filters_evaluate_as_rfc_4511_defines_them_over_the_known_attributes)
{
    const attributes smith = {{"sn", "Smith"}, {"gn", "Anna"}, {"cn", "Anna Smith"}, {"mobile", ""}};
    const struct {
        const char* what;
        str filter;
        bool result;
    } cases[] = {
        {"initial", substrings("sn", {{0x80, "smi"}}), true},
        {"initial, final ignored", substrings("sn", {{0x80, "smi"}, {0x82, "xyz"}}), true},
        {"any", substrings("cn", {{0x81, "NA SM"}}), true},
        {"final", substrings("sn", {{0x82, "ith"}}), true},
        {"empty initial", substrings("sn", {{0x80, ""}}), false},
        {"equality", equal("gn", "ANNA"), true},
        {"greater or equal", greater("sn", "s"), true},
        {"less or equal", less("sn", "s"), false},
        {"present", present("sn"), true},
        {"present but empty", present("mobile"), false},
        {"attribute it does not have", present("objectClass"), false},
        {"and of matches", all({present("sn"), equal("gn", "anna")}), true},
        {"and with a miss", all({present("sn"), equal("gn", "bob")}), false},
        {"empty and", all({}), true},
        {"or with a match", any({equal("gn", "bob"), present("sn")}), true},
        {"empty or", any({}), false},
        {"not", negation(equal("gn", "bob")), true},
        {"not of a match", negation(present("sn")), false},
        {"approx never matches", approx("sn", "smith"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(matches(c.filter, smith), c.result) << c.what;
}

TEST(ldap_filter, unsupported_kinds_are_logged_at_level_three)
{
    logged.clear();
    EXPECT_FALSE(matches(approx("sn", "smith"), {{"sn", "smith"}}));
    EXPECT_FALSE(matches(substrings("sn", {{0x83, "x"}}), {{"sn", "x"}}));
    EXPECT_EQ(logged, (std::vector<std::string>{"3 Received LDAP request type 8", "3 LDAP substring request 3"}));
}

TEST(ldap_filter, nesting_beyond_the_bound_matches_nothing_even_under_a_negation)
{
    const attributes hit = {{"sn", "Smith"}};
    str shallow = present("sn");
    for (int i = 0; i < 10; i++) shallow = all({shallow});
    EXPECT_TRUE(matches(shallow, hit));
    // A negation that matches stays a match under pairs of negations, until
    // the bound cuts the filter off as a whole.
    str within = negation(present("objectClass"));
    for (int i = 0; i < 4; i++) within = negation(negation(within));
    EXPECT_TRUE(matches(within, hit));
    str deep_true = negation(present("objectClass"));
    for (int i = 0; i < max_filter_depth; i++) deep_true = negation(negation(deep_true));
    EXPECT_FALSE(matches(deep_true, hit));
}

}  // namespace VANTREL_TEST_FILE_ID
