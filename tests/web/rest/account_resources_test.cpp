// The resources of one account: its personal settings (only the settings of
// the user pages are written, a new emergency location comes with them,
// CardDAV commands reach the sync code or are not found), its names (kept
// lower case, never empty, never another account's), its activity log and
// the queue wallboards a user or an administrator may watch.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/extension_fields.h"
#include "runtime/sync/boundary.h"
#include "tests/web/rest/rest_fixture.h"
#include "web/rest/account_user_settings.h"

namespace rest_test {
namespace {

std::vector<std::string> carddav_calls;
bool carddav_state = false;

class account_resources : public rest_fixture {
protected:
    void TearDown() override
    {
        carddav_hooks = carddav_duties{};
        carddav_calls.clear();
        carddav_state = false;
        for (table* t : {&locations, &acds}) t->clear();
        rest_fixture::TearDown();
    }

    std::string dadm() { return basic("dadm", "dom-pw"); }
    std::string oadm() { return basic("oadm", "other-pw"); }
    std::string alice_login() { return basic("40", "alice-pw"); }
    std::string settings_path(const std::string& name)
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
    str extension_value(int account, const char* column) REQUIRES(ctrl_run_mutex)
    {
        return extensions.get(users.get(account, str("id")).to_int(), str(column));
    }
    // A request with a body of any content type.
    std::string send(const std::string& method, const std::string& target, const std::string& type,
                     const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        test_connection c;
        return exchange(c, method + " " + target + " HTTP/1.1\r\nHost: pbx.example.test\r\n" + dadm() +
                               "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body);
    }
    static std::string refused() { return "HTTP/1.1 403 Permission Denied"; }
    static std::string not_found() { return "HTTP/1.1 404 notfound"; }
};

TEST_F(account_resources, user_settings_list_the_personal_settings_in_order)
{
    const int hundred = make_extension(domain, {"100"});
    extensions.set(users.get(hundred, str("id")).to_int(), str("cfn_timeout"), str("20"), false);
    users.set(hundred, str("view_settings"), str("compact"), false);
    users.set(hundred, str("credit"), str("12.50"), false);
    const std::string reply = rest("GET", settings_path("100"), dadm());
    EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
    const std::string body = body_of(reply);
    std::vector<std::string> names;
    const std::regex entry("\"([a-z_0-9]+)\":\\{\"name\":\"([a-z_0-9]+)\"");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), entry); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1].str(), (*it)[2].str());
        names.push_back((*it)[1].str());
    }
    ASSERT_EQ(names.size(), 84u) << body;
    ASSERT_EQ(user_settings_names().size(), 84u);
    for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(names[i], text_of(user_settings_names()[i]));
    EXPECT_EQ(names.front(), "first_name");
    EXPECT_EQ(names.back(), "profile");
    const json parsed(value_of(body));
    EXPECT_EQ(text_of(parsed.member_string(str("table"))), "users");
    const json& settings = parsed.member_object(str("settings"));
    EXPECT_EQ(text_of(settings.member_object(str("cfn_timeout")).member_string(str("value"))), "20");
    EXPECT_EQ(text_of(settings.member_object(str("view_settings")).member_string(str("value"))), "compact");
    EXPECT_EQ(body.find("12.50"), std::string::npos) << "credit is no personal setting";
    EXPECT_EQ(body.find("change_password"), std::string::npos);

    // After a password recovery the user is asked to change it.
    set_extension_value(hundred, str("web_recover"), str("true"));
    const std::string recovered = body_of(rest("GET", settings_path("100"), dadm()));
    const std::string tail = ",\"change_password\":{\"name\":\"change_password\",\"value\":true}}}";
    ASSERT_GE(recovered.size(), tail.size());
    EXPECT_EQ(recovered.substr(recovered.size() - tail.size()), tail);
}

TEST_F(account_resources, user_settings_write_only_personal_settings)
{
    const int account_row = users.get(alice, str("id")).to_int();
    extensions.set(account_row, str("password"), str("sip-pw"), false);
    users.set(alice, str("credit"), str("5.00"), false);
    const std::string body = settings_body(
        "users", pair("dnd", "\"true\"") + "," + pair("cfa", "\" 555\\r\\n\"") + "," + pair("cfb", "42") + "," +
                     pair("dialog_subscribe", "\"true\"") + "," + pair("domain", "\"2\"") + "," +
                     pair("credit", "\"1000\"") + "," + pair("dial_plan", "\"9\"") + "," + pair("ani", "\"911\"") +
                     "," + pair("disabled", "\"true\"") + "," + pair("id", "\"7\"") + "," +
                     pair("type", "\"hunts\"") + "," + pair("alias", "\"9\"") + "," +
                     pair("password", "\"stolen\"") + "," + pair("", "\"x\""));
    EXPECT_EQ(body_of(rest("POST", settings_path("40"), alice_login(), body)), "{}");
    EXPECT_EQ(text_of(extension_value(alice, "dnd")), "true");
    EXPECT_EQ(text_of(extension_value(alice, "cfa")), "555");
    EXPECT_EQ(text_of(extension_value(alice, "cfb")), "");
    EXPECT_EQ(text_of(users.get(alice, str("dialog_subscribe"))), "true");
    EXPECT_EQ(users.get(alice, str("domain")).to_int(), domain);
    EXPECT_EQ(text_of(users.get(alice, str("credit"))), "5.00");
    EXPECT_EQ(text_of(users.get(alice, str("dial_plan"))), "");
    EXPECT_EQ(text_of(users.get(alice, str("ani"))), "");
    EXPECT_EQ(text_of(users.get(alice, str("disabled"))), "");
    EXPECT_EQ(users.get(alice, str("id")).to_int(), account_row);
    EXPECT_EQ(text_of(users.get(alice, str("type"))), "extensions");
    EXPECT_EQ(text_of(extensions.get(account_row, str("password"))), "sip-pw");
    const json read_back(value_of(body_of(rest("GET", settings_path("40"), alice_login()))));
    EXPECT_EQ(text_of(read_back.member_object(str("settings")).member_object(str("dnd")).member_string(str("value"))),
              "true");

    // Another table, or no array of settings, changes nothing.
    for (const std::string& other : {settings_body("extensions", pair("dnd", "\"false\"")),
                                     std::string(R"({"table":"users","settings":{"dnd":"false"}})"),
                                     std::string("not json")}) {
        EXPECT_EQ(body_of(rest("PUT", settings_path("40"), alice_login(), other)), "{}") << other;
        EXPECT_EQ(text_of(extension_value(alice, "dnd")), "true") << other;
    }
}

TEST_F(account_resources, user_settings_are_the_accounts_and_its_domain_administrators)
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
    EXPECT_EQ(text_of(extension_value(alice, "dnd")), "");
    EXPECT_EQ(status_of(rest("DELETE", path, dadm())), not_found());
}

TEST_F(account_resources, user_settings_of_an_account_that_is_no_extension_leave_extension_rows_alone)
{
    // The queue's "id" names its own type row, which is also a row number of
    // "extensions": alice's.
    const int alices_row = users.get(alice, str("id")).to_int();
    users.set(queue, str("id"), str(alices_row, 1), false);
    extensions.set(alices_row, str("email_address"), str("alice@example.test"), false);
    const std::string path = settings_path("70");
    const std::string shown = body_of(rest("GET", path, dadm()));
    EXPECT_EQ(shown.find("alice@example.test"), std::string::npos) << shown;
    EXPECT_NE(shown.find(R"("email_address":{"name":"email_address","value":""})"), std::string::npos) << shown;
    EXPECT_EQ(body_of(rest("POST", path, dadm(),
                           settings_body("users", pair("email_address", "\"queue@example.test\"") + "," +
                                                      pair("view_settings", "\"wide\"")))),
              "{}");
    EXPECT_EQ(text_of(extensions.get(alices_row, str("email_address"))), "alice@example.test");
    EXPECT_EQ(text_of(users.get(queue, str("view_settings"))), "wide");
}

TEST_F(account_resources, posted_location_fields_make_one_location_of_the_account)
{
    const std::string body =
        settings_body("users", pair("name", "\"Room 12\"") + "," + pair("tvalue", "\"r12\"") + "," +
                                   pair("street", "\"1 Main St\"") + "," + pair("city", "\"Boston\"") + "," +
                                   pair("domain", "\"99\""));
    EXPECT_EQ(body_of(rest("POST", settings_path("40"), alice_login(), body)), "{}");
    ASSERT_EQ(locations.size(), 1);
    const int row = locations.first();
    EXPECT_EQ(text_of(locations.get(row, str("name"))), "Room 12");
    EXPECT_EQ(text_of(locations.get(row, str("street"))), "1 Main St");
    EXPECT_EQ(text_of(locations.get(row, str("zip"))), "");
    EXPECT_EQ(locations.get(row, str("domain")).to_int(), domain);
    EXPECT_EQ(locations.get(row, str("user")).to_int(), alice);
    EXPECT_EQ(text_of(users.get(alice, str("location"))), "");
    EXPECT_EQ(body_of(rest("POST", settings_path("40"), alice_login(), body)), "{}");
    EXPECT_EQ(locations.size(), 1);
    // Another domain's location of that token does not stand in the way.
    locations.set(row, str("domain"), str(other_domain, 1), false);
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
        EXPECT_EQ(text_of(users.get(alice, str("location"))), stored) << posted;
    }
}

TEST_F(account_resources, carddav_commands_reach_the_sync_code_or_are_not_found)
{
    const std::string authcode = settings_body("users", pair("dnd", "\"true\"") + "," +
                                                            pair("carddav_authcode", "\"code-1\""));
    EXPECT_EQ(status_of(rest("POST", settings_path("40"), alice_login(), authcode)), not_found());
    EXPECT_EQ(text_of(extension_value(alice, "dnd")), "") << "nothing of a refused request is applied";

    install_boundary(carddav_hooks,
                     {
                         .has_state = [](int) { return carddav_state; },
                         .authorize =
                             [](int d, int a, const str& code) {
                                 carddav_state = true;
                                 carddav_calls.push_back("authorize " + std::to_string(d) + " " + std::to_string(a) +
                                                         " " + text_of(code));
                             },
                         .sync_collection = [](int a) { carddav_calls.push_back("sync " + std::to_string(a)); },
                         .log_out =
                             [](int a) {
                                 carddav_state = false;
                                 carddav_calls.push_back("logout " + std::to_string(a));
                             },
                     });
    const auto post = [&](const std::string& name, const std::string& value) REQUIRES(ctrl_run_mutex) {
        return body_of(rest("POST", settings_path("40"), alice_login(), settings_body("users", pair(name, value))));
    };
    EXPECT_EQ(post("carddav_authcode", "\"\""), "{}");
    EXPECT_EQ(post("carddav_logout", "\"logout\""), "{}");
    EXPECT_TRUE(carddav_calls.empty()) << "no state: nothing to synchronise or drop";
    EXPECT_EQ(body_of(rest("POST", settings_path("40"), alice_login(), authcode)), "{}");
    EXPECT_EQ(text_of(extension_value(alice, "dnd")), "true");
    post("carddav_authcode", "\"\"");
    post("carddav_logout", "\"yes\"");
    post("carddav_logout", "\"logout\"");
    const std::string a = std::to_string(alice);
    EXPECT_EQ(carddav_calls, (std::vector<std::string>{"authorize " + std::to_string(domain) + " " + a + " code-1",
                                                        "sync " + a, "logout " + a}));
}

TEST_F(account_resources, aliases_are_listed_added_changed_and_deleted)
{
    const std::string path = "/rest/account/40@pbx.example.test/alias";
    const int first = users.get(alice, str("alias")).to_int();
    const std::string added = body_of(rest("POST", path, dadm(), R"({"display":"Front.Desk","text":"Hello"})"));
    const int second = atoi(added.c_str());
    ASSERT_GT(second, first) << added;
    EXPECT_EQ(text_of(user_alias.get(second, str("name"))), "front.desk");
    EXPECT_EQ(text_of(user_alias.get(second, str("display"))), "Front.Desk");
    EXPECT_EQ(text_of(user_alias.get(second, str("text"))), "Hello");
    EXPECT_EQ(user_alias.get(second, str("domain")).to_int(), domain);
    EXPECT_EQ(find_account(domain, str("FRONT.desk")), alice);
    // A typed number loses its separators in the name; the display keeps them.
    const int typed = atoi(body_of(rest("POST", path, dadm(), R"({"display":"(555) 123-4567"})")).c_str());
    ASSERT_GT(typed, 0);
    EXPECT_EQ(text_of(user_alias.get(typed, str("display"))), "(555) 123-4567");
    const std::string typed_name = text_of(user_alias.get(typed, str("name")));
    EXPECT_EQ(typed_name.find_first_of("() -"), std::string::npos) << typed_name;
    EXPECT_NE(typed_name.find("5551234567"), std::string::npos) << typed_name;
    EXPECT_EQ(body_of(rest("DELETE", path + "/" + std::to_string(typed), dadm())), "true");

    const json listed(value_of(body_of(rest("GET", path, dadm()))));
    ASSERT_EQ(listed.get_map().size(), 2);
    EXPECT_TRUE(listed.member_object(str(first, 1)).member_bool(str("primary")));
    EXPECT_FALSE(listed.member_object(str(second, 1)).member_bool(str("primary")));
    EXPECT_EQ(text_of(listed.member_object(str(second, 1)).member_string(str("name"))), "front.desk");

    // A name is required and must be free; nothing is added without one.
    const int rows = user_alias.size();
    for (const char* body : {"{}", R"({"text":"x"})", R"({"display":""})", R"({"display":"41"})", "nonsense"})
        EXPECT_EQ(status_of(rest("POST", path, dadm(), body)), not_found()) << body;
    EXPECT_EQ(status_of(send("POST", path, "audio/wav", "RIFF")), not_found());
    EXPECT_EQ(user_alias.size(), rows);

    // primary false changes nothing, true moves the primary name.
    const std::string second_path = path + "/" + std::to_string(second);
    EXPECT_EQ(body_of(rest("PUT", second_path, dadm(), R"({"primary":false,"comment":"desk"})")),
              std::to_string(second));
    EXPECT_EQ(users.get(alice, str("alias")).to_int(), first);
    EXPECT_EQ(text_of(user_alias.get(second, str("comment"))), "desk");
    EXPECT_EQ(text_of(user_alias.get(second, str("name"))), "front.desk") << "no display, no new name";
    rest("PUT", second_path, dadm(), R"({"primary":true})");
    EXPECT_EQ(users.get(alice, str("alias")).to_int(), second);

    // Deleting the primary name makes the lowest remaining one primary;
    // the last name stays.
    EXPECT_EQ(body_of(rest("DELETE", second_path, dadm())), "true");
    EXPECT_FALSE(user_alias.exists(second));
    EXPECT_EQ(users.get(alice, str("alias")).to_int(), first);
    EXPECT_EQ(status_of(rest("DELETE", path + "/" + std::to_string(first), dadm())), not_found());
    EXPECT_TRUE(user_alias.exists(first));
}

TEST_F(account_resources, alias_changes_stay_with_the_account_and_its_administrators)
{
    const std::string path = "/rest/account/40@pbx.example.test/alias";
    const int extra = atoi(body_of(rest("POST", path, dadm(), R"({"display":"reception"})")).c_str());
    ASSERT_GT(extra, 0);
    const int bobs = users.get(bob, str("alias")).to_int();
    const int carols = users.get(carol, str("alias")).to_int();
    // Another account's alias is not this account's to change or delete.
    for (int foreign : {bobs, carols}) {
        const std::string target = path + "/" + std::to_string(foreign);
        EXPECT_EQ(status_of(rest("PUT", target, dadm(), R"({"primary":true,"display":"mine"})")), not_found());
        EXPECT_EQ(status_of(rest("DELETE", target, dadm())), not_found());
        EXPECT_TRUE(user_alias.exists(foreign));
        EXPECT_NE(text_of(user_alias.get(foreign, str("name"))), "mine");
    }
    EXPECT_EQ(users.get(alice, str("alias")).to_int() == bobs, false);
    for (const char* id : {"abc", "", "-1", "0"})
        EXPECT_EQ(status_of(rest("DELETE", path + "/" + id, dadm())), not_found()) << id;

    EXPECT_EQ(status_of(rest("GET", path, oadm())), refused());
    EXPECT_EQ(status_of(rest("GET", path, alice_login())), refused());
    EXPECT_EQ(status_of(rest("POST", path, oadm(), R"({"display":"sneaky"})")), refused());
    EXPECT_EQ(find_account(domain, str("sneaky")), 0);
    EXPECT_EQ(status_of(rest("PATCH", path, dadm())), not_found());
}

TEST_F(account_resources, an_alias_recording_is_stored_and_removed)
{
    const std::string path = "/rest/account/40@pbx.example.test/alias";
    const int alias = users.get(alice, str("alias")).to_int();
    const std::string target = path + "/" + std::to_string(alias);
    const std::string wave("RIFF\0\0\0\0WAVEdata", 16);
    EXPECT_EQ(body_of(send("PUT", target, "audio/wav", wave)), std::to_string(alias));
    const std::string file = "recordings/alias" + std::to_string(alias) + ".wav";
    EXPECT_EQ(text_of(user_alias.get(alias, str("wav"))), file);
    EXPECT_EQ(text_of(read_whole_file(str(file.c_str()))), wave);
    EXPECT_EQ(body_of(send("PUT", target, "audio/wav", "")), std::to_string(alias));
    EXPECT_EQ(text_of(user_alias.get(alias, str("wav"))), "");
    EXPECT_TRUE(read_whole_file(str(file.c_str()), true).empty());
}

class user_wallboards : public account_resources {
protected:
    void SetUp() override
    {
        account_resources::SetUp();
        sales = make_account(domain, {"72"}, "acds");
        support = make_account(domain, {"73"}, "acds");
        theirs = make_account(other_domain, {"80"}, "acds");
        queue_row(queue, "Front", "40", "");
        queue_row(sales, "Sales", "", "40-45");
        queue_row(support, "Support", "41", "");
        queue_row(theirs, "Theirs", "", "*");
    }
    void queue_row(int account, const char* display, const char* agents, const char* manager)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = acds.add(false);
        acds.set(row, str("display"), str(display), false);
        acds.set(row, str("agents"), str(agents), false);
        acds.set(row, str("manager"), str(manager), false);
        users.set(account, str("id"), str(row, 1), false);
    }
    // The queue names of a statistics document.
    static std::vector<std::string> queues_of(const std::string& body)
    {
        std::vector<std::string> names;
        const json parsed(value_of(body));
        for (const auto& member : parsed.member_object(str("acds")).get_map()) names.push_back(text_of(member.key));
        return names;
    }
    int sales = 0;
    int support = 0;
    int theirs = 0;
};

TEST_F(user_wallboards, a_user_sees_the_queues_worked_in_or_managed)
{
    const std::string list = "/rest/user/40@pbx.example.test/wallboard";
    EXPECT_EQ(body_of(rest("GET", list, alice_login())),
              R"([{"display":"Front","name":"70"},{"display":"Sales","name":"72"}])");
    EXPECT_EQ(body_of(rest("GET", "/rest/user/41@pbx.example.test/wallboard", basic("41", "bob-pw"))),
              R"([{"display":"Sales","name":"72"},{"display":"Support","name":"73"}])");
    // "*" lets every extension of the queue's domain see it.
    EXPECT_EQ(body_of(rest("GET", "/rest/user/50@other.example.test/wallboard", basic("oadm", "other-pw"))),
              R"([{"display":"Theirs","name":"80"}])");

    // Statistics: an administrator may pick any queue of the domain, the
    // user only those of the list; empty items and names of no queue drop.
    EXPECT_EQ(queues_of(body_of(rest("GET", list + "/70,,73,41,nosuch", dadm()))),
              (std::vector<std::string>{"70", "73"}));
    EXPECT_EQ(queues_of(body_of(rest("GET", list + "/70,,73,72", alice_login()))),
              (std::vector<std::string>{"70", "72"}));
    EXPECT_EQ(status_of(rest("GET", list + "/73", alice_login())), not_found());
    // Another domain's queue is no queue of this user's domain.
    EXPECT_EQ(status_of(rest("GET", list + "/80", dadm())), not_found());
    EXPECT_EQ(status_of(rest("GET", list, oadm())), refused());
    EXPECT_EQ(status_of(rest("GET", list, basic("41", "bob-pw"))), refused());
    EXPECT_EQ(status_of(rest("POST", list, alice_login(), "{}")), not_found());
    EXPECT_EQ(status_of(rest("DELETE", list, alice_login())), not_found());
}

TEST_F(user_wallboards, a_queue_wallboard_is_its_domains_administrators)
{
    const std::string path = "/rest/acd/70@pbx.example.test/wallboard";
    EXPECT_EQ(queues_of(body_of(rest("GET", path, dadm()))), (std::vector<std::string>{"70"}));
    EXPECT_EQ(status_of(rest("GET", path, oadm())), refused());
    EXPECT_EQ(status_of(rest("GET", path, alice_login())), refused());
    EXPECT_EQ(status_of(rest("GET", "/rest/acd/80@other.example.test/wallboard", dadm())), refused());
    EXPECT_EQ(status_of(rest("POST", path, dadm(), "{}")), not_found());
    EXPECT_EQ(status_of(rest("DELETE", path, dadm())), not_found());
}

TEST_F(account_resources, the_activity_log_is_shown_to_the_account_and_emptied)
{
    const std::string path = "/rest/user/40@pbx.example.test/log";
    EXPECT_EQ(body_of(rest("GET", path, alice_login())), "[]");
    account_requester requester;
    requester.variables[str("ipadr")] = str("192.0.2.7");
    requester.variables[str("login_name")] = str("[dadm@pbx.example.test]");
    extlog.clear();
    // Stored as the rows store times: 5 ms past a second is ".5".
    for (const char* stamp : {"1700000000.5", "1700000000.120"}) {
        const int row = extlog.add(false);
        extlog.set(row, str("u"), str(alice, 1), false);
        extlog.set(row, str("t"), str(stamp), false);
        extlog.set(row, str("a"), str("192.0.2.7"), false);
        extlog.set(row, str("w"), str("[dadm@pbx.example.test]"), false);
        extlog.set(row, str("m"), str(stamp[11] == '5' ? "Set \"dnd\"" : "second"), false);
    }
    add_extlog(bob, requester, str("bob's"));
    EXPECT_EQ(body_of(rest("GET", path, alice_login())),
              R"([{"time":1700000000.005,"who":"[dadm@pbx.example.test]","src":"192.0.2.7","msg":"Set \"dnd\""},)"
              R"({"time":1700000000.120,"who":"[dadm@pbx.example.test]","src":"192.0.2.7","msg":"second"}])");
    add_extlog(alice, requester, str("third"));
    const std::string three = body_of(rest("GET", path, alice_login()));
    EXPECT_NE(three.find(R"("msg":"third"}])"), std::string::npos) << three;
    EXPECT_TRUE(std::regex_search(three, std::regex(R"(\{"time":[0-9]+\.[0-9]{3},"who":"\[dadm@pbx.example.test\]","src":"192.0.2.7","msg":"third"\})")))
        << three;

    EXPECT_EQ(status_of(rest("GET", path, oadm())), refused());
    EXPECT_EQ(status_of(rest("DELETE", path, basic("41", "bob-pw"))), refused());
    EXPECT_EQ(status_of(rest("POST", path, alice_login(), "{}")), not_found());
    EXPECT_EQ(body_of(rest("DELETE", path, dadm())), "true");
    EXPECT_EQ(body_of(rest("GET", path, alice_login())), "[]");
    EXPECT_EQ(extlog.count(str("u"), str(bob, 1)), 1);
}

}  // namespace
}  // namespace rest_test
