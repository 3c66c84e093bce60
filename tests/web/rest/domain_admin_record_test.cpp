// A domain administrator's own record: shown to the web session logged in
// as it, changed by name for the lowest row of the domain with that name,
// never another administrator's (of his domain or another), and his
// password only to one the password policy accepts; a system administrator
// changes any administrator of the domain.
#include <gtest/gtest.h>

#include <string>

#include "crypto/md5.h"
#include "db/schema.h"
#include "tests/web/rest/tenant_resource_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class domain_admin_record : public tenant_resource_fixture {};

TEST_F(domain_admin_record, a_domain_administrator_reads_and_changes_the_own_record)
{
    const int own = admins.first_where(admins_col::name, str("dadm"));
    admins.set(own, admins_col::email, str("dadm@example.test"), false);
    admins.set(own, admins_col::phone, str("555-0100"), false);
    const std::string id = rest_log_in("dadm@pbx.example.test " + text_of(md5_hex(str("dom-pw"))));
    ASSERT_EQ(id.size(), 20u);
    EXPECT_EQ(body_of(call("GET", "admin", cookie(id))),
              R"({"admin":{"name":"dadm","email":"dadm@example.test","phone":"555-0100"}})");
    EXPECT_EQ(body_of(call("GET", "admin", dadm())), R"({"admin":{}})");
    EXPECT_EQ(body_of(call("GET", "admin", basic("sysadm", "sys-pw"))), R"({"admin":{}})");

    EXPECT_EQ(body_of(call("POST", "admin", dadm(), R"({"admin":{"name":"dadm","email":"new@example.test"}})")),
              "\"ok\"");
    EXPECT_EQ(text_of(admins.get(own, admins_col::email)), "new@example.test");
    EXPECT_EQ(text_of(admins.get(own, admins_col::phone)), "");
    EXPECT_EQ(text_of(admins.get(own, admins_col::password)), "dom-pw");
    EXPECT_EQ(body_of(call("PUT", "admin", dadm(), R"({"admin":{"name":"dadm","password":"Dom-Pw-4410x"}})")),
              "\"ok\"");
    EXPECT_EQ(text_of(admins.get(own, admins_col::password)), "Dom-Pw-4410x");

    // Only the lowest row of a shared name changes; another domain's
    // administrator, or none, is not found.
    const int twin = add_admin("dadm", "twin-pw", domain);
    const int theirs = admins.first_where(admins_col::name, str("oadm"));
    for (const char* body : {R"({"admin":{"name":"oadm","phone":"1"}})", R"({"admin":{"name":"nobody"}})",
                             R"({"admin":{"phone":"1"}})", R"({"name":"dadm"})", "[]"})
        EXPECT_EQ(body_of(call("POST", "admin", basic("dadm", "Dom-Pw-4410x"), body)), "\"\"") << body;
    EXPECT_EQ(text_of(admins.get(theirs, admins_col::phone)), "");
    EXPECT_EQ(body_of(call("POST", "admin", basic("dadm", "Dom-Pw-4410x"), R"({"admin":{"name":"dadm","phone":"2"}})")),
              "\"ok\"");
    EXPECT_EQ(text_of(admins.get(own, admins_col::phone)), "2");
    EXPECT_EQ(text_of(admins.get(twin, admins_col::phone)), "");
    EXPECT_EQ(status_of(call("GET", "admin", oadm())), refused());
    EXPECT_EQ(status_of(call("DELETE", "admin", basic("dadm", "Dom-Pw-4410x"))), not_found());
}

// What each may change of whose record: the administrators' rows unchanged
// after every refusal, the change made after every acceptance.
TEST_F(domain_admin_record, only_a_system_administrator_sets_another_administrators_password)
{
    const int own = admins.first_where(admins_col::name, str("dadm"));
    const int colleague = add_admin("dadm2", "Colleague-Pw-77", domain);
    const int theirs = admins.first_where(admins_col::name, str("oadm"));
    const std::string session = rest_log_in("dadm@pbx.example.test " + text_of(md5_hex(str("dom-pw"))));
    ASSERT_EQ(session.size(), 20u);
    struct change_case {
        const char* what;
        std::string who;
        const char* body;
        bool accepted;
        int row;
        const char* password;  // the row's password afterwards
    };
    const change_case cases[] = {
        {"a colleague's password by credentials", dadm(), R"({"admin":{"name":"dadm2","password":"Taken-Over-991"}})",
         false, colleague, "Colleague-Pw-77"},
        {"a colleague's password by the session", cookie(session),
         R"({"admin":{"name":"dadm2","password":"Taken-Over-991"}})", false, colleague, "Colleague-Pw-77"},
        {"a colleague's phone", dadm(), R"({"admin":{"name":"dadm2","phone":"555"}})", false, colleague,
         "Colleague-Pw-77"},
        {"another domain's administrator", dadm(), R"({"admin":{"name":"oadm","password":"Taken-Over-991"}})", false,
         theirs, "other-pw"},
        {"his own, too weak", dadm(), R"({"admin":{"name":"dadm","password":"abc"}})", false, own, "dom-pw"},
        {"his own, empty", dadm(), R"({"admin":{"name":"dadm","password":""}})", false, own, "dom-pw"},
        {"his own, by the session", cookie(session), R"({"admin":{"name":"dadm","password":"Own-Choice-582"}})", true,
         own, "Own-Choice-582"},
        {"a domain administrator's by the system administrator", basic("sysadm", "sys-pw"),
         R"({"admin":{"name":"dadm2","password":"Reset-By-Sys-31"}})", true, colleague, "Reset-By-Sys-31"},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.what);
        const str before = admins.get(c.row, admins_col::phone);
        EXPECT_EQ(body_of(call("POST", "admin", c.who, c.body)), c.accepted ? "\"ok\"" : "\"\"");
        EXPECT_EQ(text_of(admins.get(c.row, admins_col::password)), c.password);
        if (!c.accepted) {
            EXPECT_EQ(admins.get(c.row, admins_col::phone), before);
        }
    }
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
