// Bulk actions and account creation through REST: the forms' actions run in
// the path's domain with the caller's rights, never on another domain's
// rows, and new extensions get strong random passwords.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "clients/mail_lookups.h"
#include "core/json/json.h"
#include "clients/smtp_client.h"
#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/web/rest/rest_fixture.h"
#include "web/forms/long_job.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class domain_actions : public rest_fixture {
protected:
    std::string post(const std::string& tail, const std::string& body, const std::string& who = "")
        REQUIRES(ctrl_run_mutex)
    {
        return rest("POST", "/rest/domain/pbx.example.test/" + tail, who.empty() ? basic("dadm", "dom-pw") : who,
                    body);
    }
    int add_plan(int in_domain, const char* name) REQUIRES(ctrl_run_mutex)
    {
        const int plan = dial_plan.add(false);
        dial_plan.set(plan, dial_plan_col::domain, str(in_domain, 1), false);
        dial_plan.set(plan, dial_plan_col::name, str(name), false);
        return plan;
    }
    static bool strong(const str& password)
    {
        const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-";
        const std::string text = text_of(password);
        return text.size() == 16 && text.find_first_not_of(alphabet) == std::string::npos;
    }
};

// A new extension with an address whose welcome mail could not go: the
// answer says so beside the account made, with the setting that mends it.
TEST_F(domain_actions, a_new_extensions_unsent_welcome_mail_is_named_with_its_remedy)
{
    const struct {
        const char* global;
        const char* sender;
        const char* number;
        std::string told;
    } cases[] = {
        {"false", "", "110",
         "No welcome mail was sent: the domain sends its mail from an address of its own, and it has none. A system administrator sets \"Domains "
         "send their mail (welcome, voicemail, missed calls) from this address and server\" to Yes under Mail on the "
         "system's settings page, and the sender address there."},
        {"false", "pbx@example.test", "111",
         "No welcome mail was sent: the domain sends its mail from an address of its own, and it has none. A system administrator sets \"Domains "
         "send their mail (welcome, voicemail, missed calls) from this address and server\" to Yes under Mail on the "
         "system's settings page."},
        {"true", "pbx@example.test", "112",
         "No welcome mail was sent: no mail server is set. A system administrator sets the mail server under Mail "
         "on the system's settings page."},
    };
    mail_lookup_hooks.account_domain = [](int account) REQUIRES(ctrl_run_mutex) { return account_domain(account); };
    mail_lookup_hooks.get_extension_value = [](int account, extensions_col column) REQUIRES(ctrl_run_mutex) {
        return get_extension_value(account, column);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        ctrl_write_registry(setting::email_global, str(c.global), false);
        ctrl_write_registry(setting::email_from, str(c.sender), false);
        const std::string answer = body_of(post("addacc", std::string(R"({"type":"extensions","account_ext":")") +
                                                              c.number + R"(","email":"owner@example.test"})"));
        EXPECT_NE(find_account(domain, str(c.number)), 0);
        EXPECT_EQ(text_of(json(value_of(answer)).member_string(str("welcome_mail"))), c.told) << answer;
    }
    // Without an address no mail was meant to go, and none is named.
    EXPECT_EQ(body_of(post("addacc", R"({"type":"extensions","account_ext":"113"})")), "{}");
    mail_lookup_hooks = mail_lookup_duties();
    for (setting which : {setting::email_global, setting::email_from}) ctrl_write_registry(which, str(), false);
}

TEST_F(domain_actions, a_new_extension_gets_its_names_random_passwords_and_logs_in)
{
    EXPECT_EQ(body_of(post("addacc", R"({"type":"extensions","account_ext":""})")), "{}");
    EXPECT_EQ(body_of(post("status/total", "")), "{}");
    EXPECT_EQ(body_of(rest("GET", "/rest/domain/pbx.example.test/status/total", basic("dadm", "dom-pw"))),
              "{ \"total\":\"4\" }");
    EXPECT_EQ(body_of(post("addacc", R"({"type":"extensions","account_ext":"100/reception","first_name":"Front",)"
                                     R"("pnp":"perm","mac":""})")),
              "{}");
    const int made = find_account(domain, str("100"));
    ASSERT_NE(made, 0);
    EXPECT_EQ(find_account(domain, str("reception")), made);
    EXPECT_TRUE(strong(get_extension_value(made, extensions_col::password)));
    EXPECT_TRUE(strong(get_extension_value(made, extensions_col::web_pass)));
    EXPECT_NE(get_extension_value(made, extensions_col::password), get_extension_value(made, extensions_col::web_pass));
    EXPECT_EQ(text_of(get_extension_value(made, extensions_col::mac)), "*");
    EXPECT_EQ(body_of(rest("GET", "/rest/domain/pbx.example.test/status/total", basic("dadm", "dom-pw"))),
              "{ \"total\":\"5\" }");
    // The new extension logs in with the web password it was given.
    const std::string web_pass = text_of(get_extension_value(made, extensions_col::web_pass));
    const std::string id = rest_log_in("100@pbx.example.test " + text_of(md5_hex(str(web_pass.c_str()))));
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(body_of(rest("GET", "/rest/domain/self/account/self/list/list_identity", cookie(id))),
              "{\"user\":\"100\",\"userid\":\"" + std::to_string(made) + "\"}");
    EXPECT_EQ(status_of(rest("GET", "/rest/domain/pbx.example.test/account/100/list/list_identity",
                             basic("100", web_pass))),
              "HTTP/1.1 200 Ok");

    EXPECT_EQ(
        body_of(post("addacc", R"({"type":"extensions","account_ext":"101","pnp":"temp","password":"Given-1234"})")),
        "{}");
    const int temp = find_account(domain, str("101"));
    ASSERT_NE(temp, 0);
    EXPECT_EQ(text_of(get_extension_value(temp, extensions_col::mac)), "?");
    EXPECT_EQ(text_of(get_extension_value(temp, extensions_col::password)), "Given-1234");

    // A location of another domain is not the new extension's.
    const int far = locations.add(false);
    locations.set(far, locations_col::domain, str(other_domain, 1), false);
    EXPECT_EQ(status_of(post("addacc", "{\"type\":\"extensions\",\"account_ext\":\"102\",\"location\":\"" +
                                           std::to_string(far) + "\"}")),
              "HTTP/1.1 404 notfound");
    EXPECT_EQ(find_account(domain, str("102")), 0);
    // Accounts of another domain's administrator are not made here.
    EXPECT_EQ(status_of(post("addacc", R"({"type":"extensions","account_ext":"103"})", basic("oadm", "other-pw"))),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(find_account(domain, str("103")), 0);
    EXPECT_EQ(status_of(rest("DELETE", "/rest/domain/pbx.example.test/addacc", basic("dadm", "dom-pw"))),
              "HTTP/1.1 404 notfound");
}

// A list longer than one step is answered at once and read on by the
// control timer; the domain's next list, and a deletion of ticked accounts,
// are meanwhile refused whole with 409.
TEST_F(domain_actions, a_long_csv_list_is_answered_at_once_and_a_second_one_refused)
{
    const int rows = job_step_rows + 1;
    std::string csv = "type;alias\\n";
    for (int i = 0; i < rows; i++) csv += "extensions;" + std::to_string(7000 + i) + "\\n";
    const std::string started = body_of(post("addacc", "{\"csv\":\"" + csv + "\"}"));
    EXPECT_NE(started.find("\"state\":\"running\",\"total\":" + std::to_string(rows) + ",\"done\":" +
                           std::to_string(job_step_rows)),
              std::string::npos)
        << started;
    ASSERT_TRUE(job_running(domain));
    EXPECT_EQ(status_of(post("addacc", R"({"csv":"type;alias\nextensions;8000\n"})")), "HTTP/1.1 409 Conflict");
    // Ticked accounts are deleted by a job of the domain too: refused with
    // 409 in words while the list runs, the account kept.
    const std::string busy = post("domain_action", R"({"type":"accounts","action":"delete_selected","selected":"40"})");
    EXPECT_EQ(status_of(busy), "HTTP/1.1 409 Conflict");
    EXPECT_NE(body_of(busy).find("another job of the domain is running"), std::string::npos) << busy;
    EXPECT_NE(find_account(domain, str("40")), 0);
    ASSERT_TRUE(wait_until(
        [this]() REQUIRES(ctrl_run_mutex) {
            run_due_timers();
            return !job_running(domain);
        },
        std::chrono::seconds(10), std::chrono::milliseconds(1)));
    EXPECT_NE(find_account(domain, str(7000 + rows - 1, 1)), 0);
    EXPECT_EQ(find_account(domain, str("8000")), 0);
    const std::string ended = body_of(rest("GET", "/rest/domain/pbx.example.test/job", basic("dadm", "dom-pw")));
    EXPECT_NE(ended.find("\"state\":\"finished\",\"total\":" + std::to_string(rows) + ",\"done\":" +
                         std::to_string(rows) + ",\"made\":" + std::to_string(rows) + ",\"refused\":0"),
              std::string::npos)
        << ended;
    // Another domain's administrator does not read this domain's job.
    EXPECT_EQ(status_of(rest("GET", "/rest/domain/pbx.example.test/job", basic("oadm", "other-pw"))),
              "HTTP/1.1 403 Permission Denied");
}

// A list whose numbers are partly taken makes the others and names each
// refused row with its reason, and the rows whose accounts are there
// already apart; the answer never claims the whole list.
TEST_F(domain_actions, a_list_answer_names_the_rows_it_refused)
{
    const std::string answer =
        body_of(post("addacc", R"({"csv":"type;alias
extensions;7100
extensions;40
hunts;41
extensions;7101
"})"));
    EXPECT_NE(answer.find("\"state\":\"finished\",\"total\":4,\"done\":4,\"made\":2,\"refused\":1,"
                          "\"refusals\":[{\"row\":\"41\",\"reason\":\"the number is already taken"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("\"already_there\":1,\"already_there_rows\":[\"40\"],\"made_rows\":[\"7100\",\"7101\"]"),
              std::string::npos)
        << answer;
    EXPECT_NE(find_account(domain, str("7101")), 0);
    EXPECT_EQ(find_account(domain, str("40")), alice);
}

TEST_F(domain_actions, bulk_actions_reach_only_the_paths_domain)
{
    const int day = add_plan(domain, "day");
    const int night = add_plan(domain, "night");
    const int theirs = add_plan(other_domain, "theirs");
    const std::string ids = std::to_string(day) + "  " + std::to_string(night) + " " + std::to_string(theirs);
    EXPECT_EQ(body_of(post("domain_action", "{\"type\":\"dialplans\",\"action\":\"enable_selected\",\"selected\":\"" +
                                                ids + "\"}")),
              "{}");
    EXPECT_TRUE(dial_plan.exists(day));
    EXPECT_EQ(body_of(post("domain_action", "{\"type\":\"dialplans\",\"action\":\"delete_selected\",\"selected\":\"" +
                                                ids + "\"}")),
              "{}");
    EXPECT_FALSE(dial_plan.exists(day));
    EXPECT_FALSE(dial_plan.exists(night));
    EXPECT_TRUE(dial_plan.exists(theirs));

    // Account names resolve in the path's domain: 50 lives elsewhere.
    post("domain_action", R"({"type":"accounts","action":"disable_selected","selected":"41 50"})");
    EXPECT_EQ(text_of(users.get(bob, users_col::disabled)), "true");
    EXPECT_NE(text_of(users.get(carol, users_col::disabled)), "true");
    // No action and a per-account action on trunks are no action: 404 in
    // words; a non-string selection changes nothing.
    const std::string none = post("domain_action", R"({"type":"accounts","action":"","selected":"40"})");
    EXPECT_EQ(status_of(none), "HTTP/1.1 404 notfound");
    EXPECT_NE(body_of(none).find("there is no action"), std::string::npos) << none;
    post("domain_action", R"({"type":"accounts","action":"delete_selected","selected":["40"]})");
    EXPECT_NE(find_account(domain, str("40")), 0);
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
    trunks.set(trunk, trunks_col::name, str("t"), false);
    EXPECT_EQ(status_of(post("domain_action", "{\"type\":\"trunks\",\"action\":\"reboot_selected\",\"selected\":\"" +
                                                  std::to_string(trunk) + "\"}")),
              "HTTP/1.1 404 notfound");
    EXPECT_TRUE(trunks.exists(trunk));
    EXPECT_EQ(status_of(post("domain_action", R"({"type":"accounts","action":"delete_selected","selected":"40"})",
                             basic("40", "alice-pw"))),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_NE(find_account(domain, str("40")), 0);
    EXPECT_EQ(status_of(rest("DELETE", "/rest/domain/pbx.example.test/domain_action", basic("dadm", "dom-pw"))),
              "HTTP/1.1 404 notfound");
}

// A welcome mail that has nowhere to go is refused before any leaves, with
// the accounts that lack an address.
TEST_F(domain_actions, a_welcome_mail_to_an_account_without_an_address_is_refused)
{
    set_extension_value(alice, extensions_col::email_address, str("alice@example.test"));
    const std::string refused =
        post("domain_action", R"({"type":"accounts","action":"welcome_email","selected":"40 41"})");
    EXPECT_EQ(status_of(refused), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(body_of(refused), R"({"error":"selected: no e-mail address for 41; no welcome mail was sent"})");
    // Nor is one answered as sent that no mail server took.
    mail_lookup_hooks.account_domain = [](int account) REQUIRES(ctrl_run_mutex) { return account_domain(account); };
    mail_lookup_hooks.get_extension_value = [](int account, extensions_col column) REQUIRES(ctrl_run_mutex) {
        return get_extension_value(account, column);
    };
    ctrl_write_registry(setting::email_global, str("true"), false);
    ctrl_write_registry(setting::email_from, str("pbx@example.test"), false);
    const std::string unsent =
        post("domain_action", R"({"type":"accounts","action":"welcome_email","selected":"40"})");
    EXPECT_EQ(status_of(unsent), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(body_of(unsent), R"({"error":"selected: no welcome mail was sent to 40: no mail server is set"})");
    ctrl_write_registry(setting::email_smtp, str("127.0.0.1:9"), false);
    EXPECT_EQ(body_of(post("domain_action", R"({"type":"accounts","action":"welcome_email","selected":"40"})")),
              "{}");
    email_clients().clear();
    mail_lookup_hooks = mail_lookup_duties();
    for (setting which : {setting::email_global, setting::email_from, setting::email_smtp})
        ctrl_write_registry(which, str(), false);
}

// A new account's value of the wrong form, or a number in use, is answered
// 400 with the field and the reason; a list's row with such a value is
// named in the job's outcome; a list's column that no account has is named
// in the answer.
TEST_F(domain_actions, refused_account_values_are_answered_with_the_field_and_the_reason)
{
    ctrl_write_registry(setting::password_policy, str("medium"), false);
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"type":"extensions","account_ext":"110","password":"123"})", "password: too weak for the password policy"},
        {R"({"type":"extensions","account_ext":"111","mb_pin":"4444"})", "mb_pin: too simple for the PIN policy"},
        {R"({"type":"extensions","account_ext":"115","cell":"call me"})", "cell_dis: \\\"call\\\" is neither a phone number"},
        {R"({"type":"extensions","account_ext":"40"})", "account_ext: the number is already taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string reply = post("addacc", c.body);
        EXPECT_EQ(status_of(reply), "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(body_of(reply).find(std::string("{\"error\":\"") + c.error), 0u) << reply;
    }
    // A list's row with such a value is refused alone, named in the job's
    // outcome with its setting and reason; the list's other rows are made.
    const std::string listed = post("addacc", R"({"csv":"type;alias;mode\nhoots;112;loud\nhoots;116;calls\n"})");
    EXPECT_EQ(status_of(listed), "HTTP/1.1 200 Ok");
    EXPECT_NE(body_of(listed).find(R"("made":1,"refused":1,"refusals":[{"row":"112","reason":"mode: must be one of: )"
                                   R"(calls, multicast"}])"),
              std::string::npos)
        << listed;
    EXPECT_NE(find_account(domain, str("116")), 0);
    for (const char* refused : {"110", "111", "112", "115"})
        EXPECT_EQ(find_account(domain, str(refused)), 0) << refused;
    EXPECT_EQ(body_of(post("addacc", R"({"csv":"type;alias;shoe_size;first_name\nextensions;113;44;Al\n"})"))
                  .find(R"({"ignored":["shoe_size"],"job":{"kind":"accounts","state":"finished","total":1,"done":1,)"
                        R"("made":1,"refused":0,)"),
              0u);
    EXPECT_NE(find_account(domain, str("113")), 0);
    EXPECT_EQ(body_of(post("addacc", R"({"type":"extensions","account_ext":"114","password":"Xq7#mP2!vR"})")), "{}");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
