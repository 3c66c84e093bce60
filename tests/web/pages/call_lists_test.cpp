// The call tables over two domains: calls in progress in call object order,
// for one domain in its zone and language or for all in the system's; the
// trunk call history newest first, limited, with the local party beside
// the number of the right side, the extension after the called party, the
// talk time, the trunk's name and the domain column only system-wide.
// Values from calls reach the page escaped.
#include "web/pages/call_lists.h"

#include <gtest/gtest.h>

#include "runtime/settings/setting_list.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/server/server_test_util.h"
#include "tests/support/locked_tables_fixture.h"
#include "tests/support/settings_util.h"
#include "tests/web/pages/page_data_rows.h"

namespace {

// 17:05:09 on 26 February 2016 in "Central" (UTC+1), 11:05:09 in "US".
const char* const afternoon = "1456502709.250";
const std::string blanks(27, ' ');

class call_lists : public locked_tables_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        locked_tables_fixture::SetUp();
        declare_large_tables();
        load_test_zones();
        set_registry_value(setting::timezone, str("US"));
        here = make_domain({"pbx.example.test"});
        put_row(domains, here, {{"tz", str("Central")}, {"lang_web", str("de")}});
        there = make_domain({"other.example.test"});
        carl = make_account(here, str("carl"), "extensions", extensions);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        for (table* t : {&domains, &domain_alias, &users, &user_alias, &extensions, &cobjs, &cdrt, &trunks}) t->clear();
        set_registry_value(setting::timezone, str());
        set_registry_value(setting::cdr_list_size, str());
        locked_tables_fixture::TearDown();
    }
    int call(int domain, const char* from, const char* to, const char* state, int second) REQUIRES(ctrl_run_mutex)
    {
        const int id = cobjs.add(false);
        put_row(cobjs, id,
                {{"domain", str(domain, 1)}, {"from", str(from)}, {"to", str(to)}, {"ss", str(afternoon)},
                 {"state", str(state)}, {"ia", str(second, 1)}});
        return id;
    }
    int record(int domain, std::initializer_list<std::pair<const char*, str>> values) REQUIRES(ctrl_run_mutex)
    {
        const int id = cdrt.add(false);
        put_row(cdrt, id, {{"d", str(domain, 1)}, {"s", str(afternoon)}});
        put_row(cdrt, id, values);
        return id;
    }

    int here = 0;
    int there = 0;
    int carl = 0;
    working_folder folder;
};

std::string call_row(const char* time, const char* from, const char* to, const char* state, int id)
{
    return std::string("<tr><td>") + time + "</td><td>" + from + "</td><td>" + to + "</td><td>" + state +
           "</td><td><form class=\"post_control\" method=\"post\" action=\"status.htm\" "
           "style=\"display:inline;margin:0\"><input type=\"hidden\" name=\"delete_call\" value=\"" +
           std::to_string(id) +
           "\"><input type=\"hidden\" name=\"token\" value=\"tk-calls\"><button type=\"submit\" title=\"Delete\" "
           "style=\"border:0;background:none;padding:0;cursor:pointer\"><img src=\"img/delete.gif\" alt=\"Delete\">"
           "</button></form></td></tr>\r\n";
}

TEST_F(call_lists, calls_in_progress_for_one_domain_or_all)
{
    EXPECT_EQ(text_of(active_call_rows_html(false, str("status.htm"), here, str("tk-calls"))), "");
    const int first = call(here, "\"Ann <&>\" <sip:40@pbx.example.test>", "<sip:41@pbx.example.test>", "connected", carl);
    const int second = call(there, "<sip:50@other.example.test>", "<sip:51@other.example.test>", "alerting", 0);
    const int third = call(here, "", "<sip:42@pbx.example.test>", "idle", 0);
    // The domain's own zone and language: the dotted form.
    EXPECT_EQ(text_of(active_call_rows_html(true, str("status.htm"), here, str("tk-calls"))),
              call_row("26.02 17:05", "Ann &#60;&#38;&#62; (40)", "41 (carl)", "connected", first) +
                  call_row("26.02 17:05", "Unknown", "42", "idle", third));
    // System-wide: the system's 12-hour zone; parties still read from the
    // request's domain, so the other domain's users show their host.
    EXPECT_EQ(text_of(active_call_rows_html(false, str("status.htm"), here, str("tk-calls"))),
              call_row("02/26 11:05A", "Ann &#60;&#38;&#62; (40)", "41 (carl)", "connected", first) +
                  call_row("02/26 11:05A", "50@other.example.test", "51@other.example.test", "alerting", second) +
                  call_row("02/26 11:05A", "Unknown", "42", "idle", third));
}

TEST_F(call_lists, the_history_reads_newest_first_with_parties_durations_and_columns)
{
    const int trunk = trunks.add(false);
    trunks.set(trunk, str("name"), str("Carrier <1>"), false);
    const int outgoing =
        record(here, {{"f", str("<sip:40@pbx.example.test>")}, {"t", str("<sip:5551234@carrier.example.net;user=phone>")},
                      {"o", str("out")}, {"l", str("alice")}, {"c", str("1456502709.500")}, {"e", str("1456502784.100")},
                      {"i", str(trunk, 1)}, {"cid", str("a<b>@host")}, {"p", str("203.0.113.5")}, {"tc", str("PCMU")},
                      {"mos", str("4.2")}});
    const int incoming = record(there, {{"f", str("\"Eve\" <sip:9000@carrier.example.net>")},
                                        {"t", str("<sip:41@pbx.example.test>")}, {"o", str("in")}, {"l", str("bob")},
                                        {"x", str("17")}});
    const std::string out_cells = "<td class=\"start\">2016/02/26 11:05:09A</td><td class=\"from\">40 (alice)</td>" +
                                  blanks + "<td class=\"to\">5551234</td><td class=\"duration\">01:15</td>" +
                                  "<td class=\"trunk\">Carrier &#60;1&#62;</td>" + blanks +
                                  "<td class=\"sipid\">a&#60;b&#62;@host</td><td class=\"dir\">out</td>"
                                  "<td class=\"ip\">203.0.113.5</td>" +
                                  blanks;
    const std::string out_tail = "<td class=\"codec\">PCMU</td><td class=\"mos\">4.2</td>";
    // An unanswered incoming call: no duration, the local party after the
    // called number, then the extension.
    const std::string in_cells = "<td class=\"start\">2016/02/26 11:05:09A</td><td class=\"from\">"
                                 "Eve (9000@carrier.example.net)</td>" +
                                 blanks + "<td class=\"to\">41 (bob)(17)</td><td class=\"duration\"></td>" +
                                 "<td class=\"trunk\"></td>" + blanks +
                                 "<td class=\"sipid\"></td><td class=\"dir\">in</td><td class=\"ip\"></td>" + blanks;
    const std::string in_tail = "<td class=\"codec\"></td><td class=\"mos\"></td>";
    EXPECT_EQ(text_of(call_log_rows_html(false, here, 30)),
              "<tr>" + in_cells + "<td class=\"dom\">other.example.test</td>" + in_tail + "</tr>\r\n<tr>" + out_cells +
                  "<td class=\"dom\">pbx.example.test</td>" + out_tail + "</tr>\r\n");
    EXPECT_EQ(text_of(call_log_rows_html(false, here, 1)),
              "<tr>" + in_cells + "<td class=\"dom\">other.example.test</td>" + in_tail + "</tr>\r\n");
    EXPECT_EQ(text_of(call_log_rows_html(false, here, 0)), "");
    // The domain's history has no dom column and is in the domain's zone.
    std::string domain_cells = out_cells;
    domain_cells.replace(domain_cells.find("2016/02/26 11:05:09A"), 20, "26.02.2016 17:05:09");
    EXPECT_EQ(text_of(call_log_rows_html(true, here, 30)), "<tr>" + domain_cells + out_tail + "</tr>\r\n");
    EXPECT_EQ(incoming, outgoing + 1);
}

TEST_F(call_lists, the_local_party_goes_beside_our_side_for_the_letter_and_the_word)
{
    const struct {
        const char* direction;
        const char* from;
        const char* to;
    } cases[] = {{"O", "40 (alice)", "5551234"}, {"out", "40 (alice)", "5551234"}, {"I", "40", "5551234 (alice)"},
                 {"in", "40", "5551234 (alice)"},  {"", "40", "5551234"},          {"o", "40", "5551234"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.direction);
        cdrt.clear();
        record(here, {{"f", str("<sip:40@pbx.example.test>")}, {"t", str("<sip:5551234@pbx.example.test>")},
                      {"o", str(each.direction)}, {"l", str("alice")}});
        const std::string row = text_of(call_log_rows_html(true, here, 1));
        EXPECT_NE(row.find(std::string("<td class=\"from\">") + each.from + "</td>"), std::string::npos) << row;
        EXPECT_NE(row.find(std::string("<td class=\"to\">") + each.to + "</td>"), std::string::npos) << row;
    }
}

TEST_F(call_lists, the_history_holds_the_newest_records_of_the_domain_up_to_the_list_size)
{
    for (int i = 0; i < 40; i++) record(i % 4 == 0 ? there : here, {{"l", str(i, 1)}, {"o", str("out")},
                                                                   {"f", str("<sip:40@pbx.example.test>")}});
    const std::string rows = text_of(call_log_rows_html(true, here, 5));
    // Records 39, 38, 37, 35, 34 (every fourth belongs to the other domain).
    std::string order;
    for (size_t at = rows.find("40 ("); at != std::string::npos; at = rows.find("40 (", at + 1))
        order += rows.substr(at + 4, rows.find(')', at) - at - 4) + " ";
    EXPECT_EQ(order, "39 38 37 35 34 ");

    const struct {
        const char* setting;
        int size;
    } sizes[] = {{"", 30}, {"x", 30}, {"5", 5}, {"100", 100}};
    for (const auto& each : sizes) {
        set_registry_value(setting::cdr_list_size, str(each.setting));
        EXPECT_EQ(call_log_list_size(), each.size) << each.setting;
    }
}

}  // namespace
