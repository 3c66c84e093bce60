// A domain's action URL settings: the ten shown in order without the
// password, a domain administrator writing only those and the password, a
// system administrator any column of the domain.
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
        R"({"name":"acturl_call","value":"http://desk.example.test/call"},{"name":"acturl_dnd","value":7},)"
        R"({"name":"max_extensions","value":"999"},{"name":"nosuch","value":"x"},{"value":"nameless"}]})";
    EXPECT_EQ(body_of(call("POST", "actionurl_settings", dadm(), body)), "{}");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::acturl_password)), "desk-secret");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::acturl_call)), "http://desk.example.test/call");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::acturl_dnd)), "");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::max_extensions)), "") << "a limit is no action URL";
    EXPECT_EQ(body_of(call("GET", "actionurl_settings", dadm())).find("desk-secret"), std::string::npos);
    // A system administrator writes any column of the domain.
    EXPECT_EQ(body_of(call("PUT", "actionurl_settings", basic("sysadm", "sys-pw"), body)), "{}");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::max_extensions)), "999");

    for (const char* other : {R"({"table":"users","settings":[{"name":"acturl_call","value":"x"}]})",
                              R"({"table":"domains","settings":{"acturl_call":"x"}})", "garbage"})
        EXPECT_EQ(body_of(call("POST", "actionurl_settings", dadm(), other)), "{}") << other;
    EXPECT_EQ(text_of(domains.get(domain, domains_col::acturl_call)), "http://desk.example.test/call");
    EXPECT_EQ(status_of(call("GET", "actionurl_settings", oadm())), refused());
    EXPECT_EQ(status_of(call("DELETE", "actionurl_settings", dadm())), not_found());
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
