// The control half's registrar: the policy answer, the decision table with
// its expiry bounds (third-party registration refused), and the rows of
// "registrations" that decisions, refreshes and ends keep.
#include "pbx/accounts/registrations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/string/batched_writes.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/registration_accounting.h"
#include "pbx/accounts/registration_duties.h"
#include "runtime/clock/timestamp.h"
#include "server/message_link.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/link_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class control_registrar : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        domain = make_domain("pbx.example.test");
        other_domain = make_domain("other.example.test");
        anna = make_extension(domain, {"40"});
        carl = make_extension(domain, {"41"});
        eve = make_extension(other_domain, {"50"});
        put(extensions_col::password, anna, "pw&40");
        put(extensions_col::auth_adr, anna, "10.0.0.0/8");
        for (setting which : {setting::min_expires, setting::max_expires}) set_registry_value(which, str());
        set_registry_value(setting::sub_expires, str("3600"));
        set_registry_value(setting::max_regs, str("5"));
        clear_srv_queue();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        for (setting which : {setting::min_expires, setting::max_expires, setting::sub_expires,
                              setting::save_registration, setting::max_regs})
            set_registry_value(which, str());
        registration_hooks = registration_duties{};
        clear_srv_queue();
        accounts_fixture::TearDown();
    }
    void put(extensions_col column, int account, const char* value) REQUIRES(ctrl_run_mutex)
    {
        extensions.set(users.get(account, users_col::id).to_int(), column, str(value), false);
    }
    std::string command(int index) { return queued_command(index); }
    static registration_request_input request(const char* from, const char* to, const char* expires,
                                              const char* event = "")
    {
        registration_request_input input;
        input.call_id = str("c1");
        input.cseq = 5;
        input.from = str(from);
        input.to = str(to);
        input.expires = str(expires);
        input.event = str(event);
        input.contact = str("<sip:40@192.0.2.1:5060>");
        input.transport = str("udp:192.0.2.1:5060");
        input.user_agent = str("phone");
        return input;
    }

    int domain = 0, other_domain = 0, anna = 0, carl = 0, eve = 0;
};

TEST_F(control_registrar, the_policy_gives_credentials_only_for_an_extension_of_the_to_domain)
{
    put(extensions_col::password, carl, "pw41");
    put(extensions_col::auth_adr, carl, "192.0.2.0/24");
    make_account(domain, {"60"}, "hunts");
    const struct {
        const char* from;
        const char* to;
        std::string command;
    } cases[] = {
        {"<sip:40@PBX.example.test>;tag=1", "<sip:40@pbx.example.test>",
         "<sns:SetRegisterPolicy><CallID>k&amp;1</CallID><Found>true</Found><Trusted>10.0.0.0/8</Trusted>"
         "<Realm>pbx.example.test</Realm><Username>40</Username><Password>pw&amp;40</Password><Domain>" +
             std::to_string(domain) + "</Domain></sns:SetRegisterPolicy>"},
        {"<sip:50@other.example.test>", "<sip:41@pbx.example.test>",
         "<sns:SetRegisterPolicy><CallID>k&amp;1</CallID><Found>true</Found><Trusted></Trusted><Realm></Realm>"
         "<Username></Username><Password></Password><Domain>" +
             std::to_string(domain) + "</Domain></sns:SetRegisterPolicy>"},
        {"<sip:40@pbx.example.test>", "<sip:49@pbx.example.test>",
         "<sns:SetRegisterPolicy><CallID>k&amp;1</CallID><Found>false</Found></sns:SetRegisterPolicy>"},
        // Another extension of the domain registers for anna: the
        // credentials are its own, not those of the To.
        {"\"Carl\" <sip:41@pbx.example.test>", "<sip:40@pbx.example.test>",
         "<sns:SetRegisterPolicy><CallID>k&amp;1</CallID><Found>true</Found><Trusted>192.0.2.0/24</Trusted>"
         "<Realm>pbx.example.test</Realm><Username>41</Username><Password>pw41</Password><Domain>" +
             std::to_string(domain) + "</Domain></sns:SetRegisterPolicy>"},
        // A hunt group has no credentials to give.
        {"<sip:60@pbx.example.test>", "<sip:40@pbx.example.test>",
         "<sns:SetRegisterPolicy><CallID>k&amp;1</CallID><Found>true</Found><Trusted></Trusted><Realm></Realm>"
         "<Username></Username><Password></Password><Domain>" +
             std::to_string(domain) + "</Domain></sns:SetRegisterPolicy>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        clear_srv_queue();
        get_register_policy_input input;
        input.call_id = str("k&1");
        input.from = str(c.from);
        input.to = str(c.to);
        get_register_policy(input);
        ASSERT_EQ(srv_queue_size(), 1);
        EXPECT_EQ(command(0), c.command);
    }
}

TEST_F(control_registrar, decisions_and_granted_expiries)
{
    put(extensions_col::euse, carl, "noreg");
    users.set(carl, users_col::dialog_subscribe, str("5* 3??"), false);
    users.set(anna, users_col::dialog_subscribe, str("1* 4?"), false);
    const struct {
        const char* name;
        const char* from;
        const char* to;
        const char* expires;
        const char* event;
        const char* min;  // settings min_expires and max_expires
        const char* max;
        int code;
        const char* reason;
        int granted;
    } cases[] = {
        {"own REGISTER within the bounds", "<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "3600", "", "60",
         "600", 200, "Ok", 600},
        {"below the lower bound", "<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "5", "", "60", "600", 200,
         "Ok", 60},
        {"upper bound raised to a lower bound of 30", "<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>",
         "3600", "", "0", "10", 200, "Ok", 30},
        {"removal", "<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "0", "", "60", "600", 200, "Ok", 0},
        {"third-party REGISTER", "<sip:40@pbx.example.test>", "<sip:41@pbx.example.test>", "3600", "", "60", "600",
         403, "Forbidden", 0},
        {"third-party removal", "<sip:40@pbx.example.test>", "<sip:41@pbx.example.test>", "0", "", "60", "600", 403,
         "Forbidden", 0},
        {"another account's dialogs without permission", "<sip:40@pbx.example.test>", "<sip:41@pbx.example.test>",
         "600", "dialog", "60", "600", 403, "Forbidden", 0},
        {"another account's message summary without permission", "<sip:40@pbx.example.test>",
         "<sip:41@pbx.example.test>", "600", "message-summary", "60", "600", 403, "Forbidden", 0},
        {"another account's feature events without permission", "<sip:40@pbx.example.test>",
         "<sip:41@pbx.example.test>", "600", "as-feature-event", "60", "600", 403, "Forbidden", 0},
        {"feature events the pattern allows", "<sip:41@pbx.example.test>", "<sip:40@pbx.example.test>", "600",
         "as-feature-event", "60", "600", 200, "Ok", 600},
        {"own feature events whatever the pattern", "<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "600",
         "as-feature-event", "60", "600", 200, "Ok", 600},
        {"dialogs the pattern allows", "<sip:41@pbx.example.test>", "<sip:40@pbx.example.test>", "600",
         "Dialog;sla", "60", "600", 200, "Ok", 600},
        {"another account's presence without permission", "<sip:40@pbx.example.test>", "<sip:41@pbx.example.test>",
         "600", "presence", "60", "600", 403, "Forbidden", 0},
        {"presence the pattern allows", "<sip:41@pbx.example.test>", "<sip:40@pbx.example.test>", "600", "presence",
         "60", "600", 200, "Ok", 600},
        {"presence asking more than the subscription expiry", "<sip:41@pbx.example.test>",
         "<sip:40@pbx.example.test>", "7200", "presence", "60", "600", 200, "Ok", 3600},
        {"unknown event", "<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "600", "reg", "60", "600", 489,
         "Bad Event", 0},
        {"presence.winfo of another account", "<sip:40@pbx.example.test>", "<sip:41@pbx.example.test>", "600",
         "Presence.Winfo;x=1", "60", "600", 200, "Ok", 600},
        {"message summary never above the asked expiry", "<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>",
         "60", "message-summary", "60", "3600", 200, "Ok", 60},
        {"message summary capped", "<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "3600",
         "message-summary", "60", "200", 200, "Ok", 200},
        {"unknown From", "<sip:49@pbx.example.test>", "<sip:40@pbx.example.test>", "600", "", "60", "600", 404,
         "Not Found", 0},
        {"From of another domain", "<sip:50@other.example.test>", "<sip:40@pbx.example.test>", "600", "", "60", "600",
         403, "Forbidden", 0},
        {"REGISTER for an unknown To", "<sip:40@pbx.example.test>", "<sip:49@pbx.example.test>", "600", "", "60",
         "600", 403, "Forbidden", 0},
        {"presence of an address without account", "<sip:40@pbx.example.test>", "<sip:49@pbx.example.test>", "60",
         "presence", "60", "600", 200, "Ok", 60},
        {"extension that may not register", "<sip:41@pbx.example.test>", "<sip:41@pbx.example.test>", "600", "", "60",
         "600", 403, "Forbidden", 600},
        {"expiry that is no number", "<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "90x", "", "60", "600",
         200, "Ok", 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_registry_value(setting::min_expires, str(c.min));
        set_registry_value(setting::max_expires, str(c.max));
        const registration_decision decision = decide_registration(request(c.from, c.to, c.expires, c.event));
        EXPECT_EQ(decision.code, c.code);
        EXPECT_EQ(decision.reason, c.reason);
        EXPECT_EQ(decision.expires, c.granted);
    }
    registration_request_input web = request("<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "60");
    web.contact = str("<sip:proxy.example;lr>,<sip:40@192.0.2.1;wrtc=true>");
    EXPECT_EQ(decide_registration(web).expires, 86400);
}

TEST_F(control_registrar, rows_follow_decisions_refreshes_and_ends)
{
    set_registry_value(setting::min_expires, str("60"));
    set_registry_value(setting::max_expires, str("600"));
    set_registry_value(setting::max_regs, str("1"));
    registration_request(request("<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "3600"));
    EXPECT_EQ(command(0), "<sns:RegisterResponse><CallID>c1</CallID><CSeq>5</CSeq><Code>200</Code>"
                          "<Explanation>Ok</Explanation><Expires>600</Expires></sns:RegisterResponse>");
    const int row = registrations.find(registrations_col::callid, str("c1"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(registrations.get(row, registrations_col::tuser), str(anna, 1));
    EXPECT_EQ(registrations.get(row, registrations_col::fuser), str(anna, 1));
    EXPECT_EQ(registrations.get(row, registrations_col::domain), str(domain, 1));
    EXPECT_EQ(registrations.get(row, registrations_col::adr), "udp:192.0.2.1:5060");
    EXPECT_EQ(registrations.get(row, registrations_col::user_agent), "phone");

    // A second binding of the same account is over its limit of one; the
    // same binding again is not.
    clear_srv_queue();
    registration_request_input second = request("<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "3600");
    second.call_id = str("c2");
    second.contact = str("<sip:40@192.0.2.2>");
    registration_request(second);
    EXPECT_NE(command(0).find("<Code>403</Code><Explanation>Too Many Registrations</Explanation><Expires>3600"),
              std::string::npos)
        << command(0);
    registration_request(request("<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "3600"));
    EXPECT_NE(command(1).find("<Code>200</Code>"), std::string::npos) << command(1);
    EXPECT_EQ(registrations.size(), 1);

    // The password goes to the live binding.
    clear_srv_queue();
    push_registration_password(anna);
    EXPECT_EQ(command(0), "<sns:SetPassword><ID>c1</ID><Password>pw&amp;40</Password></sns:SetPassword>");

    // A refresh moves the expiry on; an unknown one changes nothing.
    const str date = registrations.get(row, registrations_col::date);
    registration_request_update(str("c1"), 6, str("3600"), str());
    EXPECT_NE(registrations.get(row, registrations_col::date), date);
    registration_request_update(str("nobody"), 6, str("3600"), str());
    EXPECT_EQ(registrations.size(), 1);

    // The engine's end of the binding removes the row; expiry 0 does too.
    registration_expired(str("c1"));
    EXPECT_EQ(registrations.size(), 0);
    registration_request(request("<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "3600"));
    EXPECT_EQ(registrations.size(), 1);
    registration_request(request("<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "0"));
    EXPECT_EQ(registrations.size(), 0);
}

// What the registrar told its neighbours.
std::string told;

TEST_F(control_registrar, the_binding_limit_clearing_all_contacts_and_the_subscription_bound)
{
    auto bind = [&](const char* call_id, const char* contact, const char* expires, const char* event = "")
        REQUIRES(ctrl_run_mutex) {
            clear_srv_queue();
            registration_request_input input =
                request("<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", expires, event);
            input.call_id = str(call_id);
            input.contact = str(contact);
            registration_request(input);
            return command(0);
        };
    for (int n = 1; n <= 5; n++) {
        const std::string id = "b" + std::to_string(n);
        const std::string contact = "<sip:40@192.0.2." + std::to_string(n) + ">";
        EXPECT_NE(bind(id.c_str(), contact.c_str(), "3600").find("<Code>200</Code>"), std::string::npos);
    }
    EXPECT_NE(bind("b6", "<sip:40@192.0.2.6>", "3600").find("<Code>403</Code><Explanation>Too Many Registrations"),
              std::string::npos);
    EXPECT_NE(bind("b3", "<sip:40@192.0.2.3>", "3600").find("<Code>200</Code>"), std::string::npos);
    bind("s1", "<sip:40@192.0.2.1>", "3600", "message-summary");
    ASSERT_EQ(registrations.size(), 6);

    // "*" with a duration only logs; with 0 every binding goes, the
    // subscription stays.
    bind("b1", "*", "3600");
    EXPECT_EQ(registrations.size(), 6);
    EXPECT_EQ(bind("b1", "*", "0"), "<sns:RegisterResponse><CallID>b1</CallID><CSeq>5</CSeq><Code>200</Code>"
                                    "<Explanation>Ok</Explanation><Expires>0</Expires></sns:RegisterResponse>");
    EXPECT_EQ(registrations.size(), 1);
    EXPECT_EQ(registrations.count(registrations_col::event, str()), 0);

    // One watcher cannot hold more than the bound of subscriptions.
    for (int n = 1; n < max_subscriptions_per_account; n++) {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::fuser, str(anna, 1), false);
        registrations.set(row, registrations_col::event, str("dialog"), false);
    }
    EXPECT_NE(bind("s2", "<sip:40@192.0.2.9>", "600", "presence").find("403</Code><Explanation>Too Many Subscriptions"),
              std::string::npos);
    // A refresh of one it holds is no new one.
    EXPECT_NE(bind("s1", "<sip:40@192.0.2.1>", "600", "message-summary").find("<Code>200</Code>"),
              std::string::npos);
}

TEST_F(control_registrar, refreshes_ends_and_the_reports_of_a_phone)
{
    told.clear();
    registration_hooks.notify_admins = [](int, setting which, const str& subject, const str& body, const str&) {
        told += "admins " + text_of(registry_name(which)) + " " + text_of(subject) + ": " + text_of(body) + "\n";
    };
    registration_hooks.send_extension_status = [](int, bool mail) {
        told += std::string("status") + (mail ? " mailed" : "") + "\n";
    };
    registration_hooks.send_mwi = [](int, int) { told += "mwi\n"; };
    registration_hooks.feature_event_input = [](int account, int, const str& body) {
        told += "feature " + std::to_string(account) + " " + text_of(body) + "\n";
    };
    set_registry_value(setting::min_expires, str("60"));
    set_registry_value(setting::max_expires, str("600"));
    set_registry_value(setting::save_registration, str("true"));
    put(extensions_col::log_register, anna, "email_both");
    registration_request(request("<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "3600"));
    EXPECT_EQ(told,
              "admins email_regstatus Registration status changed for 40@pbx.example.test: Account 40 is registering a "
              "new contact from udp:192.0.2.1:5060\nstatus mailed\n");
    const int row = registrations.find(registrations_col::callid, str("c1"));
    ASSERT_NE(row, 0);
    EXPECT_FALSE(registrations.get(row, registrations_col::ad).empty());

    // A refresh with 0 keeps the binding at the lower bound (plus the grace).
    const rtimestamp before = rtimestamp::now();
    registration_request_update(str("c1"), 6, str("0"), str());
    const int left = rtimestamp(registrations.get(row, registrations_col::date)).seconds_since(before);
    EXPECT_GE(left, 75);
    EXPECT_LE(left, 76);

    // A browser's binding keeps its day; a presence subscription its
    // setting, or less when the refresh asks for less.
    registrations.set(row, registrations_col::contact, str("<sip:40@192.0.2.1;wrtc=true>"), false);
    registration_request_update(str("c1"), 7, str("60"), str());
    EXPECT_GE(rtimestamp(registrations.get(row, registrations_col::date)).seconds_since(before), 86400);
    registration_request_input presence =
        request("<sip:40@pbx.example.test>", "<sip:41@pbx.example.test>", "60", "presence");
    presence.call_id = str("p1");
    registration_request(presence);
    const int watching = registrations.find(registrations_col::callid, str("p1"));
    registration_request_update(str("p1"), 2, str("7200"), str());
    EXPECT_GE(rtimestamp(registrations.get(watching, registrations_col::date)).seconds_since(before), 3600 + 14);
    registration_request_update(str("p1"), 3, str("30"), str());
    EXPECT_LT(rtimestamp(registrations.get(watching, registrations_col::date)).seconds_since(before), 3600);

    // A feature-event body reaches the feature events as from the watcher.
    registration_request_input feature =
        request("<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "600", "as-feature-event");
    feature.call_id = str("f1");
    registration_request(feature);
    told.clear();
    registration_request_update(str("f1"), 2, str("600"), str("<x/>"));
    EXPECT_EQ(told, "feature " + std::to_string(anna) + " <x/>\n");

    // The end of a subscription is not reported; that of a binding is.
    told.clear();
    registration_expired(str("p1"));
    EXPECT_EQ(told, "");
    put(extensions_col::log_register, anna, "");
    registration_expired(str("c1"));
    EXPECT_EQ(told, "status\n");
    EXPECT_EQ(registrations.size(), 1);
}

// A new binding is answered 200 before its row reaches the disk: the row
// waits for the timed round of the row writer, with its refreshes, and one
// that ends first never gets a file. A clean stop writes what waits, and a
// restart reads every live binding back with its newest expiry.
TEST_F(control_registrar, a_restart_reads_back_every_live_binding)
{
    set_registry_value(setting::min_expires, str("60"));
    set_registry_value(setting::max_expires, str("600"));
    set_registry_value(setting::save_registration, str("true"));
    const auto bind = [&](const char* call_id, const char* user, const char* contact, const char* expires)
        REQUIRES(ctrl_run_mutex) {
            const std::string address = std::string("<sip:") + user + "@pbx.example.test>";
            registration_request_input input = request(address.c_str(), address.c_str(), expires);
            input.call_id = str(call_id);
            input.contact = str(contact);
            registration_request(input);
        };
    const auto row_files = [] {
        std::set<std::string> names;
        if (!std::filesystem::exists("registrations")) return names;
        for (const auto& entry : std::filesystem::directory_iterator("registrations"))
            if (entry.path().extension() == ".xml") names.insert(entry.path().filename().string());
        return names;
    };
    const uint64_t firm = latest_firm_ticket();
    bind("c1", "40", "<sip:40@192.0.2.1>", "60");
    bind("c2", "41", "<sip:41@192.0.2.2>", "600");
    bind("c3", "40", "<sip:40@192.0.2.3>", "600");
    bind("c3", "40", "<sip:40@192.0.2.3>", "0");
    const int anna_row = registrations.find(registrations_col::callid, str("c1"));
    const int carl_row = registrations.find(registrations_col::callid, str("c2"));
    ASSERT_NE(anna_row, 0);
    ASSERT_NE(carl_row, 0);
    // Four answers queued for the phones, none held back for a write.
    ASSERT_EQ(srv_queue_size(), 4);
    for (int i = 0; i < 4; i++) EXPECT_NE(command(i).find("<Code>200</Code>"), std::string::npos) << command(i);
    EXPECT_EQ(latest_firm_ticket(), firm);
    flush_handed_off_writes();
    EXPECT_EQ(row_files(), std::set<std::string>{});
    table::hand_off_lazy_rows();
    flush_handed_off_writes();
    EXPECT_EQ(row_files(),
              (std::set<std::string>{std::to_string(anna_row) + ".xml", std::to_string(carl_row) + ".xml"}));
    const std::string anna_file = "registrations/" + std::to_string(anna_row) + ".xml";
    const std::string first = read_text(anna_file);
    registration_request_update(str("c1"), 6, str("600"), str());
    const str refreshed = registrations.get(anna_row, registrations_col::ad);
    flush_handed_off_writes();
    EXPECT_EQ(read_text(anna_file), first);

    // The stop's write, then nothing but the files.
    EXPECT_TRUE(write_all_changed_rows());
    flush_handed_off_writes();
    EXPECT_NE(read_text(anna_file).find("<ad>" + text_of(refreshed) + "</ad>"), std::string::npos)
        << read_text(anna_file);
    init_tables();
    EXPECT_EQ(registrations.size(), 2);
    for (const auto& [call_id, account] : {std::pair{"c1", anna}, std::pair{"c2", carl}}) {
        SCOPED_TRACE(call_id);
        const int row = registrations.find(registrations_col::callid, str(call_id));
        ASSERT_NE(row, 0);
        EXPECT_EQ(registrations.get(row, registrations_col::tuser), str(account, 1));
        EXPECT_GT(atimestamp(registrations.get(row, registrations_col::ad)).seconds_since(atimestamp::now()), 500);
        EXPECT_FALSE(registrations.get(row, registrations_col::date).empty());
    }
}

// A row of "registrations" as the registrar keeps it, ending at the given
// offset from now (no date: a row without expiry).
int add_row(int account, const char* call_id, const char* event, std::optional<int> ends_in_ms)
    REQUIRES(ctrl_run_mutex)
{
    const int row = registrations.add(false);
    registrations.set(row, registrations_col::tuser, str(account, 1), false);
    registrations.set(row, registrations_col::fuser, str(account, 1), false);
    registrations.set(row, registrations_col::callid, str(call_id), false);
    registrations.set(row, registrations_col::event, str(event), false);
    if (ends_in_ms) {
        rtimestamp date = rtimestamp::now();
        date += rtimestamp::ms2ticks(*ends_in_ms);
        registrations.set(row, registrations_col::date, date.get_string(), false);
    }
    return row;
}

TEST_F(control_registrar, a_new_password_reaches_every_valid_row_and_expired_rows_go)
{
    put(extensions_col::password, anna, "new<pw>");
    add_row(anna, "b1", "", 60000);
    const int expired = add_row(anna, "b2", "", -10000);
    add_row(anna, "b3", "", std::nullopt);
    add_row(anna, "s1", "message-summary", 60000);
    add_row(carl, "c1", "", 60000);
    push_registration_password(anna);
    ASSERT_EQ(srv_queue_size(), 3);
    EXPECT_EQ(command(0), "<sns:SetPassword><ID>b1</ID><Password>new&lt;pw&gt;</Password></sns:SetPassword>");
    EXPECT_EQ(command(1), "<sns:SetPassword><ID>b3</ID><Password>new&lt;pw&gt;</Password></sns:SetPassword>");
    EXPECT_EQ(command(2), "<sns:SetPassword><ID>s1</ID><Password>new&lt;pw&gt;</Password></sns:SetPassword>");
    EXPECT_FALSE(registrations.exists(expired));
    EXPECT_EQ(registrations.size(), 4);
}

TEST_F(control_registrar, check_sync_goes_to_each_register_binding_of_the_account)
{
    // Bindings past their date are asked too: a row lives until the engine
    // reports the end of its binding.
    const int stale = add_row(anna, "b1", "", -10000);
    const int live = add_row(anna, "b2", "", 60000);
    add_row(anna, "s1", "message-summary", 60000);
    add_row(anna, "s2", "check-sync", 60000);
    add_row(carl, "c1", "", 60000);

    // Without presence nothing is sent and nothing changes.
    send_check_sync(anna, true);
    EXPECT_EQ(registrations.size(), 5);

    registration_hooks.send_event_notify = [](int account, int row, const str& event, const str& type,
                                              const str& body) {
        told += std::to_string(account) + " " + std::to_string(row) + " " + text_of(event) + " [" + text_of(type) +
                "] [" + text_of(body) + "]\n";
    };
    told.clear();
    send_check_sync(anna, true);
    const std::string a = std::to_string(anna) + " ";
    EXPECT_EQ(told, a + std::to_string(stale) + " check-sync;reboot=true [] []\n" + a + std::to_string(live) +
                        " check-sync;reboot=true [] []\n");
    told.clear();
    send_check_sync(anna, false);
    EXPECT_EQ(told, a + std::to_string(stale) + " check-sync;reboot=false [] []\n" + a + std::to_string(live) +
                        " check-sync;reboot=false [] []\n");
    EXPECT_EQ(registrations.size(), 5);
    told.clear();
    send_check_sync(eve, true);
    EXPECT_EQ(told, "");
}

TEST_F(control_registrar, validity_current_rows_and_the_shared_predicates)
{
    const rtimestamp now = rtimestamp::now();
    auto row_ending = [&](int64_t ms_ago) REQUIRES(ctrl_run_mutex) {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::tuser, str(anna, 1), false);
        rtimestamp date = now;
        date += -rtimestamp::ms2ticks(int(ms_ago));
        registrations.set(row, registrations_col::date, date.get_string(), false);
        return row;
    };
    const int kept = row_ending(1400);
    const int gone = row_ending(1500);
    EXPECT_TRUE(registration_valid(kept, now));
    EXPECT_FALSE(registration_valid(gone, now));
    EXPECT_FALSE(registrations.exists(gone));

    // A list subscription of carl's that watches anna counts for her too.
    const int list = registrations.add(false);
    registrations.set(list, registrations_col::tuser, str(carl, 1), false);
    registrations.set(list, registrations_col::event, str("presence"), false);
    const int index = regidx.add(false);
    regidx.set(index, regidx_col::user, str(anna, 1), false);
    regidx.set(index, regidx_col::reg, str(list, 1), false);
    regidx.set(index, regidx_col::event, str("presence"), false);
    EXPECT_EQ(account_registrations(anna, str("presence")), std::set<int>{list});
    EXPECT_EQ(account_registrations(anna, str()), std::set<int>{kept});
    clear_account_registrations(carl);
    EXPECT_TRUE(account_registrations(anna, str("presence")).empty());
    EXPECT_EQ(regidx.size(), 0);

    EXPECT_TRUE(list_contains_token(str("100rel, EventList;x=1"), str("eventlist")));
    EXPECT_TRUE(list_contains_token(str("timer,,eventlist"), str("eventlist")));
    EXPECT_FALSE(list_contains_token(str("timer"), str("eventlist")));
    EXPECT_FALSE(list_contains_token(str(""), str("eventlist")));

    const int watcher_104 = make_extension(domain, {"104"});
    const int watcher_3001 = make_extension(domain, {"3001"});
    users.set(carl, users_col::dialog_subscribe, str("1* 2??"), false);
    EXPECT_TRUE(dialog_subscribe_allowed(carl, watcher_104));
    EXPECT_FALSE(dialog_subscribe_allowed(carl, watcher_3001));
    EXPECT_TRUE(dialog_subscribe_allowed(carl, carl));
    EXPECT_TRUE(dialog_subscribe_allowed(anna, watcher_3001));
}

}  // namespace

// The button index reads the list from the binding's row, so the registrar
// enters a binding only once the row names its list, and takes it out of the
// list it showed before.
TEST_F(control_registrar, a_binding_enters_the_button_index_once_its_row_names_the_list)
{
    told.clear();
    registration_hooks.get_account_button_list = [](int, const str& name) { return name == "desk1" ? 7 : 0; };
    registration_hooks.update_button_subscription_index = [](int account, int row, bool add) {
        told += std::string(add ? "enter " : "leave ") + std::to_string(account) + " list " +
                text_of(registrations.get(row, registrations_col::buttons)) + "\n";
    };
    registration_hooks.send_button_list = [](int row) {
        told += "send list " + text_of(registrations.get(row, registrations_col::buttons)) + "\n";
    };
    registration_request_input input = request("<sip:40@pbx.example.test>", "<sip:40@pbx.example.test>", "600");
    input.supported = str("replaces, Buttons-Desk1");
    registration_request(input);
    const std::string a = std::to_string(anna);
    EXPECT_EQ(told, "leave " + a + " list \nenter " + a + " list 7\nsend list 7\n");
    const int row = registrations.find(registrations_col::callid, str("c1"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(registrations.get(row, registrations_col::buttons), "7");
    // The name asked for stays with the binding for later profile changes.
    EXPECT_EQ(registrations.get(row, registrations_col::list_name), "desk1");

    // Its end takes it out under the list its row still names.
    told.clear();
    delete_registration(row);
    EXPECT_EQ(told, "leave " + a + " list 7\n");
}

}  // namespace VANTREL_TEST_FILE_ID
