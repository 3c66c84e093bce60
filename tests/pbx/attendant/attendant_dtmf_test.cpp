// The caller's keys in an auto attendant's own dialog: menu digits to the
// announced and rung extension, digit entry completed by the "press" timer,
// the service codes, the name directory and its choice, the account
// actions behind a PIN, and which timers a key leaves armed.
#include <gtest/gtest.h>

#include "db/call_object_row.h"
#include "db/schema.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_prompts.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_events.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/pin_guard.h"
#include "server/command_line.h"
#include "tests/pbx/attendant/attendant_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct attendant_view_values {
    int target = 0;
    std::string digits, key_buffer, match_list;
};

class attendant_keys : public attendant_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        attendant_calls::SetUp();
        desk = make_attendant("50");
        registration(carl, "reg-41");
        clear_pin_guesses();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        clear_pin_guesses();
        set_registry_value(setting::code_ipadr, str());
        attendant_calls::TearDown();
    }
    void set(attendants_col column, const char* value) REQUIRES(ctrl_run_mutex) { attendant_column(desk, column, value); }
    // A fresh call from anna's phone (or a trunk) to the attendant, its
    // welcome played.
    void call_the_attendant(const char* trunk = "") REQUIRES(ctrl_run_mutex)
    {
        call = make_call("");
        caller_leg = make_leg(call, "caller", "ringback", *trunk ? 0 : anna, true);
        legs.set(caller_leg, legs_col::trunk, str(trunk), false);
        cobjs.set(call, cobjs_col::from, str("\"Anna\" <sip:40@pbx.example.test>"), false);
        clear_cobj_callbacks();
        route_call(anna, 0, call, str("50"));
        take_commands();
    }
    void keys(const char* typed) REQUIRES(ctrl_run_mutex)
    {
        for (const char* k = typed; *k; k++) caller_key(std::string(1, *k).c_str());
    }
    // The keys as the engine reports them, through the dialog event dispatcher.
    void engine_keys(const char* typed) REQUIRES(ctrl_run_mutex)
    {
        for (const char* k = typed; *k; k++) {
            dialog_dtmf_input input;
            input.call_id = legs.get(caller_leg, legs_col::id);
            input.dtmf = str(std::string(1, *k).c_str());
            on_dialog_dtmf(&input);
        }
    }
    void end_of_prompt() REQUIRES(ctrl_run_mutex) { call_type_hooks(str("attendant"))->eof(call); }
    attendant_view_values values() REQUIRES(ctrl_run_mutex)
    {
        attendant view(call, 0);
        attendant_view_values v{view.target, text_of(view.digits), text_of(view.key_buffer), text_of(view.match_list)};
        view.call_object = 0;
        return v;
    }
    int desk = 0;
};

TEST_F(attendant_keys, menu_digits_announce_the_extension_and_ring_it)
{
    call_the_attendant();
    keys("4");
    EXPECT_EQ(state(), "wait_digits");
    keys("1");
    EXPECT_EQ(state(), "say_name");
    EXPECT_EQ(values().target, carl);
    const played announced = last_played(take_commands(), "caller");
    EXPECT_EQ(announced.prompts.rfind("audio_en/aa_say_extension.wav", 0), 0u) << announced.prompts;
    end_of_prompt();
    ASSERT_EQ(rung_legs().size(), 1u);
    EXPECT_EQ(legs.get(rung_legs()[0], legs_col::ext).to_int(), carl);

    // Without verification the extension rings at once.
    set(attendants_col::verify, "false");
    call_the_attendant();
    keys("41");
    EXPECT_EQ(rung_legs().size(), 1u);
    EXPECT_NE(state(), "say_name");
}

TEST_F(attendant_keys, silence_after_an_ambiguous_number_completes_it)
{
    // 41 is complete but also begins a longer menu code: the count rule waits.
    set(attendants_col::completion, "2");
    set(attendants_col::input_1, "415");
    set(attendants_col::code_1, "40");
    call_the_attendant();
    keys("41");
    EXPECT_EQ(state(), "wait_digits");
    // Three seconds later the press timer feeds "#".
    on_cobj_timer(call, 0, str("press"), str("#"));
    EXPECT_EQ(state(), "say_name");
    EXPECT_EQ(values().target, carl);

    // Digits that name nothing end in the not-existing announcement.
    set(attendants_col::completion, "");
    call_the_attendant();
    keys("4");
    on_cobj_timer(call, 0, str("press"), str("#"));
    EXPECT_EQ(state(), "not_existing");
}

TEST_F(attendant_keys, service_codes_answer_local_callers_only)
{
    set_registry_value(setting::code_ipadr, str("*#47#"));
    struct code_case {
        const char* name;
        const char* trunk;
        const char* typed;
        const char* state;
        const char* buffer;
    };
    const code_case cases[] = {
        {"version", "", "*#5102938#", "say_ver", "*#5102938#"},
        {"address", "", "*#47#", "say_ip", "*#47#"},
        {"the version to a trunk caller", "1", "*#5102938#", "special", "*#"},
        {"a wrong code starts the code again", "", "*#999#5102938#", "say_ver", "*#5102938#"},
        {"an overlong code starts again", "", "*#1234567895102938#", "say_ver", "*#5102938#"},
        {"a wrong code stays in the code", "", "*#12#", "special", "*#"},
    };
    for (const code_case& c : cases) {
        SCOPED_TRACE(c.name);
        call_the_attendant(c.trunk);
        cobjs.set(call, cobjs_col::is, str("ask_extension"), false);
        keys(c.typed);
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(values().key_buffer, c.buffer);
    }
    // With "*" an ordinary key it is offered to the number first: while a
    // menu code begins with it, "*" then "#" still opens the code.
    set(attendants_col::special_key, "false");
    set(attendants_col::input_4, "*9");
    set(attendants_col::code_4, "41");
    call_the_attendant();
    keys("*#");
    EXPECT_EQ(state(), "special");
    set(attendants_col::input_4, "");
    call_the_attendant();
    keys("*");
    EXPECT_EQ(state(), "not_existing") << "a lone star names nothing";
    set(attendants_col::special_key, "");

    // The version spoken is the build's own.
    call_the_attendant();
    cobjs.set(call, cobjs_col::is, str("ask_extension"), false);
    keys("*#5102938#");
    std::string spoken = text_of(say_digits(str(vantrel_version)));
    for (size_t at = spoken.find("$a/"); at != std::string::npos; at = spoken.find("$a/", at))
        spoken.replace(at, 3, "audio_en/");
    EXPECT_EQ(last_played(take_commands(), "caller").prompts, spoken);
}

TEST_F(attendant_keys, menu_keys_and_typed_numbers_stay_bounded)
{
    // Keys that are no digits, one after another at the menu.
    call_the_attendant();
    keys(std::string(40, '#').c_str());
    EXPECT_EQ(state(), "ask_extension");
    EXPECT_LE(values().key_buffer.size(), 2u);
    EXPECT_LE(call_column(cobjs_col::i4).size(), 2u);

    const std::string longest = "12345678901234567890123456789012";
    const int far_away = make_extension(domain, {longest.c_str()});
    struct number_case {
        const char* name;
        const char* completion;
        std::string typed;
        const char* state;
        int target;
    };
    const number_case cases[] = {
        {"a pound completion typed on", "pound", std::string(32, '7'), "not_existing", 0},
        {"typed past the digit count", "2", "41" + std::string(30, '9'), "not_existing", 0},
        {"the longest number is complete without a pound", "pound", longest, "say_name", far_away},
    };
    // The 32nd digit completes the number (keys after it would begin the
    // next). 41 alone also begins a menu code, so a count of 2 waits past it.
    set(attendants_col::input_1, "415");
    set(attendants_col::code_1, "40");
    for (const number_case& c : cases) {
        SCOPED_TRACE(c.name);
        set(attendants_col::completion, c.completion);
        call_the_attendant();
        keys(c.typed.c_str());
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(values().target, c.target);
        EXPECT_LE(values().digits.size(), longest.size());
    }
}

TEST_F(attendant_keys, name_directory_search_and_choice)
{
    const int jon = make_extension(domain, {"201"});
    const int jones = make_extension(domain, {"202"});
    extension_column(jon, extensions_col::first_name, "Jon");
    extension_column(jones, extensions_col::display_name, "Jones");
    set(attendants_col::name_trigger, "9");
    call_the_attendant();
    keys("9");
    EXPECT_EQ(state(), "search_name");
    keys("566");
    EXPECT_EQ(state(), "search_name") << "Jon and Jones still differ";
    EXPECT_EQ(values().key_buffer, "566");
    // The caller stops typing: every match is offered.
    on_cobj_timer(call, 0, str("press"), str("#"));
    EXPECT_EQ(state(), "select_name");
    EXPECT_EQ(values().match_list, std::to_string(jon) + " " + std::to_string(jones));
    keys("5");
    EXPECT_EQ(state(), "select_name") << "no fifth candidate";
    keys("2");
    EXPECT_EQ(state(), "say_name");
    EXPECT_EQ(values().target, jones);
    EXPECT_EQ(values().digits, "202");

    // A fourth key tells them apart; "0" in the list searches anew; "*"
    // with nothing typed goes back to the menu.
    call_the_attendant();
    keys("95663");
    EXPECT_EQ(state(), "say_name");
    EXPECT_EQ(values().target, jones);
    call_the_attendant();
    keys("9566#0");
    EXPECT_EQ(state(), "search_name");
    EXPECT_EQ(values().key_buffer, "");
    keys("*");
    EXPECT_EQ(state(), "ask_extension");
    // Nobody by those keys: the name does not exist, and a digit searches
    // again from that key.
    call_the_attendant();
    keys("9777");
    EXPECT_EQ(state(), "name_not_existing");
    keys("5663");
    EXPECT_EQ(state(), "say_name");
}

TEST_F(attendant_keys, hot_desking_behind_the_pin)
{
    const int desk_phone = make_extension(domain, {"42"});
    set(attendants_col::action, "hotdesk");
    set(attendants_col::parameter, "42");
    extension_column(carl, extensions_col::mb_pin, "1234");
    system_log_capture log({log_category::APP});

    call_the_attendant();
    keys("41");
    EXPECT_EQ(state(), "action_pin");
    keys("9999");
    EXPECT_EQ(state(), "action_pin") << "as many digits as the PIN: more may follow";
    // The digits being typed are kept out of the columns the status page shows.
    using c = cobjs_col;
    for (const cobjs_col column : {c::i1, c::i2, c::i3, c::i4, c::i5, c::i6, c::i7})
        EXPECT_EQ(call_column(column).find("9999"), std::string::npos) << cobjs.name_of(column);
    keys("9");
    EXPECT_EQ(state(), "action_wrong_pin");
    end_of_prompt();
    EXPECT_EQ(state(), "action_pin");
    keys("12#");
    EXPECT_EQ(state(), "action_wrong_pin");
    end_of_prompt();
    take_commands();
    keys("55555");
    EXPECT_EQ(caller_final_code(), 486) << "the third wrong PIN ends the call";
    EXPECT_EQ(log.count_containing("wrong PINs for 41"), 1);
    EXPECT_EQ(text_of(get_extension_value(carl, extensions_col::cfr)), "");

    call_the_attendant();
    keys("41");
    keys("1234");
    EXPECT_EQ(state(), "action_thanks");
    EXPECT_EQ(text_of(get_extension_value(carl, extensions_col::cfr)), "42");
    const std::set<int> logged = extlog.select(extlog_col::u, str(carl, 1));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(text_of(extlog.get(*logged.begin(), extlog_col::m)), "Set host desking to 42");
    // No typed PIN digit reached the log.
    EXPECT_EQ(log.count_containing("1234"), 0);
    EXPECT_EQ(log.count_containing("DTMF 9 "), 0);
    (void)desk_phone;

    // A desk that is no extension fails the action.
    set(attendants_col::parameter, "77");
    call_the_attendant();
    keys("411234");
    EXPECT_EQ(state(), "action_failed");
}

TEST_F(attendant_keys, pin_digits_from_the_engine_never_reach_the_log)
{
    make_extension(domain, {"42"});
    set(attendants_col::action, "hotdesk");
    set(attendants_col::parameter, "42");
    // No digit of the PIN or of the wrong tries is one of the menu's "41".
    extension_column(carl, extensions_col::mb_pin, "2580");
    system_log_capture log({log_category::APP});
    // At the ordinary levels every received digit is a star; at the digits'
    // own level the menu's digits show, a PIN's never.
    set_log_level(log_category::APP, str("10"));
    call_the_attendant();
    // Earlier calls of the fixture hold legs named "caller" too: the engine
    // finds this one by a key of its own.
    legs.set(caller_leg, legs_col::id, str("engine-caller"), false);
    engine_keys("41");
    ASSERT_EQ(state(), "action_pin");
    EXPECT_EQ(log.count_containing("Received DTMF 4, call type attendant"), 1) << "menu digits are no secret";
    engine_keys("36963");
    ASSERT_EQ(state(), "action_wrong_pin");
    // Typed on through the wrong-PIN prompt: ignored, and still a PIN (the
    // wrong PIN's last key is ignored in that state too).
    engine_keys("258");
    EXPECT_EQ(log.count_containing("Ignoring the DTMF *** in the state action_wrong_pin"), 4);
    end_of_prompt();
    engine_keys("2580");
    EXPECT_EQ(state(), "action_thanks");
    EXPECT_EQ(log.count_containing("Received DTMF *, call type attendant"), 12);
    set_log_level(log_category::APP, str("9"));
    engine_keys("4");
    EXPECT_EQ(log.count_containing("Received DTMF *, call type attendant"), 13);
    EXPECT_EQ(log.count_containing("Received DTMF 4, call type attendant"), 1);
    // A key the state ignores is no PIN, and still a star below the digits'
    // level: it may be typed for the far end of a connected call.
    EXPECT_EQ(log.count_containing("Ignoring the DTMF * in the state action_thanks"), 1);
    EXPECT_EQ(log.count_containing("Ignoring the DTMF 4"), 0);
    for (const char* digit : {"0", "2", "3", "5", "6", "8", "9"})
        EXPECT_EQ(log.count_containing(std::string("DTMF ") + digit), 0) << digit;
}

TEST_F(attendant_keys, wrong_pins_of_earlier_calls_lock_the_pin_entry)
{
    make_extension(domain, {"42"});
    set(attendants_col::action, "hotdesk");
    set(attendants_col::parameter, "42");
    extension_column(carl, extensions_col::mb_pin, "1234");
    call_the_attendant();
    keys("41#");
    end_of_prompt();
    keys("#");
    end_of_prompt();
    keys("#");
    EXPECT_EQ(caller_final_code(), 486);
    // Two more in the next call reach the limit across calls.
    call_the_attendant();
    keys("41#");
    end_of_prompt();
    take_commands();
    keys("#");
    EXPECT_EQ(caller_final_code(), 403);
    // Now even the right PIN is refused, and nothing changes.
    call_the_attendant();
    keys("411234");
    EXPECT_EQ(caller_final_code(), 403);
    EXPECT_EQ(text_of(get_extension_value(carl, extensions_col::cfr)), "");
}

TEST_F(attendant_keys, mailbox_review_and_unknown_actions)
{
    static int mailbox_call = 0;
    static bool owner_access = true;
    mailbox_call = 0;
    routing_hooks.mailbox_start = [](int call_object, bool owner, int) REQUIRES(ctrl_run_mutex) {
        mailbox_call = call_object;
        owner_access = owner;
    };
    extension_column(carl, extensions_col::mb_pin, "1234");
    extension_column(carl, extensions_col::mb_enable, "true");
    const int reviewed = make_extension(domain, {"43"});

    set(attendants_col::action, "mailbox");
    call_the_attendant();
    keys("41");
    EXPECT_EQ(mailbox_call, call) << "straight to the mailbox, without a PIN";
    EXPECT_FALSE(owner_access);
    EXPECT_EQ(call_column(cobjs_col::type), "mailbox");
    EXPECT_EQ(call_column(cobjs_col::iu), std::to_string(carl));
    EXPECT_TRUE(rung_legs().empty());

    set(attendants_col::action, "dance");
    call_the_attendant();
    keys("41");
    EXPECT_EQ(state(), "action_pin");
    keys("1");
    EXPECT_EQ(state(), "action_pin") << values().match_list << " " << values().target;
    keys("234");
    EXPECT_EQ(state(), "action_failed");

    // Call review without the domain's star code fails; with it, the call
    // is routed as the chosen extension dialling it.
    set(attendants_col::action, "callreview");
    domains.set(domain, domains_col::code_play_recs, str(), false);
    call_the_attendant();
    keys("411234");
    EXPECT_EQ(state(), "action_failed");
    domains.set(domain, domains_col::code_play_recs, str("43"), false);
    call_the_attendant();
    keys("411234");
    // 43 has no phone: its treatment hands the call to its mailbox.
    EXPECT_EQ(call_column(cobjs_col::iu), std::to_string(reviewed));
    EXPECT_EQ(mailbox_call, call);
}

// After a busy extension a caller without an attendant has no menu: "*"
// does nothing, digits start a new number.
TEST_F(attendant_keys, busy_extension_takes_a_new_number_but_no_menu_keys)
{
    call = make_call("");
    caller_leg = make_leg(call, "caller", "ringback", anna, true);
    cobjs.set(call, cobjs_col::from, str("\"Anna\" <sip:40@pbx.example.test>"), false);
    route_call(anna, 0, call, str("41"));
    cobjs.set(call, cobjs_col::is, str("busy"), false);
    keys("*#");
    EXPECT_EQ(state(), "busy");
    EXPECT_EQ(values().key_buffer, "");
    keys("4");
    EXPECT_EQ(state(), "wait_digits");
    keys("1");
    EXPECT_EQ(state(), "say_name");
    EXPECT_EQ(values().target, carl);
}

TEST_F(attendant_keys, a_key_leaves_ring_wait_and_duration_timers_armed)
{
    call_the_attendant();
    keys("41");
    end_of_prompt();
    ASSERT_EQ(rung_legs().size(), 1u);
    cobj_schedule_callback(call, 60000, str("max_call_duration"), str(), false);
    const int armed = cobj_callback_count();
    ASSERT_GE(armed, 2) << "the no-answer timer and the duration";
    keys("5");
    EXPECT_EQ(cobj_callback_count(), armed);
    EXPECT_EQ(rung_legs().size(), 1u);

    // A fax tone is no key of a person, yet it restarts the wait for more
    // digits: one press timer, not a second.
    call_the_attendant();
    keys("4");
    ASSERT_EQ(state(), "wait_digits");
    const int waiting = cobj_callback_count();
    keys("FF");
    EXPECT_EQ(cobj_callback_count(), waiting);

    // A trunk caller waiting for the late answer keeps its wait.
    set(attendants_col::answer_wait, "5");
    call_the_attendant("1");
    ASSERT_EQ(state(), "wait");
    ASSERT_EQ(cobj_callback_count(), 1);
    keys("7");
    EXPECT_EQ(cobj_callback_count(), 1);
    on_cobj_timer(call, 0, str("wait"), str());
    EXPECT_EQ(state(), "welcome");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
