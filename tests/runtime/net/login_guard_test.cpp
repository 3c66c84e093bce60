// The login guard: failures per account and per source address across
// attempts, the holds they start and how they grow, the right secret refused
// while held, the registered-source exception and the report once per hold;
// time from a test clock. The counting it shares with the PIN guard is
// covered here through the guard and in the PIN guard's own test.
#include "runtime/net/login_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/guess_counter.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

rtimestamp clock_now;

rtimestamp test_clock()
{
    return clock_now;
}

void advance_s(int seconds)
{
    clock_now += rtimestamp::s2ticks(seconds);
}

struct held_report {
    int domain;
    std::string account;
    int seconds;
    int failures;
    std::string source;
};
std::vector<held_report> reports;

void record_hold(int domain, const str& account, int seconds, int failures, const str& source)
{
    reports.push_back({domain, text_of(account), seconds, failures, text_of(source)});
}

ip_port address(int n)
{
    return ip_port(parse_ip_address(str::sprintf("192.0.2.%d", str::make_arg(n))), 5060);
}

class login_guard : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_login_guesses();
        reports.clear();
        clock_now = rtimestamp();
        advance_s(1000);
        rtimestamp_source = &test_clock;
        login_guard_reports.account_held = &record_hold;
    }
    void TearDown() override
    {
        mutex_guard control_half(ctrl_run_mutex);
        rtimestamp_source = &monotonic_clock;
        login_guard_reports.account_held = nullptr;
        for (setting which : {setting::login_guess_limit, setting::login_hold_seconds, setting::login_hold_longest})
            ctrl_write_setting(which, str());
        clear_login_guesses();
    }
    static void set(setting which, const char* value)
    {
        mutex_guard control_half(ctrl_run_mutex);
        ctrl_write_setting(which, str(value));
    }
    static bool attempt(const char* account, int from, bool right, bool registered = false)
    {
        login_attempt one;
        one.account = str(account);
        one.domain = 3;
        one.source = address(from);
        one.registered_source = registered;
        return login_admitted(one, right);
    }
};

// One step: wait, then try the account from an address with a right ('r')
// or wrong ('w') secret and expect the verdict and the hold left after it.
struct step {
    int wait_s;
    const char* account;
    int from;
    char secret;
    bool admitted;
    int hold_left;  // of the account, seen from a fresh address
};

struct scenario {
    const char* name;
    std::vector<step> steps;
};

const scenario scenarios[] = {
    {"five wrong from five addresses hold the account, the right one is refused until the end",
     {{0, "a", 1, 'w', false, 0}, {0, "a", 2, 'w', false, 0}, {0, "a", 3, 'w', false, 0},
      {0, "a", 4, 'w', false, 0}, {0, "a", 5, 'w', false, 30}, {1, "a", 6, 'r', false, 29},
      {28, "a", 7, 'r', false, 1}, {1, "a", 7, 'r', true, 0}}},
    {"a right secret before the limit starts the count again",
     {{0, "a", 1, 'w', false, 0}, {0, "a", 1, 'w', false, 0}, {0, "a", 1, 'w', false, 0},
      {0, "a", 1, 'w', false, 0}, {0, "a", 1, 'r', true, 0}, {0, "a", 2, 'w', false, 0},
      {0, "a", 2, 'w', false, 0}, {0, "a", 2, 'w', false, 0}, {0, "a", 2, 'w', false, 0}}},
    {"guesses during a hold do not lengthen it; the next hold is twice as long",
     {{0, "a", 1, 'w', false, 0}, {0, "a", 2, 'w', false, 0}, {0, "a", 3, 'w', false, 0},
      {0, "a", 4, 'w', false, 0}, {0, "a", 5, 'w', false, 30}, {10, "a", 6, 'w', false, 20},
      {10, "a", 7, 'w', false, 10}, {10, "a", 8, 'w', false, 0}, {0, "a", 9, 'w', false, 0},
      {0, "a", 10, 'w', false, 0}, {0, "a", 11, 'w', false, 0}, {0, "a", 12, 'w', false, 60}}},
    {"failures older than the window are forgotten",
     {{0, "a", 1, 'w', false, 0}, {0, "a", 2, 'w', false, 0}, {0, "a", 3, 'w', false, 0},
      {0, "a", 4, 'w', false, 0}, {3600, "a", 5, 'w', false, 0}}},
    {"another account is not held",
     {{0, "a", 1, 'w', false, 0}, {0, "a", 2, 'w', false, 0}, {0, "a", 3, 'w', false, 0},
      {0, "a", 4, 'w', false, 0}, {0, "a", 5, 'w', false, 30}, {0, "b", 6, 'r', true, 0}}},
};

}  // namespace

TEST_F(login_guard, holds_per_account)
{
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        clear_login_guesses();
        int n = 0;
        for (const step& one : s.steps) {
            SCOPED_TRACE(++n);
            advance_s(one.wait_s);
            EXPECT_EQ(attempt(one.account, one.from, one.secret == 'r'), one.admitted);
            EXPECT_EQ(login_hold_seconds_left(str(one.account), address(200)), one.hold_left);
        }
    }
}

TEST_F(login_guard, holds_grow_to_the_longest_and_are_told_once_each)
{
    set(setting::login_hold_longest, "100");
    int from = 1;
    std::vector<int> holds;
    for (int round = 0; round < 4; round++) {
        for (int n = 0; n < 5; n++) attempt("a", from++, false);
        // More guesses during the hold are not told again.
        for (int n = 0; n < 5; n++) attempt("a", from++, false);
        holds.push_back(login_hold_seconds_left(str("a"), address(200)));
        advance_s(holds.back());
    }
    EXPECT_EQ(holds, (std::vector<int>{30, 60, 100, 100}));
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].account, "a");
    EXPECT_EQ(reports[0].domain, 3);
    EXPECT_EQ(reports[0].seconds, 30);
    EXPECT_EQ(reports[0].failures, 5);
    EXPECT_EQ(reports[0].source, "192.0.2.5");
}

TEST_F(login_guard, settings_choose_the_limit_and_the_first_hold)
{
    set(setting::login_guess_limit, "2");
    set(setting::login_hold_seconds, "7");
    attempt("a", 1, false);
    EXPECT_EQ(login_hold_seconds_left(str("a"), address(200)), 0);
    attempt("a", 2, false);
    EXPECT_EQ(login_hold_seconds_left(str("a"), address(200)), 7);
}

TEST_F(login_guard, a_source_is_held_after_four_times_the_limit_whatever_it_names)
{
    for (int n = 0; n < 19; n++) attempt(std::to_string(n).c_str(), 9, false);
    EXPECT_EQ(login_hold_seconds_left(str(), address(9)), 0);
    attempt("x", 9, false);
    EXPECT_EQ(login_hold_seconds_left(str(), address(9)), 30);
    // The held source is refused even for an account nobody guessed at;
    // another source is not.
    EXPECT_FALSE(attempt("fresh", 9, true));
    EXPECT_TRUE(attempt("fresh", 10, true));
    // The port does not make another source.
    EXPECT_EQ(login_hold_seconds_left(str(), ip_port(address(9).address, 7000)), 30);
}

TEST_F(login_guard, a_registered_source_keeps_its_account_but_not_its_own_hold)
{
    for (int n = 1; n <= 5; n++) attempt("a", n, false);
    EXPECT_FALSE(attempt("a", 50, true));
    EXPECT_TRUE(attempt("a", 50, true, true));
    // Its wrong answers still count toward its own source hold.
    for (int n = 0; n < 20; n++) attempt("a", 51, false, true);
    EXPECT_FALSE(attempt("a", 51, true, true));
}

TEST_F(login_guard, records_stay_bounded_and_a_held_account_survives_a_flood)
{
    for (int n = 1; n <= 5; n++) attempt("victim", n, false);
    for (int n = 0; n < 10000; n++) attempt(std::to_string(n).c_str(), 1 + n % 200, false);
    EXPECT_LE(login_guess_records(), 2 * 8192);
    EXPECT_GT(login_hold_seconds_left(str("victim"), address(250)), 0);
}

TEST(login_account_key, lower_case_user_and_domain)
{
    EXPECT_EQ(text_of(login_account_key(str("Alice"), str("Example.COM"))), "alice@example.com");
    EXPECT_EQ(text_of(login_account_key(str("admin"), str())), "admin@");
}

}  // namespace VANTREL_TEST_FILE_ID
