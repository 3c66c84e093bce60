// Transfers: blind transfers and parks by REFER with their answers and
// refusals, attended transfers by Replaces (only for a party of the replaced
// call or an account that may pick up its calls), and the web client's hold,
// attended transfer and hang-up.
#include "pbx/routing/call_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ctrl/dialog_events.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct routed {
    int call_object = 0;
    int extension = 0;
};
routed last_route;

class call_transfer : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        routing_hooks = routing_duties{};
        routing_hooks.attendant_start = [](int call_object, int extension, bool, int) REQUIRES(ctrl_run_mutex) {
            last_route = {call_object, extension};
        };
        last_route = {};
        // 40 talks to an outside caller (the transferee) that called in.
        call = make_call("attendant");
        cobjs.set(call, cobjs_col::from, str("\"Outside\" <sip:+15550100@pbx.example.test>"), false);
        transferee = make_leg(call, "outside", "connected", 0, true);
        referrer = make_leg(call, "anna", "connected", anna);
        clear_srv_queue();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        routing_hooks = routing_duties{};
        call_fixture::TearDown();
    }

    // The REFER's answer code, "none" when no ReferResponse went out.
    std::string refer(const std::string& from_key, const std::string& refer_to, uint32_t cseq = 7)
        REQUIRES(ctrl_run_mutex)
    {
        dialog_refer_input input;
        input.call_id = str(from_key.c_str());
        input.refer_to = str(refer_to.c_str());
        input.cseq = cseq;
        on_dialog_refer(&input);
        commands = take_commands();
        const auto answers = commands_named(commands, "<sns:ReferResponse>");
        return answers.empty() ? "none" : element_of(answers.back(), "Code");
    }

    // The caller IDs the commands told the leg with that engine key, in
    // order.
    std::vector<std::string> shown_to(const std::string& key) const
    {
        std::vector<std::string> shown;
        for (const std::string& body : commands_named(commands, "<sns:SetDialogCID>"))
            if (element_of(body, "CallID") == key) shown.push_back(element_of(body, "CallerId"));
        return shown;
    }

    int call = 0;
    int transferee = 0;
    int referrer = 0;
    std::vector<std::string> commands;
};

TEST_F(call_transfer, blind_transfer_routes_the_far_party_on_the_referrers_behalf)
{
    // The outside caller dialled 40.
    legs.set(transferee, legs_col::to, str("<sip:40@pbx.example.test>"), false);
    EXPECT_EQ(refer("anna", "\"Carl\" <sip:41@pbx.example.test>"), "202");
    // The 202 leaves before the referrer's leg is ended: after the phone
    // answers the BYE its dialog is gone and the REFER could not be answered.
    const auto starts = [&](const std::string& name) {
        return std::find_if(commands.begin(), commands.end(),
                            [&](const std::string& c) { return c.rfind(name, 0) == 0; });
    };
    EXPECT_LT(starts("<sns:ReferResponse>"), starts("<sns:SetDialogState>"));
    EXPECT_EQ(leg_state(referrer), "terminated");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::leg)), std::to_string(transferee));
    EXPECT_EQ(last_route.call_object, call);
    EXPECT_EQ(last_route.extension, carl);
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::dialplan)).empty(), false);
    // The transferee is told whom it reaches now, not the party its leg
    // first dialled.
    const std::vector<std::string> shown = shown_to("outside");
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown.back().find("sip:41@pbx.example.test"), std::string::npos) << shown.back();
}

TEST_F(call_transfer, refusals_leave_the_call_as_it_was)
{
    const int trunk = trunks.add(false);
    struct refusal_case {
        const char* name;
        const char* pcall;     // 41's list of who may transfer to it
        bool from_trunk;       // the referrer is a trunk leg without extension
        const char* redirect;  // the trunk's "redirect"
        const char* answer;
    };
    const refusal_case cases[] = {
        {"excluded by the target's list", "42 43", false, "", "403"},
        {"trunk without redirect", "", true, "false", "403"},
        {"trunk with redirect but no account behind", "", true, "true", "403"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        set_extension_value(carl, extensions_col::pcall, str(c.pcall));
        trunks.set(trunk, trunks_col::redirect, str(c.redirect), false);
        legs.set(referrer, legs_col::ext, c.from_trunk ? str() : str(anna, 1), false);
        legs.set(referrer, legs_col::trunk, c.from_trunk ? str(trunk, 1) : str(), false);
        EXPECT_EQ(refer("anna", "sip:41@pbx.example.test"), c.answer);
        EXPECT_EQ(leg_state(referrer), "connected");
        EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::leg)), std::to_string(transferee));
        EXPECT_EQ(last_route.call_object, 0);
    }
    // An empty list allows everyone.
    set_extension_value(carl, extensions_col::pcall, str());
    legs.set(referrer, legs_col::ext, str(anna, 1), false);
    legs.set(referrer, legs_col::trunk, str(), false);
    EXPECT_EQ(refer("anna", "sip:41@pbx.example.test"), "202");
}

TEST_F(call_transfer, unanswered_cases)
{
    // An unknown leg and a call without another party get no answer.
    EXPECT_EQ(refer("nobody", "sip:41@pbx.example.test"), "none");
    legs.set(transferee, legs_col::state, str("terminated"), false);
    EXPECT_EQ(refer("anna", "sip:41@pbx.example.test"), "none");
    EXPECT_EQ(leg_state(referrer), "connected");
}

TEST_F(call_transfer, park_code_parks_or_says_not_found)
{
    domains.set(domain, domains_col::code_park, str("*85"), false);
    static std::string orbit;
    static int parked = 0;
    static int parker = 0;
    routing_hooks.park_referred_call = [](int, int referrer_leg, const str& name) REQUIRES(ctrl_run_mutex) {
        orbit = text_of(name);
        parker = referrer_leg;
        return parked;
    };
    parked = 0;
    EXPECT_EQ(refer("anna", "sip:*85@pbx.example.test"), "404");
    EXPECT_EQ(leg_state(referrer), "connected");
    parked = 1;
    EXPECT_EQ(refer("anna", "sip:*857@pbx.example.test"), "202");
    EXPECT_EQ(orbit, "7");
    // The leg the REFER came in is the one handed over to park from.
    EXPECT_EQ(parker, referrer);
    // The parker's leg is ended only after the 202 has gone: a phone that
    // has answered our BYE could no longer take the REFER's answer.
    const auto starts = [&](const std::string& name) {
        return std::find_if(commands.begin(), commands.end(),
                            [&](const std::string& c) { return c.rfind(name, 0) == 0; });
    };
    ASSERT_NE(starts("<sns:SetDialogState>"), commands.end());
    EXPECT_LT(starts("<sns:ReferResponse>"), starts("<sns:SetDialogState>"));
    EXPECT_EQ(leg_state(referrer), "terminated");
}

// 40 holds the outside caller and consults 41; the REFER with Replaces
// names the consultation call, whose far party 41 had answered. The call
// was answered at 1700000000, the consultation 20 s later, the transfer
// comes 40 s after that and the joined parties talk for 90 s: every call
// ends with a record of its own, under a key of its own.
TEST_F(call_transfer, attended_transfer_joins_the_two_far_parties_in_a_fresh_call)
{
    system_log_capture log;
    cobjs.set(call, cobjs_col::t0, str("1700000000.0"), false);
    cobjs.set(call, cobjs_col::t1, str("1700000000.0"), false);
    cobjs.set(call, cobjs_col::to, str("<sip:40@pbx.example.test>"), false);
    const int consultation = make_call("attendant");
    cobjs.set(consultation, cobjs_col::from, str("<sip:40@pbx.example.test>"), false);
    cobjs.set(consultation, cobjs_col::to, str("<sip:41@pbx.example.test>"), false);
    cobjs.set(consultation, cobjs_col::t0, str("1700000020.0"), false);
    cobjs.set(consultation, cobjs_col::t1, str("1700000020.0"), false);
    cobjs.set(consultation, cobjs_col::st, str("dt"), false);
    cobjs.set(consultation, cobjs_col::ss, str("1700000020.0"), false);
    const int replaced = make_leg(consultation, "anna2", "connected", anna);
    legs.set(replaced, legs_col::cid, str("consult-1@10.0.0.5"), false);
    const int target = make_leg(consultation, "carl", "onhold", carl);
    legs.set(transferee, legs_col::from, str("\"Outside\" <sip:+15550100@pbx.example.test>"), false);
    test_wall_time() = atimestamp(1700000060u);
    EXPECT_EQ(refer("anna", "<sip:41@pbx.example.test?Replaces=consult-1%4010.0.0.5%3Bto-tag%3Da%3Bfrom-tag%3Db>"),
              "202");
    // Each of the two now connected is told the other: neither hears of
    // the referrer.
    const std::vector<std::string> to_target = shown_to("carl");
    const std::vector<std::string> to_transferee = shown_to("outside");
    ASSERT_EQ(to_target.size(), 1u);
    ASSERT_EQ(to_transferee.size(), 1u);
    EXPECT_NE(to_target[0].find("sip:+15550100@"), std::string::npos) << to_target[0];
    EXPECT_NE(to_transferee[0].find("sip:41@"), std::string::npos) << to_transferee[0];
    const int joined = legs.get(target, legs_col::ref).to_int();
    EXPECT_NE(joined, consultation);
    EXPECT_EQ(legs.get(transferee, legs_col::ref).to_int(), joined);
    EXPECT_EQ(cobjs.get(joined, cobjs_col::leg).to_int(), target);
    EXPECT_EQ(leg_state(target), "connected");
    EXPECT_EQ(leg_state(replaced), "terminated");
    EXPECT_EQ(leg_state(referrer), "terminated");
    bool connected = false;
    for (const std::string& body : commands_named(commands, "<sns:ConnectCalls>"))
        connected = connected || (body.find(">carl<") != std::string::npos && body.find(">outside<") != std::string::npos);
    EXPECT_TRUE(connected);
    EXPECT_EQ(commands_named(commands, "<sns:SendReinvite>").size(), 1u);

    // The engine reports the ends: the two legs of the transferor, then,
    // 90 s later, the joined parties.
    const std::string first_key = text_of(cobjs.get(call, cobjs_col::id));
    const std::string second_key = text_of(cobjs.get(consultation, cobjs_col::id));
    leg_remove(call, referrer, str("bye"), str());
    leg_remove(consultation, replaced, str("bye"), str());
    test_wall_time() = atimestamp(1700000150u);
    leg_remove(joined, target, str("bye"), str());
    leg_remove(joined, transferee, str("bye"), str());
    EXPECT_EQ(cobjs.size(), 0);
    ASSERT_EQ(cdr.size(), 3);
    struct record {
        std::string key, from, to, start, connect, end, joined_from;
    };
    std::vector<record> records;
    for (int row = cdr.first(); row != 0; row = cdr.next(row))
        records.push_back({text_of(cdr.get(row, cdr_col::i)), text_of(cdr.get(row, cdr_col::f)),
                           text_of(cdr.get(row, cdr_col::t)), text_of(cdr.get(row, cdr_col::t0)),
                           text_of(cdr.get(row, cdr_col::t1)), text_of(cdr.get(row, cdr_col::t2)),
                           text_of(cdr.get(row, cdr_col::tf))});
    // In the order the calls ended: the held call, the consultation, the
    // joined talk.
    EXPECT_EQ(records[0].key, first_key);
    EXPECT_EQ(records[1].key, second_key);
    EXPECT_NE(records[2].key, first_key);
    EXPECT_NE(records[2].key, second_key);
    EXPECT_FALSE(records[2].key.empty());
    EXPECT_NE(records[0].from.find("+15550100"), std::string::npos) << records[0].from;
    EXPECT_NE(records[0].to.find("sip:40@"), std::string::npos) << records[0].to;
    EXPECT_NE(records[1].from.find("sip:40@"), std::string::npos) << records[1].from;
    EXPECT_NE(records[1].to.find("sip:41@"), std::string::npos) << records[1].to;
    EXPECT_NE(records[2].from.find("+15550100"), std::string::npos) << records[2].from;
    EXPECT_NE(records[2].to.find("sip:41@"), std::string::npos) << records[2].to;
    // Talk times: 60 s of the first call and 40 s of the consultation end at
    // the transfer; the joined parties' 90 s begin there.
    EXPECT_EQ(records[0].connect, "1700000000.0");
    EXPECT_EQ(records[0].end, "1700000060.0");
    EXPECT_EQ(records[1].connect, "1700000020.0");
    EXPECT_EQ(records[1].end, "1700000060.0");
    EXPECT_EQ(records[2].start, "1700000060.0");
    EXPECT_EQ(records[2].connect, "1700000060.0");
    EXPECT_EQ(records[2].end, "1700000150.0");
    EXPECT_EQ(records[0].joined_from, "");
    EXPECT_EQ(records[1].joined_from, "");
    EXPECT_EQ(records[2].joined_from, first_key + " " + second_key);
    EXPECT_FALSE(log.count_containing("already used before") > 0);
}

TEST_F(call_transfer, replaces_acts_only_for_a_party_or_an_account_that_may_pick_up)
{
    // A call between 41 and an outside party that 40 takes no part in; 41
    // lets only 42 and the 5x numbers pick up its calls.
    users.set(carl, users_col::dialog_subscribe, str("42 5*"), false);
    const int other = make_call("attendant");
    const int carls = make_leg(other, "carl", "connected", carl);
    legs.set(carls, legs_col::cid, str("other-1@10.0.0.5"), false);
    const int outside = make_leg(other, "outside2", "connected", 0, true);
    EXPECT_EQ(refer("anna", "sip:41@pbx.example.test?Replaces=other-1%4010.0.0.5"), "403");
    EXPECT_EQ(leg_state(carls), "connected");
    EXPECT_EQ(leg_state(referrer), "connected");
    EXPECT_EQ(legs.get(outside, legs_col::ref).to_int(), other);
    const int fifty = make_extension(domain, {"50"});
    // Who may replace which leg of 41's call, as the call goes on: a
    // pickup right reaches a call that rings (or whose caller waits on the
    // system), never one that two parties answered, held or not.
    struct rule_case {
        const char* carls_state;
        const char* outsides_state;
        bool carl, fifty, anna, nobody;
    };
    const rule_case cases[] = {
        {"alerting", "ringback", true, true, false, false},
        {"alerting", "connected", true, true, false, false},
        {"connected", "connected", true, false, false, false},
        {"onhold", "holding", true, false, false, false},
        {"holding", "onhold", true, false, false, false},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(std::string(c.carls_state) + "/" + c.outsides_state);
        legs.set(carls, legs_col::state, str(c.carls_state), false);
        legs.set(outside, legs_col::state, str(c.outsides_state), false);
        for (int leg : {carls, outside}) {
            SCOPED_TRACE(leg == carls ? "carl's leg" : "the outside leg");
            EXPECT_EQ(replaces_allowed(carl, 0, leg), c.carl);
            EXPECT_EQ(replaces_allowed(fifty, 0, leg), c.fifty);
            EXPECT_EQ(replaces_allowed(anna, 0, leg), c.anna);
            EXPECT_EQ(replaces_allowed(0, 0, leg), c.nobody);
        }
    }
    // The caller's own list says nothing of the phone he rings.
    legs.set(carls, legs_col::state, str("alerting"), false);
    legs.set(outside, legs_col::state, str("ringback"), false);
    legs.set(outside, legs_col::ext, str(anna, 1), false);
    const int sixty_one = make_extension(domain, {"61"});
    EXPECT_FALSE(replaces_allowed(sixty_one, 0, outside));
    EXPECT_TRUE(replaces_allowed(fifty, 0, outside));
    // A queue's caller waits on the system: the queue's own list says who
    // may take him, whatever phones his call rings.
    const int queue = make_extension(domain, {"60"});
    users.set(queue, users_col::dialog_subscribe, str("40"), false);
    const int queued = make_call("acd");
    cobjs.set(queued, cobjs_col::iu, str(queue, 1), false);
    const int waiting = make_leg(queued, "waiting", "connected", 0, true);
    make_leg(queued, "agent", "alerting", carl);
    EXPECT_TRUE(replaces_allowed(anna, 0, waiting));
    EXPECT_FALSE(replaces_allowed(fifty, 0, waiting));
    // A Call-ID that names no call of the domain.
    EXPECT_EQ(refer("anna", "sip:41@pbx.example.test?Replaces=unknown%40x"), "404");
}

TEST_F(call_transfer, only_a_live_leg_makes_a_party)
{
    // A hunt group's call: its caller talks to 41, who answered; 40's ring
    // was cancelled, but its row stays until the engine reports the end.
    const int hunt = make_call("hunt");
    const int caller = make_leg(hunt, "hunt-caller", "connected", 0, true);
    const int answered = make_leg(hunt, "hunt-41", "connected", carl);
    const int cancelled = make_leg(hunt, "hunt-40", "terminated", anna);
    for (int leg : {caller, answered, cancelled}) {
        SCOPED_TRACE(leg);
        EXPECT_FALSE(replaces_allowed(anna, 0, leg));
        EXPECT_TRUE(replaces_allowed(carl, 0, leg) || leg == cancelled);
    }
    // 40, in its own call, names the leg it was rung on, or the caller's.
    for (const char* named : {"hunt-40%40sip", "hunt-caller%40sip"}) {
        SCOPED_TRACE(named);
        const std::string answer = refer("anna", std::string("<sip:60@pbx.example.test?Replaces=") + named + ">");
        EXPECT_TRUE(answer == "403" || answer == "404") << answer;
        EXPECT_EQ(leg_state(answered), "connected");
        EXPECT_EQ(leg_state(caller), "connected");
        EXPECT_EQ(leg_state(referrer), "connected");
    }
    // A ringing leg is live: the account whose phone rings is a party.
    legs.set(answered, legs_col::state, str("alerting"), false);
    legs.set(cancelled, legs_col::state, str("alerting"), false);
    EXPECT_TRUE(replaces_allowed(anna, 0, caller));
}

TEST_F(call_transfer, a_trunk_is_a_party_only_through_its_own_dialog)
{
    // Two outside callers came in by the same trunk: X (this fixture's
    // transferee) talks to 40 and Y to 41; Y also called 40 a second time.
    const int trunk = trunks.add(false);
    const auto outside_leg = [&](int call_object, const char* key, const char* number) REQUIRES(ctrl_run_mutex) {
        const int leg = make_leg(call_object, key, "connected", 0, true);
        legs.set(leg, legs_col::trunk, str(trunk, 1), false);
        legs.set(leg, legs_col::from, str::sprintf("<sip:%s@carrier.example.test>", str::make_arg(str(number))), false);
        return leg;
    };
    legs.set(transferee, legs_col::trunk, str(trunk, 1), false);
    legs.set(transferee, legs_col::from, str("<sip:+15550100@carrier.example.test>"), false);
    legs.set(transferee, legs_col::cid, str("x-call@carrier"), false);
    const int second = make_call("attendant");
    const int y = outside_leg(second, "y-leg", "+15550177");
    const int carls = make_leg(second, "carls", "connected", carl);
    const int third = make_call("attendant");
    const int y_again = outside_leg(third, "y-again", "+15550177");
    legs.set(y_again, legs_col::cid, str("y-again-call@carrier"), false);
    const int annas = make_leg(third, "annas", "connected", anna);
    struct trunk_case {
        const char* name;
        const char* redirect;
        const char* replaces;
        const char* answer;
    };
    const trunk_case cases[] = {
        {"another caller on the same trunk", "true", "x-call%40carrier", "403"},
        {"its own call, but the trunk may not transfer", "false", "y-again-call%40carrier", "403"},
        {"its own call, the trunk may transfer", "true", "y-again-call%40carrier", "202"},
    };
    for (const trunk_case& c : cases) {
        SCOPED_TRACE(c.name);
        trunks.set(trunk, trunks_col::redirect, str(c.redirect), false);
        EXPECT_EQ(refer("y-leg", std::string("<sip:40@pbx.example.test?Replaces=") + c.replaces + ">"), c.answer);
        if (std::string(c.answer) == "202") break;
        EXPECT_EQ(leg_state(transferee), "connected");
        EXPECT_EQ(leg_state(referrer), "connected");
        EXPECT_EQ(leg_state(y), "connected");
        EXPECT_EQ(leg_state(carls), "connected");
        EXPECT_EQ(leg_state(annas), "connected");
    }
    // The transfer that was Y's own to make: both of its legs end, and 41
    // talks to 40.
    EXPECT_EQ(leg_state(y), "terminated");
    EXPECT_EQ(leg_state(y_again), "terminated");
    EXPECT_EQ(leg_state(carls), "connected");
    EXPECT_EQ(leg_state(annas), "connected");
    EXPECT_EQ(leg_state(transferee), "connected");
}

TEST_F(call_transfer, web_client_controls_only_its_own_calls)
{
    legs.set(referrer, legs_col::cid, str("web-1"), false);
    legs.set(transferee, legs_col::cid, str("web-1"), false);
    struct hold_case {
        const char* state;
        const char* event;
    };
    for (const hold_case& c : {hold_case{"connected", "hold"}, hold_case{"holding", "talk"}}) {
        legs.set(referrer, legs_col::state, str(c.state), false);
        ws_hold_toggle(str(anna, 1), str("web-1"));
        const auto notices = commands_named(take_commands(), "<sns:SendNotifyTalk>");
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(element_of(notices[0], "Event"), c.event);
        EXPECT_EQ(element_of(notices[0], "CallID"), "anna");
    }
    ws_hold_toggle(str(carl, 1), str("web-1"));
    EXPECT_TRUE(commands_named(take_commands(), "<sns:SendNotifyTalk>").empty());
    ws_hangup_call(str(carl, 1), str("web-1"));
    EXPECT_EQ(leg_state(referrer), "holding");
    ws_hangup_call(str(anna, 1), str("web-1"));
    EXPECT_EQ(leg_state(referrer), "terminated");
    EXPECT_EQ(leg_state(transferee), "terminated");
}

TEST_F(call_transfer, web_attended_transfer_sends_no_refer_answer)
{
    const int consultation = make_call("attendant");
    const int replaced = make_leg(consultation, "anna2", "connected", anna);
    legs.set(replaced, legs_col::cid, str("consult-2"), false);
    const int target = make_leg(consultation, "carl", "alerting", carl);
    ws_attended_transfer(str(anna, 1), str("consult-2"), str("40"), str("sip:41@pbx.example.test"),
                         cobj_primary_leg(call));
    const auto all = take_commands();
    EXPECT_TRUE(commands_named(all, "<sns:ReferResponse>").empty());
    // The target had not answered: the transferee waits beside it in the
    // consultation call, which keeps its object.
    EXPECT_EQ(legs.get(transferee, legs_col::ref).to_int(), consultation);
    EXPECT_EQ(legs.get(target, legs_col::ref).to_int(), consultation);
    EXPECT_TRUE(commands_named(all, "<sns:ConnectCalls>").empty());
    EXPECT_EQ(commands_named(all, "<sns:SendReinvite>").size(), 1u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
