// The domain pages over a small system: three domains, one with an alias
// name, accounts enabled and disabled, REGISTER bindings and a
// subscription; the JSON list parsed by Python, the table rows in name order
// with totals that count each domain once, and the jump box.
#include "web/pages/domain_pages.h"

#include <gtest/gtest.h>

#include "pbx/accounts/registrations.h"
#include "tests/server/server_test_util.h"
#include "tests/support/locked_tables_fixture.h"
#include "tests/web/pages/page_data_rows.h"
#include "web/server/dictionary.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class domain_pages : public locked_tables_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        domains.clear();
        domain_alias.clear();
        users.clear();
        user_alias.clear();
        extensions.clear();
        hunts.clear();
        registrations.clear();
        locked_tables_fixture::TearDown();
    }
    // Domain 1 "b.example.test" with the alias "A-alias": two extensions (one
    // disabled) and a hunt group, two bindings and a subscription; domain 2
    // "c.example.test" with one extension and one binding.
    void fill() REQUIRES(ctrl_run_mutex)
    {
        first = make_domain({"b.example.test", "A-alias"}, "49");
        second = make_domain({"c.example.test"});
        const int ann = make_account(first, str("40"), "extensions", extensions);
        const int bob = make_account(first, str("41"), "extensions", extensions, true);
        make_account(first, str("sales"), "hunts", hunts);
        const int cid = make_account(second, str("40"), "extensions", extensions);
        make_binding(first, ann);
        make_binding(first, ann);
        make_binding(first, bob);
        make_binding(first, ann, "presence");
        make_binding(second, cid);
    }

    int first = 0;
    int second = 0;
    const domain_reader everyone{writer_role::domain_admin};
    working_folder folder;
};

TEST_F(domain_pages, the_json_list_counts_every_account_and_only_register_bindings)
{
    EXPECT_EQ(text_of(domains_json(everyone)), "[]");
    fill();
    // A name with a quote and a control byte stays one JSON string.
    put_row(domains, second, {{domains_col::name, str("c\"\x01.example.test")}});
    const std::string json = text_of(domains_json(everyone));
    EXPECT_EQ(python_json(json, "[(x['id'],x['name'],x['alias'],x['country'],x['extensions'],x['accounts'],"
                                "x['registrations']) for x in d]"),
              "[(1, 'b.example.test', ['b.example.test', 'A-alias'], '49', 2, 3, 3), "
              "(2, 'c\"\\x01.example.test', ['c.example.test'], '1', 1, 1, 1)]")
        << json;
    // The members in their fixed order, without blanks.
    EXPECT_EQ(json.rfind("[{\"id\":1,\"name\":\"b.example.test\",\"alias\":[\"b.example.test\",\"A-alias\"],"
                                   "\"country\":\"49\",\"extensions\":2,\"accounts\":3,\"registrations\":3},{",
                        0),
              0u)
        << json;
    // A domain the super administrator hid is left out of the list, the
    // table and the jump box a system administrator is shown, and nowhere
    // out of his own.
    put_row(domains, second, {{domains_col::name, str("c.example.test")}});
    domains.set(second, domains_col::visible, str("false"), false);
    const domain_reader system(writer_role::system_admin);
    const domain_reader super(writer_role::super_admin);
    EXPECT_EQ(python_json(text_of(domains_json(system)), "[x['id'] for x in d]"), "[1]");
    EXPECT_EQ(python_json(text_of(domains_json(super)), "[x['id'] for x in d]"), "[1, 2]");
    const std::string table = text_of(domain_rows_html(system, str("go.htm"), str("edit.htm")));
    EXPECT_EQ(table.find("gotodomain=2"), std::string::npos) << table;
    EXPECT_NE(table.find("gotodomain=1"), std::string::npos) << table;
    EXPECT_NE(text_of(domain_rows_html(super, str("go.htm"), str("edit.htm"))).find("gotodomain=2"), std::string::npos);
    EXPECT_EQ(text_of(domain_select_html(system, 1, str("go.htm"))), "");
    EXPECT_NE(text_of(domain_select_html(super, 1, str("go.htm"))).find("gotodomain=2"), std::string::npos);
}

TEST_F(domain_pages, the_table_lists_every_name_and_counts_each_domain_once)
{
    fill();
    // A name that needs escaping, and an alias whose domain is gone.
    put_row(domain_alias, domain_alias.add(false), {{domain_alias_col::name, str("<z>&co")}, {domain_alias_col::domain, str("9")}});
    const int first_bindings = domain_registration_count(first);
    EXPECT_EQ(first_bindings, 2);  // the disabled extension's binding does not count
    const auto row = [](int alias, const char* name, const char* domain_text, const char* domain, int accounts,
                        int bindings) {
        return "<tr><td><input type=\"checkbox\" name=domain_" + std::to_string(alias) + " /></td><td>" + name +
               "</td><td><a href=\"go.htm?gotodomain=" + domain_text + "\">" + domain + "</a></td><td>" +
               std::to_string(accounts) + "</td><td>" + std::to_string(bindings) +
               "</td><td align=center><a href=\"edit.htm?domainedit=" + domain_text +
               "\"><img src=\"img/edit.gif\"></a></td></tr>\r\n";
    };
    const std::string totals =
        "<tr class=\"cText\"><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td>"
        "<td>&nbsp;</td></tr><tr class=\"cText\"><td class=\"cStatusText\">&nbsp;</td><td class=\"cStatusText\">"
        "</td><td class=\"cStatusText\">2</td><td class=\"cStatusText\">3</td><td class=\"cStatusText\">3</td>"
        "<td class=\"cStatusText\">&nbsp;</td></tr>";
    // Byte order of the raw names: "<" before upper case before lower case.
    EXPECT_EQ(text_of(domain_rows_html(everyone, str("go.htm"), str("edit.htm"))),
              row(4, "&#60;z&#62;&#38;co", "9", "", 0, 0) + row(2, "A-alias", "1", "b.example.test", 2, 2) +
                  row(1, "b.example.test", "1", "b.example.test", 2, 2) +
                  row(3, "c.example.test", "2", "c.example.test", 1, 1) + totals);
    EXPECT_EQ(text_of(domain_totals_rows_html(0, 0, 0)).substr(0, 18), "<tr class=\"cText\">");
    // The word for the totals is the dictionary's: shown as text.
    set_translation(str(), str("total"), str("en"), str("\"><script>alert(1)</script>"));
    EXPECT_NE(text_of(domain_totals_rows_html(0, 0, 0)).find(
                  "<td class=\"cStatusText\">&#34;&#62;&#60;script&#62;alert(1)&#60;/script&#62;</td>"),
              std::string::npos);
    clear_translations();
}

TEST_F(domain_pages, the_jump_box_offers_the_other_domains_only)
{
    make_domain({"solo.example.test", "alias.example.test"});
    EXPECT_EQ(text_of(domain_select_html(everyone, 1, str("go.htm"))), "");
    make_domain({"b&b.example.test"});
    make_domain({"a.example.test"});
    EXPECT_EQ(text_of(domain_select_html(everyone, 1, str("go.htm"))),
              "<select class=\"cCombo\" onchange=\"location = this.options[this.selectedIndex].value;\">"
              "<option>Other Domains </option>"
              "<option value=\"go.htm?gotodomain=3\">a.example.test</option>\r\n"
              "<option value=\"go.htm?gotodomain=2\">b&#38;b.example.test</option>\r\n</select>");
    // From a request without a domain every domain is another one.
    EXPECT_NE(text_of(domain_select_html(everyone, 0, str("go.htm"))).find("gotodomain=1"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
