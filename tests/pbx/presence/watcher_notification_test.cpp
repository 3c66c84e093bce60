// One pass of watcher notification: which subscriptions get which body,
// the version per dialog subscription, the unchanged test, the extension's
// bookkeeping and the served-account moves of call objects.
#include <gtest/gtest.h>

#include <set>

#include "pbx/presence/blf_state.h"
#include "pbx/presence/watcher_notification.h"
#include "tests/pbx/presence/presence_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<int>& hook_calls()
{
    static std::vector<int> calls;
    return calls;
}

class watcher_pass : public presence_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        presence_fixture::SetUp();
        hook_calls().clear();
    }
};

TEST_F(watcher_pass, dialog_subscriptions_get_full_documents_with_their_own_version)
{
    const int first = subscribe(carl, "dialog");
    notify_watchers(carl, first);
    std::vector<lamp_notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u) << "a new subscriber gets its body even with nothing to show";
    EXPECT_EQ(sent[0].row, first);
    EXPECT_EQ(sent[0].event, "dialog");
    EXPECT_EQ(sent[0].content_type, "application/dialog-info+xml");
    EXPECT_NE(sent[0].body.find("version=\"1\" state=\"full\" entity=\"sip:41@pbx.example.test\"></dialog-info>"),
              std::string::npos)
        << sent[0].body;

    const int call = make_party_call("alerting", carl, 0, "\"Bob\" <sip:+1555@carrier>", "<sip:41@pbx.example.test>",
                                     "attendant", carl);
    notify_watchers(carl, 0);
    sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find("version=\"2\""), std::string::npos);
    EXPECT_NE(sent[0].body.find("<state>early</state>"), std::string::npos);

    // Nothing changed: no NOTIFY. A second subscriber still gets version 1.
    notify_watchers(carl, 0);
    EXPECT_TRUE(take_notifies().empty());
    const int second = subscribe(carl, "dialog");
    notify_watchers(carl, second);
    sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].row, second);
    EXPECT_NE(sent[0].body.find("version=\"1\""), std::string::npos);

    // Answered: both subscribers, each with its next version.
    cobjs.set(call, cobjs_col::state, str("connected"), false);
    notify_watchers(carl, 0);
    sent = take_notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].row, first);
    EXPECT_NE(sent[0].body.find("version=\"3\""), std::string::npos);
    EXPECT_NE(sent[1].body.find("version=\"2\""), std::string::npos);
    EXPECT_NE(sent[0].body.find("<state>confirmed</state>"), std::string::npos);

    // A change of call-id or display name alone is not a change of lamps.
    cobjs.set(call, cobjs_col::from, str("\"Robert\" <sip:+1555@carrier>"), false);
    notify_watchers(carl, 0);
    EXPECT_TRUE(take_notifies().empty());

    // Hung up: empty again.
    cobjs.clear();
    legs.clear();
    notify_watchers(carl, 0);
    sent = take_notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].body.find("version=\"4\""), std::string::npos);
    EXPECT_EQ(sent[0].body.find("<dialog "), std::string::npos);
}

TEST_F(watcher_pass, presence_subscriptions_get_one_pidf_body_per_pass)
{
    extension_column(carl, extensions_col::dnd, "true");
    const int a = subscribe(carl, "presence");
    const int b = subscribe(carl, "presence");
    const int other = subscribe(carl, "message-summary");
    notify_watchers(carl, other);
    EXPECT_TRUE(take_notifies().empty()) << "a subscription of another event gets no lamp body";
    notify_watchers(carl, 0);
    const std::vector<lamp_notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].row, a);
    EXPECT_EQ(sent[1].row, b);
    EXPECT_EQ(sent[0].content_type, "application/pidf+xml");
    EXPECT_EQ(sent[0].body, sent[1].body);
    EXPECT_NE(sent[0].body.find("entity='sip:41@pbx.example.test'><tuple id='" + std::to_string(carl) + "'"),
              std::string::npos)
        << sent[0].body;
    EXPECT_NE(sent[0].body.find("(DND)</dm:note>"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find("<basic>open</basic>"), std::string::npos);

    // Carl's dialog_subscribe names only 5*: anna's subscriptions see nothing.
    users.set(carl, users_col::dialog_subscribe, str("5*"), false);
    notify_watchers(carl, a);
    extension_column(carl, extensions_col::dnd, "false");
    notify_watchers(carl, 0);
    EXPECT_TRUE(take_notifies().empty());
}

TEST_F(watcher_pass, without_lamp_subscriptions_the_cache_goes_and_the_rest_still_runs)
{
    store_lamp_state({blf_state{}}, carl);
    extension_column(carl, extensions_col::active_calls, "1");
    watcher_hooks.check_camp_on = [](int account) { hook_calls().push_back(account); };
    notify_watchers(carl, 0);
    EXPECT_TRUE(take_notifies().empty());
    EXPECT_EQ(lamps.count(lamps_col::user, str(carl, 1)), 0);
    EXPECT_EQ(hook_calls(), std::vector<int>{carl}) << "the last connected call ended: camp-on callbacks start";
    EXPECT_EQ(get_extension_value(carl, extensions_col::active_calls), "0");

    // A connected leg counts, and no camp-on starts while one is up.
    hook_calls().clear();
    const int call = make_party_call("connected", carl, carl, "<sip:1@c>", "<sip:41@d>");
    legs.set(cobjs.get(call, cobjs_col::leg).to_int(), legs_col::connect, str("1700000000.000"), false);
    notify_watchers(carl, 0);
    EXPECT_EQ(get_extension_value(carl, extensions_col::active_calls), "1");
    EXPECT_TRUE(hook_calls().empty());
}

TEST_F(watcher_pass, extension_information_watchers_of_the_domain_get_the_state_element)
{
    const int carls = subscribe(carl, "xml-message-summary");
    registrations.set(carls, registrations_col::fuser, str(carl, 1), false);
    // Anna naming carl in her subscription's To does not see what carl may.
    subscribe(carl, "xml-message-summary");
    const int annas = subscribe(anna, "xml-message-summary");
    const int elsewhere = subscribe(anna, "xml-message-summary");
    registrations.set(elsewhere, registrations_col::domain, str(domain + 1, 1), false);
    users.set(carl, users_col::dialog_subscribe, str("41"), false);
    const int dora = make_extension(domain, {"42"});
    users.set(dora, users_col::dialog_subscribe, str("41"), false);
    notify_watchers(dora, 0);
    std::vector<lamp_notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u) << "only carl may see dora; the other domain's watcher is not asked";
    EXPECT_EQ(sent[0].row, carls);
    EXPECT_EQ(sent[0].content_type, "application/xml-message-summary");
    EXPECT_EQ(sent[0].body.rfind("<account-state name=\"42\">\r\n", 0), 0u) << sent[0].body;

    notify_watchers(anna, annas);
    sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u) << "a new watcher gets the element at once, alone";
    EXPECT_EQ(sent[0].row, annas);
}

TEST_F(watcher_pass, an_extension_with_a_lync_account_publishes_whether_it_is_busy)
{
    extension_column(carl, extensions_col::lync_username, "carl@corp.test");
    extension_column(carl, extensions_col::lync_authname, "CORP\\carl");
    notify_watchers(carl, 0);
    const str uuid = get_extension_value(carl, extensions_col::lync_uuid);
    EXPECT_EQ(uuid.length(), 36) << "a new client instance gets its own UUID, kept";
    std::vector<std::string> updates = commands_named(take_commands(), "<sns:LyncUpdate>");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(element_of(updates[0], "Username"), "carl@corp.test");
    EXPECT_EQ(element_of(updates[0], "Uuid"), text_of(uuid));
    EXPECT_EQ(element_of(updates[0], "Calls"), "0");

    // Any leg of the extension, ringing or not, makes it busy.
    make_party_call("alerting", carl, carl, "<sip:1@c>", "<sip:41@d>");
    notify_watchers(carl, 0);
    updates = commands_named(take_commands(), "<sns:LyncUpdate>");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(element_of(updates[0], "Calls"), "1");
    EXPECT_EQ(get_extension_value(carl, extensions_col::lync_uuid), uuid);
}

TEST_F(watcher_pass, a_queue_sends_its_directory_to_the_phones_of_its_im_list)
{
    const int queue = make_account(domain, {"sales"}, "acds");
    const int row = acds.add(false);
    users.set(queue, users_col::id, str(row, 1), true);
    acds.set(row, acds_col::im, str("41   nobody 40"), false);
    const int carls_phone = registrations.add(false);
    registrations.set(carls_phone, registrations_col::tuser, str(carl, 1), false);
    registrations.set(carls_phone, registrations_col::callid, str("carl-phone"), false);
    registrations.set(carls_phone, registrations_col::contact, str("<sip:41@127.0.0.1:5070>"), false);
    watcher_hooks.acd_queue_phone_directory = [](int, int acd) {
        hook_calls().push_back(acd);
        return str("<KvirIPPhoneDirectory/>");
    };
    notify_watchers(queue, 0);
    EXPECT_EQ(hook_calls(), std::vector<int>{queue}) << "built once for all phones";
    const std::vector<std::string> notifies = commands_named(take_commands(), "<sns:SendNotify>");
    ASSERT_EQ(notifies.size(), 1u) << "anna has no binding and nobody is no account";
    EXPECT_NE(notifies[0].find("carl-phone"), std::string::npos) << notifies[0];
    EXPECT_NE(notifies[0].find("application/kvirxml"), std::string::npos) << notifies[0];
}

TEST_F(watcher_pass, keys_showing_the_account_and_the_phones_own_cell_keys)
{
    const int list = button_lists.add(false);
    auto key = [&](const char* user, const char* type) REQUIRES(ctrl_run_mutex) {
        const int row = buttons.add(false);
        buttons.set(row, buttons_col::profile, str(list, 1), false);
        buttons.set(row, buttons_col::user, str(user), false);
        buttons.set(row, buttons_col::type, str(type), false);
        return row;
    };
    const int blf = key(text_of(str(carl, 1)).c_str(), "blf");
    const int cell = key("0", "cell");
    key("0", "speed");
    key(text_of(str(anna, 1)).c_str(), "blf");
    const int binding = registrations.add(false);
    registrations.set(binding, registrations_col::tuser, str(carl, 1), false);
    registrations.set(binding, registrations_col::buttons, str(list, 1), false);
    watcher_hooks.notify_button_state = [](int button, bool full) { hook_calls().push_back(full ? -button : button); };
    notify_watchers(carl, 0);
    EXPECT_EQ(hook_calls(), (std::vector<int>{blf, cell}));
    hook_calls().clear();
    notify_watchers(carl, subscribe(carl, "dialog"));
    EXPECT_EQ(hook_calls(), (std::vector<int>{-blf, -cell})) << "a new subscription refreshes every key";
}

TEST_F(watcher_pass, moving_a_call_object_notifies_the_old_and_the_new_account)
{
    // Groups show the calls they serve, so the served account decides.
    const int sales = make_account(domain, {"sales"}, "hunts");
    const int support = make_account(domain, {"support"}, "hunts");
    const int watches_sales = subscribe(sales, "dialog");
    const int watches_support = subscribe(support, "dialog");
    const int queue = make_account(domain, {"queue"}, "acds");
    const int call = make_party_call("connected", queue, 0, "<sip:1@c>", "<sip:queue@pbx.example.test>", "acd");
    watcher_hooks.acd_welcome_request = [](int acd, int cobj, const str& state, const str& reason) {
        hook_calls().push_back(acd);
        hook_calls().push_back(cobj);
        EXPECT_EQ(state, "terminated");
        EXPECT_EQ(reason, "redirected");
    };
    set_call_object_user(call, sales, str("hunt"), 0);
    EXPECT_EQ(cobjs.get(call, cobjs_col::iu), str(sales, 1));
    EXPECT_EQ(cobjs.get(call, cobjs_col::type), "hunt");
    EXPECT_TRUE(cobjs.get(call, cobjs_col::il).empty());
    EXPECT_EQ(hook_calls(), (std::vector<int>{queue, call})) << "the queue's welcome service hears it left";
    std::vector<lamp_notify> sent = take_notifies();
    ASSERT_EQ(sent.size(), 1u) << "the queue has no watchers; the group's sees the call";
    EXPECT_EQ(sent[0].row, watches_sales);
    EXPECT_NE(sent[0].body.find("<dialog "), std::string::npos);

    // The same account again: columns written, nobody told.
    hook_calls().clear();
    set_call_object_user(call, sales, str("attendant"), 3);
    EXPECT_EQ(cobjs.get(call, cobjs_col::type), "attendant");
    EXPECT_EQ(cobjs.get(call, cobjs_col::il), "3");
    EXPECT_TRUE(take_notifies().empty());
    EXPECT_TRUE(hook_calls().empty());

    set_call_object_user(call, support, str("hunt"), 0);
    sent = take_notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].row, watches_sales) << "the old account first, already without the call";
    EXPECT_EQ(sent[0].body.find("<dialog "), std::string::npos);
    EXPECT_EQ(sent[1].row, watches_support);
    EXPECT_NE(sent[1].body.find("<dialog "), std::string::npos);
    EXPECT_TRUE(hook_calls().empty()) << "only a call leaving a queue is reported";
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
