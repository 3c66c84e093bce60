// An agent's periods of unavailability to a queue in a day, from seeded
// "login" rows: logouts and do-not-disturb each close the agent, periods
// clamped at the day's bounds, a period still open running or closed by the
// day's end, and the JSON object the statistics show.
#include "pbx/acd/login_history.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/pbx/acd/report_fixture.h"
#include "tests/support/json_check.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class login_history : public report_fixture {};

struct history_row {
    const char* kind;
    bool value;
    int hour, minute;  // local time of the report day; hour below 0: the day before
};

struct history_case {
    const char* name;
    std::vector<history_row> rows;
    int now_hour;  // 24 or more: the day is over
    // Periods as (hour, minute, hour, minute); 24:00 is the day's end.
    std::vector<std::vector<int>> periods;
    int since_hour = -1, since_minute = 0;
};

TEST_F(login_history, periods_of_a_day_from_the_history_rows)
{
    const int queue = make_queue("sales");
    const std::vector<history_case> cases = {
        {"no rows", {}, 15, {}},
        {"logout and login", {{"login", false, 12, 0}, {"login", true, 13, 0}}, 15, {{12, 0, 13, 0}}},
        {"do-not-disturb on and off", {{"dnd", false, 10, 0}, {"dnd", true, 10, 30}}, 15, {{10, 0, 10, 30}}},
        {"overlapping causes make one period",
         {{"login", false, 12, 0}, {"dnd", false, 12, 10}, {"login", true, 12, 20}, {"dnd", true, 12, 30}},
         15,
         {{12, 0, 12, 30}}},
        {"logout the day before", {{"login", false, -6, 0}, {"login", true, 8, 0}}, 15, {{0, 0, 8, 0}}},
        {"login after the day", {{"login", false, 23, 0}, {"login", true, 25, 0}}, 26, {{23, 0, 24, 0}}},
        {"still out now", {{"login", false, 17, 0}}, 18, {}, 17, 0},
        {"still out when the day is over", {{"login", false, 17, 0}}, 24, {{17, 0, 24, 0}}},
        {"a repeated logout changes nothing",
         {{"login", false, 9, 0}, {"login", false, 9, 30}, {"login", true, 10, 0}},
         15,
         {{9, 0, 10, 0}}},
    };
    for (const history_case& c : cases) {
        agent_logins.clear();
        for (const history_row& row : c.rows) login_row(anna, queue, row.kind, row.value, at(row.hour, row.minute));
        // Rows of another queue and another agent are not read.
        login_row(carl, queue, "login", false, at(11, 0));
        login_row(anna, queue + 100, "login", false, at(11, 0));
        login_duration duration;
        duration.begin = atimestamp(at(0, 0));
        duration.end = atimestamp(at(24, 0));
        duration.now = atimestamp(at(c.now_hour, 0));
        agent_login_segments(anna, queue, duration);
        std::vector<std::vector<int>> periods;
        for (const auto& [from, to] : duration.segments) {
            const int a = from.seconds_since(duration.begin) / 60, b = to.seconds_since(duration.begin) / 60;
            periods.push_back({a / 60, a % 60, b / 60, b % 60});
        }
        EXPECT_EQ(periods, c.periods) << c.name;
        if (c.since_hour < 0)
            EXPECT_TRUE(duration.since.empty()) << c.name;
        else
            EXPECT_EQ(duration.since, atimestamp(at(c.since_hour, c.since_minute))) << c.name;

        // Queue 0 (several queues asked at once) matches no row.
        login_duration none;
        none.begin = duration.begin;
        none.end = duration.end;
        none.now = duration.now;
        agent_login_segments(anna, 0, none);
        EXPECT_TRUE(none.segments.empty() && none.since.empty()) << c.name;
    }
}

TEST_F(login_history, the_json_object_parses_and_gives_milliseconds_their_place)
{
    const int queue = make_queue("sales");
    login_row(anna, queue, "login", false, at(12, 0));
    login_row(anna, queue, "login", true, at(13, 0));
    atimestamp now(at(15, 0));
    now.add_ms(5);
    const std::string json =
        text_of(agent_login_segments_json(anna, queue, now, atimestamp(at(0, 0)), atimestamp(at(24, 0))));
    const std::string day = std::to_string(at(0, 0)), end = std::to_string(at(24, 0));
    EXPECT_EQ(json, "{\"begin\":" + day + ".000,\"end\":" + end + ".000,\"now\":" + std::to_string(at(15, 0)) +
                        ".005,\"segments\":[[" + std::to_string(at(12, 0)) + ".000," + std::to_string(at(13, 0)) +
                        ".000]]}");
    // A number written "x.5" would read as half a second.
    EXPECT_TRUE(jq_accepts(json, ".now - " + std::to_string(at(15, 0)) + " | . > 0.004 and . < 0.006")) << json;

    login_row(anna, queue, "dnd", false, at(17, 5));
    const std::string later = text_of(
        agent_login_segments_json(anna, queue, atimestamp(at(18, 0)), atimestamp(at(0, 0)), atimestamp(at(24, 0))));
    EXPECT_TRUE(jq_accepts(later, ".since == " + std::to_string(at(17, 5)) + " and (.segments | length) == 1"))
        << later;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
