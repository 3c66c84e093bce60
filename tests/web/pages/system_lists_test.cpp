// The system pages' rows: the hold-music list (order, escaping, the word for
// every domain), the column dump (range, failures, hidden secrets, tables
// pages may not name), the allocator's counters (ranges, the bound) and the
// numbers in "+" form.
#include "web/pages/system_lists.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "runtime/locale/language.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"
#include "tests/support/table_row_util.h"
#include "tests/support/xml_lint.h"
#include "web/server/dictionary.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class system_lists : public accounts_fixture {
protected:
    void TearDown() override
    {
        clear_translations();
        trunks.clear();
        accounts_fixture::TearDown();
    }

};

TEST_F(system_lists, hold_music_sources_are_listed_by_name_with_their_domain)
{
    EXPECT_EQ(text_of(moh_rows_html(str("moh.htm"), 0, true)), "");
    const int domain = make_domain("a.example.test");
    set_translation(str(), str("all"), get_system_web_language(), str("All domains"));
    const int jazz = add_row(mohs, {{mohs_col::name, "jazz"}, {mohs_col::type, "file"}, {mohs_col::file, "moh/jazz.wav"}, {mohs_col::domain, ""}});
    const int tagged = add_row(mohs, {{mohs_col::name, "<b>x</b>"}, {mohs_col::type, "live"}, {mohs_col::file, "a&b.wav"},
                                  {mohs_col::domain, std::to_string(domain)}});
    const int second_jazz =
        add_row(mohs, {{mohs_col::name, "jazz"}, {mohs_col::type, "file"}, {mohs_col::file, "j2.wav"}, {mohs_col::domain, std::to_string(domain)}});
    const auto row = [](int id, const std::string& name, const std::string& type, const std::string& file,
                        const std::string& domain_text) {
        return "<tr><td><input type=\"checkbox\" name=moh_" + std::to_string(id) +
               " /></td><td><a href=\"moh.htm?editmoh=" + std::to_string(id) + "\">" + name + "</a></td><td>" +
               type + "</td><td>" + file + "</td><td>" + domain_text + "</td></tr>\r\n";
    };
    EXPECT_EQ(text_of(moh_rows_html(str("moh.htm"), 0, true)),
              row(tagged, "&#60;b&#62;x&#60;/b&#62;", "live", "a&#38;b.wav", "a.example.test") +
                  row(jazz, "jazz", "file", "moh/jazz.wav", "All domains") +
                  row(second_jazz, "jazz", "file", "j2.wav", "a.example.test"));
}

// A domain's pages list its own sources and the shared ones, never another
// tenant's; the system pages list them all.
TEST_F(system_lists, a_domain_sees_its_own_and_the_shared_hold_music_only)
{
    const int own = make_domain("a.example.test");
    const int other = make_domain("b.example.test");
    const int shared = add_row(mohs, {{mohs_col::name, "shared"}, {mohs_col::domain, ""}});
    const int mine = add_row(mohs, {{mohs_col::name, "mine"}, {mohs_col::domain, std::to_string(own)}});
    const int theirs = add_row(mohs, {{mohs_col::name, "theirs"}, {mohs_col::domain, std::to_string(other)}});
    const auto listed = [](const std::string& html, int row) {
        return html.find("name=moh_" + std::to_string(row) + " ") != std::string::npos;
    };
    const std::string domain_view = text_of(moh_rows_html(str("moh.htm"), own, false));
    EXPECT_TRUE(listed(domain_view, shared));
    EXPECT_TRUE(listed(domain_view, mine));
    EXPECT_FALSE(listed(domain_view, theirs));
    EXPECT_EQ(domain_view.find("theirs"), std::string::npos);
    const std::string no_domain = text_of(moh_rows_html(str("moh.htm"), 0, false));
    EXPECT_TRUE(listed(no_domain, shared));
    EXPECT_FALSE(listed(no_domain, mine));
    const std::string system_view = text_of(moh_rows_html(str("moh.htm"), 0, true));
    for (int row : {shared, mine, theirs}) EXPECT_TRUE(listed(system_view, row)) << row;
}

TEST_F(system_lists, a_name_ending_in_digits_keeps_its_own_row)
{
    // "a1" with id 2 and "a" with id 12 once shared the key "a12".
    for (int i = 1; i <= 12; i++) add_row(mohs, {{mohs_col::name, i == 2 ? "a1" : i == 12 ? "a" : "z"}});
    const std::string html = text_of(moh_rows_html(str("moh.htm"), 0, true));
    const size_t a = html.find("editmoh=12\">a<");
    const size_t a1 = html.find("editmoh=2\">a1<");
    ASSERT_NE(a, std::string::npos) << html;
    ASSERT_NE(a1, std::string::npos) << html;
    EXPECT_LT(a, a1);
    mohs.clear();
}

TEST_F(system_lists, a_column_dump_shows_the_rows_asked_for_or_logs_why_not)
{
    for (int i = 1; i <= 5; i++)
        add_row(mohs, {{mohs_col::name, i == 4 ? "<a&'b'>" : "m" + std::to_string(i)}, {mohs_col::type, "file"}});
    system_log_capture log({log_category::WEBSERVER});
    const auto dumped = [](std::initializer_list<std::string> values) {
        std::string html;
        for (const std::string& value : values) html += "<tr><td></td><td class=\"cText\">" + value + "</td></tr>";
        return html;
    };
    const auto dump = [](int start, int count) REQUIRES(ctrl_run_mutex) {
        return text_of(table_dump_html(str("mohs"), str("name"), start, count, writer_role::super_admin));
    };
    EXPECT_EQ(dump(3, 10), dumped({"m3", "&lt;a&amp;&apos;b&apos;&gt;", "m5"}));
    EXPECT_EQ(dump(1, 2), dumped({"m1", "m2"}));
    EXPECT_EQ(dump(5, 1), dumped({"m5"}));
    EXPECT_EQ(dump(2, 0), "");
    EXPECT_TRUE(xmllint_accepts("<table>" + dump(1, 10) + "</table>"));

    const struct {
        const char* table;
        const char* column;
        int start;
        std::string logged;
    } failures[] = {
        {"nosuch", "name", 1, "Table nosuch does not exist"},
        // Stored web files and the tables of credentials stay out of reach.
        {"webpages", "content", 1, "Table webpages does not exist"},
        {"extensions", "password", 1, "Table extensions does not exist"},
        {"mohs", "password", 1, "Table mohs does not have column password"},
        {"mohs", "name", 6, "Table mohs does not have 6 entires"},
        {"schedules", "name", 1, "Table schedules does not have 1 entires"},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(text_of(table_dump_html(str(f.table), str(f.column), f.start, 10, writer_role::super_admin)), "")
            << f.table;
        EXPECT_EQ(log.level_in(log_category::WEBSERVER, f.logged), 5) << f.logged;
    }
}

// A row of a domain the super administrator hid is, to another system
// administrator, not there: neither shown nor counted.
TEST_F(system_lists, a_column_dump_leaves_out_the_rows_of_a_domain_hidden_from_the_reader)
{
    const int shown = add_row(domains, {{domains_col::name, "shown.example.test"}});
    const int hidden = add_row(domains, {{domains_col::name, "hidden.example.test"}, {domains_col::visible, "false"}});
    add_row(mohs, {{mohs_col::name, "ours"}, {mohs_col::domain, std::to_string(shown)}});
    add_row(mohs, {{mohs_col::name, "theirs"}, {mohs_col::domain, std::to_string(hidden)}});
    add_row(mohs, {{mohs_col::name, "common"}});
    const auto dumped = [](std::initializer_list<std::string> values) {
        std::string html;
        for (const std::string& value : values) html += "<tr><td></td><td class=\"cText\">" + value + "</td></tr>";
        return html;
    };
    EXPECT_EQ(text_of(table_dump_html(str("mohs"), str("name"), 1, 10, writer_role::system_admin)),
              dumped({"ours", "common"}));
    EXPECT_EQ(text_of(table_dump_html(str("mohs"), str("name"), 2, 1, writer_role::system_admin)), dumped({"common"}));
    EXPECT_EQ(text_of(table_dump_html(str("mohs"), str("name"), 1, 10, writer_role::super_admin)),
              dumped({"ours", "theirs", "common"}));
    mohs.clear();
    domains.clear();
}

TEST_F(system_lists, an_encrypted_column_shows_that_it_holds_a_value_only)
{
    add_row(trunks, {{trunks_col::name, "carrier"}, {trunks_col::reg_pass, "secret"}});
    EXPECT_EQ(text_of(table_dump_html(str("trunks"), str("reg_pass"), 1, 10, writer_role::super_admin)),
              "<tr><td></td><td class=\"cText\">***</td></tr>");
    EXPECT_EQ(text_of(table_dump_html(str("trunks"), str("name"), 1, 10, writer_role::super_admin)),
              "<tr><td></td><td class=\"cText\">carrier</td></tr>");
}

TEST_F(system_lists, counters_follow_the_allocator_classes_within_their_bound)
{
    const auto counter_row = [](int number, int size_class) {
        int size = 0, blocks = 0;
        str::get_buffer_count(size_class, size, blocks);
        return "<tr class=\"cText\"><td>" + std::to_string(number) + "</td><td>" + std::to_string(size) +
               "</td><td>" + std::to_string(blocks) + "</td></tr>";
    };
    const auto other_row = [](const std::string& number) {
        int others = 0;
        str::get_other_count(others);
        return "<tr class=\"cText\"><td>" + number + "</td><td>other</td><td>" + std::to_string(others) + "</td></tr>";
    };
    std::string twenty;
    for (int i = 1; i <= 20; i++) twenty += counter_row(i, i - 1);
    EXPECT_EQ(text_of(counter_rows_html(1, 20)), twenty + other_row("21"));
    EXPECT_EQ(text_of(counter_rows_html(5, 3)), other_row("4"));
    // Classes outside the allocator's range show its clamped figures.
    EXPECT_EQ(text_of(counter_rows_html(0, 0)), counter_row(0, 0) + other_row("1"));
    EXPECT_EQ(text_of(counter_rows_html(30, 30)), counter_row(30, 20) + other_row("31"));
    // A range without end stops at the bound, and its last number does not
    // wrap.
    const std::string huge = text_of(counter_rows_html(1, INT_MAX));
    std::string bounded;
    for (int i = 1; i <= max_counter_rows; i++) bounded += counter_row(i, i - 1);
    EXPECT_EQ(huge, bounded + other_row("2147483648"));
}

TEST_F(system_lists, numbers_in_plus_form_are_listed_by_domain_and_number_with_their_owner)
{
    const int b_domain = make_domain("b.example.test");
    const int a_domain = make_domain("a.example.test");
    const int alice = make_extension(a_domain, {"201", "+4930201", "+1<555>"});
    const int alice_row = users.get(alice, users_col::id).to_int();
    extensions.set(alice_row, extensions_col::first_name, str("Alice"), false);
    extensions.set(alice_row, extensions_col::display_name, str("Smith"), false);
    make_extension(b_domain, {"301", "+4930301"});
    const int hunt = make_account(a_domain, {"600", "+4930600"}, "hunts");
    (void)hunt;
    EXPECT_EQ(text_of(alias_number_rows_html()),
              "<tr><td>1</td><td>+1&#60;555&#62;</td><td>a.example.test</td><td>Alice Smith(201)</td></tr>\r\n"
              "<tr><td>2</td><td>+4930201</td><td>a.example.test</td><td>Alice Smith(201)</td></tr>\r\n"
              "<tr><td>3</td><td>+4930600</td><td>a.example.test</td><td>600</td></tr>\r\n"
              "<tr><td>4</td><td>+4930301</td><td>b.example.test</td><td>301(301)</td></tr>\r\n");
    // One domain's numbers, numbered from 1 again.
    EXPECT_EQ(text_of(alias_number_rows_html(b_domain)),
              "<tr><td>1</td><td>+4930301</td><td>b.example.test</td><td>301(301)</td></tr>\r\n");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
