// A domain's configuration: string members of the fixed columns are
// stored and nothing else, the names are replaced first and a refused list
// changes nothing, the domain administrators are reconciled with the list
// sent, and a hidden domain is the super administrator's alone.
#include <gtest/gtest.h>

#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/passwords.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class domain_config : public rest_fixture {
protected:
    std::string root() const { return basic("root", "root-pw"); }
    std::string sysadm() const { return basic("sysadm", "sys-pw"); }
    std::string path() const { return "/rest/domain/pbx.example.test/config"; }
    std::string save(const std::string& body, const std::string& who) REQUIRES(ctrl_run_mutex)
    {
        return body_of(rest("POST", path(), who, body));
    }
    std::string column(domains_col name) REQUIRES(ctrl_run_mutex) { return text_of(domains.get(domain, name)); }
};

TEST_F(domain_config, the_configuration_lists_names_administrators_and_the_columns_in_order)
{
    domains.set(domain, domains_col::max_extensions, str("20"), false);
    domains.set(domain, domains_col::email_pass, str("mail-secret"), false);
    const std::string body = body_of(rest("GET", path(), sysadm()));
    EXPECT_EQ(body.find(
                  R"({"primary":"pbx.example.test","alias":["pbx.example.test"],"admins":[{"name":"dadm","email":"","phone":""}],"country_code":"","max_extensions":"20",)"),
              0u)
        << body;
    EXPECT_NE(body.find(R"("billing_organization":"","voice2text":"","visible":""})"), std::string::npos) << body;
    EXPECT_EQ(body.find("dom-pw"), std::string::npos);
    EXPECT_EQ(body.find("mail-secret"), std::string::npos);
    EXPECT_EQ(status_of(rest("GET", path(), basic("dadm", "dom-pw"))), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(rest("DELETE", path(), sysadm())), "HTTP/1.1 404 notfound");
}

TEST_F(domain_config, only_string_members_of_the_listed_columns_are_stored)
{
    EXPECT_EQ(save(R"({"max_extensions":"20","max_calls":7,"voice2text":true,"email_pass":"x","name":"evil.test",)"
                   R"("credit":"100","parm1":"p1"})",
                   sysadm()),
              "\"ok\"");
    EXPECT_EQ(column(domains_col::max_extensions), "20");
    EXPECT_EQ(column(domains_col::max_calls), "");
    EXPECT_EQ(column(domains_col::voice2text), "");
    EXPECT_EQ(column(domains_col::parm1), "p1");
    EXPECT_EQ(column(domains_col::email_pass), "");
    EXPECT_EQ(column(domains_col::name), "pbx.example.test");
    EXPECT_EQ(column(domains_col::credit), "");
    // A body that is no object finds no member.
    EXPECT_EQ(save("[1,2]", sysadm()), "\"ok\"");
    EXPECT_EQ(column(domains_col::max_extensions), "20");
}

TEST_F(domain_config, a_refused_name_list_changes_nothing_else)
{
    EXPECT_EQ(save(R"({"alias":[],"max_extensions":"9","admins":[]})", root()), "\"empty\"");
    EXPECT_EQ(save(R"({"alias":["other.example.test"],"max_extensions":"9"})", root()), "\"invalid\"");
    EXPECT_EQ(column(domains_col::max_extensions), "");
    EXPECT_NE(admins.find(admins_col::name, str("dadm")), 0);
    // A number typed in national form is stored again in the new country's form.
    const int did = user_alias.add(false);
    user_alias.set(did, user_alias_col::user, str(alice, 1), false);
    user_alias.set(did, user_alias_col::domain, str(domain, 1), false);
    user_alias.set(did, user_alias_col::display, str("030 1234567"), false);
    user_alias.set(did, user_alias_col::name, str("0301234567"), true);
    EXPECT_EQ(save(R"({"alias":["pbx.example.test","second.example.test"],"country_code":"49"})", root()), "\"ok\"");
    EXPECT_EQ(find_domain_exact(str("second.example.test")), domain);
    EXPECT_EQ(column(domains_col::country_code), "49");
    EXPECT_EQ(text_of(user_alias.get(did, user_alias_col::name)), text_of(normalize_phone_number(domain, str("030 1234567"))));
    EXPECT_EQ(text_of(user_alias.get(did, user_alias_col::name)), "+49301234567");
}

TEST_F(domain_config, administrators_are_reconciled_with_the_list)
{
    set_registry_value(setting::password_policy, str("medium"));
    ASSERT_FALSE(check_password_strength(str("weak")));
    const int dadm = admins.find(admins_col::name, str("dadm"));
    add_admin("gone", "gone-pw", domain);
    // An administrator nobody could sign in as refuses the whole list, in
    // words, and nothing of it is stored.
    const struct {
        const char* item;
        const char* words;
    } unusable[] = {
        {R"({"name":""})", R"({"error":"name: an administrator needs a name; nothing was stored"})"},
        {R"({"name":"weak","password":"weak"})",
         R"({"error":"password: the new administrator weak needs a password the password policy accepts; nothing )"
         R"(was stored"})"},
        {R"({"name":"nopass"})",
         R"({"error":"password: the new administrator nopass needs a password the password policy accepts; )"
         R"(nothing was stored"})"},
    };
    for (const auto& entry : unusable) {
        EXPECT_EQ(save(std::string(R"({"admins":[{"name":"dadm","email":"x@example.test"},)") + entry.item + "]}",
                       sysadm()),
                  entry.words);
        EXPECT_EQ(text_of(admins.get(dadm, admins_col::email)), "");
        EXPECT_NE(admins.find(admins_col::name, str("gone")), 0);
    }
    EXPECT_EQ(save(R"({"admins":[{"name":"dadm","email":"d@example.test"},)"
                   R"({"name":"strong","password":"Kq7#vLp2!xZ9","phone":"12"},)"
                   R"({"name":"dadm","password":"Second#Pw7x"}]})",
                   sysadm()),
              "\"ok\"");
    // Listed without a password: the old one stays, email and phone replaced.
    EXPECT_EQ(text_of(admins.get(dadm, admins_col::password)), "dom-pw");
    EXPECT_EQ(text_of(admins.get(dadm, admins_col::email)), "d@example.test");
    const int strong = admins.find(admins_col::name, str("strong"), admins_col::domain, str(domain, 1));
    ASSERT_NE(strong, 0);
    EXPECT_EQ(text_of(admins.get(strong, admins_col::phone)), "12");
    EXPECT_EQ(admins.find(admins_col::name, str("weak")), 0);
    EXPECT_EQ(admins.find(admins_col::name, str("nopass")), 0);
    EXPECT_EQ(admins.find(admins_col::name, str("gone")), 0);
    // The name's second element is a new administrator.
    EXPECT_EQ(admins.select(admins_col::name, str("dadm"), admins_col::domain, str(domain, 1)).size(), 2u);
    // Other domains' administrators stay; an empty list removes this one's.
    EXPECT_EQ(save(R"({"admins":[]})", sysadm()), "\"ok\"");
    EXPECT_TRUE(admins.select(admins_col::domain, str(domain, 1)).empty());
    EXPECT_NE(admins.find(admins_col::name, str("oadm")), 0);
}

TEST_F(domain_config, no_domain_administrator_takes_a_name_another_signs_in_with)
{
    // A system administrator named as this domain's address signs in where
    // a domain administrator "boss" would.
    const int boss = admins.add(false);
    admins.set(boss, admins_col::name, str("boss@pbx.example.test"), false);
    admins.set(boss, admins_col::password, str("boss-pw"), true);
    struct name_case {
        const char* name;
        bool refused;
    };
    const name_case cases[] = {
        {"root", true},     // the master login's name, tried first at every sign-in
        {"sysadm", true},   // a system administrator's
        {"boss", true},     // "boss@pbx.example.test", a system administrator's
        {"Sysadm", false},  // the sign-in reads the name case and all
        {"oadm", false},    // another domain's administrator signs in at his own domain
        {"dadm", false},    // the domain's own
    };
    for (const name_case& c : cases) {
        const std::string reply =
            rest("POST", path(), root(),
                 std::string(R"({"max_extensions":"7","admins":[{"name":"dadm"},{"name":")") + c.name +
                     R"(","password":"Kq7#vLp2!xZ9"}]})");
        const int row = admins.find(admins_col::name, str(c.name), admins_col::domain, str(domain, 1));
        if (c.refused) {
            EXPECT_EQ(body_of(reply), R"({"error":"name: another administrator signs in with this name"})") << c.name;
            EXPECT_EQ(row, 0) << c.name;
            // Nothing of the change is made.
            EXPECT_EQ(column(domains_col::max_extensions), "") << c.name;
            continue;
        }
        EXPECT_EQ(body_of(reply), "\"ok\"") << c.name;
        EXPECT_NE(row, 0) << c.name;
        domains.set(domain, domains_col::max_extensions, str(), false);
    }
}

TEST_F(domain_config, hiding_a_domain_is_the_super_administrators_alone)
{
    // A system administrator's "visible" is not taken.
    EXPECT_EQ(save(R"({"visible":"false","max_calls":"3"})", sysadm()), "\"ok\"");
    EXPECT_EQ(column(domains_col::visible), "");
    EXPECT_EQ(column(domains_col::max_calls), "3");
    EXPECT_EQ(save(R"({"visible":"false"})", root()), "\"ok\"");
    EXPECT_EQ(column(domains_col::visible), "false");
    // Hidden, it is for him a domain that is not there.
    EXPECT_EQ(status_of(rest("GET", path(), sysadm())), "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("POST", path(), sysadm(), R"({"visible":"true"})")), "HTTP/1.1 404 notfound");
    EXPECT_EQ(column(domains_col::visible), "false");
    EXPECT_EQ(status_of(rest("GET", path(), root())), "HTTP/1.1 200 Ok");
}

TEST_F(domain_config, a_name_no_domain_carries_changes_no_domain)
{
    // The look-up would fall back to the domain that carries "localhost".
    const int fallback = make_domain("localhost");
    for (const char* resource : {"config", "billing"}) {
        const std::string path = std::string("/rest/domain/typo.example.test/") + resource;
        EXPECT_EQ(status_of(rest("POST", path, root(), R"({"max_calls":"9","currency":"EUR","admins":[]})")),
                  "HTTP/1.1 404 notfound")
            << resource;
        EXPECT_EQ(status_of(rest("GET", path, root())), "HTTP/1.1 404 notfound") << resource;
    }
    EXPECT_EQ(text_of(domains.get(fallback, domains_col::max_calls)), "");
    EXPECT_EQ(billcfg.size(), 0);
    EXPECT_NE(admins.find(admins_col::name, str("dadm")), 0);
    // The domain's own names, in any case, reach it.
    EXPECT_EQ(save(R"({"max_calls":"4"})", root()), "\"ok\"");
    EXPECT_EQ(body_of(rest("POST", "/rest/domain/PBX.example.test/config", root(), R"({"max_calls":"5"})")), "\"ok\"");
    EXPECT_EQ(column(domains_col::max_calls), "5");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
