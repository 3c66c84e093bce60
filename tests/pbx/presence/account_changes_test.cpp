// Account changes: the update element to the domain's extension-information
// subscribers the changed account admits, watcher notification for
// do-not-disturb, one key MESSAGE per phone showing a key of the changed
// kind, and what each changed extension column announces.
#include "pbx/presence/account_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/accounts.h"
#include "pbx/acd/acd_hooks.h"
#include "pbx/calls/instant_messages.h"
#include "pbx/presence/account_state.h"
#include "pbx/presence/buttons/button_keys.h"
#include "pbx/presence/buttons/button_lists.h"
#include "pbx/presence/buttons/button_presses.h"
#include "pbx/presence/watcher_notification.h"
#include "tests/pbx/presence/delivery_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class account_changes : public delivery_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        delivery_fixture::SetUp();
        button_subscriptions.clear();
        clear_instant_messages();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        button_subscriptions.clear();
        clear_instant_messages();
        buttons.clear();
        button_lists.clear();
        delivery_fixture::TearDown();
    }
    // An extension-information subscription of the watcher in a domain.
    int xml_watcher(int watcher, int in_domain, const char* call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = add_watcher(watcher, "xml-message-summary", "sip:x@192.0.2.7", call_id);
        registrations.set(row, registrations_col::fuser, str(watcher, 1), false);
        registrations.set(row, registrations_col::domain, str(in_domain, 1), false);
        return row;
    }
    int add_key(int list, const char* type, const char* number, const char* user) REQUIRES(ctrl_run_mutex)
    {
        const int key = buttons.add(false);
        for (const auto& [column, value] : {std::pair{buttons_col::profile, str(list, 1)}, std::pair{buttons_col::type, str(type)},
                                            std::pair{buttons_col::number, str(number)}, std::pair{buttons_col::user, str(user)}})
            buttons.set(key, column, value, false);
        return key;
    }
    // The bindings the SendMessage commands queued address, and their bodies.
    std::vector<std::pair<std::string, std::string>> take_messages()
    {
        std::vector<std::pair<std::string, std::string>> sent;
        for (const std::string& command : commands_named(take_commands(), "<sns:SendMessage>"))
            sent.emplace_back(element_of(command, "ID"), element_of(command, "Body"));
        return sent;
    }
};

TEST_F(account_changes, update_elements_reach_only_subscribers_the_account_admits)
{
    const int dora = make_extension(domain, {"52"});
    xml_watcher(anna, domain, "xml-anna");
    xml_watcher(carl, domain, "xml-carl");
    xml_watcher(dora, domain, "xml-dora");
    xml_watcher(anna, domain + 1, "xml-other-domain");
    // Carl admits only the 5x numbers (and himself).
    users.set(carl, users_col::dialog_subscribe, str("5*"), false);
    notify_account_change(carl, str("login"));
    const auto sent = take_notifies();
    ASSERT_EQ(call_ids(sent), (std::vector<std::string>{"xml-carl", "xml-dora"}));
    for (const auto& notify : sent) {
        EXPECT_EQ(notify.event, "xml-message-summary");
        EXPECT_EQ(notify.type, "application/xml-message-summary");
        EXPECT_EQ(notify.body, text_of(account_state_element(carl)));
    }
}

TEST_F(account_changes, do_not_disturb_reaches_the_lamps_and_each_dnd_key_of_the_phone_once)
{
    add_watcher(carl, "dialog", "sip:40@192.0.2.9", "dialog-sub");
    const int binding = add_watcher(carl, "", "sip:41@192.0.2.7", "reg-41");
    registrations.set(binding, registrations_col::fuser, str(carl, 1), false);
    const int list = button_lists.add(false);
    button_lists.set(list, button_lists_col::domain, str(domain, 1), false);
    registrations.set(binding, registrations_col::buttons, str(list, 1), false);
    // The phone's own key names no account; the other names carl, so
    // watcher notification serves it as a key showing him.
    const int own = add_key(list, "dnd", "5", "0");
    const int named = add_key(list, "dnd", "6", std::to_string(carl).c_str());
    button_subscriptions[str("dnd")][carl][own] = {binding};
    button_subscriptions[str("dnd")][carl][named] = {binding};
    extensions.set(users.get(carl, users_col::id).to_int(), extensions_col::dnd, str("true"), false);
    watcher_hooks.notify_button_state = notify_button_state;
    notify_account_change(carl, str("dnd"));
    watcher_hooks = watcher_duties{};
    const auto commands = take_commands();
    // Switched on, the lamp of carl's dialog watcher changes.
    EXPECT_EQ(commands_named(commands, "<sns:SendNotify>").size(), 1u);
    std::vector<std::string> keys;
    for (const std::string& command : commands_named(commands, "<sns:SendMessage>")) {
        EXPECT_EQ(element_of(command, "ID"), "reg-41");
        const std::string body = element_of(command, "Body");
        EXPECT_NE(body.find("c=on"), std::string::npos) << body;
        keys.push_back(body.substr(0, body.find('\r')));
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"k=5", "k=6"}));
}

TEST_F(account_changes, one_key_message_goes_to_each_phone_showing_a_key_of_the_kind)
{
    const int list = button_lists.add(false);
    button_lists.set(list, button_lists_col::domain, str(domain, 1), false);
    const int first = add_watcher(carl, "", "sip:41@192.0.2.7", "reg-a");
    const int second = add_watcher(carl, "", "sip:41@192.0.2.8", "reg-b");
    const int key = buttons.add(false);
    for (const auto& [column, value] : {std::pair{buttons_col::profile, str(list, 1)}, std::pair{buttons_col::type, str("login")},
                                        std::pair{buttons_col::number, str("2")}})
        buttons.set(key, column, value, false);
    button_subscriptions[str("login")][carl][key] = {first, second};
    // A key of another kind stays quiet.
    button_subscriptions[str("redirect")][carl][key] = {first};
    notify_account_change(carl, str("login"));
    const auto sent = take_messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, "reg-a");
    EXPECT_EQ(sent[1].first, "reg-b");
    EXPECT_EQ(sent[0].second, sent[1].second);
    EXPECT_NE(sent[0].second.find("k=2"), std::string::npos) << sent[0].second;
    // An account without indexed keys sends none.
    notify_account_change(anna, str("login"));
    EXPECT_TRUE(take_messages().empty());
}

TEST_F(account_changes, a_message_waiting_key_reaches_only_phones_that_may_watch_its_mailbox)
{
    const int dora = make_extension(domain, {"52"});
    users.set(dora, users_col::dialog_subscribe, str("5*"), false);
    const int list = button_lists.add(false);
    button_lists.set(list, button_lists_col::domain, str(domain, 1), false);
    const int binding = add_watcher(carl, "", "sip:41@192.0.2.7", "reg-41");
    const int of_dora = add_key(list, "mwi", "3", std::to_string(dora).c_str());
    const int of_anna = add_key(list, "mwi", "4", std::to_string(anna).c_str());
    button_subscriptions[str("mwi")][carl][of_dora] = {binding};
    button_subscriptions[str("mwi")][carl][of_anna] = {binding};
    notify_account_change(carl, str("mwi"));
    const auto sent = take_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second.rfind("k=4\r\n", 0), 0u) << sent[0].second;
    // Once dora admits carl's number, her key goes too.
    users.set(dora, users_col::dialog_subscribe, str("5* 41"), false);
    notify_account_change(carl, str("mwi"));
    EXPECT_EQ(take_messages().size(), 2u);
}

TEST_F(account_changes, a_changed_profile_moves_the_phones_to_the_list_the_account_shows_now)
{
    const auto make_list = [this]() REQUIRES(ctrl_run_mutex) {
        const int list = button_lists.add(false);
        button_lists.set(list, button_lists_col::domain, str(domain, 1), false);
        return list;
    };
    const int desk = make_list(), front = make_list();
    button_lists.set(desk, button_lists_col::name, str("desk1"), false);
    const int login = add_key(desk, "login", "1", "0");
    const int redirect = add_key(front, "redirect", "7", "0");
    add_key(front, "speed", "8", "0");
    const auto bind = [&](int account, const char* call_id, const char* event) REQUIRES(ctrl_run_mutex) {
        const int row = add_watcher(account, event, "sip:x@192.0.2.7", call_id);
        registrations.set(row, registrations_col::fuser, str(account, 1), false);
        registrations.set(row, registrations_col::buttons, str(desk, 1), false);
        return row;
    };
    const int a = bind(carl, "reg-a", ""), b = bind(carl, "reg-b", ""), other = bind(anna, "reg-anna", "");
    // Phone a asked for its list by name when it registered.
    registrations.set(a, registrations_col::list_name, str("desk1"), false);
    bind(carl, "dialog-sub", "dialog");
    rebuild_button_subscriptions();
    const auto set_profile = [&](const str& value) REQUIRES(ctrl_run_mutex) {
        extensions.set(users.get(carl, users_col::id).to_int(), extensions_col::profile, value, false);
        extension_column_changed(carl, extensions_col::profile, value);
    };

    set_profile(str(front, 1));
    for (int row : {a, b}) EXPECT_EQ(registrations.get(row, registrations_col::buttons), str(front, 1));
    EXPECT_EQ(registrations.get(other, registrations_col::buttons), str(desk, 1));
    // The index follows: carl's phones show the forwarding key, no login key.
    EXPECT_EQ(button_subscriptions[str("redirect")][carl][redirect], (std::set<int>{a, b}));
    EXPECT_EQ(button_subscriptions[str("login")].count(carl), 0u);
    EXPECT_EQ(button_subscriptions[str("login")][anna][login], std::set<int>{other});
    // Each phone gets the whole new list once.
    const auto sent = take_messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, "reg-a");
    EXPECT_EQ(sent[1].first, "reg-b");
    EXPECT_NE(sent[0].second.find("k=7\r\n"), std::string::npos) << sent[0].second;
    EXPECT_NE(sent[0].second.find("k=8\r\n"), std::string::npos) << sent[0].second;
    EXPECT_EQ(sent[0].second.find("k=1\r\n"), std::string::npos) << sent[0].second;

    // An own list comes before any profile.
    const int own = make_list();
    button_lists.set(own, button_lists_col::user, str(carl, 1), false);
    add_key(own, "speed", "9", "0");
    set_profile(str(desk, 1));
    EXPECT_EQ(registrations.get(a, registrations_col::buttons), str(own, 1));
    take_messages();
    // Without an own list or a profile the phone that named a list shows it
    // again; the other shows none and gets none.
    button_lists.remove(own);
    set_profile(str());
    EXPECT_EQ(registrations.get(a, registrations_col::buttons), str(desk, 1));
    EXPECT_EQ(registrations.get(b, registrations_col::buttons), "");
    const auto named = take_messages();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].first, "reg-a");
    EXPECT_NE(named[0].second.find("k=1\r\n"), std::string::npos) << named[0].second;
    EXPECT_EQ(button_subscriptions.count(str("redirect")), 0u);
    EXPECT_EQ(button_subscriptions[str("login")][carl][login], std::set<int>{a});
}

TEST_F(account_changes, a_forwarding_press_announces_the_change_once_per_phone_and_subscriber)
{
    domains.set(domain, domains_col::code_cfae, str("*72"), false);
    domains.set(domain, domains_col::code_cfad, str("*73"), false);
    const int list = button_lists.add(false);
    button_lists.set(list, button_lists_col::domain, str(domain, 1), false);
    const int key = add_key(list, "redirect", "7", "0");
    buttons.set(key, buttons_col::parameter, str("200"), false);
    const int phone = add_watcher(carl, "", "sip:41@192.0.2.7", "reg-41");
    registrations.set(phone, registrations_col::buttons, str(list, 1), false);
    registrations.set(phone, registrations_col::domain, str(domain, 1), false);
    xml_watcher(carl, domain, "xml-41");
    rebuild_button_subscriptions();
    // Wired as the server wires them: the stored column announces itself.
    account_hooks.extension_column_changed = extension_column_changed;
    acd_hooks.notify_account_change = notify_account_change;
    take_commands();
    handle_button_press(phone, str(), str("<sip:*72200@pbx.example.test>"), str());
    account_hooks = account_duties{};
    acd_hooks = acd_duties{};
    EXPECT_EQ(get_extension_value(carl, extensions_col::cfa), "200");
    const auto commands = take_commands();
    const auto messages = commands_named(commands, "<sns:SendMessage>");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(element_of(messages[0], "Body").find("c=on"), std::string::npos) << messages[0];
    std::vector<std::string> updates;
    for (const std::string& notify : commands_named(commands, "<sns:SendNotify>"))
        if (notify.find("account-state") != std::string::npos) updates.push_back(element_of(notify, "CallID"));
    EXPECT_EQ(updates, std::vector<std::string>{"xml-41"});
}

TEST_F(account_changes, each_changed_column_announces_what_its_watchers_expect)
{
    for (const char* event : {"message-summary", "xml-message-summary", "as-feature-event"})
        add_watcher(carl, event, "sip:41@192.0.2.7", event);
    const struct {
        extensions_col column;
        std::vector<std::string> events;
        const char* body_part;
    } cases[] = {
        {extensions_col::vm_indicator, {"message-summary", "xml-message-summary"}, "Messages-Waiting:"},
        {extensions_col::dnd, {"as-feature-event"}, "<DoNotDisturbEvent"},
        {extensions_col::cfa, {"as-feature-event"}, "forwardImmediate"},
        {extensions_col::cfb, {"as-feature-event"}, "forwardBusy"},
        {extensions_col::cfn_timeout, {"as-feature-event"}, "<ringCount>"},
        {extensions_col::cfr, {}, ""},
        {extensions_col::tagline, {}, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(extensions.name_of(each.column));
        extension_column_changed(carl, each.column, str("x"));
        std::vector<std::string> events;
        for (const auto& notify : take_notifies()) {
            // The account-state update of a changed dnd or forwarding also
            // reaches carl's own extension-information subscription.
            if (notify.body.rfind("<account-state", 0) == 0) continue;
            events.push_back(notify.event);
            if (!each.events.empty() && notify.event == each.events.front()) {
                EXPECT_NE(notify.body.find(each.body_part), std::string::npos) << notify.body;
            }
        }
        EXPECT_EQ(events, each.events);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
