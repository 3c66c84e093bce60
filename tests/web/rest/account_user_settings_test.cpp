// An account's user settings: the personal settings in their fixed order,
// only those written (never the account's names, domain, type, credit or
// dial plan, never another account's extension row), a new emergency
// location from posted fields, and CardDAV commands that reach the account's
// contact synchronisation.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "db/schema.h"
#include "integrations/carddav/carddav.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/web/rest/tenant_resource_fixture.h"
#include "web/rest/account_user_settings.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

// The CardDAV requests that went out, as "<method> <user id>".
std::vector<std::string> carddav_sent;

void record_carddav_request(int, const str& context, const str&, const str&, const str&, const str& method,
                            const str&, const str&, webclient_callback)
{
    carddav_sent.push_back(text_of(method) + " " + text_of(context));
}

class user_settings : public tenant_resource_fixture {
protected:
    void TearDown() override
    {
        carddav_objects.clear();
        carddav_web_sender = send_web_request;
        carddav_sent.clear();
        tenant_resource_fixture::TearDown();
    }
    static std::string settings_path(const std::string& name)
    {
        return "/rest/domain/pbx.example.test/account/" + name + "/user_settings";
    }
    static std::string settings_body(const std::string& table, const std::string& pairs)
    {
        return R"({"table":")" + table + R"(","settings":[)" + pairs + "]}";
    }
    static std::string pair(const std::string& name, const std::string& value)
    {
        return R"({"name":")" + name + R"(","value":)" + value + "}";
    }
};

TEST_F(user_settings, list_the_personal_settings_in_order)
{
    const int hundred = make_extension(domain, {"100"});
    extensions.set(users.get(hundred, users_col::id).to_int(), extensions_col::cfn_timeout, str("20"), false);
    users.set(hundred, users_col::view_settings, str("compact"), false);
    users.set(hundred, users_col::credit, str("12.50"), false);
    const std::string reply = rest("GET", settings_path("100"), dadm());
    EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
    const std::string body = body_of(reply);
    std::vector<std::string> names;
    const std::regex entry("\"([a-z_0-9]+)\":\\{\"name\":\"([a-z_0-9]+)\"");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), entry); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1].str(), (*it)[2].str());
        names.push_back((*it)[1].str());
    }
    // What a user writes of his account on his pages, its secrets aside:
    // the "users" columns first, then the extension's.
    ASSERT_EQ(names.size(), 65u) << body;
    ASSERT_EQ(user_settings_names().size(), 65u);
    for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(names[i], text_of(user_settings_names()[i]));
    EXPECT_EQ(names.front(), "dialog_subscribe");
    EXPECT_EQ(names.back(), "profile");
    for (const char* never : {"\"password\"", "\"web_pass\"", "\"mb_pin\"", "\"mb_size\"", "\"moh\""})
        EXPECT_EQ(body.find(never), std::string::npos) << never;
    const json parsed(value_of(body));
    EXPECT_EQ(text_of(parsed.member_string(str("table"))), "users");
    const json& settings = parsed.member_object(str("settings"));
    EXPECT_EQ(text_of(settings.member_object(str("cfn_timeout")).member_string(str("value"))), "20");
    EXPECT_EQ(text_of(settings.member_object(str("view_settings")).member_string(str("value"))), "compact");
    EXPECT_EQ(body.find("12.50"), std::string::npos) << "credit is no personal setting";
    EXPECT_EQ(body.find("change_password"), std::string::npos);

    // After a password recovery the user is asked to change it.
    set_extension_value(hundred, extensions_col::web_recover, str("true"));
    const std::string recovered = body_of(rest("GET", settings_path("100"), dadm()));
    const std::string tail = ",\"change_password\":{\"name\":\"change_password\",\"value\":true}}}";
    ASSERT_GE(recovered.size(), tail.size());
    EXPECT_EQ(recovered.substr(recovered.size() - tail.size()), tail);
}

TEST_F(user_settings, take_what_the_users_pages_take_and_refuse_the_rest_in_words)
{
    const int account_row = users.get(alice, users_col::id).to_int();
    extensions.set(account_row, extensions_col::password, str("sip-pw"), false);
    extensions.set(account_row, extensions_col::mb_size, str("20"), false);
    users.set(alice, users_col::credit, str("5.00"), false);
    // Each refused with the reason in words, the whole body left unstored:
    // the account's names, domain and type, the administrators' columns of
    // both rows (the mailbox's size and hold music among them), the
    // password history, the secrets and names of no setting at all.
    const struct {
        const char* name;
        const char* value;
        const char* status;
        const char* reason;
    } refused[] = {
        {"domain", "2", "403 Permission Denied", "the server keeps it"},
        {"id", "7", "403 Permission Denied", "the server keeps it"},
        {"type", "hunts", "403 Permission Denied", "the server keeps it"},
        {"alias", "9", "403 Permission Denied", "the server keeps it"},
        {"credit", "1000", "403 Permission Denied", "only a system administrator may change it"},
        {"dial_plan", "9", "403 Permission Denied", "only an administrator may change it"},
        {"disabled", "true", "403 Permission Denied", "only an administrator may change it"},
        {"ani", "911", "403 Permission Denied", "only a system administrator may give caller numbers here"},
        {"mb_size", "100000", "403 Permission Denied", "only an administrator may change it"},
        {"moh", "1", "403 Permission Denied", "only an administrator may change it"},
        {"sip_hist", "", "403 Permission Denied", "only an administrator may change it"},
        {"admin", "true", "403 Permission Denied", "only an administrator may change it"},
        {"password", "stolen", "403 Permission Denied", "changed on the account's settings page"},
        {"no_such_column", "1", "400 Bad Request", "there is no such setting"},
    };
    for (const auto& attempt : refused) {
        SCOPED_TRACE(attempt.name);
        const std::string reply =
            rest("POST", settings_path("40"), alice_login(),
                 settings_body("users", pair("dnd", "\"true\"") + "," +
                                            pair(attempt.name, "\"" + std::string(attempt.value) + "\"")));
        EXPECT_EQ(status_of(reply), std::string("HTTP/1.1 ") + attempt.status) << reply;
        EXPECT_NE(body_of(reply).find(std::string(attempt.name) + ": "), std::string::npos) << reply;
        EXPECT_NE(body_of(reply).find(attempt.reason), std::string::npos) << reply;
        EXPECT_EQ(text_of(extension_value(alice, extensions_col::dnd)), "");
    }
    EXPECT_EQ(users.get(alice, users_col::domain).to_int(), domain);
    EXPECT_EQ(text_of(users.get(alice, users_col::credit)), "5.00");
    EXPECT_EQ(text_of(users.get(alice, users_col::dial_plan)), "");
    EXPECT_EQ(text_of(users.get(alice, users_col::ani)), "");
    EXPECT_EQ(text_of(users.get(alice, users_col::disabled)), "");
    EXPECT_EQ(users.get(alice, users_col::id).to_int(), account_row);
    EXPECT_EQ(text_of(users.get(alice, users_col::type)), "extensions");
    EXPECT_EQ(text_of(extensions.get(account_row, extensions_col::password)), "sip-pw");
    EXPECT_EQ(text_of(extensions.get(account_row, extensions_col::mb_size)), "20");

    // What his own pages take is taken, of both rows; an empty name is none.
    const std::string own = settings_body("users", pair("dnd", "\"true\"") + "," + pair("cfa", "\" 555\\r\\n\"") +
                                                       "," + pair("cfb", "42") + "," +
                                                       pair("dialog_subscribe", "\"true\"") + "," + pair("", "\"x\""));
    EXPECT_EQ(body_of(rest("POST", settings_path("40"), alice_login(), own)), "{}");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::dnd)), "true");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::cfa)), "555");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::cfb)), "");
    EXPECT_EQ(text_of(users.get(alice, users_col::dialog_subscribe)), "true");
    const json read_back(value_of(body_of(rest("GET", settings_path("40"), alice_login()))));
    EXPECT_EQ(text_of(read_back.member_object(str("settings")).member_object(str("dnd")).member_string(str("value"))),
              "true");

    // Another table, or no array of settings, changes nothing.
    for (const std::string& other : {settings_body("extensions", pair("dnd", "\"false\"")),
                                     std::string(R"({"table":"users","settings":{"dnd":"false"}})"),
                                     std::string("not json")}) {
        EXPECT_EQ(body_of(rest("PUT", settings_path("40"), alice_login(), other)), "{}") << other;
        EXPECT_EQ(text_of(extension_value(alice, extensions_col::dnd)), "true") << other;
    }
}

TEST_F(user_settings, are_the_accounts_and_its_domain_administrators)
{
    const std::string path = settings_path("40");
    EXPECT_EQ(status_of(rest("GET", path, dadm())), "HTTP/1.1 200 Ok");
    EXPECT_EQ(status_of(rest("GET", path, basic("sysadm", "sys-pw"))), "HTTP/1.1 200 Ok");
    for (const std::string& who : {oadm(), basic("41", "bob-pw"), std::string()}) {
        const std::string reply = rest("GET", path, who);
        EXPECT_EQ(status_of(reply), refused());
        EXPECT_EQ(header_of(reply, "Cache-Control"), "");
    }
    EXPECT_EQ(status_of(rest("POST", path, basic("41", "bob-pw"), settings_body("users", pair("dnd", "\"true\"")))),
              refused());
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::dnd)), "");
    EXPECT_EQ(status_of(rest("DELETE", path, dadm())), not_found());
}

TEST_F(user_settings, of_an_account_that_is_no_extension_leave_extension_rows_alone)
{
    // The queue's "id" names its own type row, which is also a row number of
    // "extensions": alice's.
    const int alices_row = users.get(alice, users_col::id).to_int();
    users.set(queue, users_col::id, str(alices_row, 1), false);
    extensions.set(alices_row, extensions_col::email_address, str("alice@example.test"), false);
    const std::string path = settings_path("70");
    const std::string shown = body_of(rest("GET", path, dadm()));
    EXPECT_EQ(shown.find("alice@example.test"), std::string::npos) << shown;
    EXPECT_NE(shown.find(R"("email_address":{"name":"email_address","value":""})"), std::string::npos) << shown;
    const std::string refused = rest("POST", path, dadm(),
                                     settings_body("users", pair("email_address", "\"queue@example.test\"") + "," +
                                                                pair("view_settings", "\"wide\"")));
    EXPECT_EQ(status_of(refused), "HTTP/1.1 400 Bad Request") << refused;
    EXPECT_NE(body_of(refused).find("email_address: only an extension has this setting"), std::string::npos);
    EXPECT_EQ(text_of(extensions.get(alices_row, extensions_col::email_address)), "alice@example.test");
    EXPECT_EQ(text_of(users.get(queue, users_col::view_settings)), "");
    EXPECT_EQ(body_of(rest("POST", path, dadm(), settings_body("users", pair("view_settings", "\"wide\"")))), "{}");
    EXPECT_EQ(text_of(extensions.get(alices_row, extensions_col::email_address)), "alice@example.test");
    EXPECT_EQ(text_of(users.get(queue, users_col::view_settings)), "wide");
}

TEST_F(user_settings, posted_location_fields_make_one_location_of_the_account)
{
    const std::string body =
        settings_body("users", pair("name", "\"Room 12\"") + "," + pair("tvalue", "\"r12\"") + "," +
                                   pair("street", "\"1 Main St\"") + "," + pair("city", "\"Boston\""));
    // The account's domain is no field of a location: refused, none made.
    EXPECT_EQ(status_of(rest("POST", settings_path("40"), alice_login(),
                             settings_body("users", pair("tvalue", "\"r12\"") + "," + pair("domain", "\"99\"")))),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(locations.size(), 0);
    EXPECT_EQ(body_of(rest("POST", settings_path("40"), alice_login(), body)), "{}");
    ASSERT_EQ(locations.size(), 1);
    const int row = locations.first();
    EXPECT_EQ(text_of(locations.get(row, locations_col::name)), "Room 12");
    EXPECT_EQ(text_of(locations.get(row, locations_col::street)), "1 Main St");
    EXPECT_EQ(text_of(locations.get(row, locations_col::zip)), "");
    EXPECT_EQ(locations.get(row, locations_col::domain).to_int(), domain);
    EXPECT_EQ(locations.get(row, locations_col::user).to_int(), alice);
    EXPECT_EQ(text_of(users.get(alice, users_col::location)), "");
    EXPECT_EQ(body_of(rest("POST", settings_path("40"), alice_login(), body)), "{}");
    EXPECT_EQ(locations.size(), 1);
    // Another domain's location of that token does not stand in the way.
    locations.set(row, locations_col::domain, str(other_domain, 1), false);
    rest("POST", settings_path("40"), alice_login(), body);
    EXPECT_EQ(locations.size(), 2);

    // The chosen location is one of the account's domain, or none.
    const int own = locations.last();
    for (const auto& [posted, stored] : std::vector<std::pair<std::string, std::string>>{
             {std::to_string(own), std::to_string(own)},
             {std::to_string(row), std::to_string(own)},
             {"x1", std::to_string(own)},
             {"", ""}}) {
        rest("POST", settings_path("40"), alice_login(), settings_body("users", pair("location", "\"" + posted + "\"")));
        EXPECT_EQ(text_of(users.get(alice, users_col::location)), stored) << posted;
    }
}

TEST_F(user_settings, a_value_the_account_may_not_take_refuses_the_body_with_its_reason)
{
    extensions.set(users.get(alice, users_col::id).to_int(), extensions_col::dnd, str("false"), false);
    const std::string reply = rest("POST", settings_path("40"), alice_login(),
                                   settings_body("users", pair("dnd", "\"true\"") + "," + pair("mb_enable", "\"perhaps\"")));
    EXPECT_EQ(status_of(reply), "HTTP/1.1 400 Bad Request") << reply;
    EXPECT_NE(body_of(reply).find("mb_enable: must be one of"), std::string::npos) << reply;
    // Nothing of the body was stored, not even its good values.
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::dnd)), "false");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::mb_enable)), "");
}

TEST_F(user_settings, take_only_a_button_list_of_the_domain_or_the_accounts_own)
{
    const auto list = [](int domain_id, const std::string& user) {
        const int row = button_lists.add(false);
        button_lists.set(row, button_lists_col::domain, str(domain_id, 1), false);
        button_lists.set(row, button_lists_col::user, str(user.c_str()), false);
        button_lists.set(row, button_lists_col::name, str(user.empty() ? "shared" : ""), true);
        return std::to_string(row);
    };
    const std::string named = list(domain, "");
    const std::string theirs = list(other_domain, "");
    const std::string someone_elses = list(domain, "999");
    for (const auto& [posted, stored] : std::vector<std::pair<std::string, std::string>>{
             {named, named}, {theirs, named}, {someone_elses, named}, {"x", named}, {"", ""}}) {
        rest("POST", settings_path("40"), alice_login(), settings_body("users", pair("profile", "\"" + posted + "\"")));
        EXPECT_EQ(text_of(extension_value(alice, extensions_col::profile)), stored) << posted;
    }
}

TEST_F(user_settings, carddav_commands_reach_the_accounts_contact_synchronisation)
{
    carddav_web_sender = record_carddav_request;
    const auto post = [&](const std::string& name, const std::string& value) REQUIRES(ctrl_run_mutex) {
        return body_of(rest("POST", settings_path("40"), alice_login(), settings_body("users", pair(name, value))));
    };
    EXPECT_EQ(post("carddav_authcode", "\"\""), "{}");
    EXPECT_EQ(post("carddav_logout", "\"logout\""), "{}");
    EXPECT_TRUE(carddav_objects.empty()) << "no state: nothing to synchronise or drop";
    EXPECT_TRUE(carddav_sent.empty());

    // A code comes with other settings: both are applied. The installation
    // has no OAuth2 client here, so the state is made and nothing is sent.
    const std::string authcode = settings_body("users", pair("dnd", "\"true\"") + "," +
                                                            pair("carddav_authcode", "\"code-1\""));
    EXPECT_EQ(body_of(rest("POST", settings_path("40"), alice_login(), authcode)), "{}");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::dnd)), "true");
    ASSERT_EQ(carddav_objects.count(alice), 1u);
    EXPECT_EQ(text_of(carddav_objects.at(alice).domain_id), std::to_string(domain));
    EXPECT_EQ(text_of(carddav_objects.at(alice).user_id), std::to_string(alice));
    EXPECT_TRUE(carddav_sent.empty());

    // An empty code synchronises the existing state at once.
    post("carddav_authcode", "\"\"");
    EXPECT_EQ(carddav_sent, (std::vector<std::string>{"REPORT " + std::to_string(alice)}));
    post("carddav_logout", "\"yes\"");
    EXPECT_EQ(carddav_objects.count(alice), 1u) << "only \"logout\" drops the state";
    post("carddav_logout", "\"logout\"");
    EXPECT_EQ(carddav_objects.count(alice), 0u);
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
