// The REST session resource: logins of every kind with the posted MD5 and
// the challenge hash, the summary, the commands that switch what a session
// works on, resets and logging out.
#include <gtest/gtest.h>

#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "pbx/accounts/account_naming.h"
#include "core/json/json.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

int64_t fixed_now = 1800000000;

class rest_session : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        rest_session_clock = [] { return fixed_now; };
    }
    void TearDown() override
    {
        rest_session_clock = [] { return int64_t(::time(nullptr)); };
        rest_fixture::TearDown();
    }
    static std::string md5(const std::string& text) { return text_of(md5_hex(str(text.c_str()))); }
    std::string command(const std::string& id, const std::string& name, const std::string& value)
        REQUIRES(ctrl_run_mutex)
    {
        return body_of(rest("POST", "/rest/system/session", id.empty() ? "" : cookie(id),
                            "{\"name\":\"" + name + "\",\"value\":\"" + value + "\"}"));
    }
    std::string summary(const std::string& id) REQUIRES(ctrl_run_mutex)
    {
        return body_of(rest("GET", "/rest/system/session", cookie(id)));
    }
    static std::string member(const std::string& object, const char* name)
    {
        const json value{str(object.c_str())};
        const json* found = value.get_map().find(str(name));
        if (!found) return "<none>";
        if (found->get_type() == json::type_boolean) return found->get_boolean() ? "true" : "false";
        return text_of(found->get_string());
    }
};

TEST_F(rest_session, each_kind_of_login_starts_its_session_with_a_cookie)
{
    const std::string reply = rest("POST", "/rest/system/session", "",
                                   R"({"name":"auth","value":"root )" + md5("root-pw") + "\"}");
    EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
    const std::string id = cookie_id(reply);
    ASSERT_EQ(id.size(), 20u);
    EXPECT_EQ(body_of(reply), "\"" + id + "\"");
    EXPECT_NE(header_of(reply, "Set-Cookie").find("HttpOnly; SameSite=Strict"), std::string::npos);
    const std::string admin = summary(id);
    EXPECT_EQ(member(admin, "type"), "admin");
    EXPECT_EQ(member(admin, "superadmin"), "true");
    EXPECT_EQ(member(admin, "os"), "MacOS");
    EXPECT_EQ(member(admin, "recording"), "true");
    EXPECT_EQ(member(admin, "standby"), "false");

    struct login_case {
        std::string value;
        std::string type;
        std::string ldomain;
    };
    const login_case cases[] = {
        {"sysadm " + md5("sys-pw"), "admin", ""},
        {"dadm@pbx.example.test " + md5("dom-pw"), "domain", "pbx.example.test"},
        {"oadm@other.example.test " + md5("other-pw"), "domain", "other.example.test"},
        // Without a domain the Host header's is taken.
        {"40 " + md5("alice-pw"), "user", "pbx.example.test"},
        {"41@PBX.example.test " + md5("bob-pw"), "user", "pbx.example.test"},
    };
    for (const login_case& each : cases) {
        const std::string session_id = rest_log_in(each.value);
        ASSERT_EQ(session_id.size(), 20u) << each.value;
        const std::string shown = summary(session_id);
        EXPECT_EQ(member(shown, "type"), each.type) << each.value;
        EXPECT_EQ(member(shown, "superadmin"), "false") << each.value;
        EXPECT_EQ(member(shown, "ldomain"), each.ldomain) << each.value;
    }
    EXPECT_EQ(member(summary(rest_log_in("40 " + md5("alice-pw"))), "luser"), "40");
}

TEST_F(rest_session, wrong_or_empty_secrets_start_nothing_and_are_held)
{
    add_admin("blank", "", 0);
    extensions.set(users.get(bob, users_col::id).to_int(), extensions_col::web_pass, str(), false);
    const std::string refused[] = {
        "root " + md5("wrong"), "sysadm " + md5("wrong"), "blank " + md5(""), "dadm@other.example.test " + md5("dom-pw"),
        "40 " + md5("bob-pw"), "41 " + md5(""), "70 " + md5("x"),
        // A system administrator's password is no master password.
        "root " + md5("sys-pw"),
    };
    for (const std::string& value : refused) {
        bw_clear_all();
        EXPECT_EQ(rest_log_in(value), "") << value;
        EXPECT_TRUE(held) << value;
    }
    // An empty master password admits nobody, with or without a hash.
    bw_clear_all();
    set_registry_value(setting::pw_pass, str());
    EXPECT_EQ(rest_log_in("root"), "");
    EXPECT_EQ(rest_log_in("root " + md5("")), "");
}

TEST_F(rest_session, a_challenge_is_taken_once_and_only_while_it_is_fresh)
{
    const auto challenge = [&](const std::string& nonce, int64_t time) {
        const std::string stamp = std::to_string(time);
        return "40 " + md5("40alice-pw" + nonce + stamp) + " true " + nonce + " " + stamp;
    };
    EXPECT_EQ(rest_log_in(challenge("n1", fixed_now - 10)).size(), 20u);
    // The same nonce and time again is a replay.
    EXPECT_EQ(rest_log_in(challenge("n1", fixed_now - 10)), "");
    EXPECT_TRUE(held);
    bw_clear_all();
    EXPECT_EQ(rest_log_in(challenge("n2", fixed_now - 10)).size(), 20u);
    EXPECT_EQ(rest_log_in(challenge("n3", fixed_now + 200)).size(), 20u);
    for (int64_t time : {fixed_now + 301, fixed_now - 7200, int64_t(0)}) {
        bw_clear_all();
        EXPECT_EQ(rest_log_in(challenge("n4", time)), "") << time;
    }
    // A challenge dated ahead stays used until its own time runs out.
    fixed_now += 7200;
    bw_clear_all();
    EXPECT_EQ(rest_log_in(challenge("n3", fixed_now - 7000)), "");
    bw_clear_all();
    EXPECT_EQ(rest_log_in(challenge("", fixed_now)), "");
    // The name is decoded as a form value before it is hashed.
    const std::string stamp = std::to_string(fixed_now);
    EXPECT_EQ(rest_log_in("40%40pbx.example.test " + md5("40@pbx.example.testalice-pw" + std::string("n5") + stamp) +
                          " true n5 " + stamp)
                  .size(),
              20u);
}

TEST_F(rest_session, commands_switch_what_an_administrator_works_on)
{
    const std::string admin = rest_log_in("root " + md5("root-pw"));
    const std::string user = rest_log_in("40 " + md5("alice-pw"));
    EXPECT_EQ(command(admin, "domain", "other.example.test"), "true");
    EXPECT_EQ(member(summary(admin), "cdomain"), "other.example.test");
    EXPECT_EQ(command(admin, "domain", "other.example.test"), "false");
    EXPECT_EQ(command(admin, "id", "50"), "true");
    EXPECT_EQ(member(summary(admin), "cuser"), "50");
    EXPECT_EQ(command(admin, "id", "nobody"), "false");
    EXPECT_EQ(command(admin, "id", ""), "true");
    EXPECT_EQ(member(summary(admin), "cuser"), "");
    domains.set(domain, domains_col::visible, str("false"), false);
    const std::string system = rest_log_in("sysadm " + md5("sys-pw"));
    EXPECT_EQ(command(system, "domain", "pbx.example.test"), "false");
    EXPECT_EQ(command(admin, "domain", "pbx.example.test"), "true");
    EXPECT_EQ(command(user, "domain", "other.example.test"), "false");
    EXPECT_EQ(command(user, "lang", "de"), "true");
    EXPECT_EQ(member(summary(user), "lang"), "de");
    EXPECT_EQ(command("", "lang", "de"), "false");
    EXPECT_EQ(command(user, "unknown", "x"), "false");
    EXPECT_EQ(body_of(rest("POST", "/rest/system/session", cookie(user), "not json")), "false");
}

TEST_F(rest_session, without_a_session_the_login_page_learns_its_language_and_logging_out_always_answers)
{
    domains.set(domain, domains_col::lang_web, str("de"), false);
    EXPECT_EQ(body_of(rest("GET", "/rest/system/session")), R"({"lang":"de"})");
    test_connection page;
    const std::string visitor = visit(page);
    ASSERT_EQ(visitor.size(), 20u);
    EXPECT_EQ(body_of(rest("GET", "/rest/system/session", cookie(visitor))), R"({"lang":"de"})");
    EXPECT_EQ(body_of(rest("DELETE", "/rest/system/session")), "{}");
    const std::string id = rest_log_in("40 " + md5("alice-pw"));
    EXPECT_EQ(body_of(rest("DELETE", "/rest/system/session", cookie(id))), "{}");
    EXPECT_FALSE(session_exists(str(id.c_str())));
    EXPECT_EQ(status_of(rest("PATCH", "/rest/system/session")), "HTTP/1.1 404 notfound");
}

TEST_F(rest_session, a_reset_answers_alike_and_keeps_no_password_in_clear)
{
    set_extension_value(alice, extensions_col::email_address, str("alice@example.test"));
    // Without a mail server the mail goes nowhere: the answer is the same,
    // and no temporary password is kept that no mail carries.
    test_connection unsent("127.0.0.5");
    EXPECT_EQ(body_of(exchange(unsent, request("POST", "/rest/system/session", "",
                                               R"({"name":"reset","value":"40"})"))),
              "true");
    EXPECT_EQ(text_of(get_extension_value(alice, extensions_col::web_recover)), "");
    fixed_now += 120;
    mail_lookup_hooks.account_domain = [](int account) REQUIRES(ctrl_run_mutex) { return account_domain(account); };
    mail_lookup_hooks.get_extension_value = [](int account, extensions_col column) REQUIRES(ctrl_run_mutex) {
        return get_extension_value(account, column);
    };
    for (const auto& [which, value] : {std::pair(setting::email_global, "true"),
                                       std::pair(setting::email_from, "pbx@example.test"),
                                       std::pair(setting::email_smtp, "127.0.0.1:9")})
        set_registry_value(which, str(value));
    EXPECT_EQ(command("", "reset", "nobody"), "true");
    EXPECT_EQ(text_of(get_extension_value(alice, extensions_col::web_recover)), "");
    test_connection other("127.0.0.2");
    EXPECT_EQ(body_of(exchange(other, request("POST", "/rest/system/session", "",
                                              R"({"name":"reset","value":"40"})"))),
              "true");
    const std::string stored = text_of(get_extension_value(alice, extensions_col::web_recover));
    // A digest of 64 hex digits and the expiry an hour on.
    ASSERT_EQ(stored.find(' '), 64u) << stored;
    EXPECT_EQ(stored.substr(65, 10), std::to_string(fixed_now + 3600));
    // The same account again within the minute is not mailed a new one.
    test_connection third("127.0.0.3");
    EXPECT_EQ(body_of(exchange(third, request("POST", "/rest/system/session", "",
                                              R"({"name":"reset","value":"40"})"))),
              "true");
    EXPECT_EQ(text_of(get_extension_value(alice, extensions_col::web_recover)), stored);
    set_registry_value(setting::recovery_duration, str("0"));
    fixed_now += 120;
    test_connection fourth("127.0.0.4");
    exchange(fourth, request("POST", "/rest/system/session", "", R"({"name":"reset","value":"40"})"));
    EXPECT_EQ(text_of(get_extension_value(alice, extensions_col::web_recover)), stored);
    email_clients().clear();
    mail_lookup_hooks = mail_lookup_duties();
    for (setting which : {setting::email_global, setting::email_from, setting::email_smtp})
        set_registry_value(which, str());
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
