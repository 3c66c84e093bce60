// The external call: its view written back column by column, the PIN of an
// outside line (compared, never stored, three tries), the calling-card
// dialog, the number entry with speed dial and automatic dialling, the
// outcomes of placing the call and of the dialled leg's failures, and the
// prompts of its states.
#include "pbx/routing/extcall.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ctrl/dialog_events.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/extcall_dialog.h"
#include "pbx/routing/pin_guard.h"
#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct placement {
    int calls = 0;
    int account = 0;
    std::string number;
    int preference = 0;
    int result = 0;
};
placement placed;

class external_call : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        routing_hooks = routing_duties{};
        extcall_hooks = extcall_duties{};
        placed = {};
        clear_pin_guesses();
        call_object_hooks.place_call = [](int& new_leg, int, int, int account, const str& number, int preference,
                                          bool) REQUIRES(ctrl_run_mutex) {
            placed.calls++;
            placed.account = account;
            placed.number = text_of(number);
            placed.preference = preference;
            new_leg = 0;
            return placed.result;
        };
        set_extension_value(anna, extensions_col::mb_pin, str("4711"));
        call = make_call("extcall");
        cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
        cobjs.set(call, cobjs_col::from, str("<sip:+19785550100@pbx.example.test>"), false);
        caller = make_leg(call, "k1", "connected", 0, true);
        clear_srv_queue();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        routing_hooks = routing_duties{};
        extcall_hooks = extcall_duties{};
        clear_pin_guesses();
        call_fixture::TearDown();
    }

    void keys(const std::string& typed) REQUIRES(ctrl_run_mutex)
    {
        for (char key : typed) {
            extcall view(call, 0);
            extcall_dtmf(view, str(key, 1));
        }
    }
    void ask_pin() REQUIRES(ctrl_run_mutex)
    {
        extcall view(call, 0);
        extcall_ask_pin(view);
    }
    std::string column(cobjs_col name) REQUIRES(ctrl_run_mutex) { return text_of(cobjs.get(call, name)); }
    std::string dialog_state() REQUIRES(ctrl_run_mutex) { return column(cobjs_col::is); }
    // The file of the last SetDialogState, empty when it carried none.
    std::string last_prompt()
    {
        const auto states = commands_named(take_commands(), "<sns:SetDialogState>");
        return states.empty() ? "none" : element_of(states.back(), "PlayFile");
    }

    int call = 0;
    int caller = 0;
};

TEST_F(external_call, right_pin_opens_the_line_and_names_the_caller)
{
    ask_pin();
    EXPECT_EQ(dialog_state(), "enter_pin");
    EXPECT_EQ(column(cobjs_col::state), "connected");
    keys("471");
    EXPECT_EQ(dialog_state(), "enter_pin");
    // Between keys the row holds how many were typed, not which.
    EXPECT_TRUE(std::regex_match(column(cobjs_col::i6), std::regex("3:[0-9a-f]{64}"))) << column(cobjs_col::i6);
    keys("1");
    EXPECT_EQ(dialog_state(), "numw");
    EXPECT_EQ(text_of(legs.get(caller, legs_col::ext)), std::to_string(anna));
    // Neither the typed digits nor the PIN are left in the call's row.
    for (int i = 0; i < typed_table<cobjs_col>::column_count; i++)
        EXPECT_EQ(text_of(cobjs.get(call, cobjs_col(i))).find("4711"), std::string::npos) << cobjs.name_of(cobjs_col(i));
}

TEST_F(external_call, three_wrong_pins_hang_up_with_a_log_line)
{
    system_log_capture log({log_category::APP});
    ask_pin();
    keys("1234");
    EXPECT_EQ(dialog_state(), "wrong_pin");
    EXPECT_NE(last_prompt().find("ex_wrong_pin_try_again.wav"), std::string::npos);
    keys("#");  // an entry ended early counts as a try too
    EXPECT_EQ(dialog_state(), "wrong_pin");
    EXPECT_NE(leg_state(caller), "terminated");
    keys("4712");
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(log.count_containing("Extcall: Wrong PIN 3 times on call"), 1);
    EXPECT_EQ(log.count_containing("4712"), 0);
    EXPECT_EQ(log.count_containing("4711"), 0);
}

rtimestamp pin_clock;
rtimestamp read_pin_clock()
{
    return pin_clock;
}
std::vector<std::string> notices;
std::vector<std::string> listings;

// Wrong PINs count across calls from one phone: the fifth within the hour
// ends its call, locks the account's PIN entry and the caller's, black-lists
// the phone's address and port and tells the administrators; the right PIN
// is refused while the lock lasts and accepted once it has ended, and the
// next lock-out lasts twice as long.
TEST_F(external_call, wrong_pins_across_calls_lock_the_pin_entry_and_list_the_source)
{
    system_log_capture log({log_category::APP});
    pin_clock = rtimestamp();
    pin_clock += rtimestamp::s2ticks(1000000);
    rtimestamp_source = &read_pin_clock;
    notices.clear();
    listings.clear();
    bw_clear_all();
    routing_hooks.notify_admins = [](int, setting which, const str& subject, const str&) {
        notices.push_back(text_of(registry_name(which)) + " " + text_of(subject));
    };
    access_list_reports.black_list_adr = [](const str& address, bool, const str& reason, const str&) {
        listings.push_back(text_of(address) + " " + text_of(reason));
    };
    int call_number = 0;
    const auto next_call = [&]() REQUIRES(ctrl_run_mutex) {
        call = make_call("extcall");
        cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
        cobjs.set(call, cobjs_col::from, str("<sip:40@pbx.example.test>"), false);
        caller = make_leg(call, ("k-" + std::to_string(++call_number)).c_str(), "connected", 0, true);
        legs.set(caller, legs_col::source, str("udp:192.0.2.50:5060"), false);
        ask_pin();
    };

    next_call();
    keys("1111" "2222" "3333");
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(log.count_containing("Extcall: Wrong PIN 3 times on call"), 1);
    pin_clock += rtimestamp::s2ticks(60);
    next_call();
    keys("4444");
    EXPECT_EQ(dialog_state(), "wrong_pin");
    EXPECT_TRUE(notices.empty());
    keys("5555");
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(log.count_containing("Extcall: PIN entry for account 40 locked for 5 minutes after 5 wrong PINs"), 1);
    EXPECT_EQ(log.count_containing("Extcall: PIN entry from 192.0.2.50:5060 locked for 5 minutes after 5 wrong PINs"),
              1);
    EXPECT_EQ(log.count_containing("Extcall: Blacklisting 192.0.2.50:5060 after 5 wrong PINs"), 1);
    EXPECT_EQ(notices, (std::vector<std::string>{"email_blacklist_ip PIN entry for account 40 locked",
                                                 "email_blacklist_ip PIN entry from 192.0.2.50:5060 locked"}));
    EXPECT_EQ(listings, std::vector<std::string>{"192.0.2.50:5060 1"});
    const ip_port phone(parse_ip_address(str("192.0.2.50")), 5060);
    EXPECT_FALSE(bw_valid_source(phone, bw_transport::sip_udp));

    // The right PIN during the lock-out, from another phone: refused.
    pin_clock += rtimestamp::s2ticks(200);
    next_call();
    legs.set(caller, legs_col::source, str("udp:192.0.2.60:5060"), false);
    keys("4711");
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_NE(dialog_state(), "numw");
    EXPECT_EQ(placed.calls, 0);
    EXPECT_EQ(log.count_containing("Extcall: PIN entry for account 40 locked for 100 more seconds, refusing call"),
              1);

    // Once the lock-out has ended, the right PIN opens the line and the
    // account starts again; a wrong one from the listed phone's address on
    // another port is still counted against that address.
    pin_clock += rtimestamp::s2ticks(100);
    next_call();
    legs.set(caller, legs_col::source, str("udp:192.0.2.60:5060"), false);
    keys("4711");
    EXPECT_EQ(dialog_state(), "numw");

    // Five more wrong PINs for the account: the second lock-out lasts ten minutes.
    for (int n = 0; n < 2; n++) {
        next_call();
        legs.set(caller, legs_col::source, str("udp:192.0.2.70:5060"), false);
        keys(n == 0 ? "1111" "2222" "3333" : "4444" "5555");
    }
    EXPECT_EQ(log.count_containing("Extcall: PIN entry for account 40 locked for 5 minutes"), 2);
    EXPECT_EQ(log.count_containing("Extcall: PIN entry from 192.0.2.70:5060 locked for 5 minutes"), 1);
    for (int n = 0; n < 5; n++) {
        pin_clock += rtimestamp::s2ticks(300);
        next_call();
        legs.set(caller, legs_col::source, value_of("udp:192.0.2.8" + std::to_string(n) + ":5060"), false);
        keys("9999");
    }
    EXPECT_EQ(log.count_containing("Extcall: PIN entry for account 40 locked for 10 minutes after 5 wrong PINs"), 1);

    rtimestamp_source = &monotonic_clock;
    access_list_reports.black_list_adr = nullptr;
    bw_clear_all();
}

TEST_F(external_call, two_wrong_pins_still_allow_the_right_one)
{
    ask_pin();
    keys("0000" "9999" "4711");
    EXPECT_EQ(dialog_state(), "numw");
    EXPECT_NE(leg_state(caller), "terminated");
}

TEST_F(external_call, account_without_pin_is_never_let_out)
{
    set_extension_value(anna, extensions_col::mb_pin, str());
    ask_pin();
    keys("0000#");
    EXPECT_EQ(dialog_state(), "wrong_pin");
    keys("1234567");
    EXPECT_EQ(dialog_state(), "wrong_pin");
    EXPECT_EQ(legs.get(caller, legs_col::ext), str());
}

TEST_F(external_call, calling_card_takes_the_first_extension_its_digits_name)
{
    const int card = make_account(domain, {"70"}, "callingcards");
    const int short_one = make_extension(domain, {"12"});
    make_extension(domain, {"123"});
    set_extension_value(short_one, extensions_col::mb_pin, str("55"));
    cobjs.set(call, cobjs_col::iu, str(card, 1), false);
    {
        extcall view(call, 0);
        extcall_start(view, str());
    }
    EXPECT_EQ(dialog_state(), "enter_extension");
    EXPECT_EQ(column(cobjs_col::state), "connected");
    keys("12");
    EXPECT_EQ(dialog_state(), "enter_pin");
    EXPECT_EQ(column(cobjs_col::i1), "12");
    keys("55");
    EXPECT_EQ(dialog_state(), "numw");
    // A call-back card offers the call-back instead, without answering.
    const int callback_card = make_account(domain, {"71"}, "callingcards");
    const int card_row = callingcards.add(false);
    users.set(callback_card, users_col::id, str(card_row, 1), false);
    callingcards.set(card_row, callingcards_col::callback, str("true"), false);
    const int second = make_call("extcall");
    cobjs.set(second, cobjs_col::iu, str(callback_card, 1), false);
    make_leg(second, "k2", "alerting", 0, true);
    {
        extcall view(second, 0);
        extcall_start(view, str());
        EXPECT_NE(text_of(cobjs.get(second, cobjs_col::state)), "connected");
        view.owner_name = str("12");
        view.pin_account = short_one;
        view.state = str("enter_pin");
        extcall_dtmf(view, str("5"));
        extcall_dtmf(view, str("5"));
        EXPECT_EQ(text_of(view.state), "cb1");
    }
}

TEST_F(external_call, number_entry_dials_speed_codes_and_plain_numbers)
{
    const int entry = adrbook.add(false);
    adrbook.set(entry, adrbook_col::domain, str(domain, 1), false);
    adrbook.set(entry, adrbook_col::speed, str("*12"), false);
    adrbook.set(entry, adrbook_col::number, str("+15550001"), false);
    struct dial_case {
        const char* typed;
        int placed;
        const char* number;
        const char* state;
    };
    const dial_case cases[] = {
        {"#", 0, "", "numw"},                // nothing typed: nothing happens
        {"*12#", 1, "+15550001", "noise"},   // a short star code is a speed-dial entry
        {"*13#", 0, "", "error"},            // an unknown one is an error
        {"*123456#", 1, "123456", "noise"},  // long enough to be a number: the star goes
        {"9785550101#", 1, "9785550101", "noise"},
    };
    for (const dial_case& c : cases) {
        SCOPED_TRACE(c.typed);
        placed = {};
        {
            extcall view(call, 0);
            extcall_ask_number(view);
        }
        keys(c.typed);
        EXPECT_EQ(placed.calls, c.placed);
        EXPECT_EQ(placed.number, c.number);
        EXPECT_EQ(dialog_state(), c.state);
        if (c.placed) {
            EXPECT_EQ(placed.account, anna);
        }
        cobj_remove_callbacks(call, true);
    }
}

TEST_F(external_call, placement_results_decide_what_the_caller_hears)
{
    struct result_case {
        int result;
        bool answered;
        const char* state;  // of the dialog, or "hung up"
        const char* leg;
    };
    const result_case cases[] = {
        {0, true, "noise", "connected"},      {3, true, "empty", "connected"},
        {6, true, "numw", "terminated"},      {1, true, "notallowed", "connected"},
        {2, false, "numw", "terminated"},     {4, true, "notallowed", "connected"},
    };
    for (const result_case& c : cases) {
        SCOPED_TRACE(c.result);
        legs.set(caller, legs_col::state, str("connected"), false);
        {
            extcall view(call, 0);
            extcall_ask_number(view);
        }
        if (!c.answered) cobjs.set(call, cobjs_col::state, str("idle"), false);
        placed.result = c.result;
        keys("123#");
        EXPECT_EQ(dialog_state(), c.state);
        EXPECT_EQ(leg_state(caller), c.leg);
        if (!c.answered) {
            const auto states = commands_named(take_commands(), "<sns:SetDialogState>");
            ASSERT_FALSE(states.empty());
            EXPECT_EQ(element_of(states.back(), "StateCode"), "404");
        }
        cobj_remove_callbacks(call, true);
        clear_srv_queue();
    }
}

TEST_F(external_call, failures_of_the_dialled_leg)
{
    const int trunk = trunks.add(false);
    struct failure_case {
        int code;
        bool answered;
        const char* further;
        const char* state;
        int placed;
    };
    const failure_case cases[] = {
        {486, true, "", "busy", 0},
        {503, true, "", "error", 0},
        {404, false, "", "noise", 0},  // the caller is hung up: the dialog stays where it was
        {503, true, "5550002 5550003", "noise", 1},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.code);
        placed = {};
        legs.set(caller, legs_col::state, str("connected"), false);
        cobjs.set(call, cobjs_col::state, str(c.answered ? "connected" : "alerting"), false);
        cobjs.set(call, cobjs_col::is, str("noise"), false);
        cobjs.set(call, cobjs_col::i3, str("5550001 ") + c.further, false);
        const int out = make_leg(call, "out", "alerting");
        legs.set(out, legs_col::trunk, str(trunk, 1), false);
        {
            extcall view(call, 0);
            extcall_failed(view, c.code, str("Far"), str("out"));
        }
        EXPECT_EQ(dialog_state(), c.state);
        EXPECT_EQ(placed.calls, c.placed);
        if (c.placed) {
            EXPECT_EQ(placed.number, "5550002");
            EXPECT_EQ(column(cobjs_col::i3), "5550002 5550003");
            EXPECT_EQ(placed.preference, INT32_MIN);
        }
        EXPECT_EQ(leg_state(caller), c.answered ? "connected" : "terminated");
        legs.remove(out);
        cobj_remove_callbacks(call, true);
    }
}

TEST_F(external_call, busy_and_error_end_the_call_after_thirty_seconds)
{
    {
        extcall view(call, 0);
        extcall_set_state(view, str("busy"));
    }
    EXPECT_EQ(cobj_callback_count(), 1);
    {
        extcall view(call, 0);
        extcall_timer(view, str("hang-up"), str(), caller);
    }
    EXPECT_EQ(leg_state(caller), "terminated");
}

TEST_F(external_call, autodial_rules)
{
    struct rule_case {
        const char* digits;
        const char* rule;
        char answer;
    };
    const rule_case cases[] = {
        {"9785550100", "nanpa", '#'}, {"978555010", "nanpa", ' '}, {"911", "nanpa", '#'},
        {"111", "nanpa", ' '},        {"19785550100", "nanpa", '#'}, {"15551234", "nanpa", '#'},
        {"15561234", "nanpa", ' '},   {"011", "nanpa", 'T'},      {"4", "row", 'T'},
        {"9785550100", "", ' '},
    };
    for (const rule_case& c : cases)
        EXPECT_EQ(extcall_autodial_rule(str(c.digits), str(c.rule)), c.answer) << c.digits << " " << c.rule;
}

TEST_F(external_call, prompts_play_one_file_at_a_time_as_early_media_until_answered)
{
    cobjs.set(call, cobjs_col::state, str("alerting"), false);
    {
        extcall view(call, 0);
        view.state = str("cb2");
        view.prompts = str("$a/one.wav  $a/two.wav  ");
        EXPECT_TRUE(extcall_play_next(view));
        EXPECT_EQ(text_of(view.prompts), "$a/two.wav");
        EXPECT_TRUE(extcall_play_next(view));
        EXPECT_EQ(text_of(view.prompts), "");
        EXPECT_FALSE(extcall_play_next(view));
    }
    const auto states = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(states.size(), 2u);
    for (const std::string& body : states) EXPECT_EQ(element_of(body, "StateCode"), "183");
    // Early media of the far end: 183 to the caller and the two joined.
    const int out = make_leg(call, "out", "alerting");
    (void)out;
    {
        extcall view(call, 0);
        view.state = str("noise");
        dialog_response_input response;
        extcall_ringing(view, response, true);
        EXPECT_EQ(text_of(view.state), "ringing2");
    }
    const auto commands = take_commands();
    EXPECT_EQ(commands_named(commands, "<sns:ConnectCalls>").size(), 1u);
    EXPECT_EQ(column(cobjs_col::state), "alerting");
}

TEST_F(external_call, the_matching_dial_plan_entry_asks_for_a_code_or_the_pin_before_dialling)
{
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::name, str("Office"), false);
    dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), false);
    users.set(anna, users_col::dial_plan, str(plan, 1), false);
    const int entry = dial_plan_entry.add(false);
    dial_plan_entry.set(entry, dial_plan_entry_col::id, str(plan, 1), false);
    dial_plan_entry.set(entry, dial_plan_entry_col::trunk, str("-"), false);
    dial_plan_entry.set(entry, dial_plan_entry_col::pattern, str("9*"), false);
    struct cmc_case {
        const char* cmc;
        const char* number;
        const char* state;  // of the dialog; "noise" once dialled
        int placed;
    };
    const cmc_case cases[] = {
        {"c", "955", "ac", 0},
        {"p", "955", "ap", 0},
        {"", "955", "noise", 1},
        {"c", "855", "noise", 1},  // the entry does not match
    };
    for (const cmc_case& c : cases) {
        SCOPED_TRACE(std::string(c.cmc) + " " + c.number);
        dial_plan_entry.set(entry, dial_plan_entry_col::cmc, str(c.cmc), false);
        placed = {};
        {
            extcall view(call, 0);
            extcall_start(view, str(c.number));
        }
        EXPECT_EQ(dialog_state(), c.state);
        EXPECT_EQ(placed.calls, c.placed);
        cobj_remove_callbacks(call, true);
    }
    // The code typed in "ac" goes on the call, and the number is dialled.
    domains.set(domain, domains_col::cmcmode, str("4"), false);
    dial_plan_entry.set(entry, dial_plan_entry_col::cmc, str("c"), false);
    placed = {};
    {
        extcall view(call, 0);
        extcall_start(view, str("955"));
    }
    keys("1234");
    EXPECT_EQ(column(cobjs_col::cmc), "1234");
    EXPECT_EQ(dialog_state(), "wait");
}

TEST_F(external_call, client_matter_code_prompt_follows_the_domain_mode)
{
    for (const char* mode : {"4", "#"}) {
        domains.set(domain, domains_col::cmcmode, str(mode), false);
        extcall view(call, 0);
        view.state = str("ac");
        const std::string prompts = text_of(extcall_state_prompts(view));
        EXPECT_EQ(prompts.find("code_pound_confirm") != std::string::npos, std::string(mode) == "#") << mode;
    }
    // With a length, the code is taken at its last digit.
    domains.set(domain, domains_col::cmcmode, str("4"), false);
    cobjs.set(call, cobjs_col::is, str("ac"), false);
    keys("1234");
    EXPECT_EQ(column(cobjs_col::cmc), "1234");
    EXPECT_EQ(dialog_state(), "wait");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
