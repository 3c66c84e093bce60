// The maintenance thread and the automatic shutdown or reboot, on fake
// clocks: the quarter-hour schedule, the midnight window and the turning of
// "wait" into "next", and check_reboot with and without calls, for a reboot
// (replaced: no test reboots the machine) and for the process's exit.
#include "server/maintenance.h"

#include <cstdio>
#include <filesystem>

#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/server/housekeeping_test_util.h"
#include "tests/server/server_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace housekeeping;

int reboots = 0;
int midnight_runs = 0;

void count_reboot()
{
    reboots++;
}

void count_midnight()
{
    midnight_runs++;
}

class maintenance : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        settings_file = str("pbx.xml");
        init_registry();
        init_tables();
        load_test_zone();
        install_fake_clocks();
        reboot_operation = count_reboot;
        maintenance_hooks.domain_midnight_events = count_midnight;
        reboots = 0;
        midnight_runs = 0;
        start_log();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        legs.clear();
        remove_fake_clocks();
        maintenance_hooks.domain_midnight_events = nullptr;
        // Later tests, and threads they start, must find the defaults (a
        // pending shutdown request above all), not this test's settings.
        std::filesystem::remove("pbx.xml");
        init_registry();
    }

    static str reboot_event() { return registry_value(setting::reboot_event); }

    working_folder folder;
};

TEST_F(maintenance, near_midnight_covers_23_56_to_0_10)
{
    const struct {
        int hour, minute;
        bool near;
    } cases[] = {
        {23, 55, false}, {23, 56, true}, {23, 59, true}, {0, 0, true},
        {0, 10, true},   {0, 11, false}, {12, 0, false}, {22, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(near_midnight(at_utc(c.hour, c.minute, 59), str("GMT")), c.near) << c.hour << ":" << c.minute;
        // The same local time two hours east of UTC.
        EXPECT_EQ(near_midnight(at_utc((c.hour + 22) % 24, c.minute), str("Plus2")), c.near)
            << c.hour << ":" << c.minute << " Plus2";
    }
}

TEST_F(maintenance, time_in_window_is_14_minutes_from_its_start)
{
    const struct {
        const char* window;
        int hour, minute;
        bool inside;
    } cases[] = {
        {"0:05", 0, 5, true},   {"0:05", 0, 18, true},  {"0:05", 0, 19, false}, {"0:05", 0, 4, false},
        {"0:05", 1, 5, false},  {"0:01", 0, 0, false},  {"0:01", 0, 15, false}, {"0:01", 0, 14, true},
        {"23:50", 23, 59, true}, {"5", 5, 0, true},     {"", 0, 13, true},      {"", 0, 14, false},
        {"x:y", 0, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time_in_window(str(c.window), at_utc(c.hour, c.minute, 30), str("GMT")), c.inside)
            << c.window << " at " << c.hour << ":" << c.minute;
    EXPECT_TRUE(time_in_window(str("0:05"), at_utc(22, 10), str("Plus2")));
}

// Runs at every quarter hour, each a little after its mark as the loop
// wakes: every minute of the day is reached by exactly one run per day, in
// a zone at a whole-hour offset and in one at a half hour.
TEST_F(maintenance, every_minute_of_the_day_is_passed_once_by_quarter_hour_runs)
{
    load_timezones_from(str("<timezones><zone name=\"Plus0530\"><gmt_offset>19800</gmt_offset></zone></timezones>"));
    for (const char* zone : {"GMT", "Plus2", "Plus0530"}) {
        for (int minute = 0; minute < 1440; minute++) {
            int runs = 0;
            for (int quarter = 1; quarter <= 96; quarter++) {
                const atimestamp since = at_utc(0, (quarter - 1) * 15, 30);
                const atimestamp now = at_utc(0, quarter * 15, 30);
                if (local_time_passed(minute, since, now, str(zone))) runs++;
            }
            EXPECT_EQ(runs, 1) << zone << " minute " << minute;
        }
    }
    // A run that left out the runs between still finds the moment, once;
    // a clock set back finds none.
    EXPECT_TRUE(local_time_passed(15, at_utc(0, 0), at_utc(1, 0), str("GMT")));
    EXPECT_FALSE(local_time_passed(15, at_utc(0, 15), at_utc(1, 0), str("GMT")));
    EXPECT_FALSE(local_time_passed(15, at_utc(1, 0), at_utc(0, 0), str("GMT")));
    // 23:56 in Plus2 is 21:56 UTC.
    EXPECT_TRUE(local_time_passed(23 * 60 + 56, at_utc(21, 45), at_utc(22, 0), str("Plus2")));
    EXPECT_FALSE(local_time_passed(23 * 60 + 56, at_utc(23, 45), at_utc(24, 0), str("Plus2")));
}

TEST_F(maintenance, without_a_zone_table_the_local_time_is_utc)
{
    auto saved = timezone_table;
    timezone_table.clear();
    EXPECT_EQ(local_minute_of_day(at_utc(13, 27, 40), str("Plus2")), 13 * 60 + 27);
    EXPECT_FALSE(near_midnight(at_utc(12, 0), str("GMT")));
    timezone_table = saved;
    EXPECT_EQ(local_minute_of_day(at_utc(13, 27, 40), str("Plus2")), 15 * 60 + 27);
}

TEST_F(maintenance, the_loop_wakes_at_every_quarter_hour)
{
    // Started at 10:07:30: 10 s, then to 10:15:40, then every 900 s. The
    // loop never returns, so it runs in a child that ends after four waits.
    set_time_of_day(10, 7, 30);
    seconds_sleeper = [](int seconds) {
        fake_sleep(seconds);
        std::fprintf(stderr, "wait %d until %llu\n", seconds, (unsigned long long)(wall_ms / 1000 - day_start));
        if (sleeps.size() == 4) {
            std::fflush(stderr);
            _exit(0);
        }
    };
    EXPECT_EXIT(maintenance_loop(), ::testing::ExitedWithCode(0),
                "wait 10 until 36460\nwait 480 until 36940\nwait 900 until 37840\nwait 900 until 38740\n");
}

TEST_F(maintenance, passes_run_the_domain_work_and_turn_wait_into_next_at_midnight)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::timezone, str("Plus2"));
    ctrl_write_registry(setting::reboot_event, str("wait"), true);
    // 22:00:05 local.
    set_time_of_day(20, 0, 5);
    int passes = 0;
    while (reboot_event() == "wait" && passes < 20) {
        maintenance_pass();
        passes++;
        const int local_minute = local_minute_of_day(fake_wall(), str("Plus2"));
        if (reboot_event() == "wait") {
            EXPECT_TRUE(local_minute >= 22 * 60 && local_minute <= 23 * 60 + 45) << local_minute;
        }
    }
    // 22:15 to 23:45 are seven passes; the one waking at 0:00 turns it.
    EXPECT_EQ(passes, 8);
    EXPECT_EQ(local_minute_of_day(fake_wall(), str("Plus2")), 0);
    EXPECT_EQ(reboot_event(), str("next"));
    EXPECT_NE(read_text("pbx.xml").find("<reboot_event>next</reboot_event>"), std::string::npos);
    EXPECT_EQ(midnight_runs, 8);
    for (int s : sleeps) EXPECT_EQ(s, 900);
    EXPECT_EQ(sleeps.front(), 900);

    // Another value, or the same word in another case, is left alone.
    for (const char* value : {"Wait", "yes", ""}) {
        ctrl_write_setting(setting::reboot_event, str(value));
        set_time_of_day(23, 50, 0);  // 1:50 local: not near
        maintenance_pass();
        set_time_of_day(21, 50, 0);  // 23:50 local, waking at 0:00
        maintenance_pass();
        EXPECT_EQ(reboot_event(), str(value));
    }
}

TEST_F(maintenance, check_reboot_ignores_anything_but_next)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::reboot_action, str("exit"));
    for (const char* value : {"", "Next", "yes", "wait", "next "}) {
        ctrl_write_setting(setting::reboot_event, str(value));
        check_reboot();
        EXPECT_EQ(reboot_event(), str(value));
    }
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(reboots, 0);
}

TEST_F(maintenance, a_call_in_progress_postpones_the_reboot)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_registry(setting::reboot_event, str("next"), true);
    ctrl_write_setting(setting::reboot_action, str("Exit"));  // not "exit": the host is rebooted
    const int leg = legs.add(false);
    for (int run = 0; run < 3; run++) check_reboot();
    EXPECT_EQ(reboot_event(), str("next"));
    EXPECT_EQ(reboots, 0);
    EXPECT_TRUE(sleeps.empty());

    legs.remove(leg);
    check_reboot();
    EXPECT_EQ(reboots, 1);
    EXPECT_EQ(reboot_event(), str());
    EXPECT_NE(read_text("pbx.xml").find("<reboot_event/>"), std::string::npos);
    EXPECT_EQ(sleeps, (std::vector<int>{10, 60}));
    EXPECT_TRUE(logged("Automatic reboot"));
    EXPECT_FALSE(logged("Automatic shutdown"));

    // Consumed: the next run does nothing.
    check_reboot();
    EXPECT_EQ(reboots, 1);
}

TEST_F(maintenance, exit_ends_the_process_with_status_0)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_registry(setting::reboot_event, str("next"), true);
    ctrl_write_setting(setting::reboot_action, str("exit"));
    set_log_to_stderr(true);
    // The request is consumed before the 10-second wait.
    seconds_sleeper = [](int seconds) {
        std::fprintf(stderr, "wait %d with reboot_event '%s'\n", seconds,
                     (registry_value(setting::reboot_event) + nul_str).get_chars());
    };
    EXPECT_EXIT(check_reboot(), ::testing::ExitedWithCode(0), "wait 10 with reboot_event ''\n.*Automatic shutdown");
    set_log_to_stderr(false);
    EXPECT_EQ(reboots, 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
