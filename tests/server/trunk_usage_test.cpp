// The usage series: which six-minute slot a moment's local time falls in
// (23:57 to 23:59 included), keeping the maximum within a slot, starting a
// slot afresh, and the calls and registration series built on it.
#include "server/trunk_usage.h"

#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/server/housekeeping_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace housekeeping;

class trunk_usage_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        load_test_zone();
        ctrl_write_setting(setting::timezone, str("GMT"));
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        ctrl_write_setting(setting::timezone, str("GMT"));
    }
};

TEST_F(trunk_usage_test, minutes_go_to_the_nearest_six_minute_mark)
{
    const struct {
        int hour, minute, slot;
    } cases[] = {
        {0, 0, 0},    {0, 1, 0},     {0, 2, 0},     {0, 3, 1},     {0, 8, 1},     {0, 9, 2},
        {12, 0, 120}, {23, 50, 238}, {23, 56, 239}, {23, 57, 0},   {23, 58, 0},   {23, 59, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trunk_usage::slot_of_minute(c.hour * 60 + c.minute), c.slot) << c.hour << ":" << c.minute;
        trunk_usage usage;
        usage.set_max(7, 9, at_utc(c.hour, c.minute, 30));
        EXPECT_EQ(usage.last_slot, c.slot);
        EXPECT_EQ(usage.first[c.slot], 7);
        EXPECT_EQ(usage.second[c.slot], 9);
    }
}

TEST_F(trunk_usage_test, a_slot_keeps_the_maximum_until_another_slot_is_written)
{
    trunk_usage usage;
    usage.set_max(3, 5, at_utc(10, 0));
    usage.set_max(4, 2, at_utc(10, 2, 59));
    EXPECT_EQ(usage.first[100], 4);
    EXPECT_EQ(usage.second[100], 5);
    usage.set_max(1, 1, at_utc(10, 3));
    EXPECT_EQ(usage.last_slot, 101);
    EXPECT_EQ(usage.first[101], 1);
    EXPECT_EQ(usage.second[101], 1);
    EXPECT_EQ(usage.first[100], 4);
    // A day later slot 100 starts again from its own values.
    usage.set_max(2, 0, at_utc(10, 1).add_seconds(86400));
    EXPECT_EQ(usage.first[100], 2);
    EXPECT_EQ(usage.second[100], 0);
    EXPECT_EQ(usage_max(usage), 2);
    usage.clear();
    EXPECT_EQ(usage_max(usage), 0);
    EXPECT_EQ(usage.last_slot, 0);
}

TEST_F(trunk_usage_test, the_last_minutes_of_the_day_open_the_midnight_slot)
{
    trunk_usage usage;
    usage.set_max(8, 8, at_utc(0, 1));  // yesterday's slot 0
    usage.set_max(5, 5, at_utc(23, 50));
    usage.set_max(2, 3, at_utc(23, 58));
    EXPECT_EQ(usage.last_slot, 0);
    EXPECT_EQ(usage.first[0], 2);
    EXPECT_EQ(usage.second[0], 3);
    // Just past midnight is the same slot: the maximum carries on.
    usage.set_max(1, 6, at_utc(0, 2).add_seconds(86400));
    EXPECT_EQ(usage.first[0], 2);
    EXPECT_EQ(usage.second[0], 6);
    EXPECT_EQ(usage.first[238], 5);
}

TEST_F(trunk_usage_test, slots_follow_the_local_time_of_the_system_zone)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::timezone, str("Plus2"));
    trunk_usage usage;
    usage.set_max(4, 4, at_utc(21, 58));  // 23:58 local
    EXPECT_EQ(usage.last_slot, 0);
    usage.set_max(4, 4, at_utc(10, 0));  // 12:00 local
    EXPECT_EQ(usage.last_slot, 120);
}

TEST_F(trunk_usage_test, calls_and_registrations_series)
{
    mutex_guard control(ctrl_run_mutex);
    const str never("never recorded");
    EXPECT_EQ(usage_max(calls_usage(never)), 0);
    record_calls(str("42"), at_utc(6, 0), 3, 3);
    EXPECT_EQ(calls_usage(str("42")).first[60], 3);
    EXPECT_EQ(usage_max(calls_usage(str("42"))), 3);
    // The first series counts the REGISTER bindings, the second every row.
    // Earlier tests of this process record the live registrations at the
    // real time, which may fall into the same slot.
    registrations_usage.clear();
    record_registrations(at_utc(6, 0), 10, 4);
    EXPECT_EQ(registrations_usage.first[60], 4);
    EXPECT_EQ(registrations_usage.second[60], 10);
    EXPECT_EQ(usage_max(registrations_usage), 10);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
