// Account changes: the update element to the domain's extension-information
// subscribers the changed account admits, watcher notification for
// do-not-disturb, one key MESSAGE per phone showing a key of the changed
// kind, and what each changed extension column announces.
#include "pbx/presence/account_changes.h"

#include <gtest/gtest.h>

#include "pbx/calls/instant_messages.h"
#include "pbx/presence/account_state.h"
#include "pbx/presence/buttons/button_lists.h"
#include "tests/pbx/presence/delivery_test_util.h"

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
        for (table* t : {&buttons, &button_lists}) t->clear();
        delivery_fixture::TearDown();
    }
    // An extension-information subscription of the watcher in a domain.
    int xml_watcher(int watcher, int in_domain, const char* call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = add_watcher(watcher, "xml-message-summary", "sip:x@192.0.2.7", call_id);
        registrations.set(row, str("fuser"), str(watcher, 1), false);
        registrations.set(row, str("domain"), str(in_domain, 1), false);
        return row;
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
    users.set(carl, str("dialog_subscribe"), str("5*"), false);
    notify_account_change(carl, str("login"));
    const auto sent = take_notifies();
    ASSERT_EQ(call_ids(sent), (std::vector<std::string>{"xml-carl", "xml-dora"}));
    for (const auto& notify : sent) {
        EXPECT_EQ(notify.event, "xml-message-summary");
        EXPECT_EQ(notify.type, "application/xml-message-summary");
        EXPECT_EQ(notify.body, text_of(account_state_element(carl)));
    }
}

TEST_F(account_changes, do_not_disturb_runs_watcher_notification_and_sends_no_key_lines)
{
    add_watcher(carl, "dialog", "sip:40@192.0.2.9", "dialog-sub");
    const int binding = add_watcher(carl, "", "sip:41@192.0.2.7", "reg-41");
    const int key = buttons.add(false);
    buttons.set(key, str("type"), str("dnd"), false);
    button_subscriptions[str("dnd")][carl][key] = {binding};
    // Switched on, the lamp of carl's dialog watcher changes.
    extensions.set(users.get(carl, str("id")).to_int(), str("dnd"), str("true"), false);
    notify_account_change(carl, str("dnd"));
    const auto commands = take_commands();
    EXPECT_TRUE(commands_named(commands, "<sns:SendMessage>").empty());
    EXPECT_EQ(commands_named(commands, "<sns:SendNotify>").size(), 1u);
}

TEST_F(account_changes, one_key_message_goes_to_each_phone_showing_a_key_of_the_kind)
{
    const int list = button_lists.add(false);
    button_lists.set(list, str("domain"), str(domain, 1), false);
    const int first = add_watcher(carl, "", "sip:41@192.0.2.7", "reg-a");
    const int second = add_watcher(carl, "", "sip:41@192.0.2.8", "reg-b");
    const int key = buttons.add(false);
    for (const auto& [column, value] : {std::pair{"profile", str(list, 1)}, std::pair{"type", str("login")},
                                        std::pair{"number", str("2")}})
        buttons.set(key, str(column), value, false);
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

TEST_F(account_changes, each_changed_column_announces_what_its_watchers_expect)
{
    for (const char* event : {"message-summary", "xml-message-summary", "as-feature-event"})
        add_watcher(carl, event, "sip:41@192.0.2.7", event);
    const struct {
        const char* column;
        std::vector<std::string> events;
        const char* body_part;
    } cases[] = {
        {"vm_indicator", {"message-summary", "xml-message-summary"}, "Messages-Waiting:"},
        {"dnd", {"as-feature-event"}, "<DoNotDisturbEvent"},
        {"cfa", {"as-feature-event"}, "forwardImmediate"},
        {"cfb", {"as-feature-event"}, "forwardBusy"},
        {"cfn_timeout", {"as-feature-event"}, "<ringCount>"},
        {"cfr", {}, ""},
        {"tagline", {}, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.column);
        extension_column_changed(carl, str(each.column), str("x"));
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
