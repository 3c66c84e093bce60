// An account's user settings resource: the document of its settings in
// order with no secret in it, writes limited to the settings and secrets
// (never the columns that tie the account to its domain and type), values
// trimmed, one emergency location per tvalue, and the CardDAV
// authorisation and log-out carried by the same list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"
#include "db/schema.h"
#include "integrations/carddav/carddav.h"
#include "tests/support/web_request_recorder.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {
namespace {

std::vector<taken_web_request>& token_requests = taken_web_requests();

class account_user_settings : public rest_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        rest_fixture::SetUp();
        token_requests.clear();
        carddav_objects.clear();
        carddav_web_sender = take_web_request;
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        carddav_objects.clear();
        carddav_web_sender = send_web_request;
        rest_fixture::TearDown();
    }
    std::string call(const std::string& method, const std::string& who, const std::string& body = "",
                     const std::string& account = "40") REQUIRES(ctrl_run_mutex)
    {
        return rest(method, "/rest/domain/pbx.example.test/account/" + account + "/user_settings", who, body);
    }
    std::string dadm() { return basic("dadm", "dom-pw"); }
    static std::string settings(const std::string& pairs) { return "{\"table\":\"users\",\"settings\":[" + pairs + "]}"; }
    static std::string pair(const std::string& name, const std::string& value)
    {
        return "{\"name\":\"" + name + "\",\"value\":\"" + value + "\"}";
    }
};

TEST_F(account_user_settings, the_document_lists_the_settings_in_order_without_secrets)
{
    const int ext = users.get(alice, str("id")).to_int();
    extensions.set(ext, str("mb_timeout"), str("20"), false);
    extensions.set(ext, str("crm_password"), str("crm-secret"), false);
    extensions.set(ext, str("actsync_password"), str("as-secret"), false);
    const std::string shown = body_of(call("GET", dadm()));
    const json document(value_of(shown));
    EXPECT_EQ(text_of(document.member_string(str("table"))), "users");
    const json::map_view entries = document.member_object(str("settings")).get_map();
    EXPECT_EQ(entries.size(), 84);
    EXPECT_EQ(shown.find("\"first_name\""), shown.find("\"settings\":{") + 12) << shown;
    EXPECT_LT(shown.find("\"carddav_email\""), shown.find("\"profile\""));
    EXPECT_NE(shown.find("\"mb_timeout\":{\"name\":\"mb_timeout\",\"value\":\"20\"}"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("change_password"), std::string::npos);
    extensions.set(ext, str("web_recover"), str("true"), false);
    EXPECT_NE(body_of(call("GET", dadm())).find(",\"change_password\":{\"name\":\"change_password\",\"value\":true}}}"),
              std::string::npos);
}

TEST_F(account_user_settings, writes_reach_settings_and_secrets_only)
{
    const int ext = users.get(alice, str("id")).to_int();
    EXPECT_EQ(body_of(call("POST", dadm(),
                           settings(pair("dnd", " true\\r\\n") + "," + pair("view_settings", "compact") + "," +
                                    pair("crm_password", "new-crm") + "," + pair("type", "hunts") + "," +
                                    pair("domain", "9") + "," + pair("max_cdrs", "999") + "," + pair("", "x") + "," +
                                    "{\"name\":\"cfa\",\"value\":5}"))),
              "{}");
    EXPECT_EQ(text_of(extensions.get(ext, str("dnd"))), "true");
    EXPECT_EQ(text_of(users.get(alice, str("view_settings"))), "compact");
    EXPECT_EQ(text_of(extensions.get(ext, str("crm_password"))), "new-crm");
    EXPECT_EQ(text_of(users.get(alice, str("type"))), "extensions");
    EXPECT_EQ(text_of(users.get(alice, str("domain"))), std::to_string(domain));
    EXPECT_EQ(text_of(users.get(alice, str("max_cdrs"))), "");
    EXPECT_EQ(text_of(extensions.get(ext, str("cfa"))), "");

    // Another table's list, or none, changes nothing.
    EXPECT_EQ(body_of(call("PUT", dadm(), "{\"table\":\"extensions\",\"settings\":[" + pair("dnd", "false") + "]}")),
              "{}");
    EXPECT_EQ(body_of(call("PUT", dadm(), "{\"table\":\"users\"}")), "{}");
    EXPECT_EQ(text_of(extensions.get(ext, str("dnd"))), "true");

    // Access and methods.
    EXPECT_EQ(status_of(call("GET", basic("oadm", "other-pw"))), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(call("DELETE", dadm())), "HTTP/1.1 404 notfound");
}

TEST_F(account_user_settings, location_fields_make_one_location_per_tvalue)
{
    const std::string fields = settings(pair("name", "Office") + "," + pair("tvalue", "10.0.0.0/24") + "," +
                                        pair("city", "Boston") + "," + pair("e911_num", "911"));
    call("POST", dadm(), fields);
    call("POST", dadm(), fields);
    ASSERT_EQ(locations.select().size(), 1u);
    const int row = *locations.select().begin();
    EXPECT_EQ(text_of(locations.get(row, str("city"))), "Boston");
    EXPECT_EQ(text_of(locations.get(row, str("user"))), std::to_string(alice));
    EXPECT_EQ(text_of(locations.get(row, str("domain"))), std::to_string(domain));
    EXPECT_EQ(text_of(users.get(alice, str("location"))), "");
}

TEST_F(account_user_settings, the_carddav_code_and_logout_travel_in_the_list)
{
    write_text(carddav_oauth_file, "<carddav-oauth><token_url>https://oauth.example.test/o/oauth2/token</token_url>"
                                   "<principals_url>https://api.example.test/carddav/v1/principals</principals_url>"
                                   "<client_id>1-a.example.test</client_id><client_secret>s</client_secret>"
                                   "</carddav-oauth>");
    // Without a state an empty code does nothing.
    call("POST", dadm(), settings(pair("carddav_authcode", "")));
    EXPECT_TRUE(carddav_objects.empty());
    EXPECT_TRUE(token_requests.empty());
    // The address comes first, so the authorisation takes it.
    call("POST", dadm(), settings(pair("carddav_email", "alice@example.test") + "," + pair("carddav_authcode", " 4/x ")));
    ASSERT_EQ(carddav_objects.count(alice), 1u);
    EXPECT_EQ(text_of(carddav_objects.at(alice).email), "alice@example.test");
    ASSERT_EQ(token_requests.size(), 1u);
    EXPECT_NE(token_requests[0].body_text().find("&code=4%2fx&"), std::string::npos)
        << token_requests[0].body_text();
    call("POST", dadm(), settings(pair("carddav_logout", "yes")));
    EXPECT_EQ(carddav_objects.count(alice), 1u);
    call("POST", dadm(), settings(pair("carddav_logout", "logout")));
    EXPECT_TRUE(carddav_objects.empty());
}

}  // namespace
}  // namespace rest_test
