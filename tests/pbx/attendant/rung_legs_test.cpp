// The events of the legs an attendant call rings, beyond the first answer:
// which failures stop the other phones at once, a failed trunk leg tried on
// the next trunk, a cell phone that stays on the line for its own dialog
// when the caller hangs up, the timers that call the cell phones and clear
// collected keys (one idle wait however many keys come), and the callback
// the caller asks for after busy.
#include <gtest/gtest.h>

#include "pbx/attendant/attendant.h"
#include "pbx/routing/call_routing.h"
#include "tests/pbx/attendant/attendant_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class rung_leg_events : public attendant_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        attendant_calls::SetUp();
        extension_column(carl, extensions_col::mb_enable, "false");
        placed.clear();
        call_object_hooks.place_call = [](int& new_leg, int call_object, int leg, int account, const str& number,
                                          int floor, bool cell) REQUIRES(ctrl_run_mutex) {
            placed.push_back(text_of(number) + " from " + std::to_string(floor) + (cell ? " cell" : ""));
            new_leg = leg_create(false, str(), str(), str(), str(), call_object, str("2"), false);
            (void)leg;
            (void)account;
            return 0;
        };
    }
    static inline std::vector<std::string> placed;
};

TEST_F(rung_leg_events, stop_codes_of_the_domain_end_the_other_phones_at_once)
{
    for (const char* stop_codes : {"", "486 603"}) {
        SCOPED_TRACE(std::string("urc ") + stop_codes);
        domains.set(domain, domains_col::urc, str(stop_codes), false);
        registrations.clear();
        registration(carl, "reg-a");
        registration(carl, "reg-b");
        call = make_call("");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        route_call(anna, 0, call, str("41"));
        ASSERT_EQ(rung_legs().size(), 2u);
        const int rejecting = rung_legs()[0];
        const int other = rung_legs()[1];
        take_commands();
        respond(rejecting, 486);
        if (*stop_codes == 0) {
            EXPECT_NE(leg_state(other), "terminated");
            EXPECT_EQ(caller_final_code(), 0) << "the other phone still rings";
        } else {
            EXPECT_EQ(leg_state(other), "terminated");
            EXPECT_EQ(caller_final_code(), 486);
        }
    }
}

TEST_F(rung_leg_events, failed_trunk_leg_is_placed_again_on_the_next_trunk)
{
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::name, str("Carrier"), false);
    trunks.set(trunk, trunks_col::failover, str("only_5xx"), false);
    registration(carl, "reg-a");
    route_call(anna, 0, call, str("41"));
    ASSERT_EQ(rung_legs().size(), 1u);
    const int trunk_leg = rung_legs()[0];
    legs.set(trunk_leg, legs_col::trunk, str(trunk, 1), false);
    legs.set(trunk_leg, legs_col::number, str("+15551234"), false);
    legs.set(trunk_leg, legs_col::prio, str("7"), false);
    legs.set(trunk_leg, legs_col::cell_leg, str("alerting"), false);
    respond(trunk_leg, 503);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0], "+15551234 from 7 cell");
    const int again = rung_legs().back();
    EXPECT_EQ(legs.get(again, legs_col::ext).to_int(), carl);
    EXPECT_EQ(state(), "noise") << "the call still rings";
}

TEST_F(rung_leg_events, confirmed_cell_phone_stays_in_its_own_dialog_when_the_caller_hangs_up)
{
    static int dialog_call = 0;
    domains.set(domain, domains_col::code_cm, str("*88"), false);
    call_object_hooks.starcode_start = [](int call_object, const str& code) {
        dialog_call = code == "*88" ? call_object : -1;
    };
    cobjs.set(call, cobjs_col::is, str("connected"), false);
    const int cell = make_leg(call, "cell", "connected", carl, false);
    legs.set(cell, legs_col::trunk, str("2"), false);
    legs.set(cell, legs_col::cell_leg, str("confirmed"), false);
    call_type_hooks(str("attendant"))->hangup(call, caller_leg, caller_leg);
    ASSERT_GT(dialog_call, 0);
    EXPECT_NE(dialog_call, call);
    EXPECT_EQ(legs.get(cell, legs_col::ref).to_int(), dialog_call);
    EXPECT_EQ(cobjs.get(dialog_call, cobjs_col::type), str("starcode"));
    EXPECT_NE(leg_state(cell), "terminated");
}

TEST_F(rung_leg_events, cell_timer_calls_the_cell_phones_and_collected_keys_expire)
{
    for (const char* number : {"+15550001", "+15550002"}) {
        const int row = cells.add(false);
        cells.set(row, cells_col::user, str(carl, 1), false);
        cells.set(row, cells_col::number, str(number), false);
    }
    cobjs.set(call, cobjs_col::type, str("attendant"), false);
    {
        attendant view(call, 0);
        view.target = carl;
        view.state = str("ringing");
        view.match_list = str("12");
    }
    on_cobj_timer(call, 0, str("cell"), str());
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0], "+15550001 from -2147483648 cell");
    for (int leg : rung_legs()) EXPECT_EQ(legs.get(leg, legs_col::ext).to_int(), carl);
    on_cobj_timer(call, 0, str("on_dtmf_timeout"), str());
    attendant view(call, 0);
    EXPECT_TRUE(view.match_list.empty());
    view.call_object = 0;
    // Once connected, a late cell timer calls nobody.
    cobjs.set(call, cobjs_col::is, str("connected"), false);
    on_cobj_timer(call, 0, str("cell"), str());
    EXPECT_EQ(placed.size(), 2u);
}

TEST_F(rung_leg_events, keys_while_connected_keep_one_idle_wait)
{
    cobjs.set(call, cobjs_col::type, str("attendant"), false);
    cobjs.set(call, cobjs_col::is, str("connected"), false);
    const int callee = make_leg(call, "callee", "connected", carl, false);
    clear_cobj_callbacks();
    caller_key("5");
    const int armed = cobj_callback_count();
    ASSERT_GE(armed, 1) << "the idle wait";
    // More keys of either party restart that wait instead of adding one.
    for (const char* key : {"6", "7", "#"}) caller_key(key);
    EXPECT_EQ(cobj_callback_count(), armed);
    for (const char* key : {"2", "3"}) leg_key(callee, key);
    EXPECT_EQ(cobj_callback_count(), armed);
    clear_cobj_callbacks();
    leg_key(callee, "2");
    leg_key(callee, "3");
    EXPECT_EQ(cobj_callback_count(), 1);
}

TEST_F(rung_leg_events, busy_caller_asks_for_a_callback)
{
    attendant_hooks.camp_on_allowed = [](int, int, int, int) { return true; };
    registration(carl, "reg-a");
    // 41 is on another call, so camp-on may be offered.
    const int other_call = make_call("attendant");
    make_leg(other_call, "other", "connected", carl, true);
    extension_column(carl, extensions_col::dnd, "true");
    route_call(anna, 0, call, str("41"));
    EXPECT_EQ(state(), "ask_cb");
    caller_key("1");
    EXPECT_EQ(state(), "callback_active");
    const std::set<int> rows = autocallback.select(autocallback_col::tuser, str(carl, 1));
    ASSERT_EQ(rows.size(), 1u);
    const int row = *rows.begin();
    EXPECT_EQ(text_of(autocallback.get(row, autocallback_col::fuser)), std::to_string(anna));
    EXPECT_EQ(text_of(autocallback.get(row, autocallback_col::number)), "40");
    EXPECT_EQ(text_of(autocallback.get(row, autocallback_col::active)), "false") << "41 is on a call";
    // The confirmation ends the call.
    take_commands();
    call_type_hooks(str("attendant"))->eof(call);
    EXPECT_EQ(caller_final_code(), 486);
}

// A phone that refuses the caller's media (488, 606) was reached: the
// caller gets that refusal, not the offers a missed call gets; a phone
// that is merely unavailable still leads to them.
TEST_F(rung_leg_events, a_refused_offer_reaches_the_caller_and_unavailability_leads_to_the_offers)
{
    attendant_hooks.camp_on_allowed = [](int, int, int, int) { return true; };
    const struct {
        int code;
        int caller_code;
        bool offers;
    } cases[] = {{488, 488, false}, {606, 606, false}, {480, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        registrations.clear();
        registration(carl, "reg-a");
        call = make_call("");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        route_call(anna, 0, call, str("41"));
        ASSERT_EQ(rung_legs().size(), 1u);
        take_commands();
        respond(rung_legs()[0], c.code);
        EXPECT_EQ(state() == "ask_cb2", c.offers) << state();
        EXPECT_EQ(caller_final_code(), c.caller_code);
    }
}

// The offers after a missed call end a caller who keys nothing once they
// have played three times; a key starts the count again.
TEST_F(rung_leg_events, offers_end_a_caller_who_keys_nothing)
{
    attendant_hooks.camp_on_allowed = [](int, int, int, int) { return true; };
    registration(carl, "reg-a");
    route_call(anna, 0, call, str("41"));
    ASSERT_EQ(rung_legs().size(), 1u);
    respond(rung_legs()[0], 480);
    ASSERT_EQ(state(), "ask_cb2");
    take_commands();
    const auto eof = [&] { call_type_hooks(str("attendant"))->eof(call); };
    eof();
    eof();
    // A key that chooses nothing still shows somebody listens.
    caller_key("9");
    EXPECT_EQ(state(), "ask_cb2");
    eof();
    eof();
    EXPECT_EQ(caller_final_code(), 0);
    EXPECT_EQ(state(), "ask_cb2");
    eof();
    EXPECT_EQ(caller_final_code(), 486);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
