// Wrong PINs counted across calls: the window of the count, the doubling
// lock-outs and their ceiling, a right PIN starting the account again, the
// source counted apart from the account, the bound on records, and the
// source a call's first leg names.
#include "pbx/routing/pin_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/calls/call_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

rtimestamp clock_now;

rtimestamp test_clock()
{
    return clock_now;
}

class pin_guard : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        clear_pin_guesses();
        clock_now = rtimestamp();
        clock_now += rtimestamp::s2ticks(1000000);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        clear_pin_guesses();
        call_fixture::TearDown();
    }
    static void advance_s(int seconds) { clock_now += rtimestamp::s2ticks(seconds); }
};

// A step: wait, then one wrong PIN ('w'), a right PIN ('r') or a look ('?').
struct guess_step {
    int wait_s;
    char what;
    int account;
    const char* source;
    int expected_account_lock;  // seconds a wrong PIN starts, or the look's seconds left
    int expected_source_lock;
};

struct guess_scenario {
    const char* name;
    std::vector<guess_step> steps;
};

const guess_scenario guess_scenarios[] = {
    {"the fifth wrong PIN within the hour locks account and source for five minutes",
     {{0, 'w', 7, "a", 0, 0}, {60, 'w', 7, "a", 0, 0}, {60, 'w', 7, "a", 0, 0}, {60, 'w', 7, "a", 0, 0},
      {60, 'w', 7, "a", 300, 300}, {0, '?', 7, "", 300, 0}, {0, '?', 8, "a", 300, 0}, {0, '?', 8, "b", 0, 0},
      {299, '?', 7, "", 1, 0}, {1, '?', 7, "", 0, 0}}},
    {"failures spread over more than the hour never lock",
     {{0, 'w', 7, "a", 0, 0}, {1000, 'w', 7, "a", 0, 0}, {1000, 'w', 7, "a", 0, 0}, {1000, 'w', 7, "a", 0, 0},
      {1000, 'w', 7, "a", 0, 0}, {1000, 'w', 7, "a", 0, 0}, {0, '?', 7, "a", 0, 0}}},
    {"each lock-out lasts twice the one before",
     {{0, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0},
      {0, 'w', 7, "", 300, 0},
      {300, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0},
      {0, 'w', 7, "", 600, 0},
      {600, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0},
      {0, 'w', 7, "", 1200, 0}}},
    {"a right PIN while open starts the account again",
     {{0, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0},
      {0, 'w', 7, "", 300, 0}, {300, 'r', 7, "", 0, 0},
      {0, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0}, {0, 'w', 7, "", 0, 0},
      {0, 'w', 7, "", 300, 0}}},
    {"one source guessing five accounts is locked; none of the accounts is",
     {{0, 'w', 1, "s", 0, 0}, {0, 'w', 2, "s", 0, 0}, {0, 'w', 3, "s", 0, 0}, {0, 'w', 4, "s", 0, 0},
      {0, 'w', 5, "s", 0, 300}, {0, '?', 5, "", 0, 0}, {0, '?', 6, "s", 300, 0}}},
    {"five sources guessing one account lock the account only",
     {{0, 'w', 9, "s1", 0, 0}, {0, 'w', 9, "s2", 0, 0}, {0, 'w', 9, "s3", 0, 0}, {0, 'w', 9, "s4", 0, 0},
      {0, 'w', 9, "s5", 300, 0}, {0, '?', 10, "s5", 0, 0}}},
};

TEST_F(pin_guard, counts_and_lock_outs)
{
    rtimestamp_source = &test_clock;
    for (const guess_scenario& scenario : guess_scenarios) {
        SCOPED_TRACE(scenario.name);
        clear_pin_guesses();
        int n = 0;
        for (const guess_step& step : scenario.steps) {
            SCOPED_TRACE(++n);
            advance_s(step.wait_s);
            if (step.what == 'w') {
                const pin_failure_outcome outcome = count_wrong_pin(clock_now, step.account, str(step.source));
                EXPECT_EQ(outcome.account_lock_seconds, step.expected_account_lock);
                EXPECT_EQ(outcome.source_lock_seconds, step.expected_source_lock);
            } else if (step.what == 'r') {
                count_right_pin(step.account);
            } else {
                EXPECT_EQ(pin_lock_seconds_left(clock_now, step.account, str(step.source)),
                          step.expected_account_lock);
            }
        }
    }
    rtimestamp_source = &monotonic_clock;
}

TEST_F(pin_guard, lock_outs_stop_growing_at_a_day)
{
    int last = 0;
    for (int round = 0; round < 12; round++) {
        for (int n = 0; n < pin_guess_limit; n++) last = count_wrong_pin(clock_now, 7, str()).account_lock_seconds;
        advance_s(last);
    }
    EXPECT_EQ(last, longest_pin_lock_seconds);
}

TEST_F(pin_guard, records_are_bounded)
{
    // Many sources with one failure each; one that is locked survives the bound.
    for (int n = 0; n < pin_guess_limit; n++) count_wrong_pin(clock_now, 0, str("guesser"));
    for (int n = 0; n < 2 * max_pin_guess_records; n++) count_wrong_pin(clock_now, 0, str::sprintf("s%d", str::make_arg(n)));
    EXPECT_GT(pin_lock_seconds_left(clock_now, 0, str("guesser")), 0);
}

TEST_F(pin_guard, the_source_of_a_call)
{
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::name, str("Carrier"), true);
    const struct {
        const char* source;
        std::string trunk;
        const char* key;
        const char* address;
        int port;
        int transport;
    } cases[] = {
        {"udp:192.0.2.50:5060", "", "192.0.2.50", "192.0.2.50", 5060, bw_transport::sip_udp},
        {"tls:[2001:db8::5]:5061", "", "[2001:db8::5]", "2001:db8::5", 5061, bw_transport::sip_stream},
        {"udp:203.0.113.1:5060", std::to_string(trunk), "", "", 0, 0},
        {"udp:127.0.0.1:5060", "lo", "", "", 0, 0},
        {"", "", "", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const int call = make_call("extcall");
        cobjs.set(call, cobjs_col::from, str("<sip:+19785550100@pbx.example.test>"), false);
        const int leg = make_leg(call, "k9", "connected", 0, true);
        legs.set(leg, legs_col::source, str(c.source), false);
        legs.set(leg, legs_col::trunk, value_of(c.trunk), false);
        const pin_guess_source source = pin_source_of_leg(leg);
        if (c.trunk.empty() || c.trunk == "lo") {
            EXPECT_EQ(text_of(source.key), c.key);
        } else {
            EXPECT_EQ(text_of(source.key), "trunk " + c.trunk + " +19785550100");
            EXPECT_EQ(text_of(source.shown), "caller +19785550100 via trunk Carrier");
        }
        EXPECT_EQ(text_of(source.address.address), *c.address ? text_of(parse_ip_address(str(c.address))) : "");
        EXPECT_EQ(source.address.port, c.port);
        EXPECT_EQ(source.transport, c.transport);
    }
}

// Withheld callers of a trunk count their guesses as one caller, whichever
// word their carrier wrote; a caller with a number counts apart.
TEST_F(pin_guard, withheld_callers_of_a_trunk_are_one_source)
{
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::name, str("Carrier"), true);
    const auto key_of = [&](const char* from) REQUIRES(ctrl_run_mutex) {
        const int call = make_call("extcall");
        cobjs.set(call, cobjs_col::from, str(from), false);
        const int leg = make_leg(call, "k9", "connected", 0, true);
        legs.set(leg, legs_col::trunk, str(trunk, 1), false);
        return text_of(pin_source_of_leg(leg).key);
    };
    const std::string withheld = key_of("<sip:anonymous@anonymous.invalid>");
    for (const char* from : {"<sip:Restricted@203.0.113.1>", "<sip:unavailable@203.0.113.1>",
                             "<sip:UNKNOWN@203.0.113.1>", "<sip:private@203.0.113.1>", "<sip:@203.0.113.1>"})
        EXPECT_EQ(key_of(from), withheld) << from;
    EXPECT_NE(key_of("<sip:+19785550100@203.0.113.1>"), withheld);
}

// Every PIN dialog's lock-out is handled alike: the administrators hear of
// the account and of the source, and a source with an address of its own is
// black-listed, whichever dialog the PINs were typed in.
TEST_F(pin_guard, every_dialog_lists_and_notifies_its_lock_outs)
{
    static std::vector<std::string> notices;
    static std::vector<std::string> listings;
    routing_hooks.notify_admins = [](int, setting which, const str& subject, const str&) {
        notices.push_back(text_of(registry_name(which)) + " " + text_of(subject));
    };
    access_list_reports.black_list_adr = [](const str& address, bool, const str&, const str&) {
        listings.push_back(text_of(address));
    };
    const char* dialogs[] = {"Extcall", "Attendant", "Mailbox", "Conference", "Service flag", "Star code"};
    int number = 0;
    for (const char* dialog : dialogs) {
        SCOPED_TRACE(dialog);
        notices.clear();
        listings.clear();
        bw_clear_all();
        clear_pin_guesses();
        number++;
        const std::string address = "192.0.2." + std::to_string(number);
        const int call = make_call("extcall");
        const int leg = make_leg(call, ("k" + std::to_string(number)).c_str(), "connected", 0, true);
        legs.set(leg, legs_col::source, value_of("udp:" + address + ":5060"), false);
        const int account = 100 + number;
        pin_failure_outcome outcome;
        for (int wrong = 1; wrong <= pin_guess_limit; wrong++) {
            outcome = count_wrong_pin_on_call(clock_now, account, leg, 0, call, dialog);
            if (wrong < pin_guess_limit) {
                EXPECT_TRUE(notices.empty()) << wrong;
            }
        }
        EXPECT_EQ(outcome.account_lock_seconds, first_pin_lock_seconds);
        EXPECT_EQ(outcome.source_lock_seconds, first_pin_lock_seconds);
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(notices[0].rfind("email_blacklist_ip PIN entry for account", 0), 0u) << notices[0];
        EXPECT_EQ(notices[1], "email_blacklist_ip PIN entry from " + address + ":5060 locked");
        EXPECT_EQ(listings, std::vector<std::string>{address + ":5060"});
        EXPECT_EQ(pin_lock_seconds_left(clock_now, account, str()), first_pin_lock_seconds);
    }
    routing_hooks.notify_admins = nullptr;
    access_list_reports.black_list_adr = nullptr;
    bw_clear_all();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
