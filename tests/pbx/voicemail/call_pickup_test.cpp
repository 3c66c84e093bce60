// Pickup and intercept: the user's own call, pickup by name with its age
// and permission rules, undirected pickup's order, and the media set up by
// barge, teach and listen.
#include "pbx/voicemail/call_pickup.h"

#include <gtest/gtest.h>

#include "ctrl/dialog_events.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_events.h"
#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/voicemail/voicemail_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class call_pickup_test : public voicemail_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        voicemail_fixture::SetUp();
        // The pickup list goes through the installed directed pickup; here
        // the ringing-call side alone.
        routing_hooks.directed_pickup = nullptr;
    }
    // A call ringing at the extension whose phase started age_ms ago: its
    // caller's leg is the primary leg.
    int ringing_at(int extension, int age_ms, const char* key, const char* state = "ringing")
        REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call("attendant");
        const int caller = make_leg(call, key, "connected");
        make_leg(call, (std::string(key) + "-rung").c_str(), "alerting", extension);
        cobjs.set(call, cobjs_col::is, str(state), false);
        cobjs.set(call, cobjs_col::ss, (test_wall_time() - static_cast<uint64_t>(age_ms)).get_string(), false);
        return caller;
    }
    // A call served by the account (hunt group or queue) in that state.
    int served_call(const char* type, int account, const char* state, const char* key, int age_s = 0)
        REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call(type);
        const int caller = make_leg(call, key, "connected");
        cobjs.set(call, cobjs_col::iu, str(account, 1), false);
        cobjs.set(call, cobjs_col::is, str(state), false);
        atimestamp start = test_wall_time();
        start.add_seconds(-age_s);
        cobjs.set(call, cobjs_col::ss, start.get_string(), false);
        return caller;
    }
};

TEST_F(call_pickup_test, directed_pickup_waits_until_the_call_has_rung_a_second)
{
    const struct {
        int age_ms;
        bool taken;
    } cases[] = {{900, false}, {999, false}, {1000, true}, {5000, true}};
    for (const auto& each : cases) {
        cobjs.clear();
        legs.clear();
        const int caller = ringing_at(carl, each.age_ms, "c");
        system_log_capture log({log_category::APP});
        EXPECT_EQ(pickup_ringing_call(anna, 0, str("41"), true), each.taken ? caller : 0) << each.age_ms;
        EXPECT_EQ(log.count_containing("start time value"), 1);
        EXPECT_EQ(log.count_containing("diff from now " + std::to_string(each.age_ms) + " ms"), 1);
        EXPECT_EQ(log.has("Ignoring directed pickup request for call leg because the difference of " +
                          std::to_string(each.age_ms) + " is too short"),
                  !each.taken);
    }
}

TEST_F(call_pickup_test, only_ringing_attendant_calls_are_picked_at_an_extension)
{
    ringing_at(carl, 5000, "talking", "connected");
    EXPECT_EQ(pickup_ringing_call(anna, 0, str("41"), true), 0);
    const int caller = ringing_at(carl, 5000, "noisy", "noise");
    EXPECT_EQ(pickup_ringing_call(anna, 0, str("41"), true), caller);
}

TEST_F(call_pickup_test, dialog_subscribe_decides_who_may_pick_up)
{
    users.set(carl, users_col::dialog_subscribe, str("1*"), false);
    const int allowed = make_extension(domain, {"105"});
    const int refused = make_extension(domain, {"205"});
    const int caller = ringing_at(carl, 2000, "c");
    system_log_capture log({log_category::APP});
    const struct {
        int picker;
        int leg;
    } cases[] = {{allowed, caller}, {refused, 0}, {carl, caller}};
    for (const auto& each : cases) EXPECT_EQ(pickup_ringing_call(each.picker, 0, str("41"), true), each.leg);
    EXPECT_EQ(log.level_of("User 205 has not permission to pick up a call from 41"), 7);
    EXPECT_FALSE(log.has("User 105 has not permission to pick up a call from 41"));
}

TEST_F(call_pickup_test, other_targets_by_type)
{
    const int hunt = make_account(domain, {"800"}, "hunts");
    const int ivr = make_account(domain, {"900"}, "ivrnodes");
    const int queue = make_account(domain, {"850"}, "acds");
    make_account(domain, {"601"}, "conferences");
    served_call("hunt", hunt, "connected", "h1");
    const int hunting = served_call("hunt", hunt, "ringing", "h2");
    const int at_node = served_call("ivrnode", ivr, "announcement", "i1");
    served_call("acd", queue, "ringing", "q1");
    system_log_capture log({log_category::APP});
    EXPECT_EQ(pickup_ringing_call(anna, 0, str("800"), true), hunting);
    EXPECT_EQ(pickup_ringing_call(anna, 0, str("900"), true), at_node);
    // A queue's callers are the queue's own pickup's.
    EXPECT_TRUE(pickup_target_is_queue(anna, str("850")));
    EXPECT_FALSE(pickup_target_is_queue(anna, str("800")));
    EXPECT_EQ(pickup_ringing_call(anna, 0, str("850"), true), 0);
    EXPECT_EQ(log.count_containing("Cannot perform directed pick up"), 0);
    EXPECT_EQ(pickup_ringing_call(anna, 0, str("601"), true), 0);
    EXPECT_EQ(pickup_ringing_call(anna, 0, str("601"), false), 0);
    EXPECT_EQ(log.count_containing("Cannot perform directed pick up for account 601 with type conferences"), 1);
}

TEST_F(call_pickup_test, group_pickup_tries_the_list_then_logs_once)
{
    const int hunt = make_account(domain, {"800"}, "hunts");
    set_extension(anna, extensions_col::pickups, "41 800");
    system_log_capture log({log_category::APP});
    EXPECT_EQ(group_pickup(anna, 0), 0);
    EXPECT_EQ(log.count_containing("Undirected call pickup failed"), 1);
    const int hunting = served_call("hunt", hunt, "ringing", "h");
    EXPECT_EQ(group_pickup(anna, 0), hunting);
}

TEST_F(call_pickup_test, group_pickup_over_the_domain_keeps_its_order)
{
    const int hunt = make_account(domain, {"800"}, "hunts");
    const int queue = make_account(domain, {"850"}, "acds");
    // No minimum age here, and a hunt group call before an older extension
    // call.
    const int at_extension = ringing_at(carl, 10, "e");
    const int hunting = served_call("hunt", hunt, "ringing", "h");
    EXPECT_EQ(group_pickup(anna, 0), hunting);
    legs.set(hunting, legs_col::state, str("connected"), false);
    cobjs.set(legs.get(hunting, legs_col::ref).to_int(), cobjs_col::is, str("connected"), false);
    EXPECT_EQ(group_pickup(anna, 0), at_extension);
    cobjs.set(legs.get(at_extension, legs_col::ref).to_int(), cobjs_col::is, str("connected"), false);

    // Queue calls: ringing, then next, then the oldest waiting second.
    served_call("acd", queue, "waiting", "w-new", 5);
    const int oldest_a = served_call("acd", queue, "waiting", "w-old-a", 60);
    const int oldest_b = served_call("acd", queue, "waiting", "w-old-b", 60);
    EXPECT_EQ(group_pickup(anna, 0), oldest_b);
    EXPECT_NE(oldest_a, oldest_b);
    const int next = served_call("acd", queue, "next", "n");
    EXPECT_EQ(group_pickup(anna, 0), next);
    const int ringing = served_call("acd", queue, "ringing", "r");
    EXPECT_EQ(group_pickup(anna, 0), ringing);

    // Permission is the served account's.
    users.set(queue, users_col::dialog_subscribe, str("99"), false);
    EXPECT_EQ(group_pickup(anna, 0), 0);
}

TEST_F(call_pickup_test, the_users_call_is_the_one_held_last_else_the_newest)
{
    EXPECT_EQ(find_user_call(anna, 0), 0);
    const int first_call = make_call("attendant");
    const int held = make_leg(first_call, "a1", "connected", anna);
    const int second_call = make_call("attendant");
    const int newer = make_leg(second_call, "a2", "connected", anna);
    EXPECT_EQ(find_user_call(anna, 0), newer);
    EXPECT_EQ(find_user_call(anna, newer), held);
    cobjs.set(first_call, cobjs_col::hs, str("1700000000.5"), false);
    EXPECT_EQ(find_user_call(anna, 0), held);
}

TEST_F(call_pickup_test, intercept_needs_exactly_two_legs)
{
    const int call = make_call("attendant");
    const int target = make_leg(call, "t", "connected", carl);
    make_leg(call, "o", "connected");
    make_leg(call, "third", "connected");
    const int interceptor_call = make_call("starcode");
    const int interceptor = make_leg(interceptor_call, "x", "connected", anna);
    take_commands();
    system_log_capture log({log_category::APP});
    EXPECT_FALSE(intercept_call(target, interceptor, str("barge")));
    EXPECT_EQ(log.level_of("Cannot intercept call because there are 3 call legs"), 5);
    EXPECT_EQ(text_of(legs.get(interceptor, legs_col::tap)), "");
    EXPECT_TRUE(take_commands().empty());
}

TEST_F(call_pickup_test, intercept_modes_set_up_their_media)
{
    const struct {
        const char* mode;
        std::vector<std::pair<std::string, std::string>> routes;  // ChangeRTPDest (from, into)
        size_t ding_dongs;
        bool listens;
    } cases[] = {
        {"barge", {{"x", "t"}, {"x", "o"}, {"t", "x"}, {"o", "x"}}, 2, false},
        {"teach", {{"x", "t"}, {"t", "x"}, {"o", "x"}}, 0, false},
        {"listen", {}, 0, true},
        {"anything", {}, 0, true},
    };
    for (const auto& each : cases) {
        cobjs.clear();
        legs.clear();
        const int call = make_call("attendant");
        const int other = make_leg(call, "o", "connected");
        const int target = make_leg(call, "t", "connected", carl);
        const int interceptor_call = make_call("starcode");
        const int interceptor = make_leg(interceptor_call, "x", "connected", anna);
        take_commands();
        ASSERT_TRUE(intercept_call(target, interceptor, str(each.mode))) << each.mode;
        const auto sent = take_commands();
        std::vector<std::pair<std::string, std::string>> routes;
        for (const std::string& command : commands_named(sent, "<sns:ChangeRTPDest>"))
            routes.emplace_back(element_of(command, "CallID"), element_of(command, "Add"));
        EXPECT_EQ(routes, each.routes) << each.mode;
        EXPECT_EQ(commands_named(sent, "<sns:SetPlayfile>").size(), each.ding_dongs) << each.mode;
        EXPECT_EQ(commands_named(sent, "<sns:SetListener>").size(), each.listens ? 1u : 0u) << each.mode;
        EXPECT_EQ(text_of(legs.get(interceptor, legs_col::tap)), each.mode);
        // Every mode links the joining leg to the leg it joined, so that the
        // joined call's end ends the joining call too.
        EXPECT_EQ(text_of(legs.get(interceptor, legs_col::listener)), std::to_string(target)) << each.mode;
        dialog_hangup_input ended;
        ended.call_id = str("t");
        on_dialog_hangup(&ended);
        EXPECT_EQ(leg_state(interceptor), "terminated") << each.mode;
        EXPECT_FALSE(leg_exists(target)) << each.mode;
        (void)other;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
