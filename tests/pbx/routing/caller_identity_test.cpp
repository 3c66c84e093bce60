// Numbers of a trunk in global form, parties as an extension sees them, and
// the caller's prompt language.
#include "pbx/routing/caller_identity.h"

#include <gtest/gtest.h>

#include "pbx/accounts/account_locale.h"
#include "pbx/routing/incoming_call.h"
#include "sip/message/from_to_spec.h"
#include "tests/pbx/calls/call_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class caller_identity : public call_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        trunks.clear();
        adrbook.clear();
        call_fixture::TearDown();
    }
    int trunk_in(int trunk_domain, const char* format) REQUIRES(ctrl_run_mutex)
    {
        const int trunk = trunks.add(false);
        trunks.set(trunk, trunks_col::domain, str(trunk_domain, 1), false);
        trunks.set(trunk, trunks_col::glob, str(format), false);
        return trunk;
    }
    int domain_with(const char* name, const char* country, const char* area) REQUIRES(ctrl_run_mutex)
    {
        const int row = make_domain(name);
        domains.set(row, domains_col::country_code, str(country), false);
        domains.set(row, domains_col::area_code, str(area), false);
        return row;
    }
};

// The worked examples of the number formats.
TEST_F(caller_identity, trunk_numbers_in_global_form)
{
    const int nanpa = domain_with("ny.example.test", "1", "212");
    const int nanpa_no_area = domain_with("us.example.test", "1", "");
    const int row = domain_with("berlin.example.test", "49", "30");
    const int row_dash = domain_with("de.example.test", "49", "-");
    const int row_no_area = domain_with("de2.example.test", "49", "");
    const int row_no_country = domain_with("xx.example.test", "", "30");
    struct number_case {
        int domain;
        const char* format;
        const char* number;
        const char* global;
    };
    const number_case cases[] = {
        {nanpa, "nanpa", "011 49 30 1234567", "+49301234567"},
        {nanpa, "nanpa", "(212) 555-0100", "+12125550100"},
        {nanpa, "nanpa", "1-212-555-0100", "+12125550100"},
        {nanpa, "nanpa", "555-1212", "+15551212"},
        {nanpa, "nanpa", "5551234", "+15551234"},
        {nanpa, "nanpa", "867-5309", "+12128675309"},
        {nanpa_no_area, "nanpa", "867-5309", "867-5309"},
        {nanpa, "nanpa", "12345678", "12345678"},
        {nanpa, "nanpa", "12345", "12345"},
        {nanpa, "nanpa", "8005551234567", "8005551234567"},
        {nanpa, "nanpa", "212/555/0100", "212/555/0100"},
        {nanpa, "nanpa", "1-800-FLOWERS", "1-800-FLOWERS"},
        {row, "row", "0049 30 1234567", "+49301234567"},
        {row, "row", "030 1234567", "+49301234567"},
        {row, "row", "1234567", "+49301234567"},
        {row_dash, "row", "1234567", "+491234567"},
        {row_no_area, "row", "1234567", "1234567"},
        {row_no_country, "row", "030 1234567", "030 1234567"},
        {row_no_country, "row", "0049301234567", "+49301234567"},
        {row, "plus", "49301234567", "49301234567"},
        {row, "noplus", "49 30 1234567", "+49301234567"},
        {row, "row", "+4930123", "+4930123"},
    };
    for (const number_case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.number);
        EXPECT_EQ(text_of(normalize_number(trunk_in(c.domain, c.format), str(c.number))), c.global);
    }
}

// Every word a carrier writes for a withheld number, and anything else that
// is no number, shows nobody; a number in any of the forms people write it
// shows its caller.
TEST(withheld_callers, only_a_telephone_number_shows_who_calls)
{
    const struct {
        const char* user;
        bool proves_nothing;
    } cases[] = {
        {"anonymous", true},  {"Anonymous", true},   {"restricted", true}, {"RESTRICTED", true},
        {"unavailable", true}, {"Unavailable", true}, {"unknown", true},    {"UNKNOWN", true},
        {"private", true},    {"Private", true},     {"withheld", true},   {"Withheld", true},
        {"", true},           {" ", true},           {"+", true},          {"()-.", true},
        {"caller", true},     {"4155550101x", true}, {"41+55", true},      {"*67", true},
        {"4155550101", false}, {"+14155550101", false}, {"(415) 555-0101", false}, {"415.555.0101", false},
        {"0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(caller_proves_nothing(str(c.user)), c.proves_nothing) << '"' << c.user << '"';
}

TEST_F(caller_identity, language_by_the_first_matching_prefix)
{
    domains.set(domain, domains_col::lang_audio, str("en"), false);
    struct language_case {
        const char* patterns;
        const char* number;
        const char* language;
    };
    const language_case cases[] = {
        {"4:de 49:fr", "+4930123", "de"},
        {"49: 44:uk", "+4930123", "en"},
        {"44:UK 49:Fr", "+4930123", "fr"},
        {"49:de", "4930123", "en"},
        {"", "+4930123", "en"},
    };
    for (const language_case& c : cases) {
        SCOPED_TRACE(std::string(c.patterns) + " " + c.number);
        domains.set(domain, domains_col::lang_patterns, str(c.patterns), false);
        EXPECT_EQ(text_of(language_by_pattern(domain, str(c.number))), c.language);
    }
}

TEST_F(caller_identity, parties_take_the_domain_form_and_the_names_of_books)
{
    domains.set(domain, domains_col::country_code, str("1"), false);
    domains.set(domain, domains_col::area_code, str("978"), false);
    const int shared = adrbook.add(false);
    adrbook.set(shared, adrbook_col::domain, str(domain, 1), false);
    // The book holds numbers in the domain's global form.
    const str global = to_global_format(domain, str("5550100"));
    adrbook.set(shared, adrbook_col::mobile, global, false);
    adrbook.set(shared, adrbook_col::first, str(" Eva"), false);
    adrbook.set(shared, adrbook_col::name, str("Lund\t"), false);
    // An account's display name wins; an outside number gets the book's
    // name; port and parameters are not carried over.
    const str account_party = normalize_party(domain, 0, str("\"x\" <sip:41@10.0.0.1:5062;user=phone>"));
    EXPECT_EQ(text_of(from_to_spec(account_party).addr_spec().get_host()), "pbx.example.test");
    EXPECT_EQ(text_of(from_to_spec(account_party).addr_spec().get_port()), "");
    EXPECT_EQ(text_of(from_to_spec(normalize_party(domain, 0, str("<sip:5550100@elsewhere>"))).display_name()),
              "Eva Lund");
    EXPECT_EQ(text_of(normalize_party(domain, 0, str("<sip:pbx.example.test>"))), "<sip:pbx.example.test>");

    // The extension sees the number as it dials it, with its own book's name.
    const int own = adrbook.add(false);
    adrbook.set(own, adrbook_col::domain, str(domain, 1), false);
    adrbook.set(own, adrbook_col::user, str(carl, 1), false);
    adrbook.set(own, adrbook_col::number, global, false);
    adrbook.set(own, adrbook_col::first, str("Mum"), false);
    const from_to_spec seen(lookup_caller_name(domain, carl, str("<sip:") + global + "@pbx.example.test>"));
    EXPECT_EQ(text_of(seen.display_name()), "Mum");
    EXPECT_EQ(text_of(seen.addr_spec().get_user()), text_of(to_local_format(domain, global)));
}

TEST_F(caller_identity, emergency_numbers_are_whole_entries)
{
    domains.set(domain, domains_col::e911, str("911   112"), false);
    EXPECT_TRUE(is_emergency_number(domain, str("112")));
    EXPECT_TRUE(is_emergency_number(domain, str("911")));
    EXPECT_FALSE(is_emergency_number(domain, str("11")));
    domains.set(domain, domains_col::e911, str(), false);
    EXPECT_FALSE(is_emergency_number(domain, str("")));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
