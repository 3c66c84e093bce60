// A queue's day report and recent calls from seeded records: duration texts,
// answered and unanswered records and their results, the walk that stops at
// the first record of an earlier day, the previous day after midnight, call
// rows in time order with escaped parties, the agent table with periods of
// unavailability, and the recent calls newest first reading only the rows
// they show.
#include "pbx/acd/acd_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/string/html_text.h"

#include "pbx/acd/acd_statistics.h"
#include "tests/pbx/acd/report_fixture.h"
#include "tests/support/json_check.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class acd_report : public report_fixture {
protected:
    std::map<std::string, std::string> report(int queue, bool previous_day, bool with_calls, const char* format)
        REQUIRES(ctrl_run_mutex)
    {
        std::map<str, str> values = {{str("kept"), str("as it was")}};
        acd_cdr_report(queue, values, previous_day, with_calls, str(format));
        std::map<std::string, std::string> result;
        for (const auto& [key, value] : values) result[text_of(key)] = text_of(value);
        return result;
    }
};

TEST(acd_report_texts, duration_and_clock_texts)
{
    const std::pair<int, const char*> durations[] = {
        {0, ""}, {59, "00:59"}, {61, "01:01"}, {3599, "59:59"}, {3600, "1:00:00"}, {3661, "1:01:01"},
        {86399, "23:59:59"}, {100000, "27:46:40"},
    };
    for (const auto& [seconds, text] : durations) EXPECT_EQ(text_of(acd_duration_text(seconds)), text) << seconds;

    struct clock_case {
        bool twelve;
        int hour, minute;
        const char* text;
    };
    const clock_case clocks[] = {
        {false, 9, 5, "09:05"}, {false, 23, 59, "23:59"}, {false, 0, 0, "00:00"},   {true, 0, 5, "12:05A"},
        {true, 9, 5, "9:05A"},  {true, 12, 30, "12:30P"}, {true, 13, 15, "1:15P"}, {true, 23, 59, "11:59P"},
    };
    for (const clock_case& c : clocks)
        EXPECT_EQ(text_of(acd_clock_time(c.twelve, c.hour, c.minute)), c.text) << c.hour << ":" << c.minute;
}

TEST_F(acd_report, counts_sums_and_averages_of_the_day)
{
    const int sales = make_queue("sales");
    const int other = make_queue("other");
    // Stamped yesterday: the walk stops here, and the today-stamped row
    // below it is never read.
    add_record({sales, anna, at(10, 0), 0, 0, 50000});
    add_record({sales, anna, at(-1, 50), 0, 0, 600000});
    add_record({sales, anna, at(9, 0), 4000, 6000, 40000, 2000, 1000});
    add_record({sales, carl, at(9, 30), 2000, 4000, 30000, 0, 3000});
    add_record({sales, anna, at(9, 40), 0, 0, 30000});
    add_record({sales, anna, at(10, 0), 0, 0, 400, 0, 0, "rr"});  // 400 ms of talk: not answered
    add_record({sales, 0, at(10, 30), 5000, 0, 0, 0, 0, "rw"});
    add_record({sales, 0, at(10, 40), 0, 0, 0, 0, 0, "ra"});
    add_record({sales, 0, at(10, 50), 0, 0, 0, 0, 0, "hw"});
    add_record({sales, 0, at(11, 0), 0, 0, 0, 0, 0, "user"});
    add_record({sales, 0, at(11, 10), 0, 0, 0, 0, 0, "soap"});
    add_record({sales, 0, at(11, 20), 0, 0, 0, 0, 0, "hb"});
    add_record({sales, 0, at(11, 30), 0, 0, 0, 0, 0, ""});
    add_record({other, anna, at(11, 40), 0, 0, 90000});

    system_log_capture log({log_category::APP});
    const auto values = report(sales, false, false, "html");
    const std::map<std::string, std::string> expected = {
        {"date", "2023/11/15"},  {"num_talk", "3"},        {"redirect_waiting", "1"},  {"redirect_ringing", "1"},
        {"redirect_anonymous", "1"}, {"hangup_waiting", "1"}, {"hangup_ringing", "0"}, {"user_interaction", "1"},
        {"reason_soap", "1"},    {"reason_other", "2"},    {"total_ivr", "00:06"},     {"total_ring", "00:10"},
        {"total_talk", "01:40"}, {"total_hold", "00:02"},  {"total_idle", "00:04"},    {"avg_ivr", "00:02"},
        {"avg_ring", "00:03"},   {"avg_talk", "00:33"},    {"avg_hold", ""},           {"avg_idle", "00:01"},
        {"total_calls", "11"},   {"total_completed", "6"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(values.at(key), value) << key;
    EXPECT_EQ(values.at("kept"), "as it was");
    EXPECT_EQ(values.count("calls"), 0u);
    EXPECT_EQ(log.level_in(log_category::APP, "Don't count redirect reason hb"), 7);
    EXPECT_EQ(log.level_in(log_category::APP, "Don't count redirect reason "), 7);
    EXPECT_EQ(log.level_in(log_category::APP, "Ref day in zone Plus2 14, day 15, total acd calls 11"), 5);
}

TEST_F(acd_report, a_call_ended_yesterday_at_23_50_counts_for_yesterday_in_report_and_statistics)
{
    const int sales = make_queue("sales");
    // Its segment ended at 23:50; the waiting and talk before that end must
    // not move it past midnight.
    add_record({sales, anna, at(-1, 50), 60000, 0, 600000});
    const int today = add_record({sales, anna, at(0, 10), 0, 0, 30000});
    EXPECT_EQ(report(sales, false, false, "html").at("total_calls"), "1");
    EXPECT_TRUE(jq_accepts(text_of(acd_statistics_json(domain, {sales}, test_wall_time(), atimestamp(midnight))),
                           ".acds.sales.calls.count == 1"));

    // Just after midnight the previous-day report covers yesterday: today's
    // record is passed over, yesterday's counted, and its time shows 23:50.
    set_clock(0, 20);
    system_log_capture log({log_category::APP});
    const auto yesterday = report(sales, true, true, "txt");
    EXPECT_EQ(yesterday.at("date"), "2023/11/14");
    EXPECT_EQ(yesterday.at("total_calls"), "1");
    EXPECT_EQ(yesterday.at("calls"),
              "\"Caller\" <sip:+15550100@carrier.test>\t<sip:sales@pbx.example.test>\t23:50\t40\t01:00\t\t10:00\t\t\r\n");
    EXPECT_EQ(log.level_in(log_category::APP, "Skipping CDR in zone Plus2 record " + std::to_string(today) + " for 11/15/2023"), 5)
        << log.count_containing("Skipping");
}

TEST_F(acd_report, call_rows_in_time_order_with_parties_escaped)
{
    const int sales = make_queue("sales");
    acd_hooks.format_party = [](const str& party, int, const str& note) {
        return note.empty() ? party : party + " (" + note + ")";
    };
    // Row ids and times disagree: the rows follow the stored time.
    add_record({sales, 0, at(9, 5), 2000, 1000, 0, 0, 0, "hw", "\"A & <b>\" <sip:1@x.test>"});
    add_record({sales, carl, at(8, 0), 1000, 2000, 65000, 3000, 4000});
    add_record({sales, anna, at(9, 5), 0, 0, 5000});
    const auto html = report(sales, false, true, "html");
    const std::string right = "<td style=\"text-align:right\">";
    EXPECT_EQ(html.at("calls"),
              "<tr><td>\"Caller\" &#60;sip:+15550100@carrier.test&#62;</td>"
              "<td>&#60;sip:sales@pbx.example.test&#62; (41)</td><td>08:00</td><td>41</td>" +
                  right + "00:01</td>" + right + "00:02</td>" + right + "01:05</td>" + right + "00:03</td>" + right +
                  "00:04</td></tr>\r\n"
                  // The same second: the order of the walk, newest first.
                  "<tr><td>\"Caller\" &#60;sip:+15550100@carrier.test&#62;</td>"
                  "<td>&#60;sip:sales@pbx.example.test&#62; (40)</td><td>09:05</td><td>40</td>" +
                  right + "</td>" + right + "</td>" + right + "00:05</td>" + right + "</td>" + right +
                  "</td></tr>\r\n"
                  "<tr><td>\"A &#38; &#60;b&#62;\" &#60;sip:1@x.test&#62;</td>"
                  "<td>&#60;sip:sales@pbx.example.test&#62;</td><td>09:05</td><td></td>" +
                  right + "00:02</td>" + right + "00:01</td></tr>\r\n");
    // The text form leaves the parties as they are.
    const auto txt = report(sales, false, true, "txt");
    EXPECT_NE(txt.at("calls").find("\"A & <b>\" <sip:1@x.test>\t<sip:sales@pbx.example.test>\t09:05\t\t00:02\t00:01\r\n"),
              std::string::npos)
        << txt.at("calls");

    // A zone on the twelve-hour clock.
    domains.set(domain, domains_col::tz, str("Plus2Ampm"), false);
    EXPECT_NE(report(sales, false, true, "txt").at("calls").find("\t8:00A\t41\t"), std::string::npos);
}

TEST_F(acd_report, agent_table_with_periods_of_unavailability)
{
    const int sales = make_queue("sales", {{acds_col::all_agents, "40 nobody"}, {acds_col::escagents, "40"}});
    // carl is no longer listed but answered a call today.
    add_record({sales, carl, at(9, 0), 0, 0, 100000, 10000, 3000});
    add_record({sales, carl, at(9, 30), 0, 0, 200000, 0, 0});
    login_row(anna, sales, "login", false, at(12, 0));
    login_row(anna, sales, "login", true, at(13, 0));
    login_row(anna, sales, "dnd", false, at(17, 5));
    set_clock(18, 0);
    EXPECT_EQ(report(sales, false, false, "html").at("agents"),
              "<tr><td>40</td><td>" + text_of(account_display_name(anna)) +
                  "</td><td>12:00-13:00 17:05-</td><td>0</td><td></td><td></td><td></td><td></td><td></td><td></td>"
                  "</tr>\r\n"
                  "<tr><td>41</td><td>" +
                  text_of(account_display_name(carl)) +
                  "</td><td></td><td>2</td><td>05:00</td><td>00:10</td><td>00:03</td><td>02:30</td><td>00:05</td>"
                  "<td>00:01</td></tr>\r\n");

    // The report of the day made after it ended closes the running period.
    set_clock(24, 10);
    const std::string after = report(sales, true, false, "html").at("agents");
    EXPECT_NE(after.find("<td>12:00-13:00 17:05-24:00</td>"), std::string::npos) << after;

    // No records and no listed agents: counts "0", durations empty.
    const int empty = make_queue("empty");
    const auto none = report(empty, false, true, "html");
    EXPECT_EQ(none.at("total_calls"), "0");
    EXPECT_EQ(none.at("num_talk"), "0");
    EXPECT_EQ(none.at("total_talk"), "");
    EXPECT_EQ(none.at("avg_talk"), "");
    EXPECT_EQ(none.at("calls"), "");
    EXPECT_EQ(none.at("agents"), "");
}

TEST_F(acd_report, recent_calls_newest_first_reading_only_what_they_show)
{
    const int sales = make_queue("sales");
    domains.set(domain, domains_col::tz, str("Plus2Ampm"), false);
    for (int i = 0; i < 45; i++) add_record({sales, i % 2 == 0 ? anna : 0, at(8, i), 1000, 0, i * 1000});
    add_record({make_queue("other"), anna, at(9, 0), 0, 0, 1000});

    EXPECT_EQ(text_of(acd_recent_calls_table(sales, 0)), "");
    const std::string rows = text_of(acd_recent_calls_table(sales, 30));
    // The newest: 8:44 local, agent anna; the oldest shown: 8:15.
    const std::string from = "<td>\"Caller\" &#60;sip:+15550100@carrier.test&#62;</td>"
                             "<td>&#60;sip:sales@pbx.example.test&#62;</td>";
    EXPECT_EQ(rows.substr(0, rows.find("\r\n") + 2),
              "<tr><td>11:15 8:44A</td>" + from + "<td>" + text_of(text_to_html(account_from(anna, str()))) +
                  "</td><td>00:01</td><td></td><td>00:44</td><td></td></tr>\r\n");
    EXPECT_NE(rows.find("<tr><td>11:15 8:15A</td>" + from + "<td></td><td>00:01</td><td></td><td>00:15</td>"),
              std::string::npos);
    EXPECT_EQ(rows.find("8:14A"), std::string::npos);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 30);
    const std::string all = text_of(acd_recent_calls_table(sales, 100));
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 45);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
