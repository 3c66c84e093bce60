// A domain's account lists and counters: who may read them, what they count
// (disabled accounts counted out, listed in), the two password settings, and
// names from outside written as JSON strings.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "db/schema.h"
#include "runtime/settings/settings.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class domain_account_lists : public rest_fixture {
protected:
    std::string get_as(const std::string& tail, const std::string& who) REQUIRES(ctrl_run_mutex)
    {
        return rest("GET", "/rest/domain/pbx.example.test/" + tail, who);
    }
    std::string admin_body(const std::string& tail) REQUIRES(ctrl_run_mutex)
    {
        return body_of(get_as(tail, basic("dadm", "dom-pw")));
    }
};

TEST_F(domain_account_lists, counters_leave_disabled_accounts_out)
{
    // 40, 41, queue 70 and hunt 71; one extension more, disabled.
    const int off = make_extension(domain, {"42"});
    users.set(off, users_col::disabled, str("true"), true);
    const struct {
        const char* tail;
        const char* body;
    } cases[] = {
        {"status/total", "{ \"total\":\"4\" }"},
        {"status/extensions", "{ \"extensions\":\"2\" }"},
        {"status/acds", "{ \"acds\":\"1\" }"},
        {"status/registrations", "{ \"registrations\":\"0\" }"},
        {"status", "{ \"\":\"0\" }"},
        {"status/no_type", "{ \"no_type\":\"0\" }"},
        {"status/a%22b", "{ \"a\\\"b\":\"0\" }"},
    };
    for (const auto& each : cases) EXPECT_EQ(admin_body(each.tail), each.body) << each.tail;
    // The other domain's count is its own.
    EXPECT_EQ(body_of(rest("GET", "/rest/domain/other.example.test/status/total", basic("oadm", "other-pw"))),
              "{ \"total\":\"1\" }");
}

TEST_F(domain_account_lists, the_users_list_holds_every_account_with_ids_as_strings)
{
    const int off = make_extension(domain, {"42"});
    users.set(off, users_col::disabled, str("true"), true);
    const json listed(value_of(admin_body("users")));
    const auto rows = listed.member_array(str("users")).get_array();
    ASSERT_EQ(rows.size(), 5);
    bool saw_disabled = false;
    for (const json& row : rows) {
        EXPECT_TRUE(row.has_string(str("id")));
        if (row.member_string(str("id")).to_int() == off) {
            saw_disabled = true;
            EXPECT_EQ(text_of(row.member_string(str("name"))), "42");
            EXPECT_EQ(text_of(row.member_string(str("usertype"))), "extensions");
        }
        EXPECT_NE(text_of(row.member_string(str("name"))), "50") << "an account of the other domain";
    }
    EXPECT_TRUE(saw_disabled);
}

TEST_F(domain_account_lists, service_flags_and_password_settings)
{
    EXPECT_EQ(admin_body("srvflags"), "{}");
    const std::string post = rest("POST", "/rest/domain/pbx.example.test/srvflags", basic("dadm", "dom-pw"), "{}");
    EXPECT_EQ(status_of(post), "HTTP/1.1 404 notfound");
    const int flag = make_account(domain, {"night"}, "srvflags");
    users.set(flag, users_col::disabled, str("true"), true);
    const json flags(value_of(admin_body("srvflags")));
    EXPECT_TRUE(flags.has_string(str("night"))) << "disabled flags are listed";

    set_registry_value(setting::password_policy, str("strong \"x\""));
    EXPECT_EQ(admin_body("system_setting/password_policy"), "{\"password_policy\":\"strong \\\"x\\\"\"}");
    EXPECT_EQ(admin_body("system_setting/allow_empty_passwords"), "{\"allow_empty_passwords\":\"false\"}");
    EXPECT_EQ(admin_body("system_setting/session_timeout"), "{}");
    EXPECT_EQ(admin_body("system_setting/pw_pass"), "{}");
}

TEST_F(domain_account_lists, only_the_domains_administrators_read_and_posts_change_nothing)
{
    const char* const tails[] = {"users", "userlist/extensions", "status/total", "srvflags",
                                 "system_setting/password_policy"};
    for (const char* tail : tails) {
        EXPECT_EQ(status_of(get_as(tail, basic("dadm", "dom-pw"))), "HTTP/1.1 200 Ok") << tail;
        EXPECT_EQ(status_of(get_as(tail, basic("root", "root-pw"))), "HTTP/1.1 200 Ok") << tail;
        for (const std::string& who : {basic("oadm", "other-pw"), basic("40", "alice-pw"), std::string()})
            EXPECT_EQ(status_of(get_as(tail, who)), "HTTP/1.1 403 Permission Denied") << tail << who;
        const std::string deleted = rest("DELETE", std::string("/rest/domain/pbx.example.test/") + tail,
                                         basic("dadm", "dom-pw"));
        EXPECT_EQ(status_of(deleted), "HTTP/1.1 404 notfound") << tail;
    }
    const int before = int(users.select().size());
    for (const char* tail : {"users", "userlist/extensions", "status/total", "system_setting/password_policy"}) {
        const std::string put =
            rest("PUT", std::string("/rest/domain/pbx.example.test/") + tail, basic("dadm", "dom-pw"), "{\"a\":1}");
        EXPECT_EQ(body_of(put), "{}") << tail;
    }
    EXPECT_EQ(int(users.select().size()), before);
    // The detailed list is the accounts pages' own text, of the asked type.
    const std::string detailed = admin_body("userlist/extensions");
    EXPECT_NE(detailed.find("\"40\""), std::string::npos) << detailed;
    EXPECT_EQ(detailed.find("\"70\""), std::string::npos) << detailed;
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
