// The dial plan pages over two domains' plans, trunks and service flags:
// the list and link rows (order, escaping, other domains left out), the
// editable entry table (order by preference, field indexes by row id,
// trunk and service flag choices of the request's domain only, the extra
// option for a trunk no longer offered, values escaped for their
// attribute), and the CSV export (trunk names, quoting, script-safe text).
// A plan of another domain shows no entries and exports nothing.
#include "web/pages/dial_plan_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "pbx/accounts/account_locale.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/table_row_util.h"
#include "web/server/dictionary.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string id(int row)
{
    return std::to_string(row);
}


class dial_plan_pages : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        own = make_domain("a.example.test");
        other = make_domain("b.example.test");
        main_trunk = add_row(trunks, {{trunks_col::name, "Main <&> Co"}, {trunks_col::domain, id(own)}});
        off_trunk = add_row(trunks, {{trunks_col::name, "Off"}, {trunks_col::domain, id(own)}, {trunks_col::dis, "true"}});
        inbound_trunk = add_row(trunks, {{trunks_col::name, "In"}, {trunks_col::domain, id(own)}, {trunks_col::dir, "i"}});
        foreign_trunk = add_row(trunks, {{trunks_col::name, "Theirs"}, {trunks_col::domain, id(other)}});
        shared_trunk = add_row(trunks, {{trunks_col::name, "Shared"}, {trunks_col::domain, id(other)}, {trunks_col::global, "true"}});
        add_row(trunks, {{trunks_col::name, "Shared off"}, {trunks_col::domain, id(other)}, {trunks_col::global, "true"}, {trunks_col::dis, "true"}});
        night = service_flag(own, "night", "Night <mode>");
        service_flag(own, "blank", "");
        service_flag(other, "theirs", "Their flag");
        const std::string language = text_of(get_domain_web_language(own));
        set_translation(str(), str("enabled"), value_of(language), str("On"));
        set_translation(str(), str("disabled"), value_of(language), str("Off"));
    }
    void TearDown() override
    {
        clear_translations();
        accounts_fixture::TearDown();
    }

    static int service_flag(int domain, const char* name, const char* display) REQUIRES(ctrl_run_mutex)
    {
        const int account = make_account(domain, {name}, "srvflags");
        users.set(account, users_col::id, str(add_row(srvflags, {{srvflags_col::display, display}}), 1), true);
        return account;
    }
    static int plan(int domain, const char* name, bool global = false) REQUIRES(ctrl_run_mutex)
    {
        return add_row(dial_plan, {{dial_plan_col::name, name}, {dial_plan_col::domain, id(domain)}, {dial_plan_col::global, global ? "true" : ""}});
    }
    static int entry(int plan, const char* preference, const std::string& trunk, const char* pattern = "*",
                     const char* replacement = "", const char* cmc = "", const std::string& sf = "",
                     const char* dis = "") REQUIRES(ctrl_run_mutex)
    {
        return add_row(dial_plan_entry, {{dial_plan_entry_col::id, id(plan)},
                                     {dial_plan_entry_col::preference, preference},
                                     {dial_plan_entry_col::trunk, trunk},
                                     {dial_plan_entry_col::pattern, pattern},
                                     {dial_plan_entry_col::replacement, replacement},
                                     {dial_plan_entry_col::cmc, cmc},
                                     {dial_plan_entry_col::sf, sf},
                                     {dial_plan_entry_col::dis, dis}});
    }
    std::string entries(int plan, const char* page = "dom_dialplan_edit.htm") REQUIRES(ctrl_run_mutex)
    {
        return text_of(dial_plan_entries_html(own, str(plan, 1), labels, str(page)));
    }
    // The rows of an entry table, one per element.
    static std::vector<std::string> rows_of(const std::string& html)
    {
        std::vector<std::string> rows;
        for (size_t start = 0, end; (end = html.find("</tr>\r\n", start)) != std::string::npos; start = end + 7) {
            EXPECT_EQ(html.compare(start, 4, "<tr>"), 0) << html;
            rows.push_back(html.substr(start + 4, end - start - 4));
        }
        return rows;
    }

    // The column headings stay empty here: a field then has no name.
    const dial_plan_labels labels{str("No"), str("Ext"), str("Loop"), str("None"), {}, {}, {}, {}, {}, {}, {}, {}};
    int own = 0, other = 0;
    int main_trunk = 0, off_trunk = 0, inbound_trunk = 0, foreign_trunk = 0, shared_trunk = 0;
    int night = 0;
};

TEST(dial_plan_page_builders, dollar_arguments_and_small_builders)
{
    const struct {
        const char* text;
        const char* expected;
    } dollars[] = {
        {"<a href=\"x?dp=$1\">$2</a>", "<a href=\"x?dp=7\">out</a>"},
        {"$$1 costs $$", "$1 costs $"},
        {"a$3b", "ab"},
        {"end$", "end"},
        {"$2$1$2", "out7out"},
        {"", ""},
    };
    for (const auto& c : dollars)
        EXPECT_EQ(text_of(replace_dollar_args(str(c.text), str("7"), str("out"))), c.expected) << c.text;

    EXPECT_EQ(text_of(html_input(str("dpa1"), str("a\"b<"), 25)),
              "<input name=\"dpa1\" value=\"a&#34;b&#60;\" style=\"width:25px;\">");
    EXPECT_EQ(text_of(html_input(str("dpc1"), str(""), 0)), "<input name=\"dpc1\" value=\"\">");
    EXPECT_EQ(text_of(html_option(str("3"), str("A&B"), str("3"))),
              "<option value=\"3\" selected=\"selected\">A&#38;B</option>\r\n");
    EXPECT_EQ(text_of(html_option(str("\"x"), str("y"), str("3"))), "<option value=\"&#34;x\">y</option>\r\n");

    const struct {
        const char* text;
        const char* expected;
    } scripts[] = {
        {"a;b\r\nc\n", "a;b\\nc\\n"},
        {"it's \\", "it\\'s \\\\"},
        {"</script><script>", "\\x3c/script>\\x3cscript>"},
        {"\r", ""},
    };
    for (const auto& c : scripts) EXPECT_EQ(text_of(js_quote_escape(str(c.text))), c.expected) << c.text;
}

TEST_F(dial_plan_pages, list_and_links_by_name_of_the_domain_only)
{
    EXPECT_EQ(text_of(dial_plan_rows_html(str(own, 1), str("edit.htm"))), "");
    EXPECT_EQ(text_of(dial_plan_links(str(own, 1), str("<a>$2</a>"))), "");

    const int lower = plan(own, "a<b>");
    const int upper = plan(own, "B&C");
    plan(own, "same");
    const int same = plan(own, "same");
    plan(other, "0 theirs");
    EXPECT_EQ(text_of(dial_plan_rows_html(str(own, 1), str("edit.htm"))),
              "<tr><td><input type=\"checkbox\" name=dialplan_" + id(upper) +
                  " /></td><td><a href=\"edit.htm?dialplan=" + id(upper) + "\">B&#38;C</a></td></tr>\r\n"
                  "<tr><td><input type=\"checkbox\" name=dialplan_" + id(lower) +
                  " /></td><td><a href=\"edit.htm?dialplan=" + id(lower) + "\">a&#60;b&#62;</a></td></tr>\r\n"
                  "<tr><td><input type=\"checkbox\" name=dialplan_" + id(same) +
                  " /></td><td><a href=\"edit.htm?dialplan=" + id(same) + "\">same</a></td></tr>\r\n");
    // The name goes through the pattern escaped for an attribute as well.
    EXPECT_EQ(text_of(dial_plan_links(str(own, 1), str("<td title=\"$2\">$1</td>"))),
              "<tr><td title=\"B&#38;C\">" + id(upper) + "</td></tr>\r\n" + "<tr><td title=\"a&#60;b&#62;\">" +
                  id(lower) + "</td></tr>\r\n" + "<tr><td title=\"same\">" + id(same) + "</td></tr>\r\n");
}

TEST_F(dial_plan_pages, blank_row_alone_without_a_visible_plan)
{
    const std::string blank =
        "<td><input type=\"hidden\" name=dpz0 value=0><input name=\"dpa0\" value=\"100\" style=\"width:25px;\"></td>"
        "<td><select name=\"dpb0\"><option value=\"" + id(main_trunk) + "\" selected=\"selected\">Main &#60;&#38;&#62; Co</option>\r\n"
        "<option value=\"" + id(shared_trunk) + "\">Shared</option>\r\n"
        "<option value=\"-\">No</option>\r\n<option value=\"+\">Ext</option>\r\n<option value=\"*\">Loop</option>\r\n"
        "</select>\r\n</td>"
        "<td><input type=\"checkbox\" name=\"dpe0\" id=\"dpe0\" onclick=\"click_cmc(0)\"></td>"
        "<td><input type=\"checkbox\" name=\"dpf0\" id=\"dpf0\" onclick=\"click_pin(0)\"></td>"
        "<td><input name=\"dpc0\" value=\"\"></td><td><input name=\"dpd0\" value=\"\"></td>"
        "<td><select name=\"dpg0\"><option value=\"0\">None</option><option value=\"" + id(night) +
        "\">Night &#60;mode&#62;</option></select></td>"
        "<td><select name=\"dph0\"><option value=\"false\" selected=\"selected\">On</option>"
        "<option value=\"true\">Off</option></select></td><td></td>";
    EXPECT_EQ(entries(0), "<tr>" + blank + "</tr>\r\n");
    EXPECT_EQ(entries(plan(own, "empty")), "<tr>" + blank + "</tr>\r\n");

    // Another domain's plan stays hidden; its global plan is offered to all.
    const int foreign = plan(other, "theirs");
    entry(foreign, "1", id(foreign_trunk), "9*");
    EXPECT_EQ(entries(foreign), "<tr>" + blank + "</tr>\r\n");
    EXPECT_EQ(text_of(dial_plan_csv(own, str(foreign, 1))), "");
    EXPECT_EQ(text_of(dial_plan_csv(other, str(foreign, 1))), "1;Theirs;;9*;;;\\n");
    const int global = plan(other, "global", true);
    entry(global, "1", "*", "8*");
    EXPECT_EQ(rows_of(entries(global)).size(), 2u);
    EXPECT_EQ(text_of(dial_plan_csv(own, str(global, 1))), "1;*;;8*;;;\\n");
}

// The trunk a new entry starts on: the domain's first own trunk even where
// a global one has a lower id, a global one for a domain without its own,
// and no trunk (the "None" choice) where the domain may use none.
TEST_F(dial_plan_pages, new_entry_starts_on_the_domains_first_trunk)
{
    const int late = make_domain("c.example.test");
    const int late_trunk = add_row(trunks, {{trunks_col::name, "Late"}, {trunks_col::domain, id(late)}});
    add_row(trunks, {{trunks_col::name, "Later"}, {trunks_col::domain, id(late)}});
    const int bare = make_domain("d.example.test");
    const struct {
        int domain;
        std::string chosen;
    } cases[] = {{own, id(main_trunk)}, {late, id(late_trunk)}, {bare, id(shared_trunk)}};
    for (const auto& c : cases) {
        const std::string rows = text_of(dial_plan_entries_html(c.domain, str("0"), labels, str()));
        const size_t select = rows.find("<select name=\"dpb0\">");
        ASSERT_NE(select, std::string::npos) << rows;
        const std::string trunk = rows.substr(select, rows.find("</select>", select) - select);
        EXPECT_NE(trunk.find("<option value=\"" + c.chosen + "\" selected=\"selected\">"), std::string::npos)
            << c.domain << ": " << trunk;
        EXPECT_EQ(trunk.find("None"), std::string::npos) << trunk;
    }
    trunks.set(shared_trunk, trunks_col::dis, str("true"), false);
    const std::string rows = text_of(dial_plan_entries_html(bare, str("0"), labels, str()));
    EXPECT_NE(rows.find("<option value=\"\" selected=\"selected\">None</option>"), std::string::npos) << rows;
}

// Every field of a row is named by its column's heading, escaped.
TEST_F(dial_plan_pages, fields_named_by_their_column_headings)
{
    const int p = plan(own, "out");
    entry(p, "20", id(main_trunk), "9*");
    dial_plan_labels named = labels;
    named.preference = str("Pref");
    named.trunk = str("Trunk");
    named.client_code = str("Code");
    named.pin = str("PIN");
    named.pattern = str("Pattern");
    named.replacement = str("Replace <with>");
    named.service_flag = str("Flag");
    named.state = str("State");
    const std::vector<std::string> rows =
        rows_of(text_of(dial_plan_entries_html(own, str(p, 1), named, str("dom_dialplan_edit.htm"))));
    ASSERT_EQ(rows.size(), 2u);
    for (const std::string& row : rows) {
        for (const char* field : {"<input name=\"dpa", "<select name=\"dpb", "name=\"dpe", "name=\"dpf",
                                  "<input name=\"dpc", "<input name=\"dpd", "<select name=\"dpg", "<select name=\"dph"}) {
            const size_t at = row.find(field);
            ASSERT_NE(at, std::string::npos) << field << " in " << row;
            const std::string tag = row.substr(at, row.find('>', at) - at);
            EXPECT_NE(tag.find(" aria-label=\""), std::string::npos) << tag;
        }
        for (const char* text : {"aria-label=\"Pref\"", "aria-label=\"Trunk\"", "aria-label=\"Code\"",
                                 "aria-label=\"PIN\"", "aria-label=\"Pattern\"",
                                 "aria-label=\"Replace &#60;with&#62;\"", "aria-label=\"Flag\"",
                                 "aria-label=\"State\""})
            EXPECT_NE(row.find(text), std::string::npos) << text << " in " << row;
    }
}

TEST_F(dial_plan_pages, entries_by_preference_with_their_choices)
{
    const int p = plan(own, "out");
    const int twenty = entry(p, "20", id(main_trunk), "9*", "sip:\"\\1\"@x", "c", id(night));
    const int five = entry(p, "5", id(off_trunk), "8*", "", "p", "", "true");
    const int letters = entry(p, "abc", id(inbound_trunk), "7*", "", "", "77");
    const int minus = entry(p, "-3", id(foreign_trunk));
    const int gone = entry(p, "30", "999", "6*", "", "", "0");
    const int mark = entry(p, "40", "+");
    const std::vector<std::string> rows = rows_of(entries(p));
    ASSERT_EQ(rows.size(), 7u);
    // Shown by preference (abc counts as 0, before the blank row); field
    // indexes follow the row ids.
    const struct {
        int row;
        const char* index;
    } order[] = {{minus, "4"}, {letters, "3"}, {0, "0"}, {five, "2"}, {twenty, "1"}, {gone, "5"}, {mark, "6"}};
    for (size_t i = 0; i < rows.size(); i++) {
        const std::string prefix = std::string("<td><input type=\"hidden\" name=dpz") + order[i].index +
                                   " value=" + id(order[i].row) + ">";
        EXPECT_EQ(rows[i].rfind(prefix, 0), 0u) << i << ": " << rows[i];
        // The delete button posts its own form through the page script: it
        // sits inside the plan's save form.
        const std::string delete_button = "<button type=\"button\" class=\"post_control\" "
                                          "data-action=\"dom_dialplan_edit.htm\" data-fields=\"dialentrydel=" +
                                          id(order[i].row) + "\" data-confirm=\"confirm_delete\"";
        EXPECT_EQ(rows[i].find(delete_button) != std::string::npos, order[i].row != 0) << rows[i];
        EXPECT_EQ(rows[i].find("dialentrydel=0"), std::string::npos) << rows[i];
    }
    auto has = [](const std::string& row, const std::string& part) { return row.find(part) != std::string::npos; };
    // A trunk the domain may not use (disabled, inbound only, another
    // domain's, gone) is kept as the selected extra option.
    for (const auto& [row, trunk] : {std::pair{rows[0], foreign_trunk}, {rows[1], inbound_trunk}, {rows[3], off_trunk},
                                     {rows[5], 999}})
        EXPECT_TRUE(has(row, "<option value=\"" + id(trunk) + "\" selected=\"selected\">None</option>\r\n</select>"))
            << row;
    EXPECT_TRUE(has(rows[4], "<option value=\"" + id(main_trunk) + "\" selected=\"selected\">Main &#60;&#38;&#62; Co"));
    EXPECT_TRUE(has(rows[6], "<option value=\"+\" selected=\"selected\">Ext</option>\r\n<option value=\"*\">Loop</option>\r\n</select>"));
    EXPECT_FALSE(has(rows[6], ">None</option>\r\n</select>"));
    // Check boxes, the escaped replacement, service flags and the state.
    EXPECT_TRUE(has(rows[4], "onclick=\"click_cmc(1)\" checked=\"checked\"></td>"));
    EXPECT_TRUE(has(rows[4], "onclick=\"click_pin(1)\"></td>"));
    EXPECT_TRUE(has(rows[3], "onclick=\"click_cmc(2)\"></td>"));
    EXPECT_TRUE(has(rows[3], "onclick=\"click_pin(2)\" checked=\"checked\"></td>"));
    EXPECT_TRUE(has(rows[4], "<input name=\"dpd1\" value=\"sip:&#34;\\1&#34;@x\">"));
    EXPECT_TRUE(has(rows[4], "<option value=\"" + id(night) + "\" selected=\"selected\">Night &#60;mode&#62;"));
    EXPECT_TRUE(has(rows[5], "<option value=\"0\" selected=\"selected\">None</option>"));
    // Flag 77 is none of the domain's: nothing is chosen in its select.
    const size_t flags = rows[1].find("dpg3");
    ASSERT_NE(flags, std::string::npos);
    EXPECT_FALSE(has(rows[1].substr(flags, rows[1].find("</select>", flags) - flags), "selected")) << rows[1];
    EXPECT_TRUE(has(rows[3], "<option value=\"true\" selected=\"selected\">Off</option><option value=\"false\">On"));
    EXPECT_TRUE(has(rows[4], "<option value=\"false\" selected=\"selected\">On</option><option value=\"true\">Off"));
}

TEST_F(dial_plan_pages, csv_export_by_preference)
{
    const int p = plan(own, "out");
    entry(p, "10", id(main_trunk), "9;*", "sip:\\1@x", "c", id(night));
    entry(p, "2", id(foreign_trunk), "0*", "it's </script>", "", "", "true");
    entry(p, "10", "999", "8*");
    entry(p, "-1", "-", "112\"", "line\r\nbreak");
    entry(p, "5;6", "*", "7*");
    EXPECT_EQ(text_of(dial_plan_csv(own, str(p, 1))),
              "-1;-;;\"112\"\"\";\"line\\nbreak\";;\\n"
              "2;Theirs;;0*;it\\'s \\x3c/script>;;true\\n"
              "\"5;6\";*;;7*;;;\\n"
              "10;Main \\x3c&> Co;c;\"9;*\";sip:\\\\1@x;" + id(night) + ";\\n"
              "10;;;8*;;;\\n");
    EXPECT_EQ(text_of(dial_plan_csv(own, str("0"))), "");
    EXPECT_EQ(text_of(dial_plan_csv(own, str(p + 100, 1))), "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
