// An account's REST resources on a started server, driven by curl and read
// with jq as the user pages and a wallboard would: the user settings of a
// new extension (what its user's pages take, written by the user's own
// session; the administrators' columns refused in words),
// an alias added and deleted, and the activity log and wallboards kept from
// another domain's administrator.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";

class started_rest_accounts : public namespace_suite<started_rest_accounts> {
public:
    static constexpr const char* namespace_tag = "restaccounts";

protected:
    void TearDown() override { pbx.server.stop(); }
    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            add_second_domain(dir);
            write_table_rows(dir, "admins",
                             {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>",
                              "<row><name>oadm</name><domain>2</domain><password>other-pw</password></row>"});
            // Queue 70 of the first domain.
            write_text(dir / "users" / "3.xml",
                       "<row><alias>3</alias><domain>1</domain><type>acds</type><id>1</id></row>");
            write_text(dir / "users" / "index.txt", "4");
            write_text(dir / "user_alias" / "3.xml",
                       "<row><user>3</user><domain>1</domain><name>70</name><display>70</display></row>");
            write_text(dir / "user_alias" / "index.txt", "4");
            write_table_rows(dir, "acds", {"<row><display>Front</display><agents>40</agents></row>"});
        };
        return pbx.start(*ns,
                         "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"
                         "<pw_pass>not-empty-here</pw_pass><languages_web>en</languages_web>");
    }
    // curl with the credentials given; the body alone, or piped through jq.
    std::string call(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body = "", const std::string& filter = "")
    {
        std::string command = "curl -s --max-time 20 " + credentials + " -X " + method + " ";
        if (!body.empty()) command += "-H 'Content-Type: application/json' --data '" + body + "' ";
        command += "'" + base + path + "'";
        if (!filter.empty()) command += " | jq -r '" + filter + "'";
        return trimmed(ns->run(command));
    }
    std::string status(const std::string& credentials, const std::string& path)
    {
        return ns->run("curl -s -o /dev/null --max-time 20 -w '%{http_code}' " + credentials + " '" + base + path +
                       "'");
    }
    static std::string trimmed(std::string out)
    {
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    started_pbx pbx;
};

TEST_F(started_rest_accounts, user_settings_aliases_and_wallboards_through_rest)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("jq");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string dadm = "-u dadm:dom-pw";
    const std::string oadm = "-u oadm:other-pw";
    const std::string domain = "/rest/domain/pbx.example.test/";
    EXPECT_EQ(call(dadm, "POST", domain + "addacc",
                   R"({"type":"extensions","account_ext":"100","web_pass":"Web-Pass-100"})"),
              "{}");

    // The user's own REST session reads and writes the settings.
    const std::string login = call("", "POST", "/rest/system/session",
                                   R"({"name":"auth","value":"100@pbx.example.test )" +
                                       text_of(md5_hex(str("Web-Pass-100"))) + "\"}",
                                   ".");
    ASSERT_EQ(login.size(), 20u) << login;
    // A browser names the page's origin with a change it sends.
    const std::string as_user = "-H 'Cookie: session=" + login + "' -H 'Origin: " + base + "'";
    const std::string settings = domain + "account/100/user_settings";
    EXPECT_EQ(call(as_user, "GET", settings, "", ".settings | keys | length"), "65");
    EXPECT_EQ(call(as_user, "GET", settings, "", ".settings.dnd.value"), "");
    // The administrators' columns, or the mailbox's size beyond the
    // domain's, refuse the body in words and store none of it.
    for (const char* refused : {R"({"name":"domain","value":"2"})", R"({"name":"credit","value":"100"})",
                                R"({"name":"dial_plan","value":"1"})", R"({"name":"mb_size","value":"100000"})"}) {
        const std::string body =
            std::string(R"({"table":"users","settings":[{"name":"dnd","value":"true"},)") + refused + "]}";
        EXPECT_NE(call(as_user, "POST", settings, body, ".error"), "null") << refused;
        EXPECT_EQ(call(as_user, "GET", settings, "", ".settings.dnd.value"), "") << refused;
    }
    // The mailbox's size stays the administrator's.
    ASSERT_EQ(call(dadm, "POST", domain + "user_settings/100", R"({"mb_size":"20"})"), "{}");
    EXPECT_EQ(call(as_user, "POST", settings, R"({"table":"users","settings":[{"name":"mb_size","value":"100000"}]})",
                   ".error"),
              "mb_size: only an administrator may change it");
    EXPECT_EQ(call(dadm, "GET", domain + "user_settings/100", "", ".mb_size"), "20");
    EXPECT_EQ(call(as_user, "POST", settings, R"({"table":"users","settings":[{"name":"dnd","value":"true"}]})"),
              "{}");
    EXPECT_EQ(call(as_user, "GET", settings, "", ".settings.dnd.value"), "true");
    EXPECT_EQ(call(dadm, "GET", settings, "", ".settings.dnd.value"), "true");
    // The account is still the domain's (its path finds it) and has neither
    // credit nor dial plan.
    EXPECT_EQ(call(dadm, "GET", domain + "user_settings/100", "", "[.credit, .dial_plan] | join(\",\")"), ",");
    EXPECT_EQ(status(oadm, settings), "403");

    // An alias added, in lower case, and deleted again.
    const std::string aliases = "/rest/account/100@pbx.example.test/alias";
    const std::string id = call(dadm, "POST", aliases, R"({"display":"Room-Service"})");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(call(dadm, "GET", aliases, "", "length"), "2");
    EXPECT_EQ(call(dadm, "GET", aliases, "", ".\"" + id + "\".name"), "room-service");
    EXPECT_EQ(call(dadm, "GET", "/rest/user/room-service@pbx.example.test/log", "", "type"), "array");
    EXPECT_EQ(call(dadm, "DELETE", aliases + "/" + id), "true");
    EXPECT_EQ(call(dadm, "GET", aliases, "", "length"), "1");
    EXPECT_EQ(status(oadm, aliases), "403");

    // The activity log and the wallboards are the domain's.
    EXPECT_EQ(call(dadm, "GET", "/rest/user/40@pbx.example.test/wallboard", "", ".[0].display"), "Front");
    EXPECT_EQ(call(dadm, "GET", "/rest/user/40@pbx.example.test/wallboard/70", "", ".acds | keys | join(\",\")"), "70");
    EXPECT_EQ(call(dadm, "GET", "/rest/acd/70@pbx.example.test/wallboard", "", ".acds | keys | join(\",\")"), "70");
    EXPECT_EQ(status(oadm, "/rest/acd/70@pbx.example.test/wallboard"), "403");
    EXPECT_EQ(status(oadm, "/rest/user/40@pbx.example.test/wallboard/70"), "403");
    EXPECT_EQ(status(oadm, "/rest/user/40@pbx.example.test/log"), "403");
    EXPECT_EQ(status(dadm, "/rest/user/40@pbx.example.test/log"), "200");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
