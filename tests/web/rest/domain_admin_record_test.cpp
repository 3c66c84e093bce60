// A domain administrator's own record: shown to the web session logged in
// as it, changed by name for the lowest row of the domain with that name,
// never another domain's administrator.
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
    EXPECT_EQ(body_of(call("PUT", "admin", dadm(), R"({"admin":{"name":"dadm","password":"dom-pw2"}})")), "\"ok\"");
    EXPECT_EQ(text_of(admins.get(own, admins_col::password)), "dom-pw2");

    // Only the lowest row of a shared name changes; another domain's
    // administrator, or none, is not found.
    const int twin = add_admin("dadm", "twin-pw", domain);
    const int theirs = admins.first_where(admins_col::name, str("oadm"));
    for (const char* body : {R"({"admin":{"name":"oadm","phone":"1"}})", R"({"admin":{"name":"nobody"}})",
                             R"({"admin":{"phone":"1"}})", R"({"name":"dadm"})", "[]"})
        EXPECT_EQ(body_of(call("POST", "admin", basic("dadm", "dom-pw2"), body)), "\"\"") << body;
    EXPECT_EQ(text_of(admins.get(theirs, admins_col::phone)), "");
    EXPECT_EQ(body_of(call("POST", "admin", basic("dadm", "dom-pw2"), R"({"admin":{"name":"dadm","phone":"2"}})")),
              "\"ok\"");
    EXPECT_EQ(text_of(admins.get(own, admins_col::phone)), "2");
    EXPECT_EQ(text_of(admins.get(twin, admins_col::phone)), "");
    EXPECT_EQ(status_of(call("GET", "admin", oadm())), refused());
    EXPECT_EQ(status_of(call("DELETE", "admin", basic("dadm", "dom-pw2"))), not_found());
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
