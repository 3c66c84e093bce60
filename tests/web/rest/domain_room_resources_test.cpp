// The domain resources behind hotel systems and emergency calls: room
// commands with their status documents and activity log, the action URL
// settings (a domain administrator writes only those), the extensions'
// emergency locations (only the domain's own can be given) and the domain
// administrator's own record.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "crypto/md5.h"
#include "db/schema.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {
namespace {

class domain_room_resources : public rest_fixture {
protected:
    void TearDown() override
    {
        locations.clear();
        rest_fixture::TearDown();
    }
    std::string call(const std::string& method, const std::string& tail, const std::string& who,
                     const std::string& body = "") REQUIRES(ctrl_run_mutex)
    {
        return rest(method, "/rest/domain/pbx.example.test/" + tail, who, body);
    }
    std::string dadm() { return basic("dadm", "dom-pw"); }
    std::string oadm() { return basic("oadm", "other-pw"); }
    str extension_value(int account, const char* column) REQUIRES(ctrl_run_mutex)
    {
        return extensions.get(users.get(account, str("id")).to_int(), str(column));
    }
    std::string last_log(int account) REQUIRES(ctrl_run_mutex)
    {
        int last = 0;
        for (int row : extlog.select(str("u"), str(account, 1))) last = row;
        return text_of(extlog.get(last, str("m")));
    }
    int add_location(int in_domain, const char* name, int owner) REQUIRES(ctrl_run_mutex)
    {
        const int row = locations.add(false);
        locations.set(row, str("domain"), str(in_domain, 1), false);
        locations.set(row, str("name"), str(name), false);
        locations.set(row, str("street"), str(std::string(name).append(" street").c_str()), false);
        locations.set(row, str("city"), str("Springfield"), false);
        if (owner != 0) locations.set(row, str("user"), str(owner, 1), false);
        return row;
    }
    static std::string refused() { return "HTTP/1.1 403 Permission Denied"; }
    static std::string not_found() { return "HTTP/1.1 404 notfound"; }
};

TEST_F(domain_room_resources, room_commands_answer_with_status_documents)
{
    const std::string failed = R"({"status":"failed", "errors":[{"reason":")";
    const struct {
        const char* path;
        const char* body;
        std::string reply;
    } cases[] = {
        {"room/99/setdnd", "", failed + "User not found.\"}]}"},
        {"room/71/setdnd", "", failed + "User is not extension.\"}]}"},
        {"room/40/CHECKIN", "", failed + "Command not found.\"}]}"},
        {"room/40/nothing", "", failed + "Command not found.\"}]}"},
        {"room/40/setwakeup", R"({"wakeuptime":730})", failed + "Could not find wakeuptime.\"}]}"},
        {"room/40/setwakeup", "", failed + "Could not find wakeuptime.\"}]}"},
        {"room/40/checkin", "", R"({"status":"ok"})"},
        {"room/40/checkin", R"({"parameters":"none"})", R"({"status":"ok"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(body_of(call("POST", c.path, dadm(), c.body)), c.reply) << c.path;
    EXPECT_EQ(extlog.count(str("u"), str(alice, 1)), 0) << "a refused command changes nothing";
    EXPECT_EQ(body_of(call("GET", "room/40/setdnd", dadm())), "{}");
    EXPECT_EQ(text_of(extension_value(alice, "dnd")), "");
    EXPECT_EQ(status_of(call("DELETE", "room/40/setdnd", dadm())), not_found());
    EXPECT_EQ(status_of(call("POST", "room/40/setdnd", oadm())), refused());
    EXPECT_EQ(status_of(call("POST", "room/40/setdnd", basic("40", "alice-pw"))), refused());
    EXPECT_EQ(status_of(call("POST", "room/40", dadm())), not_found());
    EXPECT_EQ(text_of(extension_value(alice, "dnd")), "");
}

TEST_F(domain_room_resources, room_commands_switch_do_not_disturb_and_the_wake_up_time)
{
    const struct {
        const char* command;
        const char* body;
        const char* column;
        const char* value;
        const char* logged;
    } cases[] = {
        {"setdnd", "", "dnd", "true", "Set DND to true"},
        {"cleardnd", "", "dnd", "false", "Set DND to false"},
        {"setwakeup", R"({"wakeuptime":"0730"})", "wakeup", "7:30", "Set wakeup time to 0730"},
        {"clearwakeup", "", "wakeup", "", "Clear wakeup time"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(body_of(call("PUT", std::string("room/40/") + c.command, dadm(), c.body)), R"({"status":"ok"})")
            << c.command;
        EXPECT_EQ(text_of(extension_value(alice, c.column)), c.value) << c.command;
        EXPECT_EQ(last_log(alice), c.logged);
    }
    // A room name is found in any letter case.
    const int front = make_extension(domain, {"frontdesk"});
    EXPECT_EQ(body_of(call("POST", "room/FrontDesk/setdnd", dadm())), R"({"status":"ok"})");
    EXPECT_EQ(text_of(extension_value(front, "dnd")), "true");
}

TEST_F(domain_room_resources, check_in_applies_every_parameter_and_collects_the_failures)
{
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, str("name"), str("guest"), false);
    dial_plan.set(plan, str("domain"), str(domain, 1), false);
    const int foreign_plan = dial_plan.add(false);
    dial_plan.set(foreign_plan, str("name"), str("vip"), false);
    dial_plan.set(foreign_plan, str("domain"), str(other_domain, 1), false);
    users.set(alice, str("credit"), str("1.50"), false);
    const std::string parameters = R"({"parameters":[{"name":"name","value":"Doe,John"},)"
                                   R"({"name":"dialplan","value":"vip"},{"name":"email","value":"guest@example.test"},)"
                                   R"({"name":"credit","value":"2.25"},{"name":"check-sync;reboot=true","value":""},)"
                                   R"({"name":"unknown","value":"x"}]})";
    EXPECT_EQ(body_of(call("POST", "room/40/checkin", dadm(), parameters)),
              R"({"status":"failed", "errors":[{"reason":"Requested dial plan not found."}]})");
    EXPECT_EQ(text_of(extension_value(alice, "display_name")), "Doe");
    EXPECT_EQ(text_of(extension_value(alice, "first_name")), "John");
    EXPECT_EQ(text_of(extension_value(alice, "email_address")), "guest@example.test");
    EXPECT_EQ(text_of(users.get(alice, str("credit"))), "3.75");
    EXPECT_EQ(text_of(users.get(alice, str("dial_plan"))), "");

    EXPECT_EQ(body_of(call("POST", "room/40/checkin", dadm(),
                           R"({"parameters":[{"name":"dialplan","value":"guest"},{"name":"name","value":"Roe"}]})")),
              R"({"status":"ok"})");
    EXPECT_EQ(users.get(alice, str("dial_plan")).to_int(), plan);
    EXPECT_EQ(text_of(extension_value(alice, "display_name")), "Roe");
    EXPECT_EQ(text_of(extension_value(alice, "first_name")), "");
    EXPECT_EQ(last_log(alice), "Setting name from ActionURL");

    // The phones' event needs the account's own domain in its row.
    users.set(alice, str("domain"), str(), false);
    EXPECT_EQ(body_of(call("POST", "room/40/checkin", dadm(),
                           R"({"parameters":[{"name":"check-sync;reboot=false","value":"1"}]})")),
              R"({"status":"ok"})");
}

TEST_F(domain_room_resources, check_out_empties_the_room_but_keeps_its_phone_credentials)
{
    const int row = users.get(alice, str("id")).to_int();
    extensions.set(row, str("password"), str("sip-pw"), false);
    extensions.set(row, str("cfa"), str("5551234"), false);
    extensions.set(row, str("email_address"), str("old@example.test"), false);
    EXPECT_EQ(body_of(call("POST", "room/40/checkout", dadm(),
                           R"({"parameters":[{"name":"name","value":"Next,Guest"}]})")),
              R"({"status":"ok"})");
    EXPECT_EQ(text_of(extension_value(alice, "cfa")), "");
    EXPECT_EQ(text_of(extension_value(alice, "email_address")), "");
    EXPECT_EQ(text_of(extension_value(alice, "password")), "sip-pw");
    EXPECT_EQ(text_of(extension_value(alice, "web_pass")), "alice-pw");
    EXPECT_EQ(text_of(extension_value(alice, "display_name")), "Next");
}

TEST_F(domain_room_resources, action_url_settings_show_ten_and_write_by_role)
{
    domains.set(domain, str("acturl_dnd"), str("http://desk.example.test/dnd"), false);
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
    EXPECT_EQ(text_of(domains.get(domain, str("acturl_password"))), "desk-secret");
    EXPECT_EQ(text_of(domains.get(domain, str("acturl_call"))), "http://desk.example.test/call");
    EXPECT_EQ(text_of(domains.get(domain, str("acturl_dnd"))), "");
    EXPECT_EQ(text_of(domains.get(domain, str("max_extensions"))), "") << "a limit is no action URL";
    EXPECT_EQ(body_of(call("GET", "actionurl_settings", dadm())).find("desk-secret"), std::string::npos);
    // A system administrator writes any column of the domain.
    EXPECT_EQ(body_of(call("PUT", "actionurl_settings", basic("sysadm", "sys-pw"), body)), "{}");
    EXPECT_EQ(text_of(domains.get(domain, str("max_extensions"))), "999");

    for (const char* other : {R"({"table":"users","settings":[{"name":"acturl_call","value":"x"}]})",
                              R"({"table":"domains","settings":{"acturl_call":"x"}})", "garbage"})
        EXPECT_EQ(body_of(call("POST", "actionurl_settings", dadm(), other)), "{}") << other;
    EXPECT_EQ(text_of(domains.get(domain, str("acturl_call"))), "http://desk.example.test/call");
    EXPECT_EQ(status_of(call("GET", "actionurl_settings", oadm())), refused());
    EXPECT_EQ(status_of(call("DELETE", "actionurl_settings", dadm())), not_found());
}

TEST_F(domain_room_resources, extension_locations_show_the_location_that_applies_and_the_choices)
{
    const int shared = add_location(domain, "Head office", 0);
    const int alices = add_location(domain, "Alice home", alice);
    const int foreign = add_location(other_domain, "Elsewhere", 0);
    domains.set(domain, str("default_location"), str(shared, 1), false);
    users.set(bob, str("location"), str(alices, 1), false);
    const std::string s = std::to_string(shared), a = std::to_string(alices);
    const std::string expected =
        R"([{"user":"40","options":[{"id":")" + s + R"(", "name":"Head office"},{"id":")" + a +
        R"(", "name":"Alice home"}],"locid":")" + s +
        R"(","locname":"Head office","street":"Head office street","city":"Springfield","state":"","country":""},)"
        R"({"user":"41","options":[{"id":")" + s + R"(", "name":"Head office"}],"locid":")" + a +
        R"(","locname":"Alice home","street":"Alice home street","city":"Springfield","state":"","country":""}])";
    EXPECT_EQ(body_of(call("GET", "location", dadm())), expected) << "queues and hunt groups are not listed";
    domains.set(domain, str("default_location"), str(), false);
    const std::string without = body_of(call("GET", "location", dadm()));
    EXPECT_NE(without.find(R"("locid":"0","locname":"","street":"","city":"")"), std::string::npos) << without;

    // Only a location of the domain, or none, can be given.
    const struct {
        std::string body;
        std::string stored;
    } cases[] = {
        {R"({"user":"40","loc":")" + a + "\"}", a},
        {R"({"user":"40","loc":")" + std::to_string(foreign) + "\"}", a},
        {R"({"user":"40","loc":"12x"})", a},
        {R"({"user":"40","loc":"99999"})", a},
        {R"({"user":"40","loc":)" + s + "}", ""},
        {R"({"user":"40","loc":")" + s + "\"}", s},
        {R"({"user":"50","loc":")" + a + "\"}", s},
        {"nonsense", s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(body_of(call("POST", "location", dadm(), c.body)), "{}") << c.body;
        EXPECT_EQ(text_of(users.get(alice, str("location"))), c.stored) << c.body;
    }
    EXPECT_EQ(text_of(users.get(carol, str("location"))), "");
    // The alias name as written, letter case included.
    user_alias.set(users.get(bob, str("alias")).to_int(), str("name"), str("bob"), false);
    EXPECT_EQ(body_of(call("PUT", "location", dadm(), R"({"user":"BOB","loc":""})")), "{}");
    EXPECT_EQ(text_of(users.get(bob, str("location"))), a);
    EXPECT_EQ(status_of(call("GET", "location", oadm())), refused());
    EXPECT_EQ(status_of(call("DELETE", "location", dadm())), not_found());
}

TEST_F(domain_room_resources, a_domain_administrator_reads_and_changes_the_own_record)
{
    const int own = admins.first_where(str("name"), str("dadm"));
    admins.set(own, str("email"), str("dadm@example.test"), false);
    admins.set(own, str("phone"), str("555-0100"), false);
    const std::string id = rest_log_in("dadm@pbx.example.test " + text_of(md5_hex(str("dom-pw"))));
    ASSERT_EQ(id.size(), 20u);
    EXPECT_EQ(body_of(call("GET", "admin", cookie(id))),
              R"({"admin":{"name":"dadm","email":"dadm@example.test","phone":"555-0100"}})");
    EXPECT_EQ(body_of(call("GET", "admin", dadm())), R"({"admin":{}})");
    EXPECT_EQ(body_of(call("GET", "admin", basic("sysadm", "sys-pw"))), R"({"admin":{}})");

    EXPECT_EQ(body_of(call("POST", "admin", dadm(), R"({"admin":{"name":"dadm","email":"new@example.test"}})")),
              "\"ok\"");
    EXPECT_EQ(text_of(admins.get(own, str("email"))), "new@example.test");
    EXPECT_EQ(text_of(admins.get(own, str("phone"))), "");
    EXPECT_EQ(text_of(admins.get(own, str("password"))), "dom-pw");
    EXPECT_EQ(body_of(call("PUT", "admin", dadm(), R"({"admin":{"name":"dadm","password":"dom-pw2"}})")), "\"ok\"");
    EXPECT_EQ(text_of(admins.get(own, str("password"))), "dom-pw2");

    // Only the lowest row of a shared name changes; another domain's
    // administrator, or none, is not found.
    const int twin = add_admin("dadm", "twin-pw", domain);
    const int theirs = admins.first_where(str("name"), str("oadm"));
    for (const char* body : {R"({"admin":{"name":"oadm","phone":"1"}})", R"({"admin":{"name":"nobody"}})",
                             R"({"admin":{"phone":"1"}})", R"({"name":"dadm"})", "[]"})
        EXPECT_EQ(body_of(call("POST", "admin", basic("dadm", "dom-pw2"), body)), "\"\"") << body;
    EXPECT_EQ(text_of(admins.get(theirs, str("phone"))), "");
    EXPECT_EQ(body_of(call("POST", "admin", basic("dadm", "dom-pw2"), R"({"admin":{"name":"dadm","phone":"2"}})")),
              "\"ok\"");
    EXPECT_EQ(text_of(admins.get(own, str("phone"))), "2");
    EXPECT_EQ(text_of(admins.get(twin, str("phone"))), "");
    EXPECT_EQ(status_of(call("GET", "admin", oadm())), refused());
    EXPECT_EQ(status_of(call("DELETE", "admin", basic("dadm", "dom-pw2"))), not_found());
}

}  // namespace
}  // namespace rest_test
