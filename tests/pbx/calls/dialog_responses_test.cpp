// Responses on legs the system started: ringback for the caller, the answer
// that ends the other ringing legs as completed elsewhere and joins the two
// parties, the failure treatment by the number of legs (a leg refused before
// it had a port among them), and the types that handle responses themselves.
#include "pbx/calls/dialog_responses.h"

#include <gtest/gtest.h>

#include "ctrl/dialog_events.h"
#include "pbx/calls/call_events.h"
#include "pbx/calls/call_life_cycle.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

dialog_response_input response(const char* key, int code, const char* reason = "", const char* contact = "")
{
    dialog_response_input input;
    input.call_id = str(key);
    input.code = code;
    input.explanation = str(reason);
    input.redirect = str(contact);
    return input;
}

class dialog_responses : public call_fixture {
protected:
    void answer(const char* key, const char* contact = "") REQUIRES(ctrl_run_mutex)
    {
        const dialog_response_input input = response(key, 200, "OK", contact);
        on_dialog_response(&input);
    }
    void respond(const char* key, int code, const char* reason = "") REQUIRES(ctrl_run_mutex)
    {
        const dialog_response_input input = response(key, code, reason);
        on_dialog_response(&input);
    }
};

TEST_F(dialog_responses, ringing_plays_ringback_to_the_caller_with_its_code)
{
    // An extension's call rings with 180 when the system says so, with 183
    // otherwise.
    for (int ring : {180, 183}) {
        SCOPED_TRACE(ring);
        set_registry_value(setting::ring180, str(ring == 180 ? "true" : "false"));
        // Engine keys are reused only once their leg row is gone.
        legs.clear();
        const int call = make_call("mailbox");
        make_leg(call, "1", "", anna, true);
        const int callee = make_leg(call, "2", "");
        take_commands();
        respond("101", 100);  // no such leg, and below 180: nothing
        respond("2", 101);
        EXPECT_TRUE(take_commands().empty());
        respond("2", 183);
        EXPECT_EQ(leg_state(callee), "alerting");
        const auto states = commands_named(take_commands(), "<sns:SetDialogState>");
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(element_of(states[0], "CallID"), "1");
        EXPECT_EQ(element_of(states[0], "StateCode"), std::to_string(ring));
        EXPECT_EQ(element_of(states[0], "StateReason"), ring == 180 ? "Ringing" : "Session Progress");
        EXPECT_EQ(element_of(states[0], "PlayFile"), "audio_en/ringback.wav");
        EXPECT_EQ(element_of(states[0], "PlayLoop"), "true");
        cobj_hangup(call, 486, str("Busy Here"));
    }
}

TEST_F(dialog_responses, the_answer_cancels_the_other_devices_and_joins_the_parties)
{
    const int call = make_call("attendant");
    const int caller = make_leg(call, "1", "ringback", anna, true);
    const int first = make_leg(call, "2", "alerting", carl);
    const int second = make_leg(call, "3", "alerting", carl);
    const int third = make_leg(call, "4", "alerting", carl);
    legs.set(second, legs_col::sec, str("true"), false);
    cobj_schedule_callback(call, 60000, str("timeout"), str(), false);
    take_commands();

    answer("3", "<sip:41@192.0.2.7:5062>");
    const auto all = take_commands();
    const auto states = commands_named(all, "<sns:SetDialogState>");
    // 1487: the engine cancels with the reason "Call completed elsewhere".
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(element_of(states[0], "CallID"), "2");
    EXPECT_EQ(element_of(states[0], "StateCode"), "1487");
    EXPECT_EQ(element_of(states[0], "StateReason"), "Request Terminated");
    EXPECT_EQ(element_of(states[1], "CallID"), "4");
    EXPECT_EQ(element_of(states[2], "StateCode"), "200");
    const auto joins = commands_named(all, "<sns:ConnectCalls>");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(leg_state(first), "terminated");
    EXPECT_EQ(leg_state(third), "terminated");
    EXPECT_EQ(leg_state(second), "connected");
    EXPECT_EQ(leg_state(caller), "connected");
    EXPECT_EQ(text_of(legs.get(second, legs_col::source)), "tls:192.0.2.7:5062");
    EXPECT_EQ(cobj_callback_count(), 0);

    // A second answer keeps the first connect time.
    const str connected = legs.get(second, legs_col::connect);
    test_wall_time().add_seconds(5);
    answer("3");
    EXPECT_EQ(legs.get(second, legs_col::connect), connected);
    // Without a single Contact the source has empty host and port.
    EXPECT_EQ(text_of(legs.get(second, legs_col::source)), "tls::");
}

TEST_F(dialog_responses, an_extension_limit_arms_the_call_duration_timer)
{
    users.set(anna, users_col::max_call_duration, str("30"), false);
    for (int extension : {anna, carl}) {
        SCOPED_TRACE(extension);
        clear_cobj_callbacks();
        legs.clear();
        const int call = make_call("extcall");
        make_leg(call, "1", "", extension, true);
        make_leg(call, "2", "alerting");
        answer("2");
        EXPECT_EQ(cobj_callback_count(), extension == anna ? 1 : 0);
    }
}

TEST_F(dialog_responses, a_failure_ends_the_call_only_while_it_has_two_legs)
{
    const int pair = make_call("orbit");
    const int caller = make_leg(pair, "1", "ringback", 0, true);
    const int callee = make_leg(pair, "2", "alerting");
    take_commands();
    respond("2", 486, "Busy Here");
    const auto states = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(element_of(states[0], "CallID"), "1");
    EXPECT_EQ(element_of(states[0], "StateCode"), "486");
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(leg_state(callee), "terminated");

    const int three = make_call("orbit");
    const int held = make_leg(three, "5", "connected", 0, true);
    const int ringing = make_leg(three, "6", "alerting");
    const int failed = make_leg(three, "7", "alerting");
    respond("7", 486, "Busy Here");
    EXPECT_EQ(leg_state(failed), "terminated");
    EXPECT_EQ(leg_state(held), "connected");
    EXPECT_EQ(leg_state(ringing), "alerting");
}

// A leg the engine found no port for is refused under the Call-ID it was
// started with: the call ends as for any refused leg, the caller hears the
// refusal, and the engine's hang-ups by Call-ID and by port then remove
// every leg and the call object.
TEST_F(dialog_responses, a_leg_refused_before_it_had_a_port_leaves_nothing_behind)
{
    const int call = make_call("orbit");
    make_leg(call, "1", "ringback", 0, true);
    const int placed = leg_create(false, str(), str("placed@pbx"), str("<sip:40@pbx.example.test>"),
                                  str("<sip:41@pbx.example.test>"), call, str(), false);
    legs.set(placed, legs_col::ext, str(carl, 1), false);
    take_commands();
    respond("placed@pbx", 503, "Temporarily Unavailable");
    const auto states = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(element_of(states[0], "CallID"), "1");
    EXPECT_EQ(element_of(states[0], "StateCode"), "503");
    EXPECT_EQ(element_of(states[0], "StateReason"), "Temporarily Unavailable");
    EXPECT_EQ(element_of(states[1], "CallID"), "placed@pbx");
    for (const char* key : {"placed@pbx", "1"}) {
        dialog_hangup_input hangup;
        hangup.call_id = str(key);
        hangup.reason = str("reject");
        on_dialog_hangup(&hangup);
    }
    EXPECT_EQ(legs.size(), 0);
    EXPECT_FALSE(cobj_exists(call));
    EXPECT_EQ(legs.count(legs_col::ext, str(carl, 1)), 0);
}

TEST_F(dialog_responses, a_type_with_its_own_entries_decides_itself)
{
    static int failures = 0;
    call_type_hooks(str("acd"))->answered = [](int, const dialog_response_input&) { return false; };
    call_type_hooks(str("acd"))->failed = [](int, int, const dialog_response_input&) { failures++; };
    const int call = make_call("acd");
    const int caller = make_leg(call, "1", "connected", 0, true);
    const int agent = make_leg(call, "2", "alerting");
    const int other = make_leg(call, "3", "alerting");
    take_commands();
    answer("2");
    // No generic answer: the other agent keeps ringing, nothing is joined.
    EXPECT_EQ(leg_state(other), "alerting");
    EXPECT_TRUE(commands_named(take_commands(), "<sns:ConnectCalls>").empty());
    respond("3", 480, "Temporarily Unavailable");
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(leg_state(other), "terminated");
    EXPECT_EQ(leg_state(caller), "connected");
    EXPECT_EQ(leg_state(agent), "alerting");
}

TEST_F(dialog_responses, a_response_for_the_callers_leg_is_only_logged)
{
    system_log_capture log({log_category::SIP});
    const int call = make_call("attendant");
    const int caller = make_leg(call, "1", "ringback", 0, true);
    take_commands();
    answer("1");
    EXPECT_TRUE(log.has("Received response for primary call"));
    EXPECT_TRUE(take_commands().empty());
    EXPECT_EQ(leg_state(caller), "ringback");
}

TEST_F(dialog_responses, taking_a_leg_of_another_call_joins_it_and_ends_the_rest)
{
    const int picker = make_call("starcode");
    const int own = make_leg(picker, "1", "connected", anna, true);
    const int ringing = make_call("attendant");
    const int foreign = make_leg(ringing, "5", "ringback", 0, true);
    const int device = make_leg(ringing, "6", "alerting", carl);
    cobj_take_leg(picker, foreign, own);
    EXPECT_EQ(text_of(legs.get(foreign, legs_col::ref)), std::to_string(picker));
    EXPECT_EQ(leg_state(foreign), "connected");
    // The old call's remaining leg is ended.
    EXPECT_EQ(leg_state(device), "terminated");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
