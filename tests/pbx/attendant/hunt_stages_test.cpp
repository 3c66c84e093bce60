// The hunt group's stage moves, stage durations, member sets and the check
// for a member leg that still rings.
#include "pbx/attendant/hunt_stages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pbx/attendant/attendant.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string joined(const std::set<str>& names)
{
    std::string text;
    for (const str& name : names) text += (text.empty() ? "" : ",") + text_of(name);
    return text;
}

TEST(hunt_stages, each_stage_reads_its_own_columns_and_the_one_before)
{
    struct move_case {
        const char* state;
        const char* duration;
        const char* miss;
        const char* list;
        const char* previous;
        const char* next;
    };
    const move_case cases[] = {
        {"stage0", "st1_dur", "st1_miss", "st1_ext", nullptr, "stage1"},
        {"stage1", "st2_dur", "st2_miss", "st2_ext", "st1_ext", "stage2"},
        {"stage2", "st3_dur", "st3_miss", "st3_ext", "st2_ext", "stage3"},
    };
    for (const move_case& c : cases) {
        SCOPED_TRACE(c.state);
        const hunt_stage_move* move = hunt_stage_after(str(c.state));
        ASSERT_NE(move, nullptr);
        EXPECT_STREQ(hunts.name_of(move->duration_column), c.duration);
        EXPECT_STREQ(hunts.name_of(move->miss_column), c.miss);
        EXPECT_STREQ(hunts.name_of(move->list_column), c.list);
        if (c.previous == nullptr)
            EXPECT_FALSE(move->previous_column.has_value());
        else
            EXPECT_STREQ(hunts.name_of(move->previous_column.value()), c.previous);
        EXPECT_STREQ(move->next_state, c.next);
    }
    // The last stage, a connected call and unknown states are no move.
    for (const char* state : {"stage3", "connected", "", "Stage1", "stage"})
        EXPECT_EQ(hunt_stage_after(str(state)), nullptr) << state;
}

TEST(hunt_stages, durations_are_integers_empty_or_ten_seconds)
{
    const std::pair<const char*, const char*> cases[] = {
        {"5", "5"}, {"0", "0"}, {"120", "120"}, {"", ""}, {"abc", "10"}, {"5s", "10"}, {"1.5", "10"},
    };
    for (const auto& [column, duration] : cases)
        EXPECT_EQ(text_of(hunt_stage_duration(str(column))), duration) << column;
}

TEST(hunt_stages, members_join_and_leave_by_the_lists)
{
    struct member_case {
        const char* stage;
        const char* previous;
        const char* join;
        const char* leave;
    };
    const member_case cases[] = {
        // 101 rings on untouched; 100 stops, 102 starts.
        {"101 102", "100 101", "102", "100"},
        {"100   100", "", "100", ""},
        {"41 42", "42 41", "", ""},
        {"", "100 101", "", "100,101"},
        {"", "", "", ""},
        // Byte order: digits before capitals before small letters.
        {"b A a 10 9", "", "10,9,A,a,b", ""},
        {"+4930123 41", "41", "+4930123", ""},
    };
    for (const member_case& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + " after " + c.previous);
        const hunt_stage_change change = hunt_stage_members(str(c.stage), str(c.previous));
        EXPECT_EQ(joined(change.join), c.join);
        EXPECT_EQ(joined(change.leave), c.leave);
    }
    EXPECT_EQ(hunt_leave_code(true), 487);
    EXPECT_EQ(hunt_leave_code(false), 1487);
}

class hunt_member_legs : public call_fixture {};

TEST_F(hunt_member_legs, only_unended_legs_of_members_count)
{
    const int call = make_call("hunt");
    const int caller = make_leg(call, "caller", "connected", anna, true);
    const int first = make_leg(call, "m1", "ringing", carl);
    const int second = make_leg(call, "m2", "ringing");
    const int other_call = make_call("hunt");
    make_leg(other_call, "x", "ringing");

    // Two members ring: the failure of one leaves the other.
    EXPECT_TRUE(hunt_member_leg_alive(call, caller, first));
    EXPECT_TRUE(hunt_member_leg_alive(call, caller, 0));
    // An ended leg whose row remains is not a live member.
    legs.set(second, legs_col::state, str("terminated"), false);
    EXPECT_FALSE(hunt_member_leg_alive(call, caller, first));
    EXPECT_TRUE(hunt_member_leg_alive(call, caller, 0));
    // Without a caller leg (click to hunt) every leg is a member's.
    EXPECT_TRUE(hunt_member_leg_alive(call, 0, first));
    legs.set(first, legs_col::state, str("terminated"), false);
    EXPECT_FALSE(hunt_member_leg_alive(call, caller, 0));
}

class hunt_group_rules : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        attendant_hooks = attendant_duties{};
        attendant_hooks.srvflag_state = [](int account) { return account == flag_on ? str("true") : str("false"); };
        flag_on = make_account(domain, {"70"}, "srvflags");
        flag_off = make_account(domain, {"71"}, "srvflags");
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        attendant_hooks = attendant_duties{};
        call_fixture::TearDown();
    }
    void extension_column(int account, extensions_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, users_col::id).to_int(), column, str(value), false);
    }

    static inline int flag_on = 0;
    int flag_off = 0;
};

TEST_F(hunt_group_rules, members_on_dnd_or_forwarded_are_not_rung)
{
    struct member_case {
        const char* dnd;
        const char* cfa;
        const char* cfa_times;
        bool available;
    };
    const member_case cases[] = {
        {"", "", "", true},
        {"true", "", "", false},
        {"false", "", "", true},
        // A forward without a schedule is always in force.
        {"", "50", "", false},
        // A forward kept by a service flag applies while the flag is off.
        {"", "50", "{\"selected\":\"71\"}", false},
        {"", "50", "{\"selected\":\"70\"}", true},
        {"", "", "{\"selected\":\"71\"}", true},
        // A number the member's plan routes is a forward in force; one the
        // plan forbids or does not know is none.
        {"", "0555", "", false},
        {"", "999", "", true},
        {"", "777", "", true},
    };
    // 50 is an account of the domain; the member's plan routes 0… to a
    // trunk and forbids 9….
    make_extension(domain, {"50"});
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), false);
    for (const auto& [target, pattern] : {std::pair{str(trunk, 1), "0*"}, {str("-"), "9*"}}) {
        const int entry = dial_plan_entry.add(false);
        dial_plan_entry.set(entry, dial_plan_entry_col::id, str(plan, 1), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::preference, str("1"), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::trunk, target, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::pattern, str(pattern), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::replacement, str(pattern), false);
    }
    users.set(carl, users_col::dial_plan, str(plan, 1), false);
    for (const member_case& c : cases) {
        SCOPED_TRACE(std::string(c.dnd) + "/" + c.cfa + "/" + c.cfa_times);
        extension_column(carl, extensions_col::dnd, c.dnd);
        extension_column(carl, extensions_col::cfa, c.cfa);
        extension_column(carl, extensions_col::cfa_times, c.cfa_times);
        EXPECT_EQ(hunt_member_available(domain, carl), c.available);
    }
    trunks.clear();
    dial_plan.clear();
    dial_plan_entry.clear();
}

TEST_F(hunt_group_rules, night_service_takes_the_first_condition_that_holds)
{
    struct night_case {
        const char* flag;
        const char* night;
        const char* destination;
    };
    // The group's plan routes 2… to a trunk and forbids 9…; 40 is an
    // account of the domain.
    const int group = make_account(domain, {"60"}, "hunts");
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), false);
    for (const auto& [target, pattern] : {std::pair{str(trunk, 1), "2*"}, {str("-"), "9*"}}) {
        const int entry = dial_plan_entry.add(false);
        dial_plan_entry.set(entry, dial_plan_entry_col::id, str(plan, 1), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::preference, str("1"), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::trunk, target, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::pattern, str(pattern), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::replacement, str(pattern), false);
    }
    users.set(group, users_col::dial_plan, str(plan, 1), false);
    const night_case cases[] = {
        {"#T", "200", "200"},
        {"#t 70", "200 300", "200"},
        {"#t", "40", "40"},
        // A redirection the group's plan no longer reaches is as if taken
        // back: the pairs after it still count.
        {"#t 70", "999 300", "300"},
        {"#t 70", "777 300", "300"},
        {"#t 71", "999 300", ""},
        {"71 70", "200 300", "300"},
        // 40 is an extension, 99 no account: passed over.
        {"40 99 70", "200 250 300", "300"},
        // Only as many conditions as destinations are looked at.
        {"71 #t", "200", ""},
        {"71", "200", ""},
        {"", "200", ""},
        {"#t", "", ""},
    };
    for (const night_case& c : cases) {
        SCOPED_TRACE(std::string(c.flag) + " / " + c.night);
        system_log_capture log({log_category::APP});
        EXPECT_EQ(text_of(hunt_night_destination(group, str(c.flag), str(c.night))), c.destination);
        const std::string first = text_of(str(c.night).word(0, str(" ")));
        const bool refused = first == "999" || first == "777";
        EXPECT_EQ(log.has("Redirection of 60 to " + first + " refused by the dial plan"), refused);
    }
    trunks.clear();
    dial_plan.clear();
    dial_plan_entry.clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
