// Address forms people type, their normal and envelope forms, and the
// header list helpers.
#include "clients/email_address.h"

#include <gtest/gtest.h>

#include "clients/smtp_client.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(email_address, parse_forms)
{
    struct {
        const char* text;
        bool parses;
        const char* name;
        const char* address;
    } cases[] = {
        {"  ann@example.com\t", true, "", "ann@example.com"},
        {"Ann Smith <ann@example.com>", true, "Ann Smith", "ann@example.com"},
        {"Ann [ann@example.com]", true, "Ann", "ann@example.com"},
        {"<ann@example.com>", true, "", "ann@example.com"},
        {"\"Smith, Ann \\\"AS\\\"\" <ann@example.com>", true, "Smith, Ann \"AS\"", "ann@example.com"},
        {"\" Ann \" bob@example.com", true, " Ann ", "bob@example.com"},  // quoted name kept as read
        {"\"Ann\" Bob <b@example.com>", true, "Ann", "b@example.com"},    // the quoted name wins
        {"just text", true, "", "just text"},                              // no check for "@"
        {"\"unclosed <ann@example.com>", false, "", ""},
        {"\"Ann\"", false, "", ""},                                        // nothing after the name
        {"Ann <>", false, "", ""},
        {"   ", false, "", ""},
        {"a>b", true, "", "a>b"},                                          // no "<" before the ">"
    };
    for (const auto& c : cases) {
        str name("x");
        str address("x");
        EXPECT_EQ(parse_email_address(str(c.text), name, address), c.parses) << c.text;
        EXPECT_EQ(text_of(name), c.name) << c.text;
        EXPECT_EQ(text_of(address), c.address) << c.text;
    }
    EXPECT_EQ(text_of(normalize_email_address(str("Ann Smith <ann@example.com>"))), "Ann Smith<ann@example.com>");
    EXPECT_EQ(text_of(normalize_email_address(str("ann@example.com"))), "<ann@example.com>");
    EXPECT_EQ(text_of(normalize_email_address(str("\"x"))), "");
}

TEST(email_address, angle_and_envelope_forms)
{
    struct {
        const char* value;
        const char* envelope;
    } cases[] = {
        {"<ann@example.com>", "<ann@example.com>"},
        {"ann@example.com", "<ann@example.com>"},
        {"Ann <ann@example.com>", "<ann@example.com>"},
        {"\"Ann <x>\" ann@example.com ", "<ann@example.com>"},
        {"a<b<c@d>e>", "<c@d>"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(envelope_address(str(c.value))), c.envelope) << c.value;
    EXPECT_EQ(text_of(angle_address(str(""))), "");
    EXPECT_EQ(text_of(angle_address(str("<a>"))), "<a>");
    EXPECT_EQ(text_of(angle_address(str("a"))), "<a>");
    EXPECT_FALSE(looks_like_email(str("@example.com")));
    EXPECT_FALSE(looks_like_email(str("no at sign")));
    EXPECT_TRUE(looks_like_email(str("a@b")));
}

TEST(email_address, header_list_set_keeps_place_and_first_match)
{
    email_headers headers = {{"to", "old"}, {"Subject", "template's"}, {"TO", "second"}};
    set_email_header(str("To"), str("new"), headers, true);
    set_email_header(str("subject"), str("caller's"), headers, false);
    set_email_header(str("Cc"), str("c@example.com"), headers, false);
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(text_of(headers[0].first), "to");
    EXPECT_EQ(text_of(headers[0].second), "new");
    EXPECT_EQ(text_of(headers[1].second), "template's");
    EXPECT_EQ(text_of(headers[2].second), "second");
    EXPECT_EQ(text_of(headers[3].first), "Cc");
    EXPECT_EQ(text_of(get_email_header(str("CC"), headers)), "c@example.com");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
