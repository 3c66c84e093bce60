// The sweep of legs that outlived their domain's maximum call duration: the
// age limits, the dump left in the working directory, and the engine's port
// freed with the row.
#include "pbx/calls/call_duration.h"

#include <gtest/gtest.h>

#include "core/string/file_helpers.h"
#include "pbx/calls/call_life_cycle.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class call_duration : public call_fixture {
protected:
    // A leg of its own call, started the seconds before the test's now.
    int leg_started(int seconds_ago, const char* key) REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call("attendant");
        const int leg = make_leg(call, key, "connected");
        atimestamp start = test_wall_time();
        start.add_seconds(-seconds_ago);
        legs.set(leg, legs_col::start, start.get_string(), false);
        return leg;
    }
};

TEST_F(call_duration, legs_expire_by_the_domain_limit_else_the_installations_else_eight_hours)
{
    struct case_row {
        const char* setting;
        const char* domain_limit;
        int age;
        bool expired;
    };
    const case_row rows[] = {
        {"0", "", 8 * 3600 + 1, true},   {"0", "", 8 * 3600 - 60, false}, {"60", "3600", 4201, true},
        {"99999", "3600", 4199, false},  {"60", "0", 661, true},          {"60", "-5", 659, false},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(std::to_string(row.age) + " " + row.domain_limit);
        legs.clear();
        set_registry_value(setting::max_call_duration, str(row.setting));
        domains.set(domain, domains_col::max_call_duration, str(row.domain_limit), false);
        const int leg = leg_started(row.age, "8");
        remove_expired_legs();
        EXPECT_EQ(!leg_exists(leg), row.expired);
    }
    set_registry_value(setting::max_call_duration, str());
}

TEST_F(call_duration, an_expired_leg_is_dumped_logged_and_its_port_freed)
{
    system_log_capture log;
    set_registry_value(setting::max_call_duration, str("60"));
    const int leg = leg_started(700, "23");
    legs.set(leg, legs_col::codec, str("PCMA/8000"), false);
    legs.set(leg, legs_col::cell_leg, str("not dumped"), false);
    // A younger leg on the same port key belongs to another dialog now.
    const int stale = leg_started(700, "24");
    leg_started(10, "24");
    take_commands();
    remove_expired_legs();
    EXPECT_FALSE(leg_exists(leg));
    EXPECT_FALSE(leg_exists(stale));
    const auto freed = commands_named(take_commands(), "<sns:DeleteCallPort>");
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(element_of(freed[0], "Index"), "23");
    const std::string dump = text_of(read_whole_file(str::sprintf("expired-%d.txt", str::make_arg(leg))));
    EXPECT_EQ(dump.rfind("reference: " + std::to_string(leg) + "\r\ncall_id: 23\r\n", 0), 0u);
    EXPECT_NE(dump.find("codec: PCMA/8000\r\n"), std::string::npos);
    EXPECT_NE(dump.find("dp_prio: \r\n"), std::string::npos);
    EXPECT_EQ(dump.find("not dumped"), std::string::npos);
    EXPECT_EQ(log.level_of("Removing expired call"), 0);
    // The call of the expired leg finished with it.
    EXPECT_EQ(cobjs.size(), 1);
    set_registry_value(setting::max_call_duration, str());
}

TEST_F(call_duration, a_leg_without_start_is_never_swept)
{
    const int leg = leg_started(100000, "3");
    legs.set(leg, legs_col::start, str(), false);
    remove_expired_legs();
    EXPECT_TRUE(leg_exists(leg));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
