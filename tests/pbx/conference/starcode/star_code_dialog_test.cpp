// The star-code dialog as far as it is built: the call-management menu, its
// outside line that asks for the caller's PIN, its repetition for twenty
// seconds, the question before a queue's outbound list, joining another
// extension's call by the barge, teach and listen codes, and the refusal of
// codes it does not carry out.
#include "pbx/conference/starcode/star_code_dialog.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"

namespace {

class star_code_dialog : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        routing_hooks = routing_duties{};
        domains.set(domain, str("code_cm"), str("*54"), false);
        set_extension_value(anna, str("mb_pin"), str("2580"));
        call = make_call("starcode");
        cobjs.set(call, str("iu"), str(anna, 1), false);
        caller = make_leg(call, "k1", "ringback", anna, true);
        clear_srv_queue();
    }
    int call = 0;
    int caller = 0;
};

TEST_F(star_code_dialog, menu_key_1_opens_an_outside_line_that_asks_for_the_pin)
{
    starcode_start(call, str("*54"), false);
    EXPECT_EQ(text_of(cobjs.get(call, str("state"))), "connected");
    const auto menu = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_FALSE(menu.empty());
    EXPECT_NE(element_of(menu.back(), "PlayFile").find("aa_outbound.wav"), std::string::npos);
    starcode_dtmf(call, caller, str("2"));
    EXPECT_EQ(text_of(cobjs.get(call, str("type"))), "starcode");
    starcode_dtmf(call, caller, str("1"));
    EXPECT_EQ(text_of(cobjs.get(call, str("type"))), "extcall");
    EXPECT_EQ(text_of(cobjs.get(call, str("is"))), "enter_pin");
    EXPECT_EQ(text_of(cobjs.get(call, str("disa"))), "true");
    EXPECT_EQ(text_of(legs.get(caller, str("ext"))), std::to_string(anna));
    // The domain may hide the caller behind the line.
    const int second = make_call("starcode");
    cobjs.set(second, str("iu"), str(anna, 1), false);
    const int second_leg = make_leg(second, "k2", "ringback", anna, true);
    domains.set(domain, str("disa_cid"), str("false"), false);
    starcode_start(second, str("*54"), false);
    starcode_dtmf(second, second_leg, str("1"));
    EXPECT_EQ(text_of(cobjs.get(second, str("disa"))), "false");
    EXPECT_EQ(text_of(legs.get(second_leg, str("ext"))), "");
}

TEST_F(star_code_dialog, menu_repeats_for_twenty_seconds_then_ends)
{
    starcode_start(call, str("*54"), false);
    take_commands();
    test_wall_time().add_ms(20000);
    starcode_eof(call);
    EXPECT_EQ(commands_named(take_commands(), "<sns:SetDialogState>").size(), 1u);
    EXPECT_NE(leg_state(caller), "terminated");
    test_wall_time().add_ms(1);
    starcode_eof(call);
    EXPECT_EQ(leg_state(caller), "terminated");
}

TEST_F(star_code_dialog, the_outbound_list_code_asks_for_1_and_then_hands_the_call_to_the_queue)
{
    domains.set(domain, str("code_ob"), str("*55"), false);
    const int queue = make_account(domain, {"500"}, "acds");
    const int row = acds.add(false);
    users.set(queue, str("id"), str(row, 1), false);
    starcode_start(call, str("*55500"), false);
    const auto question = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_FALSE(question.empty());
    EXPECT_NE(element_of(question.back(), "PlayFile").find("aa_start_callback_list.wav"), std::string::npos);
    starcode_dtmf(call, caller, str("2"));
    EXPECT_EQ(text_of(cobjs.get(call, str("type"))), "starcode");
    // 40 is no agent of the queue: the run starts and tells it so.
    starcode_dtmf(call, caller, str("1"));
    EXPECT_EQ(text_of(cobjs.get(call, str("type"))), "acd");
    EXPECT_EQ(text_of(cobjs.get(call, str("iu"))), std::to_string(queue));
    EXPECT_EQ(text_of(cobjs.get(call, str("is"))), "rejecting");
    acds.clear();
}

// A code is answered, its confirmation (or "not available") played, and
// the call ends once it has been heard.
TEST_F(star_code_dialog, a_code_is_answered_confirmed_and_ended)
{
    // With the new domain's own codes: *78 is do-not-disturb on, *59 no code.
    const struct {
        const char* dialled;
        const char* prompt;
        const char* dnd;
    } cases[] = {
        {"*78", "code_dnde.wav", "true"},
        {"*59", "code_unavailable.wav", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        const int each = make_call("starcode");
        cobjs.set(each, str("iu"), str(anna, 1), false);
        const int leg = make_leg(each, c.dialled, "ringback", anna, true);
        starcode_start(each, str(c.dialled), false);
        const auto states = commands_named(take_commands(), "<sns:SetDialogState>");
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(element_of(states.back(), "StateCode"), "200");
        EXPECT_NE(element_of(states.back(), "PlayFile").find(c.prompt), std::string::npos);
        EXPECT_EQ(text_of(get_extension_value(anna, str("dnd"))), c.dnd);
        EXPECT_NE(leg_state(leg), "terminated");
        starcode_eof(each);
        EXPECT_EQ(leg_state(leg), "terminated");
    }
}

// 40 dials a barge, teach or listen code with 41: the join is made only
// with 41 in 40's list of that code and 41 in a connected call; every
// refusal is logged, changes no leg and ends the star-code call once its
// "not available" has been heard.
TEST_F(star_code_dialog, intercept_codes_join_a_connected_call_of_a_permitted_extension)
{
    domains.set(domain, str("code_barge"), str("*81"), false);
    domains.set(domain, str("code_teach"), str("*82"), false);
    domains.set(domain, str("code_listen"), str("*83"), false);
    const struct {
        const char* dialled;
        const char* permission;  // 40's column and its list
        const char* list;
        const char* target_state;
        const char* logged;  // empty: joined
        const char* tap;
    } cases[] = {
        {"*8141", "barge", "41", "connected", "", "barge"},
        {"*8241", "teach", "4*", "connected", "", "teach"},
        {"*8341", "listen", "*", "connected", "", "listen"},
        {"*8141", "barge", "", "connected", "Call barge in to 41 failed, permission denied", ""},
        {"*8341", "listen", "42", "connected", "Listen to 41 failed, permission denied", ""},
        {"*8149", "barge", "*", "connected", "Call barge in to 49 failed, user not found", ""},
        {"*8241", "teach", "41", "ringing", "Teach: No call found", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.dialled) + " " + each.permission + "=" + each.list + " " + each.target_state);
        cobjs.clear();
        legs.clear();
        for (const char* column : {"barge", "teach", "listen"}) set_extension_value(anna, str(column), str());
        set_extension_value(anna, str(each.permission), str(each.list));
        const int talk = make_call("attendant");
        const int far = make_leg(talk, "far", each.target_state);
        const int target = make_leg(talk, "near", each.target_state, carl);
        const int own_call = make_call("starcode");
        cobjs.set(own_call, str("iu"), str(anna, 1), false);
        const int own = make_leg(own_call, "own", "ringback", anna, true);
        take_commands();
        system_log_capture log({log_category::APP});
        starcode_start(own_call, str(each.dialled), false);
        EXPECT_EQ(text_of(legs.get(own, str("tap"))), each.tap);
        if (*each.logged == 0) {
            EXPECT_EQ(text_of(cobjs.get(own_call, str("is"))), "tap");
            EXPECT_NE(leg_state(own), "terminated");
            EXPECT_EQ(leg_state(target), "connected");
            EXPECT_EQ(leg_state(far), "connected");
        } else {
            EXPECT_EQ(log.level_of(each.logged), 5);
            EXPECT_EQ(text_of(cobjs.get(own_call, str("is"))), "unavail");
            starcode_eof(own_call);
            EXPECT_EQ(leg_state(own), "terminated");
            EXPECT_EQ(leg_state(target), each.target_state);
            EXPECT_TRUE(commands_named(take_commands(), "<sns:ChangeRTPDest>").empty());
        }
    }
}

}  // namespace
