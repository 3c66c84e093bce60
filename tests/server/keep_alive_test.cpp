// The keep-alive job on fake clocks: its quarter-minute cadence on the
// control timer queue, the order of its duties, the usage recording every
// 240 seconds with the legs counted per trunk, and an automatic shutdown
// that ends the process before any other duty runs.
#include "server/keep_alive.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/xml/soap_envelope.h"
#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "runtime/timer/timer_thread.h"
#include "server/message_link.h"
#include "server/trunk_usage.h"
#include "tests/server/housekeeping_test_util.h"
#include "tests/server/server_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace housekeeping;

std::vector<std::string> duties;
std::vector<uint64_t> run_times_ms;
std::vector<int> activesync_seconds;

void note_srvflags() { duties.push_back("srvflag"); }
void note_due_calls() { duties.push_back("due calls"); }
void note_colines() { duties.push_back("colines"); }
void note_conferences()
{
    duties.push_back("conferences");
    run_times_ms.push_back(wall_ms);
}
void note_activesync(int seconds)
{
    duties.push_back("activesync");
    activesync_seconds.push_back(seconds);
}

// Leaves a file behind: the death test's child shows the parent what ran.
void mark_duty()
{
    std::ofstream("duty_ran") << "ran";
}

class keep_alive : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        settings_file = str("pbx.xml");
        init_registry();
        init_tables();
        install_fake_clocks();
        keep_alive_hooks.update_srvflag_clocks = note_srvflags;
        keep_alive_hooks.place_due_calls = note_due_calls;
        keep_alive_hooks.expire_coline_seizures = note_colines;
        keep_alive_hooks.update_conference_status = note_conferences;
        keep_alive_hooks.activesync_timer_sync = note_activesync;
        duties.clear();
        run_times_ms.clear();
        activesync_seconds.clear();
        reset_keep_alive_recording();
        clear_srv_queue();
        calls_usage(str()).clear();
        registrations_usage.clear();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        keep_alive_timeout.clear();
        keep_alive_hooks = keep_alive_duties();
        legs.clear();
        cobjs.clear();
        registrations.clear();
        remove_fake_clocks();
        // Later tests, and threads they start, must find the defaults (a
        // pending shutdown request above all), not this test's settings.
        std::filesystem::remove("pbx.xml");
        init_registry();
    }

    // Runs the control timer queue as its thread would, on the fake clocks,
    // until the wall clock would pass the end.
    static void drive_until(uint64_t end_ms)
    {
        for (int guard = 0; guard < 100000; guard++) {
            rtimestamp now;
            int id = 0;
            const int wait = http_thread_queue.delay(now, id, false);
            if (wait < 0 || wall_ms + uint64_t(wait) > end_ms) return;
            advance_ms(wait);
            http_thread_queue.next();
        }
    }

    static int slot_now()
    {
        return trunk_usage::slot_of_minute(int(wall_ms / 1000 % 86400 / 60));
    }

    working_folder folder;
};

TEST_F(keep_alive, the_delay_reaches_the_next_quarter_minute)
{
    const struct {
        int second, ms, delay;
    } cases[] = {
        {7, 200, 8}, {0, 0, 15}, {14, 999, 1}, {15, 0, 15}, {29, 500, 1}, {44, 0, 1}, {59, 999, 1}, {31, 0, 14},
    };
    for (const auto& c : cases) {
        set_time_of_day(12, 0, c.second, c.ms);
        EXPECT_EQ(keep_alive_delay(fake_wall()), c.delay) << c.second << "." << c.ms;
    }
}

TEST_F(keep_alive, runs_at_every_quarter_minute_of_the_wall_clock)
{
    mutex_guard control(ctrl_run_mutex);
    set_time_of_day(12, 0, 7, 200);
    const uint64_t start = wall_ms;
    arm_keep_alive(10);
    EXPECT_TRUE(keep_alive_timeout.pending());
    EXPECT_EQ(keep_alive_timeout.remaining_seconds(), 10);
    drive_until(start + 10 * 60 * 1000);
    // The first run 10 s after arming, at 12:00:17.2; then 12:00:30.2,
    // 12:00:45.2, 12:01:00.2 ...
    ASSERT_GE(run_times_ms.size(), 40u);
    EXPECT_EQ(run_times_ms[0], start + 10000);
    EXPECT_EQ(activesync_seconds[0], 13);
    std::set<int> seconds_seen;
    for (size_t i = 1; i < run_times_ms.size(); i++) {
        EXPECT_EQ(run_times_ms[i] % 1000, 200u) << i;
        const int second = int(run_times_ms[i] / 1000 % 60);
        EXPECT_EQ(second % 15, 0) << "run " << i << " at second " << second;
        seconds_seen.insert(second);
        EXPECT_EQ(run_times_ms[i] - run_times_ms[i - 1], i == 1 ? 13000u : 15000u) << i;
        EXPECT_EQ(activesync_seconds[i], 15) << i;
    }
    EXPECT_EQ(seconds_seen, (std::set<int>{0, 15, 30, 45}));
    // Exactly one run is pending at any time.
    EXPECT_TRUE(keep_alive_timeout.pending());
}

TEST_F(keep_alive, a_late_run_comes_back_to_the_quarter_minute)
{
    mutex_guard control(ctrl_run_mutex);
    set_time_of_day(12, 0, 0);
    arm_keep_alive(15);
    drive_until(wall_ms + 15000);
    ASSERT_EQ(run_times_ms.size(), 1u);
    // The control half stood still for 4.5 s before the next run.
    advance_ms(15000 + 4500);
    http_thread_queue.next();
    ASSERT_EQ(run_times_ms.size(), 2u);
    EXPECT_EQ(activesync_seconds[1], 11);
    drive_until(wall_ms + 11000);
    ASSERT_EQ(run_times_ms.size(), 3u);
    EXPECT_EQ(run_times_ms[2] / 1000 % 60, 45u);
}

TEST_F(keep_alive, duties_run_in_order_and_the_engine_refreshes_trunks)
{
    mutex_guard control(ctrl_run_mutex);
    set_time_of_day(12, 0, 0);
    keep_alive_timer();
    keep_alive_timer();
    const std::vector<std::string> one_run = {"srvflag", "due calls", "colines", "conferences", "activesync"};
    std::vector<std::string> two_runs = one_run;
    two_runs.insert(two_runs.end(), one_run.begin(), one_run.end());
    EXPECT_EQ(duties, two_runs);
    ASSERT_EQ(srv_queue_size(), 2);
    const str refresh = soap_envelope(str("<sns:RefreshTrunkRegistration></sns:RefreshTrunkRegistration>"));
    EXPECT_EQ(srv_queue_text(0), refresh);
    EXPECT_EQ(srv_queue_text(1), refresh);

    // Duties that no subsystem has set are skipped.
    keep_alive_hooks = keep_alive_duties();
    keep_alive_timer();
    EXPECT_EQ(srv_queue_size(), 3);
    EXPECT_TRUE(keep_alive_timeout.pending());
}

TEST_F(keep_alive, usage_counts_calls_legs_per_trunk_and_registrations)
{
    mutex_guard control(ctrl_run_mutex);
    set_time_of_day(6, 0, 0);
    const char* leg_trunks[] = {"7", "3", "", "7", "0", "x"};
    for (const char* trunk : leg_trunks) {
        const int id = legs.add(false);
        legs.set(id, legs_col::trunk, str(trunk), false);
    }
    cobjs.add(false);
    cobjs.add(false);
    const char* events[] = {"", "presence", "", ""};
    for (const char* event : events) {
        const int id = registrations.add(false);
        registrations.set(id, registrations_col::event, str(event), false);
    }
    calls_usage(str("3")).clear();
    calls_usage(str("7")).clear();
    calls_usage(str("0")).clear();
    keep_alive_timer();
    const int slot = slot_now();
    EXPECT_EQ(slot, 60);
    EXPECT_EQ(calls_usage(str()).first[slot], 2);
    EXPECT_EQ(calls_usage(str()).second[slot], 6);
    EXPECT_EQ(calls_usage(str("7")).first[slot], 2);
    EXPECT_EQ(calls_usage(str("7")).second[slot], 2);
    EXPECT_EQ(calls_usage(str("3")).first[slot], 1);
    EXPECT_EQ(calls_usage(str("3")).second[slot], 1);
    // Legs without a trunk (empty, 0, not a number) count for none.
    EXPECT_EQ(usage_max(calls_usage(str("0"))), 0);
    EXPECT_EQ(registrations_usage.first[slot], 3);
    EXPECT_EQ(registrations_usage.second[slot], 4);
}

TEST_F(keep_alive, usage_is_recorded_when_more_than_240_seconds_have_passed)
{
    mutex_guard control(ctrl_run_mutex);
    set_time_of_day(6, 0, 0);
    arm_keep_alive(15);
    std::set<int> recorded_at;
    for (int run = 0; run < 40; run++) {
        // One call more before every run, so that each run's count is new.
        cobjs.add(false);
        drive_until(wall_ms + 15000);
        ASSERT_EQ(run_times_ms.size(), size_t(run + 1));
        const int since_first = int((run_times_ms.back() - run_times_ms.front()) / 1000);
        if (calls_usage(str()).first[slot_now()] == cobjs.size()) recorded_at.insert(since_first);
    }
    EXPECT_EQ(recorded_at, (std::set<int>{0, 255, 510}));
}

TEST_F(keep_alive, a_reboot_that_returns_lets_the_run_go_on)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_registry(setting::reboot_event, str("next"), true);
    ctrl_write_setting(setting::reboot_action, str("reboot"));
    static int reboots;
    reboots = 0;
    reboot_operation = [] { reboots++; };
    keep_alive_timer();
    EXPECT_EQ(reboots, 1);
    EXPECT_EQ(sleeps, (std::vector<int>{10, 60}));
    EXPECT_EQ(duties.size(), 5u);
    EXPECT_TRUE(keep_alive_timeout.pending());
    EXPECT_EQ(registry_value(setting::reboot_event), str());
}

TEST_F(keep_alive, an_automatic_shutdown_ends_the_run_first)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_registry(setting::reboot_event, str("next"), true);
    ctrl_write_setting(setting::reboot_action, str("exit"));
    keep_alive_hooks.update_srvflag_clocks = mark_duty;
    keep_alive_hooks.place_due_calls = mark_duty;
    keep_alive_hooks.expire_coline_seizures = mark_duty;
    keep_alive_hooks.update_conference_status = mark_duty;
    keep_alive_hooks.activesync_timer_sync = [](int) { mark_duty(); };
    start_log();
    set_log_to_stderr(true);
    EXPECT_EXIT(keep_alive_timer(), ::testing::ExitedWithCode(0), "Automatic shutdown");
    set_log_to_stderr(false);
    EXPECT_FALSE(std::filesystem::exists("duty_ran"));
    // The child consumed the request and saved the settings file.
    EXPECT_NE(read_text("pbx.xml").find("<reboot_event/>"), std::string::npos);
}

TEST_F(keep_alive, the_control_timer_thread_ends_the_whole_process)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_registry(setting::reboot_event, str("next"), true);
    ctrl_write_setting(setting::reboot_action, str("exit"));
    start_log();
    set_log_to_stderr(true);
    const auto run_on_the_timer_thread = [] {
        // A hang would otherwise stop the test run.
        alarm(20);
        {
            mutex_guard control(ctrl_run_mutex);
            arm_keep_alive(1);
        }
        std::atomic<bool> stop{false};
        std::thread control_timer([&stop] {
            run_timer_queue(http_thread_queue, ctrl_run_mutex, "cthread_func", false, stop);
        });
        // Only the exit inside the job ends this; the join never returns.
        control_timer.join();
    };
    EXPECT_EXIT(run_on_the_timer_thread(), ::testing::ExitedWithCode(0), "Automatic shutdown");
    set_log_to_stderr(false);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
