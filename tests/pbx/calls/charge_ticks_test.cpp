// Prepaid charging driven through the control timer queue by hand: one
// debit per period while the call talks, the end of the call when the
// credit runs out, the set-up check, the connect charge, beeps and advice
// of charge; and the money arithmetic under it.
#include "pbx/calls/charge_ticks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pbx/calls/account_credit.h"
#include "pbx/calls/call_life_cycle.h"
#include "runtime/timer/timeout.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(account_credit, amounts_add_in_the_finer_fraction)
{
    struct case_row {
        const char* a;
        const char* b;
        const char* sum;
    };
    const case_row rows[] = {
        {"0.05", "0.05", "0.10"}, {"", "0.05", "0.05"}, {"1.5", "", "1.5"},    {"1.5", "0.25", "1.75"},
        {"9.99", "0.01", "10.00"}, {"2", "3", "5"},     {"-0.10", "0.05", "-0.05"},
    };
    for (const case_row& row : rows) EXPECT_EQ(text_of(add_amounts(str(row.a), str(row.b))), row.sum);
    const std::string body = text_of(aoc_d_body(str("0.10"), str("U<S")));
    EXPECT_NE(body.find("<currency-id>U&lt;S</currency-id><currency-amount>0.10</currency-amount>"),
              std::string::npos);
}

class charge_ticks : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        set_registry_value(setting::aoc_policy, str(""));
        call = make_call("extcall");
        caller_leg = make_leg(call, "caller", "connected", anna, true);
        trunk_leg = make_leg(call, "trunk", "connected");
        legs.set(trunk_leg, legs_col::cu, str(anna, 1), false);
        legs.set(trunk_leg, legs_col::cp, str("0.05 USD"), false);
        legs.set(trunk_leg, legs_col::cd, str("60"), false);
        legs.set(trunk_leg, legs_col::rate, str("local"), true);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        set_registry_value(setting::aoc_policy, str("flat"));
        call_fixture::TearDown();
    }
    // Runs the next timer entry due within the window, as the control timer
    // thread would once that time has passed; false when none is due.
    bool run_next(int within_ms) REQUIRES(ctrl_run_mutex)
    {
        rtimestamp now;
        int id = 0;
        const int wait = http_thread_queue.delay(now, id, true);
        if (wait < 0 || wait > within_ms) return false;
        http_thread_queue.next();
        return true;
    }
    void answer(const char* connect = "") REQUIRES(ctrl_run_mutex)
    {
        charge_tick(call, caller_leg, str("caller"), str(connect), true, true);
    }
    std::string credit() REQUIRES(ctrl_run_mutex) { return text_of(users.get(anna, users_col::credit)); }
    std::string cost() REQUIRES(ctrl_run_mutex) { return text_of(legs.get(trunk_leg, legs_col::cc)); }

    int call = 0;
    int caller_leg = 0;
    int trunk_leg = 0;
};

TEST_F(charge_ticks, one_debit_per_period_until_the_credit_runs_out)
{
    system_log_capture log({log_category::APP, log_category::BILL});
    users.set(anna, users_col::credit, str("0.12"), true);
    // Set-up: the first period must be payable, but ringing is free.
    charge_tick(call, trunk_leg, str("caller"), str(), true, false);
    EXPECT_EQ(credit(), "0.12");
    EXPECT_EQ(cost(), "");
    EXPECT_FALSE(run_next(120000));

    answer();
    EXPECT_EQ(credit(), "0.07");
    EXPECT_EQ(cost(), "0.05");
    // Not due before the period is over, then exactly one tick.
    EXPECT_FALSE(run_next(59000));
    ASSERT_TRUE(run_next(60000));
    EXPECT_EQ(credit(), "0.02");
    EXPECT_EQ(cost(), "0.10");
    EXPECT_EQ(cobj_callback_count(), 1);
    // The tick that cannot be paid ends the call.
    ASSERT_TRUE(run_next(60000));
    EXPECT_EQ(credit(), "0.02");
    EXPECT_EQ(cost(), "0.10");
    EXPECT_TRUE(log.has("Disconnect call because account does not have enough money left"));
    EXPECT_EQ(leg_state(caller_leg), "terminated");
    EXPECT_EQ(leg_state(trunk_leg), "terminated");
    EXPECT_FALSE(run_next(120000));
}

TEST_F(charge_ticks, a_second_answer_does_not_start_a_second_chain)
{
    users.set(anna, users_col::credit, str("1.00"), true);
    answer();
    answer();
    EXPECT_EQ(cobj_callback_count(), 1);
    EXPECT_EQ(credit(), "0.90");
    ASSERT_TRUE(run_next(60000));
    EXPECT_FALSE(run_next(59000));
    EXPECT_EQ(credit(), "0.85");
}

TEST_F(charge_ticks, set_up_refuses_a_call_whose_first_period_is_not_covered)
{
    system_log_capture log({log_category::APP, log_category::BILL});
    users.set(anna, users_col::credit, str("0.03"), true);
    charge_tick(call, trunk_leg, str("caller"), str(), true, false);
    EXPECT_TRUE(log.has("Disconnect call because account does not have enough money left"));
    EXPECT_EQ(leg_state(caller_leg), "terminated");
    EXPECT_EQ(cobj_callback_count(), 0);
}

TEST_F(charge_ticks, connect_charge_replaces_the_first_period)
{
    system_log_capture log({log_category::APP, log_category::BILL});
    users.set(anna, users_col::credit, str("1.00"), true);
    answer("0.30");
    EXPECT_EQ(credit(), "0.70");
    EXPECT_EQ(cost(), "0.30");
    ASSERT_TRUE(run_next(60000));
    EXPECT_EQ(credit(), "0.65");

    // One the credit cannot cover ends the call, costs nothing, arms nothing.
    const int other = make_call("extcall");
    make_leg(other, "other-caller", "connected", carl, true);
    const int other_trunk = make_leg(other, "other-trunk", "connected");
    legs.set(other_trunk, legs_col::cu, str(carl, 1), false);
    legs.set(other_trunk, legs_col::cp, str("0.05 USD"), false);
    legs.set(other_trunk, legs_col::cd, str("60"), true);
    users.set(carl, users_col::credit, str("0.10"), true);
    charge_tick(other, other_trunk, str("other-caller"), str("0.30"), true, true);
    EXPECT_TRUE(log.has("Disconnect call because account does not have enough money left for connect charge"));
    EXPECT_TRUE(legs.get(other_trunk, legs_col::cc).empty());
    EXPECT_EQ(text_of(users.get(carl, users_col::credit)), "0.10");
}

TEST_F(charge_ticks, no_limit_charges_the_cost_and_advises_it)
{
    answer();
    std::vector<std::string> aoc = commands_named(take_commands(), "<sns:SendAOC>");
    ASSERT_EQ(aoc.size(), 1u);
    EXPECT_EQ(element_of(aoc[0], "CallID"), "caller");
    const std::string body = element_of(aoc[0], "AOC");
    EXPECT_NE(body.find("currency-id&gt;USD"), std::string::npos);
    EXPECT_NE(body.find("currency-amount&gt;0.05"), std::string::npos);
    ASSERT_TRUE(run_next(60000));
    EXPECT_EQ(cost(), "0.10");
    // A rate with a second field is advised only when the policy says always.
    legs.set(trunk_leg, legs_col::rate, str("local/flat"), true);
    take_commands();
    ASSERT_TRUE(run_next(60000));
    EXPECT_TRUE(commands_named(take_commands(), "<sns:SendAOC>").empty());
    set_registry_value(setting::aoc_policy, str("true"));
    ASSERT_TRUE(run_next(60000));
    EXPECT_EQ(commands_named(take_commands(), "<sns:SendAOC>").size(), 1u);
}

TEST_F(charge_ticks, beeps_by_the_domain_setting)
{
    set_registry_value(setting::aoc_policy, str("false"));
    struct case_row {
        const char* beep;
        const char* credit;
        const char* expected;  // the file played at the later tick, or ""
    };
    const case_row rows[] = {
        {"never", "0.08", ""},
        {"always", "1.00", "bi_charge1.wav"},
        {"always", "0.08", "bi_charge3.wav"},
        {"", "1.00", ""},
        {"", "0.08", "bi_charge3.wav"},
    };
    for (const case_row& row : rows) {
        domains.set(domain, domains_col::charge_beep, str(row.beep), true);
        users.set(anna, users_col::credit, str(row.credit), true);
        charge_tick(call, trunk_leg, str("caller"), str(), false, true);
        const std::vector<std::string> played = commands_named(take_commands(), "<sns:SetPlayfile>");
        if (*row.expected == 0) {
            EXPECT_TRUE(played.empty()) << row.beep << " " << row.credit;
        } else {
            ASSERT_EQ(played.size(), 1u) << row.beep << " " << row.credit;
            EXPECT_NE(element_of(played[0], "PlayFile").find(row.expected), std::string::npos);
            EXPECT_EQ(element_of(played[0], "PlayLoop"), "false");
            EXPECT_EQ(element_of(played[0], "Cache"), "true");
        }
    }
}

TEST_F(charge_ticks, a_call_without_charge_data_goes_on_uncharged)
{
    system_log_capture log({log_category::BILL});
    legs.set(trunk_leg, legs_col::cd, str(), true);
    answer();
    EXPECT_TRUE(log.has("No duration for charge"));
    EXPECT_EQ(cobj_callback_count(), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
