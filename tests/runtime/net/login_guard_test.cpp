// The login guard: failures per account and per source address across
// attempts, the holds they start, how they grow and lapse, what a held
// account still lets in (fresh sources at faces that hold their answer back,
// trusted addresses, registered end points), the report once per hold and
// the list of holds; time from a test clock. The counting it shares with
// the PIN guard is covered here through the guard and in the PIN guard's
// own test.
#include "runtime/net/login_guard.h"

#include <gtest/gtest.h>

#include <cstdio>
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
        login_guard_reports.source_held = nullptr;
        for (setting which : {setting::login_guess_limit, setting::login_hold_seconds, setting::login_hold_longest,
                              setting::pw_trusted})
            ctrl_write_setting(which, str());
        clear_login_guesses();
    }
    static void set(setting which, const char* value)
    {
        mutex_guard control_half(ctrl_run_mutex);
        ctrl_write_setting(which, str(value));
    }
    // A web face holds its answer back when told; SIP answers at once.
    static login_attempt one(const char* account, int from, bool delayed = true, bool registered = false)
    {
        login_attempt attempt;
        attempt.account = str(account);
        attempt.domain = 3;
        attempt.source = address(from);
        attempt.registered_source = registered;
        attempt.answer_delayed = delayed;
        return attempt;
    }
    static bool attempt(const char* account, int from, bool right, bool registered = false)
    {
        return login_admitted(one(account, from, true, registered), right);
    }
};

// One step: wait, then try the account from an address with a right ('r')
// or wrong ('w') secret at a face that holds its answer back ('d') or
// answers at once ('i'); expect the gate met, the verdict, and the holds
// left after it of the account and of the address.
struct step {
    int wait_s;
    const char* account;
    int from;
    char secret;
    char face;
    login_gate gate;
    bool admitted;
    int account_left;
    int source_left;
};

constexpr login_gate open = login_gate::open;
constexpr login_gate slowed = login_gate::slowed;
constexpr login_gate closed = login_gate::closed;

struct scenario {
    const char* name;
    std::vector<step> steps;
};

// Five wrong guesses at "a" from addresses 1 to 5: the fifth holds it.
std::vector<step> five_wrong(int wait_first = 0, int hold = 30)
{
    return {{wait_first, "a", 1, 'w', 'd', open, false, 0, 0}, {0, "a", 2, 'w', 'd', open, false, 0, 0},
            {0, "a", 3, 'w', 'd', open, false, 0, 0},          {0, "a", 4, 'w', 'd', open, false, 0, 0},
            {0, "a", 5, 'w', 'd', open, false, hold, 0}};
}

std::vector<step> then(std::vector<step> first, const std::vector<step>& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

const scenario scenarios[] = {
    {"a held account lets a fresh source in, slowed, and shuts the sources that failed until it ends",
     then(five_wrong(), {{0, "a", 6, 'r', 'd', slowed, true, 30, 0},
                         {1, "a", 1, 'r', 'd', closed, false, 29, 0},
                         {28, "a", 5, 'r', 'd', closed, false, 1, 0},
                         {1, "a", 5, 'r', 'd', open, true, 0, 0}})},
    {"a face that answers at once refuses every source during the hold, right or wrong, and counts no right one",
     then(five_wrong(), {{0, "a", 6, 'r', 'i', closed, false, 30, 0},
                         {0, "a", 6, 'r', 'i', closed, false, 30, 0},
                         {0, "a", 7, 'w', 'i', closed, false, 30, 30},
                         {30, "a", 6, 'r', 'i', open, true, 0, 0}})},
    {"a wrong guess at a held account holds its source at once, for that source only",
     then(five_wrong(), {{0, "a", 6, 'w', 'd', slowed, false, 30, 30},
                         {0, "a", 6, 'r', 'd', closed, false, 30, 30},
                         {0, "b", 6, 'r', 'd', closed, false, 0, 30},
                         {0, "b", 7, 'r', 'd', open, true, 0, 0},
                         // A source that failed before the hold is held by its next guess.
                         {0, "a", 1, 'w', 'd', closed, false, 30, 30}})},
    {"a right secret before the limit starts the count again",
     {{0, "a", 1, 'w', 'd', open, false, 0, 0}, {0, "a", 1, 'w', 'd', open, false, 0, 0},
      {0, "a", 1, 'w', 'd', open, false, 0, 0}, {0, "a", 1, 'w', 'd', open, false, 0, 0},
      {0, "a", 1, 'r', 'd', open, true, 0, 0},  {0, "a", 2, 'w', 'd', open, false, 0, 0},
      {0, "a", 2, 'w', 'd', open, false, 0, 0}, {0, "a", 2, 'w', 'd', open, false, 0, 0},
      {0, "a", 2, 'w', 'd', open, false, 0, 0}}},
    {"a right secret during the hold does not end it for the others",
     then(five_wrong(), {{0, "a", 6, 'r', 'd', slowed, true, 30, 0}, {0, "a", 7, 'r', 'd', slowed, true, 30, 0}})},
    {"guesses during a hold do not lengthen it; the next hold is twice as long",
     then(five_wrong(), {{10, "a", 6, 'w', 'd', slowed, false, 20, 30},
                         {20, "a", 7, 'w', 'd', open, false, 0, 0},
                         {0, "a", 8, 'w', 'd', open, false, 0, 0},
                         {0, "a", 9, 'w', 'd', open, false, 0, 0},
                         {0, "a", 10, 'w', 'd', open, false, 0, 0},
                         {0, "a", 11, 'w', 'd', open, false, 60, 0}})},
    {"an hour without failures after a hold starts the holds again from the first length",
     then(then(five_wrong(), then(five_wrong(30, 60), {{0, "a", 6, 'w', 'i', closed, false, 60, 30}})),
          five_wrong(60 + 3600))},
    {"failures older than the window are forgotten",
     {{0, "a", 1, 'w', 'd', open, false, 0, 0}, {0, "a", 2, 'w', 'd', open, false, 0, 0},
      {0, "a", 3, 'w', 'd', open, false, 0, 0}, {0, "a", 4, 'w', 'd', open, false, 0, 0},
      {3600, "a", 5, 'w', 'd', open, false, 0, 0}}},
    {"a source that failed an hour ago is fresh again during a hold",
     then(then({{0, "a", 6, 'w', 'd', open, false, 0, 0}}, five_wrong(3600)), {{0, "a", 6, 'r', 'd', slowed, true, 30, 0}})},
    {"another account is not held",
     then(five_wrong(), {{0, "b", 6, 'r', 'd', open, true, 0, 0}, {0, "b", 7, 'r', 'i', open, true, 0, 0}})},
};

}  // namespace

TEST_F(login_guard, scenarios)
{
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        clear_login_guesses();
        int n = 0;
        for (const step& each : s.steps) {
            SCOPED_TRACE(++n);
            advance_s(each.wait_s);
            const login_attempt tried = one(each.account, each.from, each.face == 'd');
            EXPECT_EQ(login_gate_of(tried), each.gate);
            EXPECT_EQ(login_admitted(tried, each.secret == 'r'), each.admitted);
            EXPECT_EQ(login_hold_seconds_left(str(each.account), ip_port()), each.account_left);
            EXPECT_EQ(login_hold_seconds_left(str(), address(each.from)), each.source_left);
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

TEST_F(login_guard, a_registered_end_point_is_not_locked_out_by_failures_forged_from_it)
{
    for (int n = 1; n <= 5; n++) attempt("a", n, false);
    // SIP answers at once: the account's hold shuts every other source out.
    EXPECT_FALSE(login_admitted(one("a", 50, false), true));
    EXPECT_TRUE(login_admitted(one("a", 50, false, true), true));
    // Its wrong answers count against the account alone, never its address.
    for (int n = 0; n < 40; n++) attempt("a", 51, false, true);
    EXPECT_EQ(login_hold_seconds_left(str(), address(51)), 0);
    EXPECT_TRUE(login_admitted(one("a", 51, false, true), true));
    // Nor does a hold of its address by another port's failures shut it out.
    login_attempt other_port = one("b", 52, false);
    other_port.source.port = 5070;
    for (int n = 0; n < 20; n++) login_admitted(other_port, false);
    EXPECT_GT(login_hold_seconds_left(str(), address(52)), 0);
    EXPECT_FALSE(login_admitted(other_port, true));
    EXPECT_TRUE(login_admitted(one("b", 52, false, true), true));
    // After the hold, the account's count goes on from its wrong answers.
    advance_s(30);
    clear_login_guesses();
    for (int n = 0; n < 5; n++) attempt("a", 51, false, true);
    EXPECT_EQ(login_hold_seconds_left(str("a"), ip_port()), 30);
}

TEST_F(login_guard, trusted_addresses_always_get_in_with_the_right_secret)
{
    set(setting::pw_trusted, "192.0.2.100 192.0.2.128/26 [2001:db8::7]");
    const ip_port v6(parse_ip_address(str("[2001:db8::7]")), 5060);
    for (int n = 1; n <= 5; n++) attempt("a", n, false);
    for (const bool delayed : {true, false}) {
        SCOPED_TRACE(delayed);
        for (const int from : {100, 130}) {
            EXPECT_EQ(login_gate_of(one("a", from, delayed)), login_gate::open) << from;
            EXPECT_TRUE(login_admitted(one("a", from, delayed), true)) << from;
        }
        login_attempt from_v6 = one("a", 0, delayed);
        from_v6.source = v6;
        EXPECT_TRUE(login_admitted(from_v6, true));
        // 192.0.2.192 lies outside the /26.
        EXPECT_EQ(login_gate_of(one("a", 192, delayed)), delayed ? login_gate::slowed : login_gate::closed);
    }
    // A trusted address's wrong guesses hold no address, not even its own.
    for (int n = 0; n < 40; n++) attempt("b", 100, false);
    EXPECT_EQ(login_hold_seconds_left(str(), address(100)), 0);
    EXPECT_TRUE(attempt("b", 100, true));
}

TEST_F(login_guard, every_hold_is_told_once_and_listed_until_it_ends)
{
    struct source_report {
        std::string source;
        int seconds;
        int failures;
    };
    static std::vector<source_report> told;
    told.clear();
    login_guard_reports.source_held = [](const str& source, int seconds, int failures) {
        told.push_back({text_of(source), seconds, failures});
    };
    for (int n = 1; n <= 5; n++) attempt("a", n, false);
    attempt("a", 6, false);
    attempt("a", 6, false);
    attempt("a", 6, true);
    login_guard_reports.source_held = nullptr;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].account, "a");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].source, "192.0.2.6");
    EXPECT_EQ(told[0].seconds, 30);
    EXPECT_EQ(told[0].failures, 1);

    advance_s(10);
    const std::vector<login_hold> held = login_holds();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_FALSE(held[0].of_source);
    EXPECT_EQ(text_of(held[0].name), "a");
    EXPECT_EQ(held[0].seconds_left, 20);
    EXPECT_TRUE(held[1].of_source);
    EXPECT_EQ(text_of(held[1].name), "192.0.2.6");
    EXPECT_EQ(held[1].seconds_left, 20);
    advance_s(20);
    EXPECT_TRUE(login_holds().empty());
}

// Forty addresses guess at one account without pause, four connections
// each, every wrong answer held back five seconds as the web faces do; the
// real owner tries from an address of his own now and then. Counted are the
// guesses that met an open or slowed gate: those a right password would
// have passed.
TEST_F(login_guard, an_attack_from_forty_addresses_gets_few_guesses_and_never_shuts_out_a_fresh_address)
{
    constexpr int sources = 40;
    constexpr int connections = 4;
    constexpr int answer_delay_s = 5;
    constexpr int seconds = 2 * 3600;
    std::vector<int> next_try(sources * connections, 0);
    std::vector<int> per_minute(seconds / 60, 0);
    std::vector<int> per_source_first_minute(sources, 0);
    int owner_shut_out = 0;
    for (int t = 0; t < seconds; t++) {
        for (int c = 0; c < sources * connections; c++) {
            if (next_try[c] > t) continue;
            const login_attempt guess = one("a", 1 + c / connections);
            if (login_gate_of(guess) != login_gate::closed) {
                per_minute[t / 60]++;
                if (t < 60) per_source_first_minute[c / connections]++;
            }
            login_admitted(guess, false);
            next_try[c] = t + answer_delay_s;
        }
        if (t % 7 == 0 && login_gate_of(one("a", 200)) == login_gate::closed) owner_shut_out++;
        advance_s(1);
    }
    int first_hour = 0;
    int second_hour = 0;
    for (int m = 0; m < 60; m++) first_hour += per_minute[m];
    for (int m = 60; m < 120; m++) second_hour += per_minute[m];
    int most_from_one = 0;
    for (const int n : per_source_first_minute) most_from_one = n > most_from_one ? n : most_from_one;
    std::printf("guesses from %d addresses: %d in the first minute (at most %d from one), %d in the first hour, "
                "%d in the second\n",
                sources, per_minute[0], most_from_one, first_hour, second_hour);
    EXPECT_EQ(owner_shut_out, 0);
    // Each address gets one guess while the account is held, the account's
    // limit of them between its holds, and the holds grow to an hour.
    EXPECT_LE(per_minute[0], sources + 2 * 5);
    EXPECT_LE(first_hour, sources + 10 * 5);
    EXPECT_LE(second_hour, sources + 3 * 5);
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
