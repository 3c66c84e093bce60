// The call tables over two domains: calls in progress in call object order,
// for one domain in its zone and language or for all in the system's; the
// trunk call history newest first, limited, with the local party beside
// the number of the right side, the extension after the called party, the
// talk time, the trunk's name and the domain column only system-wide.
// Values from calls reach the page escaped.
#include "web/pages/call_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/settings/setting_list.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/server/server_test_util.h"
#include "tests/support/locked_tables_fixture.h"
#include "tests/support/settings_util.h"
#include "tests/web/pages/page_data_rows.h"
#include "web/server/dictionary.h"

namespace VANTREL_TEST_FILE_ID {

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
        put_row(domains, here, {{domains_col::tz, str("Central")}, {domains_col::lang_web, str("de")}});
        there = make_domain({"other.example.test"});
        carl = make_account(here, str("carl"), "extensions", extensions);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        domains.clear();
        domain_alias.clear();
        users.clear();
        user_alias.clear();
        extensions.clear();
        cobjs.clear();
        cdrt.clear();
        trunks.clear();
        set_registry_value(setting::timezone, str());
        set_registry_value(setting::cdr_list_size, str());
        locked_tables_fixture::TearDown();
    }
    int call(int domain, const char* from, const char* to, const char* state, int second) REQUIRES(ctrl_run_mutex)
    {
        const int id = cobjs.add(false);
        put_row(cobjs, id,
                {{cobjs_col::domain, str(domain, 1)}, {cobjs_col::from, str(from)}, {cobjs_col::to, str(to)}, {cobjs_col::ss, str(afternoon)},
                 {cobjs_col::state, str(state)}, {cobjs_col::ia, str(second, 1)}});
        return id;
    }
    int record(int domain, std::initializer_list<std::pair<cdrt_col, str>> values) REQUIRES(ctrl_run_mutex)
    {
        const int id = cdrt.add(false);
        put_row(cdrt, id, {{cdrt_col::d, str(domain, 1)}, {cdrt_col::s, str(afternoon)}});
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
           "style=\"display:inline;margin:0\" onsubmit=\"return confirm_end_call();\"><input type=\"hidden\" "
           "name=\"delete_call\" value=\"" +
           std::to_string(id) +
           "\"><input type=\"hidden\" name=\"token\" value=\"tk-calls\"><button type=\"submit\" title=\"End call\" "
           "style=\"border:0;background:none;padding:0;cursor:pointer\"><img src=\"img/delete.gif\" alt=\"End call\">"
           "</button></form></td></tr>\r\n";
}

TEST_F(call_lists, calls_in_progress_for_one_domain_or_all)
{
    EXPECT_EQ(text_of(active_call_rows_html(false, str("status.htm"), here, str("tk-calls"), writer_role::super_admin)), "");
    const int first = call(here, "\"Ann <&>\" <sip:40@pbx.example.test>", "<sip:41@pbx.example.test>", "connected", carl);
    const int second = call(there, "<sip:50@other.example.test>", "<sip:51@other.example.test>", "alerting", 0);
    const int third = call(here, "", "<sip:42@pbx.example.test>", "idle", 0);
    // The domain's own zone and language: the dotted form.
    EXPECT_EQ(text_of(active_call_rows_html(true, str("status.htm"), here, str("tk-calls"), writer_role::super_admin)),
              call_row("26.02 17:05", "Ann &#60;&#38;&#62; (40)", "41 (carl)", "connected", first) +
                  call_row("26.02 17:05", "Unknown", "42", "idle", third));
    // System-wide: the system's 12-hour zone; parties still read from the
    // request's domain, so the other domain's users show their host.
    EXPECT_EQ(text_of(active_call_rows_html(false, str("status.htm"), here, str("tk-calls"), writer_role::super_admin)),
              call_row("02/26 11:05A", "Ann &#60;&#38;&#62; (40)", "41 (carl)", "connected", first) +
                  call_row("02/26 11:05A", "50@other.example.test", "51@other.example.test", "alerting", second) +
                  call_row("02/26 11:05A", "Unknown", "42", "idle", third));
    // Not the calls of a domain the super administrator hid, for another
    // system administrator.
    domains.set(there, domains_col::visible, str("false"), false);
    EXPECT_EQ(text_of(active_call_rows_html(false, str("status.htm"), here, str("tk-calls"), writer_role::system_admin)),
              call_row("02/26 11:05A", "Ann &#60;&#38;&#62; (40)", "41 (carl)", "connected", first) +
                  call_row("02/26 11:05A", "Unknown", "42", "idle", third));
    domains.set(there, domains_col::visible, str(), false);
}

TEST_F(call_lists, the_history_reads_newest_first_with_parties_durations_and_columns)
{
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::name, str("Carrier <1>"), false);
    const int outgoing = record(here, {{cdrt_col::f, str("<sip:40@pbx.example.test>")},
                                       {cdrt_col::t, str("<sip:5551234@carrier.example.net;user=phone>")},
                                       {cdrt_col::o, str("out")},
                                       {cdrt_col::l, str("alice")},
                                       {cdrt_col::c, str("1456502709.500")},
                                       {cdrt_col::e, str("1456502784.100")},
                                       {cdrt_col::i, str(trunk, 1)},
                                       {cdrt_col::cid, str("a<b>@host")},
                                       {cdrt_col::p, str("203.0.113.5")},
                                       {cdrt_col::tc, str("PCMU")},
                                       {cdrt_col::mos, str("4.2")}});
    const int incoming = record(there, {{cdrt_col::f, str("\"Eve\" <sip:9000@carrier.example.net>")},
                                        {cdrt_col::t, str("<sip:41@pbx.example.test>")},
                                        {cdrt_col::o, str("in")},
                                        {cdrt_col::l, str("bob")},
                                        {cdrt_col::x, str("17")}});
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
    EXPECT_EQ(text_of(call_log_rows_html(false, here, 30, writer_role::super_admin)),
              "<tr>" + in_cells + "<td class=\"dom\">other.example.test</td>" + in_tail + "</tr>\r\n<tr>" + out_cells +
                  "<td class=\"dom\">pbx.example.test</td>" + out_tail + "</tr>\r\n");
    EXPECT_EQ(text_of(call_log_rows_html(false, here, 1, writer_role::super_admin)),
              "<tr>" + in_cells + "<td class=\"dom\">other.example.test</td>" + in_tail + "</tr>\r\n");
    EXPECT_EQ(text_of(call_log_rows_html(false, here, 0, writer_role::super_admin)), "");
    // A domain the super administrator hid is left out of another system
    // administrator's history, and its place goes to the next record.
    domains.set(there, domains_col::visible, str("false"), false);
    EXPECT_EQ(text_of(call_log_rows_html(false, here, 1, writer_role::system_admin)),
              "<tr>" + out_cells + "<td class=\"dom\">pbx.example.test</td>" + out_tail + "</tr>\r\n");
    EXPECT_EQ(text_of(call_log_rows_html(false, here, 1, writer_role::super_admin)),
              "<tr>" + in_cells + "<td class=\"dom\">other.example.test</td>" + in_tail + "</tr>\r\n");
    domains.set(there, domains_col::visible, str(), false);
    // The domain's history has no dom column and is in the domain's zone.
    std::string domain_cells = out_cells;
    domain_cells.replace(domain_cells.find("2016/02/26 11:05:09A"), 20, "26.02.2016 17:05:09");
    EXPECT_EQ(text_of(call_log_rows_html(true, here, 30, writer_role::super_admin)), "<tr>" + domain_cells + out_tail + "</tr>\r\n");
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
        record(here, {{cdrt_col::f, str("<sip:40@pbx.example.test>")},
                      {cdrt_col::t, str("<sip:5551234@pbx.example.test>")},
                      {cdrt_col::o, str(each.direction)},
                      {cdrt_col::l, str("alice")}});
        const std::string row = text_of(call_log_rows_html(true, here, 1, writer_role::super_admin));
        EXPECT_NE(row.find(std::string("<td class=\"from\">") + each.from + "</td>"), std::string::npos) << row;
        EXPECT_NE(row.find(std::string("<td class=\"to\">") + each.to + "</td>"), std::string::npos) << row;
    }
}

TEST_F(call_lists, the_history_holds_the_newest_records_of_the_domain_up_to_the_list_size)
{
    for (int i = 0; i < 40; i++)
        record(i % 4 == 0 ? there : here,
               {{cdrt_col::l, str(i, 1)}, {cdrt_col::o, str("out")}, {cdrt_col::f, str("<sip:40@pbx.example.test>")}});
    const std::string rows = text_of(call_log_rows_html(true, here, 5, writer_role::super_admin));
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

// The domain's call records page: its records only, newest first, with the
// cost charged; the text, direction and month filters as a table.
TEST_F(call_lists, call_records_carry_their_cost_and_pass_the_filters)
{
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::name, str("Carrier"), false);
    // 26 February 2016 in Central; the second record is a month later.
    record(here, {{cdrt_col::f, str("<sip:40@pbx.example.test>")},
                  {cdrt_col::t, str("<sip:5551234@carrier.example.net;user=phone>")},
                  {cdrt_col::o, str("O")},
                  {cdrt_col::l, str("alice")},
                  {cdrt_col::c, str("1456502710")},
                  {cdrt_col::e, str("1456502770")},
                  {cdrt_col::i, str(trunk, 1)},
                  {cdrt_col::u, str("0.60")}});
    record(here, {{cdrt_col::f, str("\"<Eve>\" <sip:9000@carrier.example.net>")},
                  {cdrt_col::t, str("<sip:41@pbx.example.test>")},
                  {cdrt_col::o, str("I")},
                  {cdrt_col::l, str("bob")},
                  {cdrt_col::s, str("1459181109")}});
    record(there, {{cdrt_col::f, str("<sip:50@other.example.test>")},
                   {cdrt_col::t, str("<sip:5551234@carrier.example.net>")},
                   {cdrt_col::o, str("O")},
                   {cdrt_col::u, str("9.99")}});
    const struct {
        call_record_filter filter;
        std::vector<std::string> to;  // the listed records' called parties
    } cases[] = {
        {{}, {"41 (bob)", "5551234"}},
        {{str("555"), str(), str()}, {"5551234"}},
        {{str("ALICE"), str(), str()}, {"5551234"}},
        {{str("eve"), str(), str()}, {"41 (bob)"}},
        {{str(), str("out"), str()}, {"5551234"}},
        {{str(), str("in"), str()}, {"41 (bob)"}},
        {{str(), str(), str("2016-02")}, {"5551234"}},
        {{str(), str(), str("2016-03")}, {"41 (bob)"}},
        {{str("555"), str("in"), str()}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text_of(c.filter.text) + "/" + text_of(c.filter.direction) + "/" + text_of(c.filter.month));
        const std::string rows = text_of(call_record_rows_html(here, c.filter, 30));
        std::vector<std::string> listed;
        for (size_t at = rows.find("<td class=\"to\">"); at != std::string::npos;
             at = rows.find("<td class=\"to\">", at + 1)) {
            const size_t begin = at + 15;
            listed.push_back(rows.substr(begin, rows.find("</td>", begin) - begin));
        }
        EXPECT_EQ(listed, c.to) << rows;
        EXPECT_EQ(rows.find("9.99"), std::string::npos) << "another domain's record";
    }
    const std::string all = text_of(call_record_rows_html(here, {}, 30));
    EXPECT_NE(all.find("<td class=\"duration\">01:00</td><td class=\"trunk\">Carrier</td><td class=\"dir\">out</td>"
                       "<td class=\"cost\">0.60</td>"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("&#60;Eve&#62;"), std::string::npos) << all;
    EXPECT_EQ(call_record_rows_html(here, {}, 1).length(), call_record_rows_html(here, {str("bob"), str(), str()}, 30).length());
    EXPECT_EQ(text_of(call_record_rows_html(0, {}, 30)), "");
}

// Calls that reached no trunk (between extensions, or taken by a mailbox)
// are listed too, by the record of the whole call, among the trunk calls by
// their start; a trunk call is listed once, by its trunk leg's record.
TEST_F(call_lists, call_records_list_the_calls_that_reached_no_trunk)
{
    const auto whole_call = [](int domain, const char* id, const char* from, const char* to, const char* start,
                               const char* answered, const char* end) REQUIRES(ctrl_run_mutex) {
        const int row = cdr.add(false);
        put_row(cdr, row, {{cdr_col::i, str(id)}, {cdr_col::d, str(domain, 1)}, {cdr_col::f, str(from)},
                           {cdr_col::t, str(to)}, {cdr_col::t0, str(start)}, {cdr_col::t1, str(answered)},
                           {cdr_col::t2, str(end)}});
    };
    // 1456502709 is the afternoon of the trunk record.
    whole_call(here, "inside@pbx", "<sip:40@pbx.example.test>", "<sip:41@pbx.example.test>", "1456502600.5",
               "1456502605", "1456502635");
    whole_call(here, "mailbox@pbx", "<sip:42@pbx.example.test>", "<sip:43@pbx.example.test>", "1456502800", "", "1456502810");
    whole_call(here, "trunk@pbx", "<sip:40@pbx.example.test>", "<sip:5551234@carrier.example.net>", "1456502709", "",
               "1456502770");
    whole_call(there, "theirs@other", "<sip:50@other.example.test>", "<sip:51@other.example.test>", "1456502700", "",
               "1456502710");
    record(here, {{cdrt_col::cid, str("trunk@pbx")}, {cdrt_col::o, str("O")},
                  {cdrt_col::f, str("<sip:40@pbx.example.test>")},
                  {cdrt_col::t, str("<sip:5551234@carrier.example.net;user=phone>")}});
    const auto called = [](const std::string& rows) {
        std::vector<std::string> listed;
        for (size_t at = rows.find("<td class=\"to\">"); at != std::string::npos; at = rows.find("<td class=\"to\">", at + 1))
            listed.push_back(rows.substr(at + 15, rows.find("</td>", at + 15) - at - 15));
        return listed;
    };
    // The call a mailbox took is marked so; a leg of another kind is not.
    set_translation(str("dom_cdrs.htm"), str("by_mailbox"), str("en"), str("taken by the mailbox"));
    for (const auto& [call_id, kind] : {std::pair{"mailbox@pbx", "mailbox"}, {"inside@pbx", "extension"}}) {
        const int leg = cdri.add(false);
        put_row(cdri, leg, {{cdri_col::cid, str(call_id)}, {cdri_col::y, str(kind)}, {cdri_col::d, str(here, 1)}});
    }
    const std::string all = text_of(call_record_rows_html(here, {}, 30));
    EXPECT_EQ(called(all), (std::vector<std::string>{"43 <span class=\"by_mailbox\">(taken by the mailbox)</span>",
                                                     "5551234", "41"}))
        << all;
    EXPECT_NE(all.find("<td class=\"duration\">00:30</td><td class=\"trunk\"></td><td class=\"dir\"></td>"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find(">51<"), std::string::npos) << "another domain's call";
    // A direction is a trunk call's; text and month filter both kinds.
    EXPECT_EQ(called(text_of(call_record_rows_html(here, {str(), str("out"), str()}, 30))),
              (std::vector<std::string>{"5551234"}));
    EXPECT_EQ(called(text_of(call_record_rows_html(here, {str("42"), str(), str()}, 30))).size(), 1u);
    EXPECT_TRUE(called(text_of(call_record_rows_html(here, {str(), str(), str("2016-03")}, 30))).empty());
    // The list's size holds the newest of both.
    EXPECT_EQ(called(text_of(call_record_rows_html(here, {}, 2))).back(), "5551234");
    cdr.clear();
    cdri.clear();
}

// A recorded call lists its recordings of the same domain; another domain's
// recording with the same Call-ID (a forged or reused one) is not offered.
TEST_F(call_lists, call_records_offer_the_calls_own_recordings)
{
    record(here, {{cdrt_col::cid, str("call-a@pbx")}, {cdrt_col::o, str("O")}, {cdrt_col::u, str("0.25")}});
    record(here, {{cdrt_col::cid, str("call-b@pbx")}, {cdrt_col::o, str("O")}});
    record(here, {{cdrt_col::o, str("O")}});
    const auto recording = [](const char* call_id, int domain) REQUIRES(ctrl_run_mutex) {
        const int row = recs.add(false);
        put_row(recs, row, {{recs_col::c, str(call_id)}, {recs_col::d, str(domain, 1)}, {recs_col::f, str("recordings/r.wav")}});
        return row;
    };
    const int first = recording("call-a@pbx", here);
    const int second = recording("call-a@pbx", here);
    const int foreign = recording("call-b@pbx", there);
    const std::string rows = text_of(call_record_rows_html(here, {}, 30));
    std::vector<std::string> cells;
    for (size_t at = rows.find("<td class=\"rec\">"); at != std::string::npos; at = rows.find("<td class=\"rec\">", at + 1))
        cells.push_back(rows.substr(at + 16, rows.find("</td>", at) - at - 16));
    ASSERT_EQ(cells.size(), 3u) << rows;
    // Newest first: the record without a Call-ID, the one whose recording
    // is another domain's, then the recorded call with both of its files.
    EXPECT_EQ(cells[0], "");
    EXPECT_EQ(cells[1], "");
    for (int row : {first, second}) {
        const std::string source = "src=\"playrec.wav?file=" + std::to_string(row) + "\"";
        EXPECT_NE(cells[2].find(source), std::string::npos) << cells[2];
        EXPECT_NE(cells[2].find("href=\"playrec.wav?file=" + std::to_string(row) + "\""), std::string::npos);
    }
    EXPECT_EQ(rows.find("file=" + std::to_string(foreign) + "\""), std::string::npos) << rows;
    recs.clear();
}

// The charges: the billing lines of the domain and month, their sum.
TEST_F(call_lists, charges_list_the_month_and_sum_the_costs)
{
    const auto line = [](int domain, const char* month, const char* text, const char* cost) REQUIRES(ctrl_run_mutex) {
        const int row = billcdr.add(false);
        put_row(billcdr, row, {{billcdr_col::d, str(domain, 1)}, {billcdr_col::y, str(month)}, {billcdr_col::l, str(text)}, {billcdr_col::c, str(cost)},
                               {billcdr_col::r, str("0.60")}, {billcdr_col::t, str("Any<where>")}});
    };
    line(here, "201602", "2016-02-26;17:05:09;40;5551234;0.60;0.60\n", "0.60");
    line(here, "201602", "2016-02-27;09:00:00;41;5559999;0.60;1.20\n", "1.20");
    line(here, "201603", "2016-03-01;10:00:00;40;5550000;0.60;0.60\n", "0.60");
    line(there, "201602", "2016-02-26;10:00:00;50;5551234;0.60;7.00\n", "7.00");
    str total;
    const std::string february = text_of(billing_rows_html(here, str("2016-02"), total));
    EXPECT_EQ(text_of(total), "1.80");
    EXPECT_EQ(february,
              "<tr><td class=\"date\">2016-02-27</td><td class=\"time\">09:00:00</td><td class=\"from\">41</td>"
              "<td class=\"to\">5559999</td><td class=\"rate\">Any&#60;where&#62;</td><td class=\"price\">0.60</td>"
              "<td class=\"cost\">1.20</td></tr>\r\n"
              "<tr><td class=\"date\">2016-02-26</td><td class=\"time\">17:05:09</td><td class=\"from\">40</td>"
              "<td class=\"to\">5551234</td><td class=\"rate\">Any&#60;where&#62;</td><td class=\"price\">0.60</td>"
              "<td class=\"cost\">0.60</td></tr>\r\n");
    billing_rows_html(here, str(), total);
    EXPECT_EQ(text_of(total), "2.40");
    EXPECT_EQ(text_of(billing_rows_html(here, str("2015-01"), total)), "");
    EXPECT_EQ(text_of(total), "0");
    billcdr.clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
