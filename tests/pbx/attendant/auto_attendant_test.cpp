// The start of an auto attendant call and its restarts: welcome or the late
// answer of trunk calls, night service, first language, the idle hang-up,
// the caller's keys against the call's timers, and the return of a blind
// transfer.
#include <gtest/gtest.h>

#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_prompts.h"
#include "pbx/routing/call_routing.h"
#include "tests/pbx/attendant/attendant_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class auto_attendant : public attendant_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        attendant_calls::SetUp();
        desk = make_attendant();
        attendant_hooks.srvflag_state = [](int account) REQUIRES(ctrl_run_mutex) {
            return str(account == flag_on ? "true" : "false");
        };
        flag_on = 0;
    }
    void set(attendants_col column, const char* value) REQUIRES(ctrl_run_mutex) { attendant_column(desk, column, value); }
    // A fresh call from anna's phone (or a trunk) routed to the attendant.
    void call_the_attendant(const char* trunk = "") REQUIRES(ctrl_run_mutex)
    {
        call = make_call("");
        caller_leg = make_leg(call, "caller", "ringback", *trunk ? 0 : anna, true);
        legs.set(caller_leg, legs_col::trunk, str(trunk), false);
        cobjs.set(call, cobjs_col::from, str("\"Anna\" <sip:40@pbx.example.test>"), false);
        clear_cobj_callbacks();
        take_commands();
        route_call(anna, 0, call, str("50"));
    }
    // The extension whose phone rings in the call, 0 when none.
    int rung_extension() REQUIRES(ctrl_run_mutex)
    {
        const std::vector<int> rung = rung_legs();
        return rung.empty() ? 0 : legs.get(rung.back(), legs_col::ext).to_int();
    }
    static inline int flag_on = 0;
    int desk = 0;
};

TEST_F(auto_attendant, welcome_answers_a_phone_and_a_trunk_call_waits_first)
{
    set(attendants_col::first_lang, "de");
    set(attendants_col::hangup, "30");
    call_the_attendant();
    EXPECT_EQ(state(), "welcome");
    EXPECT_EQ(call_column(cobjs_col::state), "connected");
    EXPECT_EQ(call_column(cobjs_col::lang), "de");
    const played welcome = last_played(take_commands(), "caller");
    EXPECT_EQ(welcome.code, 200);
    EXPECT_NE(welcome.prompts.find("aa_welcome_auto.wav"), std::string::npos);
    EXPECT_EQ(cobj_callback_count(), 1) << "the idle hang-up";

    set(attendants_col::answer_wait, "");
    call_the_attendant("1");
    EXPECT_EQ(state(), "wait");
    const played waiting = last_played(take_commands(), "caller");
    EXPECT_NE(waiting.prompts.find("noise.wav"), std::string::npos);
    EXPECT_TRUE(waiting.loop);
    EXPECT_LT(waiting.code, 200) << "the trunk caller is not answered yet";
    on_cobj_timer(call, 0, str("wait"), str());
    EXPECT_EQ(state(), "welcome");
    EXPECT_EQ(last_played(take_commands(), "caller").code, 200);
}

TEST_F(auto_attendant, idle_timeout_hangs_up_unless_connected)
{
    call_the_attendant();
    take_commands();
    cobjs.set(call, cobjs_col::is, str("connected"), false);
    on_cobj_timer(call, 0, str("timeout"), str());
    EXPECT_EQ(caller_final_code(), 0);
    cobjs.set(call, cobjs_col::is, str("ask_extension"), false);
    on_cobj_timer(call, 0, str("timeout"), str());
    EXPECT_EQ(caller_final_code(), 486);
}

TEST_F(auto_attendant, night_service_routes_by_the_first_active_flag)
{
    const int day_flag = make_account(domain, {"72"}, "srvflags");
    const int day_phone = make_extension(domain, {"42"});
    const int night_phone = make_extension(domain, {"43"});
    make_account(domain, {"70"}, "srvflags");
    registration(day_phone, "reg-42");
    registration(night_phone, "reg-43");
    struct night_case {
        const char* name;
        const char* flag;
        const char* night;
        bool day_flag_on;
        int rung;  // 0: the welcome plays
    };
    const night_case cases[] = {
        {"all calls", "#t 70", "42 43", false, day_phone},
        {"not a service flag, then an active one", "41 72", "42 43", true, night_phone},
        {"inactive flag", "72", "42", false, 0},
        {"more flags than destinations", "70 72", "42", true, 0},
        // The attendant has no plan that reaches 999: that redirection is
        // as if taken back, and the pairs after it still count.
        {"redirection the plan no longer reaches", "#t 72", "999 43", true, night_phone},
        {"only a redirection the plan no longer reaches", "#t", "999", true, 0},
    };
    for (const night_case& c : cases) {
        SCOPED_TRACE(c.name);
        set(attendants_col::flag, c.flag);
        set(attendants_col::night, c.night);
        flag_on = c.day_flag_on ? day_flag : 0;
        call_the_attendant();
        EXPECT_EQ(rung_extension(), c.rung);
        if (c.rung == 0) {
            EXPECT_EQ(state(), "welcome");
        }
    }
}

TEST_F(auto_attendant, restart_with_digits_goes_to_the_account_or_not_existing)
{
    const int second_desk = make_attendant("51");
    attendant_column(second_desk, attendants_col::play_def, "false");
    call_the_attendant();
    {
        attendant view(call, 0);
        attendant_answer(view, str("59"), false);
    }
    EXPECT_EQ(state(), "not_existing");
    {
        attendant view(call, 0);
        attendant_answer(view, str("51"), false);
    }
    // The other attendant owns the call now and greets with its own welcome.
    EXPECT_EQ(call_column(cobjs_col::iu), std::to_string(second_desk));
    EXPECT_EQ(state(), "welcome");
    EXPECT_EQ(last_played(take_commands(), "caller").prompts, "space5");
}

TEST_F(auto_attendant, end_of_a_refusal_prompt_returns_to_the_menu)
{
    call_the_attendant();
    for (const char* refused : {"busy", "no_answer", "not_existing", "blocked"}) {
        SCOPED_TRACE(refused);
        cobjs.set(call, cobjs_col::is, str(refused), false);
        cobjs.set(call, cobjs_col::i1, str("0 123 0"), false);
        call_type_hooks(str("attendant"))->eof(call);
        EXPECT_EQ(state(), "ask_extension");
        attendant view(call, 0);
        EXPECT_TRUE(view.digits.empty());
    }
}

TEST_F(auto_attendant, keys_restart_the_timers_but_a_fax_tone_does_not)
{
    set(attendants_col::hangup, "30");
    call_the_attendant();
    cobjs.set(call, cobjs_col::is, str("search_name"), false);
    cobj_schedule_callback(call, 5000, str("operator"), str(), false);
    ASSERT_EQ(cobj_callback_count(), 2);
    caller_key("F");
    EXPECT_EQ(cobj_callback_count(), 2) << "a fax tone leaves the timers running";
    caller_key("5");
    // The operator timer is gone; the idle hang-up is armed again.
    EXPECT_EQ(cobj_callback_count(), 1);
    caller_key("12");
    EXPECT_EQ(cobj_callback_count(), 1) << "a key text of two characters is no key";
}

TEST_F(auto_attendant, star_while_ringing_returns_to_the_menu)
{
    registration(carl, "reg-41");
    call_the_attendant();
    {
        attendant view(call, 0);
        view.target = carl;
        attendant_redirect(view);
    }
    ASSERT_EQ(rung_legs().size(), 1u);
    EXPECT_EQ(state(), "noise");
    const int phone = rung_legs()[0];
    caller_key("*");
    EXPECT_EQ(state(), "ask_extension");
    EXPECT_EQ(leg_state(phone), "terminated");
}

TEST_F(auto_attendant, blind_transfer_returns_while_still_ringing)
{
    const int dora = make_extension(domain, {"42"});
    registration(carl, "reg-41");
    registration(dora, "reg-42");
    for (const char* trback : {"0", "20"}) {
        SCOPED_TRACE(trback);
        domains.set(domain, domains_col::trback, str(trback), false);
        call = make_call("");
        caller_leg = make_leg(call, "caller", "ringback", 0, true);
        clear_cobj_callbacks();
        route_call(0, 0, call, str("41"));
        {
            attendant view(call, 0);
            attendant_refer(view, dora);
        }
        attendant view(call, 0);
        if (std::string(trback) == "0") {
            EXPECT_TRUE(view.transfer_back.empty());
            EXPECT_EQ(cobj_callback_count(), 1) << "only the no-answer timer";
            continue;
        }
        EXPECT_EQ(text_of(view.transfer_back), "42");
        view.call_object = 0;
    }
    // Answered in time, the return does nothing.
    cobjs.set(call, cobjs_col::is, str("connected"), false);
    on_cobj_timer(call, 0, str("blind"), str());
    EXPECT_EQ(rung_legs().size(), 1u);
    cobjs.set(call, cobjs_col::is, str("ringing"), false);
    on_cobj_timer(call, 0, str("blind"), str());
    bool dora_rung = false;
    for (int leg : rung_legs()) dora_rung = dora_rung || legs.get(leg, legs_col::ext).to_int() == dora;
    EXPECT_TRUE(dora_rung);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
