// Event delivery: which watcher rows of an account get a body, the fallback
// to REGISTER bindings for message summaries and reboot requests, the
// transport chosen by the row (SIP NOTIFY through the engine, or a POST to
// a web watcher that has no SIP dialog), and the message-summary log lines.
#include "pbx/presence/event_delivery.h"

#include <gtest/gtest.h>

#include "clients/http_client.h"
#include "tests/pbx/presence/delivery_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/web_requests_offered.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class event_delivery : public delivery_fixture {};

TEST_F(event_delivery, events_without_a_subscription_fall_back_to_register_bindings_only_where_they_may)
{
    // Bindings added out of order: delivery follows the row order.
    const int second = add_watcher(carl, "", "sip:41@192.0.2.8", "reg-b");
    const int first = add_watcher(carl, "", "sip:41@192.0.2.7", "reg-a");
    ASSERT_LT(second, first);
    const struct {
        const char* event;
        std::vector<std::string> reached;
    } cases[] = {
        {"message-summary", {"reg-b", "reg-a"}},
        {"check-sync;reboot=true", {"reg-b", "reg-a"}},
        {"check-sync;reboot=false", {}},
        {"dialog", {}},
        {"as-feature-event", {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.event);
        send_event_notify(carl, 0, str(each.event), str("text/plain"), str("x"));
        const auto sent = take_notifies();
        EXPECT_EQ(call_ids(sent), each.reached);
        for (const auto& notify : sent) EXPECT_EQ(notify.event, each.event);
    }
}

TEST_F(event_delivery, a_subscription_takes_the_body_and_the_bindings_get_none)
{
    add_watcher(carl, "", "sip:41@192.0.2.7", "reg-a");
    add_watcher(carl, "message-summary", "sip:41@192.0.2.7", "sub-mwi");
    add_watcher(carl, "dialog", "sip:41@192.0.2.7", "sub-dialog");
    add_watcher(anna, "message-summary", "sip:40@192.0.2.9", "sub-anna");
    send_event_notify(carl, 0, str("message-summary"), str("application/simple-message-summary"),
                      str("Messages-Waiting: no\r\n"));
    const auto sent = take_notifies();
    ASSERT_EQ(call_ids(sent), std::vector<std::string>{"sub-mwi"});
    EXPECT_EQ(sent[0].type, "application/simple-message-summary");
    EXPECT_EQ(sent[0].body, "Messages-Waiting: no\r\n");
}

TEST_F(event_delivery, another_accounts_subscription_leaves_the_owners_bindings_their_summary)
{
    add_watcher(carl, "", "sip:41@192.0.2.7", "reg-a");
    const int foreign = add_watcher(carl, "message-summary", "sip:40@192.0.2.9", "sub-anna");
    registrations.set(foreign, registrations_col::fuser, str(anna, 1), false);
    const auto summary = [&] {
        send_event_notify(carl, 0, str("message-summary"), str("application/simple-message-summary"), str("b"));
        return call_ids(take_notifies());
    };
    EXPECT_EQ(summary(), (std::vector<std::string>{"reg-a", "sub-anna"}));
    // Once carl's phone subscribes itself, its binding waits for that.
    add_watcher(carl, "message-summary", "sip:41@192.0.2.7", "sub-mwi");
    EXPECT_EQ(summary(), (std::vector<std::string>{"sub-anna", "sub-mwi"}));
}

TEST_F(event_delivery, an_explicit_row_gets_the_body_whatever_it_watches)
{
    const int dialog_row = add_watcher(carl, "dialog", "sip:41@192.0.2.7", "sub-dialog");
    add_watcher(carl, "message-summary", "sip:41@192.0.2.7", "sub-mwi");
    send_event_notify(carl, dialog_row, str("message-summary"), str("application/simple-message-summary"),
                      str("b"));
    EXPECT_EQ(call_ids(take_notifies()), std::vector<std::string>{"sub-dialog"});
}

TEST_F(event_delivery, the_contact_scheme_chooses_the_transport)
{
    const int soap = add_watcher(carl, "dialog", "soap://192.0.2.4/mailbox", "");
    const int soaps = add_watcher(carl, "dialog", "soaps://192.0.2.4/mailbox", "");
    const int sip = add_watcher(carl, "dialog", "sip:41@192.0.2.7;transport=tcp", "sub-sip");
    const int gone = 9999;
    for (int row : {soap, soaps}) deliver_event(domain, row, str("dialog"), str("t"), str("b"));
    EXPECT_TRUE(take_notifies().empty());
    deliver_event(domain, sip, str("dialog"), str("t"), str("b"));
    EXPECT_EQ(call_ids(take_notifies()), std::vector<std::string>{"sub-sip"});
    // A vanished row still posts a command, with an empty key the engine
    // finds no binding for.
    deliver_event(domain, gone, str("dialog"), str("t"), str("b"));
    EXPECT_EQ(call_ids(take_notifies()), std::vector<std::string>{""});
}

TEST_F(event_delivery, only_web_watchers_without_a_sip_dialog_are_posted_to)
{
    // An administrator's web watcher has no Call-ID; a SUBSCRIBE whose
    // Contact header held an http URL has its dialog's.
    const int web = add_watcher(carl, "dialog", "http://127.0.0.1:19/events", "");
    const int sip_made = add_watcher(carl, "dialog", "http://127.0.0.1:17/steal", "sub-http");
    const int web_before = web_requests_offered_to("127.0.0.1:19");
    const int sip_before = web_requests_offered_to("127.0.0.1:17");
    deliver_event(domain, web, str("dialog"), str("application/dialog-info+xml"), str("<dialog-info/>"));
    deliver_event(domain, sip_made, str("dialog"), str("application/dialog-info+xml"), str("<dialog-info/>"));
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:19"), web_before + 1);
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:17"), sip_before);
    EXPECT_EQ(call_ids(take_notifies()), std::vector<std::string>{"sub-http"});
}

TEST_F(event_delivery, message_summaries_log_each_delivery_and_a_missing_registration)
{
    system_log_capture log({log_category::APP});
    extensions.set(users.get(carl, users_col::id).to_int(), extensions_col::vm_indicator, str("1/2 (0/0)"), false);
    send_event_notify(carl, 0, str("message-summary"), str("t"), str("b"));
    EXPECT_EQ(log.level_of("No Reg, not sending MWI notification \"1/2 (0/0)\" to user 41@pbx.example.test"), 6);
    const int a = add_watcher(carl, "", "sip:41@192.0.2.7", "reg-a");
    const int b = add_watcher(carl, "", "sip:41@192.0.2.8", "reg-b");
    send_event_notify(carl, 0, str("message-summary"), str("t"), str("b"));
    for (int row : {a, b})
        EXPECT_EQ(log.level_of("Reg " + std::to_string(row) + ", Sent MWI notification 1/2 (0/0) to user " +
                               "41@pbx.example.test"),
                  6);
    send_event_notify(carl, a, str("message-summary"), str("t"), str("b"));
    EXPECT_EQ(log.level_of("Sent MWI notification \"1/2 (0/0)\" to user 41@pbx.example.test"), 6);
    // Other events are not logged.
    log.clear();
    send_event_notify(carl, 0, str("check-sync;reboot=true"), str(), str());
    EXPECT_EQ(log.count_containing("MWI"), 0);
    take_notifies();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
