// Placed calls of click-to-dial from creation to hand-over: the first
// party's phones ring with the destination shown as the caller, the answer
// cancels the other phones and loops the announcement, 1 routes the call,
// anything else and the timers end it, and a party that cannot ring leaves
// no call. The routing is a recording stand-in here.
#include "pbx/calls/caller_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctrl/dialog_events.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/caller_events.h"
#include "pbx/calls/click_to_dial.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/calls/web_call_control.h"
#include "prov/ring_tones.h"
#include "runtime/timer/timeout.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"

namespace {

struct routed_call {
    int account;
    int dial_plan;
    int call_object;
    std::string destination;
};
std::vector<routed_call>& routed = *new std::vector<routed_call>;
std::vector<std::string>& placed = *new std::vector<std::string>;

class caller_calls : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        registrations.clear();
        routed.clear();
        placed.clear();
        install_caller_call_type();
        call_object_hooks.account_dial_plan = [](int) { return 7; };
        call_object_hooks.route_call = [](int account, int plan, int call_object, const str& destination) {
            routed.push_back({account, plan, call_object, text_of(destination)});
        };
        call_object_hooks.say_phone_number = [](const str& number) { return str("digits-of-") + number; };
    }
    int registration(int account, const char* contact, const char* call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, str("tuser"), str(account, 1), false);
        registrations.set(row, str("fuser"), str(account, 1), false);
        registrations.set(row, str("contact"), str(contact), false);
        registrations.set(row, str("callid"), str(call_id), true);
        return row;
    }
    // The engine keys of the legs the call started, lowest leg first; the
    // engine's key of an outgoing leg is its Call-ID.
    std::vector<int> legs_of(int call_object) REQUIRES(ctrl_run_mutex)
    {
        std::vector<int> rows;
        for (int leg : legs.select(str("ref"), str(call_object, 1))) {
            legs.set(leg, str("id"), legs.get(leg, str("cid")), true);
            rows.push_back(leg);
        }
        return rows;
    }
    void respond(int leg, int code) REQUIRES(ctrl_run_mutex)
    {
        dialog_response_input input;
        input.call_id = legs.get(leg, str("id"));
        input.code = code;
        on_dialog_response(&input);
    }
    int call_by_id(const str& id) REQUIRES(ctrl_run_mutex) { return cobjs.find(str("id"), id); }
};

TEST_F(caller_calls, c2d_rings_the_first_party_announces_and_routes_on_1)
{
    registration(anna, "<sip:40@192.0.2.5>", "reg-a");
    registration(anna, "<sip:40@192.0.2.6>", "reg-b");
    const str id = start_c2d_call(anna, str("40"), str("+1 555"));
    ASSERT_FALSE(id.empty());
    const int call = call_by_id(id);
    ASSERT_NE(call, 0);
    EXPECT_EQ(text_of(cobjs.get(call, str("type"))), "caller");
    EXPECT_EQ(text_of(cobjs.get(call, str("is"))), "c2d");
    EXPECT_EQ(text_of(cobjs.get(call, str("i2"))), "20");
    EXPECT_EQ(text_of(cobjs.get(call, str("i3"))), "+1 555");
    EXPECT_EQ(text_of(cobjs.get(call, str("dialplan"))), "7");
    const std::vector<std::string> started = commands_named(take_commands(), "<sns:StartDialog>");
    ASSERT_EQ(started.size(), 2u);
    // The rung phone sees the destination as its caller.
    EXPECT_NE(element_of(started[0], "From").find("555@pbx.example.test"), std::string::npos) << started[0];
    const std::vector<int> rung = legs_of(call);
    ASSERT_EQ(rung.size(), 2u);
    for (int leg : rung) EXPECT_EQ(text_of(legs.get(leg, str("inbound"))), "true");

    respond(rung[1], 200);
    EXPECT_EQ(text_of(cobjs.get(call, str("leg"))), std::to_string(rung[1]));
    const std::vector<std::string> states = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(states.size(), 2u);
    // The other phone stops as completed elsewhere, the answered one hears
    // the announcement in a loop.
    EXPECT_EQ(element_of(states[0], "CallID"), text_of(legs.get(rung[0], str("id"))));
    EXPECT_NE(states[0].find("1487"), std::string::npos);
    EXPECT_EQ(element_of(states[1], "CallID"), text_of(legs.get(rung[1], str("id"))));
    EXPECT_NE(element_of(states[1], "PlayFile").find("aa_clickdial.wav digits-of-40"), std::string::npos)
        << states[1];
    EXPECT_EQ(element_of(states[1], "PlayLoop"), "true");
    EXPECT_EQ(text_of(cobjs.get(call, str("state"))), "connected");

    // A key other than 1 only stops the answer timer; 1 routes the call.
    caller_dtmf(call, rung[1], str("3"));
    EXPECT_EQ(cobj_callback_count(), 0);
    EXPECT_TRUE(routed.empty());
    caller_dtmf(call, rung[1], str("1"));
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].account, anna);
    EXPECT_EQ(routed[0].dial_plan, 7);
    EXPECT_EQ(routed[0].call_object, call);
    EXPECT_EQ(routed[0].destination, "+1555");
}

TEST_F(caller_calls, c2d2_routes_on_at_the_answer_and_keeps_the_answer_timer)
{
    load_ring_description(str("<ringtones><tone name=\"speaker\" type=\"intercom\"/>"
                              "<tone name=\"inside\" type=\"internal\"/></ringtones>"));
    registration(anna, "<sip:40@192.0.2.5>", "reg-a");
    const int call = call_by_id(start_c2d2_call(anna, str("40"), str("41")));
    ASSERT_NE(call, 0);
    const std::vector<int> rung = legs_of(call);
    ASSERT_EQ(rung.size(), 1u);
    // The first party's phones ring with the description's intercom tone.
    const std::vector<std::string> started = commands_named(take_commands(), "<sns:StartDialog>");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(element_of(started[0], "AlertInfo"), "speaker");
    respond(rung[0], 200);
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].destination, "41");
    EXPECT_EQ(text_of(cobjs.get(call, str("state"))), "idle");
    EXPECT_EQ(cobj_callback_count(), 1);    ringtones.clear();
    ringtone_intercom.clear();
    ringtone_internal.clear();
}

TEST_F(caller_calls, a_first_party_that_cannot_ring_leaves_no_call)
{
    system_log_capture log({log_category::APP});
    // No registration, and a number with no routing to place it.
    EXPECT_TRUE(start_c2d_call(anna, str("40"), str("41")).empty());
    EXPECT_TRUE(log.has("c2d: create call failed"));
    call_object_hooks.place_call = [](int& leg, int, int, int, const str& destination, int floor, bool) {
        placed.push_back(text_of(destination) + " " + std::to_string(floor));
        leg = 0;
        return 1;
    };
    EXPECT_TRUE(start_c2d2_call(anna, str("5551234"), str("41")).empty());
    EXPECT_TRUE(log.has("c2d2: create call failed"));
    EXPECT_EQ(placed, (std::vector<std::string>{"5551234 -2147483648"}));
    EXPECT_EQ(cobjs.get_index() > 0, true);
    EXPECT_EQ(cobjs.select().size(), 0u);
}

TEST_F(caller_calls, nobody_answering_or_rejecting_ends_the_call)
{
    system_log_capture log({log_category::APP});
    registration(anna, "<sip:40@192.0.2.5>", "reg-a");
    registration(anna, "<sip:40@192.0.2.6>", "reg-b");
    const int call = call_by_id(start_c2d_call(anna, str("40"), str("41")));
    std::vector<int> rung = legs_of(call);
    // One phone declines while the other still rings: the call waits.
    respond(rung[0], 603);
    EXPECT_EQ(leg_state(rung[1]), "");
    EXPECT_FALSE(log.has("Caller: Called party rejected or did not press any DTMF after connecting"));
    respond(rung[1], 486);
    EXPECT_TRUE(log.has("Caller: Called party rejected or did not press any DTMF after connecting"));
    // The engine reports both dialogs ended: the call and its timers go.
    for (int leg : rung) leg_remove(call, leg, str(), str());
    EXPECT_FALSE(cobjs.exists(call));

    // A call that only rings ends at the ringing limit.
    const int second = call_by_id(start_c2d_call(anna, str("40"), str("41")));
    ASSERT_NE(second, 0);
    rung = legs_of(second);
    ASSERT_EQ(cobj_callback_count(), 1);
    rtimestamp now;
    int id = 0;
    const int wait = http_thread_queue.delay(now, id, true);
    EXPECT_GT(wait, 59000);
    EXPECT_LE(wait, 60000);
    http_thread_queue.next();
    EXPECT_TRUE(log.has("Caller: No answer from called party, hanging up"));
    for (int leg : rung) EXPECT_EQ(leg_state(leg), "terminated");
}

TEST_F(caller_calls, the_view_writes_only_what_changed_and_never_a_finished_call)
{
    registration(anna, "<sip:40@192.0.2.5>", "reg-a");
    const int call = call_by_id(start_c2d_call(anna, str("40"), str("41")));
    {
        caller view(call, 0);
        view.first_party = "99";
    }
    EXPECT_EQ(text_of(cobjs.get(call, str("i4"))), "99");
    {
        caller view(call, 0);
        view.first_party = "98";
        cobj_finish(call);
    }
    EXPECT_FALSE(cobjs.exists(call));
}

TEST_F(caller_calls, browser_make_call_rings_the_sessions_own_account)
{
    registration(anna, "<sip:40@192.0.2.5>", "reg-a");
    registration(carl, "<sip:41@192.0.2.7>", "reg-c");
    const int call = call_by_id(ws_click_to_dial(anna, str("41")));
    ASSERT_NE(call, 0);
    EXPECT_EQ(text_of(cobjs.get(call, str("is"))), "c2d2");
    EXPECT_EQ(text_of(cobjs.get(call, str("i4"))), "40");
    const std::vector<int> rung = legs_of(call);
    ASSERT_EQ(rung.size(), 1u);
    EXPECT_EQ(text_of(legs.get(rung[0], str("ext"))), std::to_string(anna));
    EXPECT_TRUE(ws_click_to_dial(anna, str()).empty());
    EXPECT_TRUE(ws_click_to_dial(0, str("41")).empty());
}

TEST_F(caller_calls, blind_transfer_only_moves_a_call_the_session_is_in)
{
    const int call = make_call("attendant");
    const int own = make_leg(call, "own", "connected", anna);
    const int far = make_leg(call, "far", "connected", carl);
    const int stranger = make_extension(domain, {"42"});
    take_commands();
    // Another account names the call: nothing happens.
    EXPECT_FALSE(ws_transfer_call(stranger, str("own@sip"), str("43")));
    EXPECT_TRUE(take_commands().empty());
    EXPECT_TRUE(routed.empty());

    EXPECT_TRUE(ws_transfer_call(anna, str("own@sip"), str("43")));
    EXPECT_EQ(text_of(cobjs.get(call, str("leg"))), std::to_string(far));
    EXPECT_EQ(leg_state(own), "terminated");
    EXPECT_EQ(leg_state(far), "connected");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].account, carl);
    EXPECT_EQ(routed[0].destination, "43");
}

TEST_F(caller_calls, find_leg_by_ext_takes_the_highest_match)
{
    const int call = make_call("attendant");
    const int own = make_leg(call, "a", "connected", anna);
    make_leg(call, "b", "connected", carl);
    const int last = make_leg(call, "c", "connected", carl);
    EXPECT_EQ(find_leg_by_ext(str(anna, 1), last, true), last);
    EXPECT_EQ(find_leg_by_ext(str(anna, 1), last, false), own);
    EXPECT_EQ(find_leg_by_ext(str("999"), own, false), 0);
}

}  // namespace
