// A domain's action URL settings: the ten shown in order without the
// password, and every role writing only those and the password; any other
// column is refused in words and the body stored not at all.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "db/schema.h"
#include "tests/web/rest/tenant_resource_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class action_url_settings : public tenant_resource_fixture {};

TEST_F(action_url_settings, action_url_settings_show_ten_and_write_by_role)
{
    domains.set(domain, domains_col::acturl_dnd, str("http://desk.example.test/dnd"), false);
    const std::string shown = body_of(call("GET", "actionurl_settings", dadm()));
    const json parsed(value_of(shown));
    EXPECT_EQ(text_of(parsed.member_string(str("table"))), "domains");
    const json::array_view settings = parsed.member_array(str("settings")).get_array();
    ASSERT_EQ(settings.size(), 10) << shown;
    const char* order[] = {"acturl_username",     "acturl_call", "acturl_wakeupcall", "acturl_clearwakeup",
                           "acturl_missedwakeup", "acturl_dnd",  "acturl_cleardnd",   "acturl_roomcleaned",
                           "acturl_emergency",    "notification_url"};
    for (int i = 0; i < 10; i++) EXPECT_EQ(text_of(settings[i].member_string(str("name"))), order[i]);
    EXPECT_EQ(text_of(settings[5].member_string(str("value"))), "http://desk.example.test/dnd");
    EXPECT_EQ(text_of(settings[0].member_string(str("value"))), "");

    const std::string body =
        R"({"table":"domains","settings":[{"name":"acturl_password","value":"desk-secret"},)"
        R"({"name":"acturl_call","value":"http://desk.example.test/call"},{"name":"acturl_dnd","value":""}]})";
    EXPECT_EQ(body_of(call("POST", "actionurl_settings", dadm(), body)), "{}");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::acturl_password)), "desk-secret");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::acturl_call)), "http://desk.example.test/call");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::acturl_dnd)), "");
    EXPECT_EQ(body_of(call("GET", "actionurl_settings", dadm())).find("desk-secret"), std::string::npos);
    EXPECT_EQ(body_of(call("PUT", "actionurl_settings", basic("sysadm", "sys-pw"), body)), "{}");

    // Only the action URL settings are written here, whoever asks: any
    // other column (a limit, whether the domain is shown) is refused in
    // words and nothing of the body is stored, also the settings beside it.
    domains.set(domain, domains_col::visible, str("true"), false);
    const std::string next_call = R"({"name":"acturl_call","value":"http://changed.example.test/"})";
    const auto with_next = [&next_call](const std::string& other) {
        return R"({"table":"domains","settings":[)" + next_call + "," + other + "]}";
    };
    const char* not_here = "not an action URL setting; only the action URLs, their user name and password and the "
                           "notification URL are written here";
    const struct {
        std::string who;
        std::string body;
        std::string status;
        std::string error;
    } cases[] = {
        {basic("sysadm", "sys-pw"), with_next(R"({"name":"visible","value":"false"})"), refused(),
         std::string("visible: ") + not_here},
        {basic("root", "root-pw"), with_next(R"({"name":"visible","value":"false"})"), refused(),
         std::string("visible: ") + not_here},
        {basic("sysadm", "sys-pw"), with_next(R"({"name":"max_extensions","value":"999"})"), refused(),
         std::string("max_extensions: ") + not_here},
        {dadm(), with_next(R"({"name":"max_extensions","value":"999"})"), refused(),
         std::string("max_extensions: ") + not_here},
        {dadm(), with_next(R"({"name":"nosuch","value":"x"})"), refused(), std::string("nosuch: ") + not_here},
        {dadm(), with_next(R"({"value":"nameless"})"), "HTTP/1.1 400 Bad Request",
         "settings: every setting needs a name and a value, both text"},
        {dadm(), with_next(R"({"name":"acturl_dnd","value":7})"), "HTTP/1.1 400 Bad Request",
         "acturl_dnd: every setting needs a name and a value, both text"},
        {dadm(), R"({"table":"users","settings":[)" + next_call + "]}", "HTTP/1.1 400 Bad Request",
         "table: only the domains table holds action URL settings"},
        {dadm(), R"({"table":"domains","settings":{"acturl_call":"x"}})", "HTTP/1.1 400 Bad Request",
         "settings: expected a table and a list of settings, each with a name and a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string reply = call("POST", "actionurl_settings", c.who, c.body);
        EXPECT_EQ(status_of(reply), c.status);
        EXPECT_EQ(text_of(json(value_of(body_of(reply))).member_string(str("error"))), c.error);
        EXPECT_EQ(text_of(domains.get(domain, domains_col::acturl_call)), "http://desk.example.test/call");
        EXPECT_EQ(text_of(domains.get(domain, domains_col::visible)), "true");
        EXPECT_EQ(text_of(domains.get(domain, domains_col::max_extensions)), "");
    }
    EXPECT_EQ(status_of(call("GET", "actionurl_settings", oadm())), refused());
    EXPECT_EQ(status_of(call("DELETE", "actionurl_settings", dadm())), not_found());
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
