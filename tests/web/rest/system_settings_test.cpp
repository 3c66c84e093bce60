// The system settings resource: what it shows (no secret, no pw_pass, a
// system administrator's own name) and who may write which setting.
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "core/string/file_helpers.h"
#include "integrations/failover/failover_monitor.h"
#include "server/command_line.h"
#include "server/startup.h"
#include "tests/support/working_folder.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class system_settings : public rest_fixture {
protected:
    std::string config_as(const std::string& headers) REQUIRES(ctrl_run_mutex)
    {
        return body_of(rest("GET", "/rest/system/config", headers));
    }
    std::string post_as(const std::string& headers, const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        return rest("POST", "/rest/system/config", headers, body);
    }
    static std::string setting_of(setting which) { return text_of(registry_value(which)); }
};

TEST_F(system_settings, secrets_show_as_stars_and_the_master_password_not_at_all)
{
    set_registry_value(setting::random, str("0123456789abcdef"));
    set_registry_value(setting::email_pass, str("mail-secret"));
    set_registry_value(setting::password_history, str("visible.example.test"));
    const std::string shown = config_as(basic("root", "root-pw"));
    EXPECT_EQ(shown.find("pw_pass"), std::string::npos);
    EXPECT_EQ(shown.find("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(shown.find("mail-secret"), std::string::npos);
    EXPECT_NE(shown.find("\"email_pass\":\"***\""), std::string::npos);
    EXPECT_NE(shown.find("\"random\":\"***\""), std::string::npos);
    EXPECT_NE(shown.find("\"pw_user\":\"root\""), std::string::npos);
    EXPECT_NE(shown.find("visible.example.test"), std::string::npos);
    EXPECT_EQ(shown.front(), '{');
    EXPECT_EQ(shown.back(), '}');
    // A system administrator's session sees its own name as the master's.
    const std::string id = rest_log_in("sysadm " + text_of(md5_hex(str("sys-pw"))));
    EXPECT_NE(config_as(cookie(id)).find("\"pw_user\":\"sysadm\""), std::string::npos);
    EXPECT_EQ(status_of(rest("GET", "/rest/system/config", basic("dadm", "dom-pw"))),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(rest("DELETE", "/rest/system/config", basic("root", "root-pw"))), "HTTP/1.1 404 notfound");
}

TEST_F(system_settings, the_super_administrator_alone_writes_the_master_login)
{
    const std::string root = basic("root", "root-pw");
    // A system administrator by credentials may not rename himself, to the
    // master's name least of all; a domain administrator may not touch 99 or
    // 100. Nothing of the body is written then.
    for (const char* name : {"root", "sys2"}) {
        const std::string refused =
            post_as(basic("sysadm", "sys-pw"),
                    std::string(R"({"pw_user":")") + name + R"(","pw_pass":"new","timeout_hold":"a"})");
        EXPECT_EQ(status_of(refused), "HTTP/1.1 403 Permission Denied");
        EXPECT_EQ(body_of(refused), R"({"error":"pw_user: only the super administrator renames administrators"})");
    }
    EXPECT_EQ(text_of(admins.get(admins.find(admins_col::name, str("sysadm")), admins_col::password)), "sys-pw");
    const std::string refused = post_as(basic("dadm", "dom-pw"), R"({"pw_pass":"new"})");
    EXPECT_EQ(status_of(refused), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(setting_of(setting::pw_pass), text_of(md5_hex(str("root-pw"))));
    EXPECT_NE(setting_of(setting::timeout_hold), "a");
    // Names are found whatever their case.
    const std::string unknown = post_as(root, R"({"PW_USER":"master","password_history":"5","no_such":"x"})");
    EXPECT_EQ(status_of(unknown), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(body_of(unknown), R"({"error":"no_such: there is no setting of this name"})");
    EXPECT_EQ(setting_of(setting::pw_user), "root");
    EXPECT_EQ(body_of(post_as(root, R"({"PW_USER":"master","password_history":"5"})")), "{}");
    EXPECT_EQ(setting_of(setting::pw_user), "master");
    EXPECT_EQ(setting_of(setting::password_history), "5");
    EXPECT_EQ(body_of(post_as(basic("master", "root-pw"), R"({"pw_pass":"next-pw"})")), "{}");
    EXPECT_EQ(setting_of(setting::pw_pass), text_of(md5_hex(str("next-pw"))));
    // His session alone does not change the login: the request must carry
    // the current password, as the card on his page asks for it.
    const std::string id = rest_log_in("master " + text_of(md5_hex(str("next-pw"))));
    for (const char* body : {R"({"pw_pass":"taken-pw"})", R"({"pw_user":"taker"})", R"({"PW_PASS":"taken-pw"})"}) {
        SCOPED_TRACE(body);
        const std::string by_session = post_as(cookie(id), body);
        EXPECT_EQ(status_of(by_session), "HTTP/1.1 403 Permission Denied");
        EXPECT_NE(body_of(by_session).find("send the current name and password with this request"), std::string::npos)
            << body_of(by_session);
    }
    EXPECT_EQ(setting_of(setting::pw_pass), text_of(md5_hex(str("next-pw"))));
    EXPECT_EQ(setting_of(setting::pw_user), "master");
}

// A value its setting never takes refuses the whole body with 400, naming
// the setting and what it takes; the settings stay as they were.
TEST_F(system_settings, a_value_its_setting_never_takes_refuses_the_body_with_the_reason)
{
    const std::string root = basic("root", "root-pw");
    set_registry_value(setting::log_length, str("100"));
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"password_policy":"super","log_length":"50"})", "password_policy: must be one of: weak, medium, high"},
        {R"({"log_length":"50","ip_sip_udp_port":"70000"})", "ip_sip_udp_port: must be a port number from 1 to 65535"},
        {R"({"ring180":"maybe"})", "ring180: must be true or false"},
        {R"({"log_event_sip":"12"})", "log_event_sip: must be a log level from 0 to 9"},
        // A member that is no string stands for an empty value.
        {R"({"password_history":5})", "password_history: must be a whole number of up to 9 digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string reply = post_as(root, c.body);
        EXPECT_EQ(status_of(reply), "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(body_of(reply), std::string("{\"error\":\"") + c.error + "\"}");
        EXPECT_EQ(setting_of(setting::log_length), "100");
        EXPECT_EQ(setting_of(setting::password_policy), "medium");
    }
    EXPECT_EQ(body_of(post_as(root, R"({"password_policy":"high","log_length":"50"})")), "{}");
    EXPECT_EQ(setting_of(setting::password_policy), "high");
    EXPECT_EQ(setting_of(setting::log_length), "50");
}

TEST_F(system_settings, shown_stars_and_the_column_key_are_never_written)
{
    set_registry_value(setting::random, str("0123456789abcdef"));
    set_registry_value(setting::email_pass, str("mail-secret"));
    const std::string root = basic("root", "root-pw");
    // The settings as GET shows them come back unchanged.
    EXPECT_EQ(body_of(post_as(root, R"({"email_pass":"***","random":"***","column_key":"***"})")), "{}");
    EXPECT_EQ(setting_of(setting::email_pass), "mail-secret");
    // Either part of the column key refuses the body, even the super
    // administrator's: stored passwords would no longer open.
    for (const char* body : {R"({"email_pass":"other","random":"fedcba9876543210"})",
                             R"({"email_pass":"other","column_key":"fedcba9876543210"})"}) {
        const std::string reply = post_as(root, body);
        EXPECT_EQ(status_of(reply), "HTTP/1.1 403 Permission Denied") << body;
        EXPECT_NE(body_of(reply).find("the server keeps the key of the stored passwords"), std::string::npos) << body;
    }
    EXPECT_EQ(setting_of(setting::email_pass), "mail-secret");
    EXPECT_EQ(setting_of(setting::random), "0123456789abcdef");
    EXPECT_EQ(setting_of(setting::column_key), "");
    EXPECT_EQ(body_of(post_as(root, R"({"email_pass":"new-secret"})")), "{}");
    EXPECT_EQ(setting_of(setting::email_pass), "new-secret");
}

// Every numbered setting, also the last ones, is listed and stored, or
// refused in words by the owner table and the value rules.
TEST_F(system_settings, the_last_settings_are_listed_and_written_by_their_owners)
{
    const std::string root = basic("root", "root-pw");
    const std::string system = basic("sysadm", "sys-pw");
    EXPECT_EQ(body_of(post_as(system, R"({"timezone":"Europe/Berlin"})")), "{}");
    EXPECT_EQ(setting_of(setting::timezone), "Europe/Berlin");

    // The sign-in guard's limits, the dictionary's source and the name the
    // installation gives outside services are the super administrator's:
    // refused in words to another, nothing of the post stored, and stored
    // for him.
    const struct {
        const char* body;
        const char* error;
    } owned[] = {
        {R"({"dictionary_url":"https://words.example.test/","timezone":"Europe/Paris"})",
         R"({"error":"dictionary_url: only the super administrator may change this setting"})"},
        {R"({"login_guess_limit":"7","timezone":"Europe/Paris"})",
         R"({"error":"login_guess_limit: only the super administrator may change this setting"})"},
        {R"({"login_hold_seconds":"45"})",
         R"({"error":"login_hold_seconds: only the super administrator may change this setting"})"},
        {R"({"login_hold_longest":"900"})",
         R"({"error":"login_hold_longest: only the super administrator may change this setting"})"},
        {R"({"installation_id":"site-b"})",
         R"({"error":"installation_id: only the super administrator may change this setting"})"},
    };
    for (const auto& o : owned) {
        SCOPED_TRACE(o.body);
        const std::string before = setting_of(setting::timezone);
        const std::string refused = post_as(system, o.body);
        EXPECT_EQ(status_of(refused), "HTTP/1.1 403 Permission Denied");
        EXPECT_EQ(body_of(refused), o.error);
        EXPECT_EQ(setting_of(setting::timezone), before);
        EXPECT_EQ(body_of(post_as(root, o.body)), "{}");
    }
    EXPECT_EQ(setting_of(setting::dictionary_url), "https://words.example.test/");
    EXPECT_EQ(setting_of(setting::login_guess_limit), "7");
    EXPECT_EQ(setting_of(setting::login_hold_seconds), "45");
    EXPECT_EQ(setting_of(setting::login_hold_longest), "900");
    EXPECT_EQ(setting_of(setting::installation_id), "site-b");
    EXPECT_EQ(setting_of(setting::timezone), "Europe/Paris");
    const std::string shown = config_as(system);
    for (const char* member : {R"("login_guess_limit":"7")", R"("login_hold_seconds":"45")",
                               R"("login_hold_longest":"900")", R"("installation_id":"site-b")",
                               R"("dictionary_url":"https://words.example.test/")"})
        EXPECT_NE(shown.find(member), std::string::npos) << member << " in " << shown;
    // Sent back as shown, it is no change and passes.
    EXPECT_EQ(body_of(post_as(system, R"({"dictionary_url":"https://words.example.test/"})")), "{}");

    const std::string counted = post_as(root, R"({"login_hold_seconds":"half a minute"})");
    EXPECT_EQ(status_of(counted), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(body_of(counted), R"({"error":"login_hold_seconds: must be a whole number of up to 9 digits"})");
    EXPECT_EQ(setting_of(setting::login_hold_seconds), "45");
}

// A system administrator changes his own password only with it in hand (his
// credentials on the request, never his session alone), and never his name,
// which is the super administrator's to give.
TEST_F(system_settings, a_system_administrator_changes_his_own_password_with_it_in_hand_and_never_his_name)
{
    const int row = admins.find(admins_col::name, str("sysadm"));
    const std::string id = rest_log_in("sysadm " + text_of(md5_hex(str("sys-pw"))));
    const std::string by_session = post_as(cookie(id), R"({"pw_pass":"own-pw"})");
    EXPECT_EQ(status_of(by_session), "HTTP/1.1 403 Permission Denied");
    EXPECT_NE(body_of(by_session).find("send the current name and password with this request"), std::string::npos);
    const std::string renamed = post_as(cookie(id), R"({"pw_user":"root"})");
    EXPECT_EQ(body_of(renamed), R"({"error":"pw_user: only the super administrator renames administrators"})");
    EXPECT_EQ(text_of(admins.get(row, admins_col::password)), "sys-pw");
    EXPECT_EQ(text_of(admins.get(row, admins_col::name)), "sysadm");
    EXPECT_EQ(body_of(post_as(basic("sysadm", "sys-pw"), R"({"pw_pass":"own-pw"})")), "{}");
    EXPECT_EQ(text_of(admins.get(row, admins_col::password)), "own-pw");
    EXPECT_EQ(setting_of(setting::pw_user), "root");
    EXPECT_EQ(setting_of(setting::pw_pass), text_of(md5_hex(str("root-pw"))));
    // Nor does the super administrator take a name another signs in with.
    for (const char* name : {"sysadm", "dadm", "oadm", "dadm@pbx.example.test"}) {
        const std::string taken =
            post_as(basic("root", "root-pw"), std::string(R"({"pw_user":")") + name + R"("})");
        EXPECT_EQ(body_of(taken), R"({"error":"pw_user: another administrator signs in with this name"})") << name;
        EXPECT_EQ(setting_of(setting::pw_user), "root") << name;
    }
}

// A weak or empty password and an empty login name change nothing and are
// refused in words, for the master login and a session's own row alike.
TEST_F(system_settings, a_weak_password_or_an_empty_login_name_changes_nothing)
{
    set_registry_value(setting::password_policy, str("medium"));
    const int row = admins.find(admins_col::name, str("sysadm"));
    const std::string own = basic("sysadm", "sys-pw");
    const std::string root = basic("root", "root-pw");
    const std::string weak = "pw_pass: too weak for the password policy: mix upper- and lower-case letters, digits "
                             "and signs such as ! or #, without runs such as abc or 111";
    struct write_case {
        const std::string* headers;
        const char* body;
        std::string error;
        std::string master_name, master_hash, own_name, own_password;
    };
    const std::string root_hash = text_of(md5_hex(str("root-pw")));
    const std::string strong_hash = text_of(md5_hex(str("Xq7!Vb3#Rt")));
    // The first start's password file, which the new master password makes
    // stale: it goes with the change.
    ASSERT_TRUE(write_whole_file(str("user: root\npassword: first-Pw1\n"), str(admin_password_file)));
    const write_case cases[] = {
        {&root, R"({"pw_pass":"aaa"})", weak, "root", root_hash, "sysadm", "sys-pw"},
        {&root, R"({"pw_pass":""})", "pw_pass: the password policy takes no empty password", "root", root_hash,
         "sysadm", "sys-pw"},
        {&root, R"({"pw_user":""})", "pw_user: the login name may not be empty", "root", root_hash, "sysadm",
         "sys-pw"},
        {&own, R"({"pw_pass":"aaa"})", weak, "root", root_hash, "sysadm", "sys-pw"},
        {&own, R"({"pw_pass":"Xq7!Vb3#Rt"})", "", "root", root_hash, "sysadm", "Xq7!Vb3#Rt"},
        {&root, R"({"pw_pass":"Xq7!Vb3#Rt"})", "", "root", strong_hash, "sysadm", "Xq7!Vb3#Rt"},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string reply = post_as(*c.headers, c.body);
        if (c.error.empty()) {
            EXPECT_EQ(body_of(reply), "{}");
        } else {
            EXPECT_EQ(status_of(reply), "HTTP/1.1 400 Bad Request");
            EXPECT_EQ(text_of(json(value_of(body_of(reply))).member_string(str("error"))), c.error);
        }
        EXPECT_EQ(setting_of(setting::pw_user), c.master_name);
        EXPECT_EQ(setting_of(setting::pw_pass), c.master_hash);
        EXPECT_EQ(text_of(admins.get(row, admins_col::name)), c.own_name);
        EXPECT_EQ(text_of(admins.get(row, admins_col::password)), c.own_password);
        EXPECT_EQ(file_exists(str(admin_password_file)), c.master_hash == root_hash);
    }
}

TEST_F(system_settings, the_failover_settings_are_read_by_system_administrators_and_written_by_the_super_administrator)
{
    // The failover file lands in the working folder.
    const working_folder folder;
    server_dir = str();
    failover = failover_settings();
    const std::string root = basic("root", "root-pw");
    EXPECT_EQ(body_of(rest("POST", "/rest/system/failover", root,
                           R"({"interval":"30","failures":"3","primary":"http://192.0.2.1/",)"
                           R"("actionurl":{"method":"POST","url":"http://192.0.2.2/","headers":"Authorization: x"}})")),
              "true");
    const std::string shown = body_of(rest("GET", "/rest/system/failover", root));
    EXPECT_NE(shown.find("\"interval\":30,"), std::string::npos) << shown;
    EXPECT_NE(shown.find("http://192.0.2.1/"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Authorization: x"), std::string::npos) << shown;
    EXPECT_EQ(status_of(rest("GET", "/rest/system/failover", basic("dadm", "dom-pw"))),
              "HTTP/1.1 403 Permission Denied");
    // Where the standby sends its checks and its action request is the
    // super administrator's: another system administrator reads it only.
    const std::string moved = rest("POST", "/rest/system/failover", basic("sysadm", "sys-pw"),
                                   R"({"primary":"http://192.0.2.66/","actionurl":{"url":"http://192.0.2.66/"}})");
    EXPECT_EQ(status_of(moved), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(body_of(moved), R"({"error":"failover: only the super administrator may change the failover settings"})");
    EXPECT_NE(body_of(rest("GET", "/rest/system/failover", basic("sysadm", "sys-pw"))).find("http://192.0.2.1/"),
              std::string::npos);
    // A folder that cannot take the file (a plain file stands in its
    // place): the answer says it was not saved.
    EXPECT_TRUE(write_whole_file(str("not-a-folder"), str("not-a-folder")));
    server_dir = str("not-a-folder/");
    EXPECT_EQ(body_of(rest("PUT", "/rest/system/failover", root, R"({"interval":"60"})")), "false");
    server_dir = str();
    failover = failover_settings();
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
