// The daily call-record mails: the texts of their cells, the days they
// cover (local midnights, a day of 23 hours, the first older call ending the
// walk), the domain's list in its three forms with hostile parties escaped
// in the HTML ones, and the accounts' own lists: an extension's answered
// calls, a feature account's segments, the report time that keeps an
// account out of the midnight run; the midnight run on a clock the test
// drives mails the day's calls and the domain's status.
#include "pbx/presence/record_reports.h"

#include <gtest/gtest.h>

#include "pbx/presence/domain_mails.h"
#include "server/account_upkeep.h"
#include "server/maintenance.h"
#include "server/midnight_events.h"
#include "tests/pbx/presence/report_mail_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(report_cells, clock_times_and_durations)
{
    struct clock_case {
        bool twelve;
        int hour;
        int minute;
        const char* shown;
    };
    const clock_case clocks[] = {{false, 9, 5, "09:05"},  {false, 23, 59, "23:59"}, {true, 0, 5, "12:05A"},
                                 {true, 9, 5, "9:05A"},   {true, 12, 30, "12:30P"}, {true, 13, 15, "1:15P"},
                                 {true, 11, 59, "11:59A"}};
    for (const clock_case& c : clocks)
        EXPECT_EQ(text_of(format_clock_time(c.twelve, c.hour, c.minute)), c.shown) << c.hour << ":" << c.minute;
}

class report_days : public ::testing::Test {
protected:
    void SetUp() override { load_test_zones(); }
};

TEST_F(report_days, the_periods_run_from_local_midnight_to_local_midnight)
{
    // 2023-11-15 00:05 and 23:57 GMT.
    const atimestamp just_after(1700006700u);
    const atimestamp just_before(1700092620u);
    EXPECT_EQ(previous_day_start(just_after, str("GMT")).get_time(), 1699920000u);
    EXPECT_EQ(current_day_start(just_after, str("GMT")).get_time(), 1700006400u);
    EXPECT_EQ(previous_day_start(just_before, str("GMT")).get_time(), 1699920000u);
    EXPECT_EQ(current_day_start(just_before, str("GMT")).get_time(), 1700006400u);
    // 2023-03-13 00:05 EDT: the day before began on standard time, so it
    // had 23 hours; a day back from now lands on the 11th.
    const atimestamp after_spring(1678680300u);
    EXPECT_EQ(previous_day_start(after_spring, str("US")).get_time(), 1678597200u);
    EXPECT_EQ(current_day_start(after_spring, str("US")).get_time(), 1678680000u);
    EXPECT_EQ(text_of(format_hour_minute(str("US"), atimestamp(1678680000u + 9 * 3600 + 300))), "9:05");
    // 2023-11-06 00:05 EST: the day before had 25 hours.
    const atimestamp after_autumn(1699247100u);
    EXPECT_EQ(previous_day_start(after_autumn, str("US")).get_time(), 1699156800u);
    EXPECT_EQ(current_day_start(after_autumn, str("US")).get_time(), 1699246800u);
}

class record_reports : public report_mail_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        report_mail_fixture::SetUp();
        cdre.clear();
        cdrt.clear();
        cdri.clear();
        trunks.clear();
        domains.set(domain, domains_col::tz, str("GMT"), false);
        report_templates()["email_cdr.htm"] =
            "<html><head><title>Calls of {ssi htmvar date}</title></head><body>"
            "<table>{ssi variable history}</table>"
            "<p>calls={ssi htmvar total_calls} talk={ssi htmvar total_duration} inline={ssi htmvar inline}</p>"
            "</body></html>";
        report_templates()["email_usr_cdr.htm"] =
            "<html><head><title>Your calls</title></head><body>{ssi variable history}"
            "<p>date={ssi htmvar date} calls={ssi htmvar total_calls} talk={ssi htmvar total_duration} "
            "idle={ssi htmvar total_idle}</p></body></html>";
        report_templates()["email_ivr_cdr.htm"] =
            "<html><head><title>Segments</title></head><body>{ssi variable history}"
            "<p>calls={ssi htmvar total_calls} talk={ssi htmvar total_duration}</p></body></html>";
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        cdre.clear();
        cdrt.clear();
        cdri.clear();
        trunks.clear();
        report_mail_fixture::TearDown();
    }

    int add_cdr(int in_domain, const char* call, const char* from, const char* to, const char* start,
                const char* answered, const char* ended) REQUIRES(ctrl_run_mutex)
    {
        const int row = cdr.add(false);
        for (const auto& [column, value] : std::initializer_list<std::pair<cdr_col, const char*>>{
                 {cdr_col::i, call}, {cdr_col::f, from}, {cdr_col::t, to}, {cdr_col::t0, start}, {cdr_col::t1, answered}, {cdr_col::t2, ended}})
            cdr.set(row, column, str(value), false);
        cdr.set(row, cdr_col::d, str(in_domain, 1), false);
        return row;
    }
    template <class C>
    void add_leg(typed_table<C>& rows, const char* call, C column, int id) REQUIRES(ctrl_run_mutex)
    {
        const int row = rows.add(false);
        rows.set(row, C::cid, str(call), false);
        rows.set(row, column, str(id, 1), false);
    }
    int add_extension_leg(int account, const char* from, const char* start, const char* answered, const char* ended,
                          const char* idle = "") REQUIRES(ctrl_run_mutex)
    {
        const int row = cdre.add(false);
        for (const auto& [column, value] : std::initializer_list<std::pair<cdre_col, const char*>>{
                 {cdre_col::f, from}, {cdre_col::t, "<sip:41@pbx.example.test>"}, {cdre_col::s, start}, {cdre_col::c, answered}, {cdre_col::e, ended},
                 {cdre_col::idle, idle}})
            cdre.set(row, column, str(value), false);
        cdre.set(row, cdre_col::u, str(account, 1), false);
        return row;
    }

    // 2023-11-15 00:05 GMT: the report of the 14th.
    const atimestamp report_time{1700006700u};
};

TEST_F(record_reports, the_walk_takes_the_previous_day_and_stops_at_the_first_older_call)
{
    const int other = make_domain("other.test");
    const int hidden = add_cdr(domain, "c0", "", "", "", "", "1699950000");   // in the day, but before the stop
    add_cdr(domain, "c1", "", "", "", "", "1699833599");                      // 12th 23:59:59: the walk ends
    const int first = add_cdr(domain, "c2", "", "", "", "", "1699920000");    // 14th 00:00:00.000
    const int foreign = add_cdr(other, "c3", "", "", "", "", "1699990000");
    add_cdr(domain, "c4", "", "", "", "", "");                                // end never written
    const int last = add_cdr(domain, "c5", "", "", "", "", "1700006399.999");
    add_cdr(domain, "c6", "", "", "", "", "1700006400");                      // 15th 00:00: today

    std::set<int> ids;
    select_domain_cdrs(str("GMT"), report_time, ids, domain);
    EXPECT_EQ(ids, (std::set<int>{first, last})) << "a row without end passes, the older one stops the walk";
    ids.clear();
    select_domain_cdrs(str("GMT"), report_time, ids, 0);
    EXPECT_EQ(ids, (std::set<int>{first, foreign, last}));
    EXPECT_EQ(ids.count(hidden), 0u);
}

TEST_F(record_reports, the_domain_list_in_each_form_escapes_parties_in_html_only)
{
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::name, str("Carrier & Co"), false);
    // 14th 09:05, answered after 10 s, 3725 s of talk; rung anna twice.
    add_cdr(domain, "c1", "\"<b>Eve</b>\" <sip:+4930@x.test>", "<sip:40@pbx.example.test>", "1699952700",
            "1699952710", "1699956435");
    add_leg(cdre, "c1", cdre_col::u, anna);
    add_leg(cdre, "c1", cdre_col::u, anna);
    add_leg(cdre, "c1", cdre_col::u, carl);
    add_leg(cdrt, "c1", cdrt_col::i, trunk);
    // 14th 14:30, never answered.
    add_cdr(domain, "c2", "<sip:41@pbx.example.test>", "<sip:50@pbx.example.test>", "1699972200", "",
            "1699972230");
    domains.set(domain, domains_col::display, str("Main Office"), false);
    domains.set(domain, domains_col::email_cdr, str("Desk <desk@example.test>; ;\"unclosed <x@example.test>"), false);

    struct form_case {
        const char* form;
        size_t parts;
    };
    for (const form_case& c : {form_case{"html", 2}, form_case{"txt", 2}, form_case{"", 0}}) {
        SCOPED_TRACE(c.form);
        send_cdr_list_email_at(domain, domains.get(domain, domains_col::email_cdr), str(c.form), report_time);
        const std::vector<read_mail> mails = take_mails();
        ASSERT_EQ(mails.size(), 1u) << "the item that does not parse is skipped";
        const read_mail& m = mails[0];
        EXPECT_EQ(m.to, "Desk<desk@example.test>");
        EXPECT_EQ(m.subject, "Main Office (pbx.example.test): Calls of 2023/11/14");
        ASSERT_EQ(m.parts.size(), c.parts);
        const std::string html = c.parts ? m.parts[0] : m.body;
        EXPECT_NE(html.find("calls=2 talk=1:02:05"), std::string::npos) << html;
        EXPECT_NE(html.find(std::string("inline=") + (c.parts ? "false" : "true")), std::string::npos);
        if (std::string(c.form) == "txt") {
            EXPECT_EQ(m.part_types[1], "text/plain");
            EXPECT_EQ(m.parts[1],
                      "9:05\t\"<b>Eve</b>\" <sip:+4930@x.test>\t<sip:40@pbx.example.test>\t1:02:05\t40 41\tCarrier & Co\r\n"
                      "14:30\t<sip:41@pbx.example.test>\t<sip:50@pbx.example.test>\t\t\t\r\n");
            continue;
        }
        const std::string rows =
            "<tr><td>9:05</td><td>&#34;&#60;b&#62;Eve&#60;/b&#62;&#34; &#60;sip:+4930@x.test&#62;</td>"
            "<td>&#60;sip:40@pbx.example.test&#62;</td><td>1:02:05</td><td>40 41</td><td>Carrier &#38; Co</td></tr>\r\n"
            "<tr><td>14:30</td><td>&#60;sip:41@pbx.example.test&#62;</td><td>&#60;sip:50@pbx.example.test&#62;</td>"
            "<td></td><td></td><td></td></tr>\r\n";
        if (std::string(c.form) == "html") {
            EXPECT_EQ(m.part_types[1], "text/html;charset=\"utf-8\"");
            EXPECT_EQ(m.parts[1], "<html>\r\n<table>\r\n" + rows + "</table>\r\n</html>\r\n");
        } else {
            EXPECT_NE(html.find("<table>" + rows + "</table>"), std::string::npos) << html;
        }
        EXPECT_EQ(html.find("<b>Eve"), std::string::npos) << html;
    }
}

TEST_F(record_reports, a_day_without_calls_still_reports_and_the_system_name_prefixes_only_two_part_forms)
{
    set_setting(setting::sys_name, "HQ");
    for (const char* form : {"html", ""}) {
        SCOPED_TRACE(form);
        send_cdr_list_email_at(domain, str("desk@example.test"), str(form), report_time);
        const std::vector<read_mail> mails = take_mails();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].subject, std::string(*form ? "HQ: " : "") + "Calls of 2023/11/14");
        const std::string html = *form ? mails[0].parts[0] : mails[0].body;
        EXPECT_NE(html.find("calls=0 talk=00:00"), std::string::npos) << html;
    }
    send_cdr_list_email_at(domain, str(" ;\"no end; "), str(""), report_time);
    EXPECT_TRUE(take_mails().empty());
}

TEST_F(record_reports, an_extension_lists_its_answered_calls_of_the_report_day)
{
    set_extension(anna, extensions_col::tz, "GMT");
    users.set(anna, users_col::email_cdr, str("anna@example.test"), false);
    add_extension_leg(anna, "<sip:50@pbx.example.test>", "1699833000", "1699833010", "1699833100");  // 12th: stop
    add_extension_leg(anna, "\"Al & Co\" <sip:201@pbx.example.test>", "1699952700", "1699952705", "1699952764",
                      "30");                                                                          // 14th 09:05
    add_extension_leg(anna, "<sip:52@pbx.example.test>", "1699960000", "", "1699960020");             // unanswered
    add_extension_leg(anna, "<sip:53@elsewhere.test>", "1699999000", "1699999001", "1699999061", "12");  // 14th 21:56
    add_extension_leg(anna, "<sip:54@pbx.example.test>", "1700006500", "1700006510", "1700006520");   // 15th: later
    add_extension_leg(anna, "<sip:55@pbx.example.test>", "1699990000", "1699990001", "");             // end unknown
    send_account_cdr_email_at(domain, anna, str("anna@example.test"), true, str("txt"), report_time);
    const std::vector<read_mail> mails = take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "40@pbx.example.test: Your calls");
    ASSERT_EQ(mails[0].parts.size(), 2u);
    EXPECT_EQ(mails[0].parts[1], "21:56\t53@elsewhere.test\t41\t01:00\r\n09:05\tAl & Co (201)\t41\t00:59\r\n");
    EXPECT_NE(mails[0].parts[0].find("date=2023/11/14 calls=2 talk=01:59 idle=00:42"), std::string::npos)
        << mails[0].parts[0];

    // The HTML form converts the party texts.
    send_account_cdr_email_at(domain, anna, str("anna@example.test"), true, str("html"), report_time);
    const std::vector<read_mail> html = take_mails();
    ASSERT_EQ(html.size(), 1u);
    EXPECT_NE(html[0].parts[1].find("<td>Al &#38; Co (201)</td>"), std::string::npos) << html[0].parts[1];

    // An account with its own report time is not reported at midnight.
    users.set(anna, users_col::cdr_time, str("08:00"), false);
    send_account_cdr_email_at(domain, anna, str("anna@example.test"), true, str("txt"), report_time);
    EXPECT_TRUE(take_mails().empty());
    send_account_cdr_email_at(domain, anna, str("anna@example.test"), false, str("txt"),
                              atimestamp(1700006700u + 8 * 3600 + 600));
    EXPECT_EQ(take_mails().size(), 1u) << "at 8:10 it covers the previous day";
}

TEST_F(record_reports, a_feature_account_lists_its_segments_by_the_day_they_ended)
{
    const int menu = make_account(domain, {"80"}, "attendants");
    auto add_segment = [&](const char* start, const char* waited, const char* rang, const char* talked) {
        const int row = cdri.add(false);
        cdri.set(row, cdri_col::u, str(menu, 1), false);
        cdri.set(row, cdri_col::f, str("<sip:41@pbx.example.test>"), false);
        cdri.set(row, cdri_col::t, str("<sip:80@pbx.example.test>"), false);
        cdri.set(row, cdri_col::s, str(start), false);
        cdri.set(row, cdri_col::di, str(waited), false);
        cdri.set(row, cdri_col::dr, str(rang), false);
        cdri.set(row, cdri_col::dt, str(talked), false);
    };
    add_segment("1699952700", "1000", "2000", "61500");    // 14th 09:05, 62 s of talk
    add_segment("1700006370", "30000", "30000", "60000");  // 14th 23:59:30, ends on the 15th
    send_account_cdr_email_at(domain, menu, str("desk@example.test"), true, str("txt"), report_time);
    std::vector<read_mail> mails = take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "80@pbx.example.test: Segments");
    EXPECT_EQ(mails[0].parts[1], "09:05\t41\t80\t01:02\r\n");
    // The report of the 15th has the late segment.
    send_account_cdr_email_at(domain, menu, str("desk@example.test"), true, str("txt"),
                              atimestamp(1700006700u + 86400));
    mails = take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].parts[1], "23:59\t41\t80\t01:00\r\n");
}

TEST_F(record_reports, report_parties_name_the_number_once)
{
    struct party_case {
        const char* party;
        const char* shown;
    };
    const party_case cases[] = {
        {"\"Alice\" <sip:201@pbx.example.test>", "Alice (201)"},
        {"<sip:201@pbx.example.test>", "201"},
        {"<sip:201@elsewhere.test>", "201@elsewhere.test"},
        {"\"201\" <sip:201@pbx.example.test>", "201"},
        {"<sip:+4930123@gw.test;user=phone>", "+4930123"},
    };
    for (const party_case& c : cases) EXPECT_EQ(text_of(format_report_party(domain, str(c.party))), c.shown) << c.party;
}

atimestamp fake_now;
void no_sleep(int) {}

TEST_F(record_reports, the_midnight_run_mails_every_call_of_the_day_and_the_status)
{
    domains.set(domain, domains_col::email_cdr, str("desk@example.test"), false);
    domains.set(domain, domains_col::cdr_as_att, str("txt"), false);
    set_setting(setting::hosted_email_address, "ops@example.test");
    add_cdr(domain, "c1", "<sip:40@pbx.example.test>", "<sip:41@pbx.example.test>", "1699952700", "1699952710",
            "1699952770");
    add_cdr(domain, "c2", "<sip:41@pbx.example.test>", "<sip:40@pbx.example.test>", "1699999000", "1699999001",
            "1699999002");
    add_cdr(domain, "c3", "<sip:41@pbx.example.test>", "<sip:40@pbx.example.test>", "1700006450", "1700006451",
            "1700006452");  // after midnight: tomorrow's
    const account_upkeep_duties saved_hooks = account_upkeep_hooks;
    atimestamp (*const saved_clock)() = housekeeping_clock;
    void (*const saved_sleeper)(int) = seconds_sleeper;
    account_upkeep_hooks.send_cdr_list_email = [](int domain, const str& recipients, const str& form)
        REQUIRES(ctrl_run_mutex) { send_cdr_list_email(domain, recipients, form); };
    account_upkeep_hooks.send_domain_status_email = send_domain_status_email;
    // The pass of 00:05 in the domain's zone, the one before at 23:50.
    fake_now = report_time;
    housekeeping_clock = [] { return fake_now; };
    seconds_sleeper = no_sleep;
    midnight_events_last_run = atimestamp(1700006700u - 900);
    ctrl_run_mutex.unlock();
    run_domain_midnight_events();
    ctrl_run_mutex.lock();
    account_upkeep_hooks = saved_hooks;
    housekeeping_clock = saved_clock;
    seconds_sleeper = saved_sleeper;
    midnight_events_last_run = atimestamp();

    std::map<std::string, read_mail> by_recipient;
    for (const read_mail& m : take_mails()) by_recipient[m.to] = m;
    ASSERT_EQ(by_recipient.size(), 2u);
    const read_mail& list = by_recipient["<desk@example.test>"];
    ASSERT_EQ(list.parts.size(), 2u);
    EXPECT_EQ(list.parts[1],
              "9:05\t<sip:40@pbx.example.test>\t<sip:41@pbx.example.test>\t01:00\t\t\r\n"
              "21:56\t<sip:41@pbx.example.test>\t<sip:40@pbx.example.test>\t00:01\t\t\r\n")
        << "the two calls of the 14th, oldest first";
    EXPECT_EQ(by_recipient["<ops@example.test>"].subject, "Status of pbx.example.test");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
