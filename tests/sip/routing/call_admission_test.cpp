// The call admission guards: the per-second window of new calls (limit,
// greater-than test, one-second expiry, the ring's cap, settings that switch
// it off) on a hand-stepped clock, and the media load limit with its log
// line and administrator e-mail.
#include "sip/routing/call_admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/link_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

rtimestamp test_now;

rtimestamp test_clock()
{
    return test_now;
}

void advance_ms(int ms)
{
    test_now += rtimestamp::ms2ticks(ms);
}

struct admin_email {
    int domain;
    std::string kind, subject, body, attachment;
};
// The AdminEmail messages posted for the control half, oldest first.
std::vector<admin_email> emails()
{
    std::vector<admin_email> found;
    for (const admin_email_message& m : posted_messages<admin_email_message>())
        found.push_back({m.domain, text_of(m.type), text_of(m.subject), text_of(m.body), text_of(m.attachment)});
    return found;
}
int measured_load = 0;

class call_admission_test : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        srv_run_mutex.lock();
        test_now = rtimestamp::now();
        call_admission_clock = test_clock;
        clear_invite_rate_window();
        clear_ctrl_queue();
        measured_load = 0;
        call_admission_hooks.get_media_load = [](int& load, int& ports) {
            load = measured_load;
            ports = 3;
        };
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        set_engine_setting(setting::max_udp_invite, "");
        set_engine_setting(setting::performance_limit, "");
        call_admission_hooks = call_admission_functions();
        call_admission_clock = rtimestamp::now;
        clear_invite_rate_window();
        clear_ctrl_queue();
        srv_run_mutex.unlock();
    }
    // How many calls in a row pass before the first refusal (up to limit).
    int passes_in_a_row(int limit) REQUIRES(srv_run_mutex)
    {
        for (int i = 0; i < limit; i++) {
            if (invite_rate_exceeded()) return i;
        }
        return limit;
    }

    system_log_capture log{{log_category::GENERAL, log_category::SIP}};
};

TEST_F(call_admission_test, rate_limit_lets_one_more_than_the_limit_through_per_second)
{
    mutex_guard engine(srv_run_mutex);
    set_engine_setting(setting::max_udp_invite, "2");
    EXPECT_FALSE(invite_rate_exceeded());
    advance_ms(300);
    EXPECT_FALSE(invite_rate_exceeded());
    EXPECT_FALSE(invite_rate_exceeded());
    // The fourth within the second, and a refused call is not recorded: the
    // refusals that follow do not keep the window full.
    EXPECT_TRUE(invite_rate_exceeded());
    advance_ms(699);
    EXPECT_TRUE(invite_rate_exceeded());
    // The first call is now 1000 ms old and leaves the window; the two of
    // 300 ms stay.
    advance_ms(1);
    EXPECT_FALSE(invite_rate_exceeded());
    EXPECT_TRUE(invite_rate_exceeded());
    // After a quiet second the window is empty again.
    advance_ms(1000);
    EXPECT_EQ(passes_in_a_row(10), 3);
}

TEST_F(call_admission_test, the_ring_holds_at_most_254_calls_whatever_the_limit)
{
    mutex_guard engine(srv_run_mutex);
    set_engine_setting(setting::max_udp_invite, "1000");
    EXPECT_EQ(passes_in_a_row(300), 254);
    // The ring wraps: round after round over the 256 slots keeps the cap.
    for (int round = 0; round < 3; round++) {
        advance_ms(1000);
        EXPECT_EQ(passes_in_a_row(300), 254) << round;
    }
    // An overlong number neither wraps into a small limit nor lifts the cap.
    set_engine_setting(setting::max_udp_invite, "99999999999999999999");
    advance_ms(1000);
    EXPECT_EQ(passes_in_a_row(300), 254);
}

TEST_F(call_admission_test, settings_that_read_as_zero_switch_the_rate_guard_off_and_record_nothing)
{
    mutex_guard engine(srv_run_mutex);
    for (const char* setting : {"", "0", "abc", " 0 ", "-3"}) {
        SCOPED_TRACE(setting);
        set_engine_setting(setting::max_udp_invite, setting);
        EXPECT_EQ(passes_in_a_row(400), 400);
        // Nothing was recorded: a limit of 1 at the same moment lets two pass.
        set_engine_setting(setting::max_udp_invite, "1");
        EXPECT_EQ(passes_in_a_row(5), 2);
        advance_ms(1000);
    }
    // Leading blanks are skipped and the digits end at the first other byte.
    set_engine_setting(setting::max_udp_invite, "  4 calls");
    EXPECT_EQ(passes_in_a_row(10), 5);
}

TEST_F(call_admission_test, cpu_limit_refuses_above_the_threshold_with_log_and_email)
{
    mutex_guard engine(srv_run_mutex);
    struct cpu_case {
        const char* setting;
        int load;
        bool refused;
    };
    const cpu_case cases[] = {
        {"80", 80, false}, {"80", 81, true},   {"99", 100, true},  {"1", 2, true},      {"100", 1000, false},
        {"0", 50, false},  {"", 99, false},    {"-5", 50, false},  {" 50abc", 51, true}, {"abc", 99, false},
    };
    for (const cpu_case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " at " + std::to_string(c.load));
        set_engine_setting(setting::performance_limit, c.setting);
        measured_load = c.load;
        clear_ctrl_queue();
        log.clear();
        EXPECT_EQ(cpu_limit_exceeded(), c.refused);
        if (!c.refused) {
            EXPECT_TRUE(emails().empty());
            EXPECT_EQ(log.count_containing("CPU usage"), 0);
            continue;
        }
        int limit = str(c.setting).to_int();
        std::string line = "CPU usage " + std::to_string(c.load) + " exceeded limit " + std::to_string(limit) +
                           ", rejecting incoming call";
        EXPECT_EQ(log.level_in(log_category::GENERAL, line), 2);
        ASSERT_EQ(emails().size(), 1u);
        EXPECT_EQ(emails()[0].domain, 0);
        EXPECT_EQ(emails()[0].kind, "email_cpu_limit");
        EXPECT_EQ(emails()[0].subject, "CPU Limit");
        EXPECT_EQ(emails()[0].body, "CPU meter shows " + std::to_string(c.load) + ", which is over the threshold of " +
                                      std::to_string(limit) + ". Therefore, a new call has been rejected");
        EXPECT_EQ(emails()[0].attachment, "");
    }
}

TEST_F(call_admission_test, every_refusal_asks_for_its_own_email_and_no_load_figure_means_no_load)
{
    mutex_guard engine(srv_run_mutex);
    set_engine_setting(setting::performance_limit, "10");
    measured_load = 11;
    EXPECT_TRUE(cpu_limit_exceeded());
    EXPECT_TRUE(cpu_limit_exceeded());
    EXPECT_EQ(emails().size(), 2u);
    // Until the media layer reports a load, nothing is refused for load.
    call_admission_hooks.get_media_load = nullptr;
    EXPECT_FALSE(cpu_limit_exceeded());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
