// The queues' statistics document from seeded records, agents and calls:
// it parses (jq), counts results and answered calls as the reports do,
// keeps the 1,000 newest calls of the day while counting all, dates a record
// by its stored time, and is given again from the cache until a queue event
// or 10 seconds.
#include "pbx/acd/acd_statistics.h"

#include <gtest/gtest.h>

#include "pbx/acd/acd_statistics_cache.h"
#include "tests/pbx/acd/report_fixture.h"
#include "tests/support/json_check.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class acd_statistics : public report_fixture {
protected:
    std::string document(const std::set<int>& queues) REQUIRES(ctrl_run_mutex)
    {
        return text_of(acd_statistics_json(domain, queues, test_wall_time(), atimestamp(midnight)));
    }
    // jq's verdict on the document for the filter, the document shown when not.
    void expect(const std::string& json, const std::string& filter)
    {
        EXPECT_TRUE(jq_accepts(json, filter)) << filter << "\n" << json;
    }
};

TEST_F(acd_statistics, counts_and_durations_of_the_day)
{
    const int sales = make_queue("sales", {{acds_col::all_agents, "40 nobody"}, {acds_col::escagents, "41 40"},
                                           {acds_col::agents, "40 \"quoted\" x<y"}});
    // The oldest row: the scan reaches it past yesterday's record below.
    add_record({sales, 0, at(8, 0), 0, 2000, 0, 0, 0, "hr"});
    add_record({sales, anna, at(9, 0), 4000, 6000, 60400, 2000, 1000});
    add_record({sales, anna, at(9, 30), 2000, 4000, 30000, 0, 3000});
    add_record({sales, carl, at(10, 0), 1000, 0, 10000});
    add_record({sales, 0, at(10, 30), 5000, 0, 0, 0, 0, "rw"});
    add_record({sales, dora, at(11, 0), 3000, 2000, 400, 0, 0, "soap"});  // 0 s of talk: not answered
    add_record({sales, 0, at(11, 30), 1000, 0, 0, 0, 0, "hc"});
    // Stamped yesterday at 23:50, when its segment ended: not today's, but
    // within the longest call before the day, so the scan goes on.
    add_record({sales, anna, at(-1, 50), 0, 0, 600000});
    add_record({sales, anna, at(12, 0), 0, 0, 20000});

    system_log_capture log({log_category::APP});
    const std::string json = document({sales});
    expect(json, ".");
    expect(json, ".acds.sales.calls == {\"count\":8,\"completed\":6}");
    expect(json, ".acds.sales.redirect == {\"waiting\":1,\"ringing\":0,\"anonymous\":0}");
    expect(json, ".acds.sales.hangup == {\"waiting\":0,\"ringing\":1}");
    expect(json, ".acds.sales.exit == {\"user\":0,\"application\":1,\"other\":1}");
    // Answered: 60 (60.4 s), 30, 10 and 20 seconds of talk.
    expect(json, ".acds.sales.duration.sum == {\"ivr\":7,\"ring\":10,\"talk\":120,\"hold\":2,\"idle\":4}");
    expect(json, ".acds.sales.duration.average == {\"ivr\":1,\"ring\":2,\"talk\":30,\"hold\":0,\"idle\":1}");
    // The agents of both lists once; dora, not listed and without an
    // answered call, is not shown. Logged agents are strings whatever their
    // names hold.
    expect(json, "[.agents[].account] == [\"40\",\"41\"]");
    expect(json, ".agents[0] | .calls == 3 and .duration == {\"talk\":110,\"hold\":2,\"idle\":4} and "
                 ".average.talk == 36 and .dnd == false");
    expect(json, ".logged_agents == [\"40\",\"\\\"quoted\\\"\",\"x<y\"]");
    expect(json, ".history | length == 8 and .[0].start == \"" + text_of(atimestamp(at(8, 0)).get_string()) +
                     "\" and .[-1].duration == 20 and .[-1].agent == \"40\"");
    EXPECT_EQ(log.level_in(log_category::APP, "Don't count redirect reason hc"), 7);
}

TEST_F(acd_statistics, a_record_stamped_yesterday_is_not_counted_today)
{
    const int sales = make_queue("sales");
    add_record({sales, anna, at(-1, 50), 0, 0, 30000});
    add_record({sales, anna, at(0, 5), 0, 0, 30000});
    const std::string json = document({sales});
    expect(json, ".acds.sales.calls.count == 1 and (.history | length) == 1");
}

TEST_F(acd_statistics, the_history_keeps_the_newest_thousand_and_counts_every_record)
{
    const int sales = make_queue("sales");
    for (int i = 0; i < 1500; i++) add_record({sales, 0, at(1, 0, i), 0, 0, 0, 0, 0, "hw"});
    const std::string json = document({sales});
    expect(json, ".acds.sales.calls.count == 1500 and (.history | length) == 1000");
    expect(json, ".history[0].start == \"" + text_of(atimestamp(at(1, 0, 500)).get_string()) +
                     "\" and .history[-1].start == \"" + text_of(atimestamp(at(1, 0, 1499)).get_string()) + "\"");
}

TEST_F(acd_statistics, several_queues_show_no_periods_and_no_logged_agents)
{
    const int sales = make_queue("sales", {{acds_col::all_agents, "40"}, {acds_col::agents, "40"}});
    const int support = make_queue("support", {{acds_col::all_agents, "41"}});
    login_row(anna, sales, "login", false, at(9, 0));
    login_row(anna, sales, "login", true, at(10, 0));
    // The current calls of both queues, newest first; a call of another
    // queue is left out.
    const int first = queue_call(sales, "waiting", at(14, 0));
    const int second = queue_call(support, "connected", at(14, 30));
    cobjs.set(second, cobjs_col::ia, str(carl, 1), false);
    queue_call(make_queue("other"), "waiting", at(14, 40));

    const std::string both = document({sales, support, 9999});
    expect(both, ".logged_agents == [] and ([.agents[].work.segments | length] == [0, 0])");
    expect(both, "[.agents[].work | has(\"since\")] == [false, false]");
    expect(both, ".acds | keys == [\"sales\", \"support\"]");
    expect(both, "[.current[].acd] == [\"support\", \"sales\"] and .current[0].agent == \"41\" and "
                 ".current[1].agent == \"\"");
    (void)first;

    const std::string one = document({sales});
    expect(one, ".logged_agents == [\"40\"] and (.agents[0].work.segments | length) == 1");
}

TEST_F(acd_statistics, a_document_is_given_again_until_a_queue_event_or_ten_seconds)
{
    const int sales = make_queue("sales");
    const int support = make_queue("support");
    add_record({sales, anna, at(9, 0), 0, 0, 30000});
    const std::string first = document({sales});

    add_record({sales, anna, at(9, 5), 0, 0, 30000});
    test_wall_time().add_seconds(9);
    EXPECT_EQ(document({sales}), first);
    // Another set of queues, or another day, is computed anew.
    expect(document({sales, support}), ".acds.sales.calls.count == 2");
    expect(text_of(acd_statistics_json(domain, {sales}, test_wall_time(), atimestamp(at(-24, 0)))),
           ".acds.sales.calls.count == 0");

    // A queue event in another domain leaves the document; in this one it
    // is made anew.
    acd_clear_statistics_cache(domain + 1);
    EXPECT_EQ(document({sales}), first);
    acd_clear_statistics_cache(domain);
    const std::string second = document({sales});
    expect(second, ".acds.sales.calls.count == 2");

    add_record({sales, anna, at(9, 10), 0, 0, 30000});
    test_wall_time().add_seconds(10);
    expect(document({sales}), ".acds.sales.calls.count == 3");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
