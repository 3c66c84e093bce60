// Parties as pages and phones show them: the display text with the number in
// the domain's form, and the dialable form (numbers and users of the domain
// in its dial form, parties elsewhere with their host).
#include "web/pages/party_text.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/table.h"
#include "tests/server/server_test_util.h"
#include "tests/support/locked_tables_fixture.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class party_text : public locked_tables_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        domains.clear();
        domain_alias.clear();
        locked_tables_fixture::TearDown();
    }
    int make_domain(const char* name, const char* country) REQUIRES(ctrl_run_mutex)
    {
        const int domain = domains.add(false);
        domains.set(domain, domains_col::country_code, str(country), false);
        const int alias = domain_alias.add(false);
        domain_alias.set(alias, domain_alias_col::domain, str(domain, 1), false);
        domain_alias.set(alias, domain_alias_col::name, str(name), false);
        return domain;
    }

    // The id counters of the tables are files: the test keeps them in a
    // folder of its own.
    working_folder folder;
};

TEST_F(party_text, a_party_is_dialled_as_a_number_here_or_with_its_host_elsewhere)
{
    const int here = make_domain("pbx.example.test", "1");
    make_domain("other.example.test", "1");
    const struct {
        const char* party;
        const char* dialled;
    } cases[] = {
        // A telephone number takes the domain's dial form, whatever its host.
        {"\"Ann\" <sip:+12125550123@203.0.113.5;user=phone>", "2125550123"},
        {"<sip:+4930123456@trunk.example.net;user=PHONE>", "0114930123456"},
        // A user of the domain itself, also by a host in upper case.
        {"<sip:+12125550199@PBX.example.test>", "2125550199"},
        {"sip:41@pbx.example.test", "41"},
        // A user elsewhere, even in another domain served here, keeps its host.
        {"<sip:41@other.example.test>", "41@other.example.test"},
        {"\"Bob\" <sip:bob@203.0.113.9:5080>", "bob@203.0.113.9"},
        // An anonymous party has nothing to dial.
        {"<sip:pbx.example.test>", ""},
        {"", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.party);
        EXPECT_EQ(text_of(party_to_dial(str(each.party), here)), each.dialled);
    }
}

TEST_F(party_text, a_party_is_shown_by_name_and_number_in_the_domains_form)
{
    const int here = make_domain("pbx.example.test", "1");
    const struct {
        const char* party;
        const char* extra;
        const char* shown;
    } cases[] = {
        {"\"Ann Lee\" <sip:+12125550123@203.0.113.5;user=phone>", "", "Ann Lee (212-555-0123)"},
        {"<sip:+12125550123@pbx.example.test>", "", "212-555-0123"},
        // A display name that is the number adds nothing.
        {"\"41\" <sip:41@pbx.example.test>", "", "41"},
        {"\"Bob\" <sip:bob@203.0.113.9>", "", "Bob (bob@203.0.113.9)"},
        {"<sip:41@pbx.example.test>", "carl", "41 (carl)"},
        // A display name of its own leaves the extra name out.
        {"\"Anna Berg\" <sip:40@pbx.example.test>", "40", "Anna Berg (40)"},
        // Without a word for it in the dictionary, an anonymous party is
        // "Unknown".
        {"\"Anonymous\" <sip:anonymous.invalid>", "", "Unknown"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.party);
        EXPECT_EQ(text_of(format_party(str(each.party), here, str(each.extra))), each.shown);
    }
}

TEST_F(party_text, a_partys_number_is_its_user_part_only_here_or_as_a_telephone_number)
{
    const int here = make_domain("pbx.example.test", "1");
    make_domain("other.example.test", "1");
    const struct {
        const char* party;
        const char* number;
    } cases[] = {
        // As written: no number form is applied.
        {"\"Ann\" <sip:+12125550123@203.0.113.5;user=Phone>", "+12125550123"},
        {"<sip:41@PBX.example.test>", "41"},
        {"<sip:41@other.example.test>", ""},
        {"<sip:bob@203.0.113.9>", ""},
        {"", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.party);
        EXPECT_EQ(text_of(party_number(str(each.party), here)), each.number);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
