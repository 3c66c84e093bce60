// The directory a search walks: which rows of the bound extension's domain
// and account are hits, what an entry returns and how entries merge.
#include "web/ldap/ldap_search.h"

#include <gtest/gtest.h>

#include "web/ldap/ldap_filter.h"
#include "pbx/accounts/extension_fields.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/account_rows.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class ldap_search_fixture : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        domain = make_domain("example.test");
        other = make_domain("other.test");
        anna = extension(domain, "201", "Anna", "Smith");
        bob = extension(domain, "202", "Bob", "Smithers");
        extension(other, "301", "Carl", "Smith");
    }

    int extension(int in, const char* name, const char* first, const char* last) REQUIRES(ctrl_run_mutex)
    {
        const int account = make_extension(in, {name});
        put_extension_value(account, str("first_name"), str(first));
        put_extension_value(account, str("display_name"), str(last));
        return account;
    }

    int address_book(const str& user, int in, const char* first, const char* last, const char* number)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::user, user, false);
        adrbook.set(row, adrbook_col::domain, str(in, 1), false);
        adrbook.set(row, adrbook_col::first, str(first), false);
        adrbook.set(row, adrbook_col::name, str(last), false);
        adrbook.set(row, adrbook_col::number, str(number), false);
        return row;
    }

    int synced(int user, const char* first, const char* last, const char* number, const char* mobile)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = synced_contacts.add(false);
        synced_contacts.set(row, synced_contacts_col::user, str(user, 1), false);
        synced_contacts.set(row, synced_contacts_col::first, str(first), false);
        synced_contacts.set(row, synced_contacts_col::name, str(last), false);
        synced_contacts.set(row, synced_contacts_col::number, str(number), false);
        synced_contacts.set(row, synced_contacts_col::mobile, str(mobile), false);
        return row;
    }

    // The names of the entries a search as anna returns for (sn=<prefix>*).
    std::vector<std::string> names(const char* prefix, uint32_t limit = 1000) REQUIRES(ctrl_run_mutex)
    {
        ldap_filter filter;
        filter.kind = ldap_filter::comparison;
        filter.match = ldap_match::prefix;
        filter.attribute = str("sn");
        filter.assertion = str(prefix);
        const ldap_search_scope scope{anna, domain, str()};
        std::vector<std::string> found;
        for (const auto& [key, entry] : ldap_entries(scope, ldap_find_hits(scope, filter, limit), {}))
            found.push_back(text_of(entry.name));
        return found;
    }

    int domain = 0;
    int other = 0;
    int anna = 0;
    int bob = 0;
};

}  // namespace

TEST_F(ldap_search_fixture, extensions_address_books_and_synced_contacts_of_the_own_domain_and_account_are_found)
{
    address_book(str(anna, 1), domain, "Dora", "Smythe", "+19785550100");
    address_book(str(bob, 1), domain, "Erik", "Smith-Private", "");
    address_book(str(), domain, "Fay", "Smalls", "");
    address_book(str(), other, "Gus", "Smith-Other", "");
    synced(anna, "Hal", "Smart", "555", "");
    synced(bob, "Ida", "Smith-Bob", "", "");
    EXPECT_EQ(names("sm"), (std::vector<std::string>{"Anna Smith", "Bob Smithers", "Dora Smythe", "Fay Smalls",
                                                     "Hal Smart"}));
}

TEST_F(ldap_search_fixture, hidden_extensions_and_include_local_false_leave_the_extensions_out)
{
    synced(anna, "Hal", "Smart", "555", "");
    users.set(bob, users_col::visible, str("false"), false);
    EXPECT_EQ(names("sm"), (std::vector<std::string>{"Anna Smith", "Hal Smart"}));
    put_extension_value(anna, str("include_local"), str("false"));
    EXPECT_EQ(names("sm"), (std::vector<std::string>{"Hal Smart"}));
}

TEST_F(ldap_search_fixture, the_limit_counts_hits_in_walk_order)
{
    synced(anna, "Hal", "Smart", "555", "");
    EXPECT_EQ(names("sm", 2), (std::vector<std::string>{"Anna Smith", "Bob Smithers"}));
    EXPECT_EQ(names("sm", 0), (std::vector<std::string>{}));
}

TEST_F(ldap_search_fixture, entries_of_one_name_in_any_case_merge_and_take_the_later_name)
{
    synced(anna, "ANNA", "SMITH", "+19785550199", "+14155550100");
    ldap_filter everything;
    everything.kind = ldap_filter::all_of;
    const ldap_search_scope scope{anna, domain, str()};
    const auto entries = ldap_entries(scope, ldap_find_hits(scope, everything, 1000),
                                      {str("telephoneNumber"), str("mobile"), str("company"), str("objectClass")});
    ASSERT_EQ(entries.count(str("anna smith")), 1u);
    const ldap_return_object& merged = entries.at(str("anna smith"));
    EXPECT_EQ(text_of(merged.name), "ANNA SMITH");
    // The extension's number is its name; a synced number stays as stored.
    EXPECT_EQ(merged.attributes.at(str("telephoneNumber")), (std::set<str>{str("+19785550199"), str("201")}));
    EXPECT_EQ(merged.attributes.count(str("mobile")), 1u);
    EXPECT_EQ(merged.attributes.count(str("company")), 0u);
    EXPECT_EQ(merged.attributes.at(str("objectClass")),
              (std::set<str>{str("inetOrgPerson"), str("organizationalPerson"), str("person"), str("top")}));
}

TEST_F(ldap_search_fixture, filters_read_an_extensions_two_names_and_the_domains_company)
{
    domains.set(domain, domains_col::display, str("Example Hotel"), false);
    const ldap_result_element hit(ldap_result_element::ldap_extension, anna);
    const ldap_search_scope scope{anna, domain, str()};
    const struct {
        const char* attribute;
        bool has;
        const char* value;
    } cases[] = {
        {"cn", true, "Anna Smith"},     {"commonName", true, "Anna Smith"}, {"sn", true, "Smith"},
        {"givenName", true, "Anna"},    {"telephoneNumber", true, "201"},   {"company", true, "Example Hotel"},
        {"mobile", true, ""},           {"CN", false, ""},                  {"objectClass", true, "inetOrgPerson"},
        {"objectclass", true, "inetOrgPerson"}, {"ou", false, ""},
    };
    for (const auto& c : cases) {
        str value;
        EXPECT_EQ(ldap_attribute_value(scope, hit, str(c.attribute), value), c.has) << c.attribute;
        if (c.has) {
            EXPECT_EQ(text_of(value), c.value) << c.attribute;
        }
    }
    str value;
    const ldap_result_element book(ldap_result_element::ldap_address_book,
                                   address_book(str(), domain, "Fay", "Smalls", ""));
    EXPECT_FALSE(ldap_attribute_value(scope, book, str("company"), value));
}

TEST_F(ldap_search_fixture, changes_to_names_rows_and_visibility_reach_the_next_search)
{
    address_book(str(), domain, "Fay", "Smalls", "");
    EXPECT_EQ(names("sm"), (std::vector<std::string>{"Anna Smith", "Bob Smithers", "Fay Smalls"}));
    address_book(str(), domain, "Zed", "Smalley", "");
    put_extension_value(bob, str("display_name"), str("Jones"));
    users.set(anna, users_col::visible, str("false"), false);
    EXPECT_EQ(names("sm"), (std::vector<std::string>{"Fay Smalls", "Zed Smalley"}));
    EXPECT_EQ(names("jo"), (std::vector<std::string>{"Bob Jones"}));
    adrbook.remove(adrbook.first_where(adrbook_col::name, str("Smalls")));
    EXPECT_EQ(names("sm"), (std::vector<std::string>{"Zed Smalley"}));
}

TEST_F(ldap_search_fixture, a_last_name_inside_an_and_finds_what_a_walk_of_every_row_finds)
{
    for (const char* last : {"Smith", "smith", "Smithson", "Smyth", "Berg"})
        address_book(str(), domain, "Gus", last, "");
    // The same question with the last name first, last, and behind a
    // negation that the surname order cannot answer.
    auto comparison = [](ldap_match match, const char* attribute, const char* value) {
        ldap_filter f;
        f.kind = ldap_filter::comparison;
        f.match = match;
        f.attribute = str(attribute);
        f.assertion = str(value);
        return f;
    };
    auto all_of = [](std::vector<ldap_filter> parts) {
        ldap_filter f;
        f.kind = ldap_filter::all_of;
        f.parts = std::move(parts);
        return f;
    };
    auto negation = [](ldap_filter part) {
        ldap_filter f;
        f.kind = ldap_filter::negation;
        f.parts = {std::move(part)};
        return f;
    };
    const ldap_search_scope scope{anna, domain, str()};
    auto found = [&](const ldap_filter& filter) REQUIRES(ctrl_run_mutex) {
        std::vector<int> rows;
        for (const ldap_result_element& hit : ldap_find_hits(scope, filter, 1000)) rows.push_back(hit.id);
        return rows;
    };
    const ldap_filter gus = comparison(ldap_match::equality, "gn", "gus");
    const auto keyed = found(all_of({comparison(ldap_match::equality, "sn", "smith"), gus}));
    EXPECT_EQ(keyed.size(), 2u);
    EXPECT_EQ(found(all_of({gus, comparison(ldap_match::equality, "surname", "smith")})), keyed);
    EXPECT_EQ(found(all_of({gus, negation(negation(comparison(ldap_match::equality, "sn", "smith")))})), keyed);
    const auto prefixed = found(all_of({comparison(ldap_match::prefix, "sn", "smi"), gus}));
    EXPECT_EQ(prefixed.size(), 3u);
    EXPECT_EQ(found(all_of({gus, negation(negation(comparison(ldap_match::prefix, "sn", "smi")))})), prefixed);
}

TEST(ldap_search_budget, the_clock_is_read_every_hundredth_row_only)
{
    int counter = 0;
    rtimestamp long_ago = rtimestamp::now();
    long_ago += -rtimestamp::ms2ticks(ldap_budget_ms + 1);
    for (int i = 1; i < ldap_budget_rows; i++) EXPECT_TRUE(ldap_search_budget(counter, long_ago)) << i;
    EXPECT_FALSE(ldap_search_budget(counter, long_ago));
    EXPECT_EQ(counter, ldap_budget_rows);
    EXPECT_TRUE(ldap_search_budget(counter, rtimestamp::now()));
    counter = ldap_budget_rows - 1;
    EXPECT_TRUE(ldap_search_budget(counter, rtimestamp::now()));
}

}  // namespace VANTREL_TEST_FILE_ID
