// The call-management menu: what it offers with and without held calls,
// the typed number of a new call and of a transfer (one that matches no
// held call touches none), the callback list (an empty one stays empty),
// connecting two held calls and a calling card's callback.
#include "pbx/conference/starcode/call_management_dialog.h"

#include <gtest/gtest.h>

#include <map>

#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/conference/scheduled_calls.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "pbx/conference/starcode/star_code_dialog.h"
#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// The accounts the routing delivered each call object to.
std::map<int, int>& routed_to()
{
    static std::map<int, int> calls;
    return calls;
}

class call_management : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        routing_hooks = routing_duties{};
        routing_hooks.attendant_start = [](int call_object, int extension, bool, int) {
            routed_to()[call_object] = extension;
        };
        routed_to().clear();
        menu = make_call("starcode");
        cobjs.set(menu, cobjs_col::iu, str(anna, 1), false);
        cobjs.set(menu, cobjs_col::is, str("cm"), false);
        cobjs.set(menu, cobjs_col::from, str("<sip:01701234@pbx.example.test>"), false);
        cobjs.set(menu, cobjs_col::to, str("<sip:40@pbx.example.test>"), false);
        user_leg = make_leg(menu, "user", "connected", anna, true);
        target = make_extension(domain, {"43"});
        clear_srv_queue();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        routing_hooks = routing_duties{};
        for (int account : {anna, carl}) {
            cancel_scheduled_calls(account, str("callback"), 0);
        }
        call_fixture::TearDown();
    }
    // A call held by the user: its party on hold in an "orbit" call object.
    int held_call(const char* key, int served = 0) REQUIRES(ctrl_run_mutex)
    {
        const int held = make_call("orbit");
        make_leg(held, key, "connected");
        cobjs.set(held, cobjs_col::iu, str(served == 0 ? anna : served, 1), false);
        cobjs.set(held, cobjs_col::ia, str(anna, 1), false);
        cobjs.set(held, cobjs_col::i8, str("attendant"), false);
        return held;
    }
    // Keys typed in turn, each in its own event: the states entered.
    std::string press(std::initializer_list<const char*> keys) REQUIRES(ctrl_run_mutex)
    {
        std::string out;
        for (const char* key : keys) {
            starcode view(menu);
            const str next = call_management_key(view, str(key));
            if (!next.empty()) view.word = next;
            out += (out.empty() ? "" : " ") + (next.empty() ? std::string("-") : text_of(next));
        }
        return out;
    }
    std::string column(int row, cobjs_col name) REQUIRES(ctrl_run_mutex) { return text_of(cobjs.get(row, name)); }
    std::string prompts(const char* word) REQUIRES(ctrl_run_mutex)
    {
        starcode view(menu);
        view.word = str(word);
        const std::string list = text_of(call_management_prompts(view));
        view.call_object = 0;
        return list;
    }

    int menu = 0;
    int user_leg = 0;
    int target = 0;
};

TEST_F(call_management, the_menu_offers_what_the_situation_allows)
{
    const auto has = [](const std::string& list, const char* file) { return list.find(file) != std::string::npos; };
    std::string list = prompts("cm");
    EXPECT_EQ(list.rfind("$m/bi_gong1.wav space10 ", 0), 0u);
    EXPECT_TRUE(has(list, "$a/aa_outbound.wav $a/bi_press_1.wav"));
    for (const char* absent : {"aa_recv_cb", "aa_goto_attendant", "aa_start_callback_list", "aa_check_credit",
                               "aa_resume_call", "aa_call_transfer"})
        EXPECT_FALSE(has(list, absent)) << absent;
    make_account(domain, {"600"}, "callingcards");
    make_account(domain, {"800"}, "attendants");
    set_extension_value(anna, extensions_col::callback, str("  111 222"));
    users.set(anna, users_col::credit, str("3.50"), false);
    list = prompts("cm");
    EXPECT_TRUE(has(list, "$a/aa_recv_cb.wav $a/bi_press_2.wav"));
    EXPECT_TRUE(has(list, "$a/aa_goto_attendant.wav $a/bi_press_4.wav"));
    EXPECT_TRUE(has(list, "$a/aa_start_callback_list.wav $a/bi_5.wav"));
    EXPECT_TRUE(has(list, "$a/aa_check_credit.wav $a/bi_press_6.wav"));
    EXPECT_EQ(list.substr(list.size() - 7), "space50");

    // With held calls the list of other services goes.
    held_call("h1");
    list = prompts("cm");
    EXPECT_TRUE(has(list, "$a/aa_resume_call.wav"));
    EXPECT_TRUE(has(list, "$a/aa_call_transfer.wav"));
    EXPECT_FALSE(has(list, "aa_recv_cb"));
    EXPECT_FALSE(has(list, "aa_call_bridge"));
    held_call("h2");
    list = prompts("cm");
    EXPECT_TRUE(has(list, "$a/aa_pickup_parked_call.wav"));
    EXPECT_TRUE(has(list, "$a/aa_call_conference.wav $a/aa_call_bridge.wav"));
    held_call("h3");
    EXPECT_FALSE(has(prompts("cm"), "aa_call_bridge"));

    EXPECT_EQ(prompts("cblist").rfind("$a/aa_call_next.wav $a/bi_1.wav $a/bi_1.wav $a/bi_1.wav", 0), 0u);
    set_extension_value(anna, extensions_col::callback, str());
    EXPECT_EQ(prompts("cblist"), "$a/aa_call_number.wav space20 space10");
}

TEST_F(call_management, a_typed_number_keeps_a_leading_star_and_is_bounded)
{
    held_call("h1");
    const struct {
        const char* state;
        std::initializer_list<const char*> keys;
        const char* states;
        const char* typed;
    } cases[] = {
        {"cm", {"1", "*", "7", "2"}, "cmd - - -", "*72"},
        {"cm", {"1", "0", "1", "*"}, "cmd - - cm", ""},
        {"cm", {"2", "#"}, "cmt -", ""},
        {"cm", {"5"}, "-", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.states);
        cobjs.set(menu, cobjs_col::is, str(c.state), false);
        cobjs.set(menu, cobjs_col::i1, str(), false);
        EXPECT_EQ(press(c.keys), c.states);
        EXPECT_EQ(column(menu, cobjs_col::i1), c.typed);
    }
    EXPECT_TRUE(routed_to().empty());
    cobjs.set(menu, cobjs_col::is, str("cmd"), false);
    cobjs.set(menu, cobjs_col::i1, str(), false);
    for (int i = 0; i < call_management_max_digits + 5; i++) press({"9"});
    EXPECT_EQ(column(menu, cobjs_col::i1).size(), size_t(call_management_max_digits));
}

TEST_F(call_management, a_new_call_goes_out_with_the_users_own_identity)
{
    held_call("h1");
    cobjs.set(menu, cobjs_col::is, str("cmd"), false);
    EXPECT_EQ(press({"4", "3", "#"}), "- - -");
    EXPECT_EQ(routed_to()[menu], target);
    EXPECT_NE(column(menu, cobjs_col::from).find("sip:40@pbx.example.test"), std::string::npos);
}

// The transfer moves the held call whose served account and parker are the
// menu's own; without one, no call is touched.
TEST_F(call_management, a_transfer_moves_only_a_matching_held_call)
{
    system_log_capture log({log_category::APP});
    const int held = held_call("h1", carl);
    cobjs.set(menu, cobjs_col::ia, str(anna, 1), false);
    EXPECT_EQ(press({"2", "4", "3", "#"}), "cmt - - cm");
    EXPECT_TRUE(routed_to().empty());
    EXPECT_EQ(column(held, cobjs_col::type), "orbit");
    EXPECT_EQ(leg_state(cobjs.get(held, cobjs_col::leg).to_int()), "connected");
    EXPECT_GE(log.level_of("Call management: no held call to transfer to ", true), 0);

    cobjs.set(held, cobjs_col::iu, str(anna, 1), false);
    EXPECT_EQ(press({"2", "4", "3", "#"}), "cmt - - cm");
    EXPECT_EQ(routed_to()[held], target);
    EXPECT_EQ(routed_to().count(menu), 0u);
    // The menu starts over on the user's call, which now shows the called
    // party as its caller.
    EXPECT_EQ(column(menu, cobjs_col::from), "<sip:40@pbx.example.test>");
    EXPECT_EQ(column(menu, cobjs_col::i1), "");
}

TEST_F(call_management, the_callback_list_rotates_deletes_and_calls_its_first_entry)
{
    cobjs.set(menu, cobjs_col::is, str("cblist"), false);
    const struct {
        const char* list;
        const char* key;
        const char* next;
        const char* stored;
    } cases[] = {
        {"111 222 333", "2", "cblist", "222 333 111"},
        {"111  222 333", "3", "cblist", "222 333"},
        {"111", "3", "cblist", ""},
        {"", "2", "cblist", ""},
        {"", "3", "cblist", ""},
        {"111 222", "#", "-", "111 222"},
        {"111 222", "1", "cmd", "111 222"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.key);
        set_extension_value(anna, extensions_col::callback, str(c.list));
        cobjs.set(menu, cobjs_col::is, str("cblist"), false);
        EXPECT_EQ(press({c.key}), c.next);
        EXPECT_EQ(text_of(get_extension_value(anna, extensions_col::callback)), c.stored);
    }
    set_extension_value(anna, extensions_col::callback, str("43 222"));
    cobjs.set(menu, cobjs_col::is, str("cblist"), false);
    EXPECT_EQ(press({"0"}), "-");
    EXPECT_EQ(routed_to()[menu], target);
    EXPECT_EQ(text_of(get_extension_value(anna, extensions_col::callback)), "43 222");
}

TEST_F(call_management, two_held_calls_are_connected_more_are_refused)
{
    const int first = held_call("h1");
    const int second = held_call("h2");
    const int first_party = cobjs.get(first, cobjs_col::leg).to_int();
    const int second_party = cobjs.get(second, cobjs_col::leg).to_int();
    EXPECT_EQ(press({"4"}), "cmbs");
    EXPECT_EQ(legs.get(first_party, legs_col::ref).to_int(), second);
    EXPECT_EQ(legs.get(second_party, legs_col::ref).to_int(), second);
    // The first held call is over once its party has moved.
    EXPECT_FALSE(cobj_exists(first));
    EXPECT_EQ(leg_state(second_party), "connected");

    cobjs.set(menu, cobjs_col::is, str("cm"), false);
    held_call("h3");
    held_call("h4");
    held_call("h5");
    EXPECT_EQ(press({"4"}), "cmbf");
}

// Two held calls of which one has lost its party: nothing to connect.
TEST_F(call_management, a_held_call_without_its_party_is_not_connected)
{
    const int first = held_call("h1");
    const int second = held_call("h2");
    const int second_party = cobjs.get(second, cobjs_col::leg).to_int();
    legs.remove(cobjs.get(first, cobjs_col::leg).to_int());
    EXPECT_EQ(press({"4"}), "cmbf");
    EXPECT_TRUE(cobj_exists(first));
    EXPECT_EQ(legs.get(second_party, legs_col::ref).to_int(), second);
}

// "0" resumes the first held call through the domain's connect code; a
// domain without one routes nothing (the leg number alone could be some
// account's number).
TEST_F(call_management, resume_goes_through_the_connect_code_only)
{
    static std::vector<std::pair<int, std::string>>* codes = nullptr;
    std::vector<std::pair<int, std::string>> seen;
    codes = &seen;
    routing_hooks.star_code_call_actions = [](int, const str&, int&) { return true; };
    routing_hooks.star_code_pickup = [](int call_object, int, int, int, const str& dialled) {
        codes->emplace_back(call_object, text_of(dialled));
        return true;
    };
    const int first = held_call("h1");
    held_call("h2");
    const int party = cobjs.get(first, cobjs_col::leg).to_int();
    domains.set(domain, domains_col::code_connect, str(), false);
    EXPECT_EQ(press({"0"}), "-");
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(routed_to().empty());
    EXPECT_EQ(column(menu, cobjs_col::type), "starcode");

    domains.set(domain, domains_col::code_connect, str("*89"), false);
    EXPECT_EQ(press({"0"}), "-");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, first);
    EXPECT_EQ(seen[0].second, "*89" + std::to_string(user_leg));
    // The menu's call takes the held party and the type it had.
    EXPECT_EQ(column(menu, cobjs_col::leg), std::to_string(party));
    EXPECT_EQ(column(menu, cobjs_col::type), "attendant");
}

TEST_F(call_management, without_held_calls_the_keys_open_the_services)
{
    // Nothing offered, nothing done.
    EXPECT_EQ(press({"2", "4", "5", "6", "9"}), "- - - - -");
    EXPECT_EQ(column(menu, cobjs_col::type), "starcode");
    EXPECT_TRUE(scheduled_calls().empty());

    set_extension_value(anna, extensions_col::callback, str("111"));
    users.set(anna, users_col::credit, str("3.50"), false);
    EXPECT_EQ(press({"5"}), "cblist");
    cobjs.set(menu, cobjs_col::is, str("cm"), false);
    EXPECT_EQ(press({"6"}), "rb");
    cobjs.set(menu, cobjs_col::is, str("cm"), false);

    // A calling card rings the caller back ten seconds after the call ends.
    const int card = make_account(domain, {"600"}, "callingcards");
    EXPECT_EQ(press({"2"}), "-");
    EXPECT_EQ(leg_state(user_leg), "terminated");
    const auto due = scheduled_calls();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].first.get_time(), test_wall_time().get_time() + 10);
    EXPECT_EQ(due[0].second.account, anna);
    EXPECT_EQ(text_of(due[0].second.type), "callback");
    EXPECT_EQ(text_of(due[0].second.reference), std::to_string(card));
    EXPECT_FALSE(due[0].second.number.empty());
}

// The menu is reached from outside numbers too, so the outside line asks
// for the account's PIN even in a domain that trusts caller IDs.
TEST_F(call_management, the_outside_line_asks_for_the_pin_whatever_the_domain_trusts)
{
    for (const char* trust : {"true", "false"}) {
        SCOPED_TRACE(trust);
        domains.set(domain, domains_col::trust_callerid, str(trust), false);
        cobjs.set(menu, cobjs_col::type, str("starcode"), false);
        cobjs.set(menu, cobjs_col::is, str("cm"), false);
        EXPECT_EQ(press({"1"}), "-");
        EXPECT_EQ(column(menu, cobjs_col::type), "extcall");
        EXPECT_EQ(column(menu, cobjs_col::is), "enter_pin");
    }
}

// The dialog's entry for a key: the next state is stored with its time and
// its prompt is played; a key that changes nothing plays nothing.
TEST_F(call_management, a_key_event_enters_and_plays_the_next_state)
{
    held_call("h1");
    test_wall_time().add_ms(5000);
    starcode_dtmf(menu, user_leg, str("9"));
    EXPECT_TRUE(commands_named(take_commands(), "<sns:SetDialogState>").empty());
    EXPECT_EQ(column(menu, cobjs_col::is), "cm");
    starcode_dtmf(menu, user_leg, str("1"));
    EXPECT_EQ(column(menu, cobjs_col::is), "cmd");
    EXPECT_EQ(column(menu, cobjs_col::i4), text_of(test_wall_time().get_string()));
    const auto played = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(played.size(), 1u);
    EXPECT_NE(element_of(played[0], "PlayFile").find("aa_redirect_dest.wav"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
