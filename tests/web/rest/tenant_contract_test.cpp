// What every tenant resource owes the other tenants: ids of another domain's
// rows, asked through this domain's path, are not found; and no GET answers
// a stored password, PIN or key.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class tenant_contract : public rest_fixture {
protected:
    template <class C>
    int add_row(typed_table<C>& rows, int in_domain, C column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        const int row = rows.add(false);
        rows.set(row, C::domain, str(in_domain, 1), false);
        rows.set(row, column, str(value), false);
        return row;
    }
};

TEST_F(tenant_contract, ids_of_another_domain_are_not_found_through_this_domains_path)
{
    const int trunk = add_row(trunks, other_domain, trunks_col::name, "theirs");
    const int entry = add_row(adrbook, other_domain, adrbook_col::number, "200");
    const int plan = add_row(dial_plan, other_domain, dial_plan_col::name, "theirs");
    const int list = add_row(button_lists, other_domain, button_lists_col::name, "theirs");
    const int message = messages.add(false);
    messages.set(message, messages_col::user, str(carol, 1), false);
    const std::string a = "/rest/domain/pbx.example.test/";
    const std::string paths[] = {
        a + "edit_trunk/" + std::to_string(trunk),
        a + "edit_adrbook/" + std::to_string(entry),
        a + "edit_dialplan/" + std::to_string(plan),
        a + "edit_buttonlist/" + std::to_string(list),
        a + "account/50/list/list_identity",
        "/rest/user/40@pbx.example.test/message/" + std::to_string(message),
    };
    // Even the master administrator, who may see both domains, is answered
    // 404: the path's domain decides.
    for (const std::string& path : paths) {
        for (const char* method : {"GET", "POST"}) {
            const std::string reply = rest(method, path, basic("root", "root-pw"), "{\"name\":\"x\"}");
            EXPECT_EQ(status_of(reply), "HTTP/1.1 404 notfound") << method << " " << path;
        }
    }
    EXPECT_EQ(text_of(trunks.get(trunk, trunks_col::name)), "theirs");
    EXPECT_EQ(text_of(dial_plan.get(plan, dial_plan_col::name)), "theirs");
    EXPECT_EQ(text_of(button_lists.get(list, button_lists_col::name)), "theirs");
}

TEST_F(tenant_contract, no_get_answers_a_stored_secret)
{
    const char* const secret = "Secret-Value-9";
    domains.set(domain, domains_col::email_pass, str(secret), false);
    domains.set(domain, domains_col::cdr_pass, str(secret), false);
    domains.set(domain, domains_col::prov_pass, str(secret), false);
    domains.set(domain, domains_col::acturl_password, str(secret), false);
    const int ext = users.get(alice, users_col::id).to_int();
    for (const extensions_col column : {extensions_col::password, extensions_col::web_recover, extensions_col::mb_pin})
        extensions.set(ext, column, str(secret), false);
    const int trunk = add_row(trunks, domain, trunks_col::name, "carrier");
    trunks.set(trunk, trunks_col::reg_pass, str(secret), false);
    const int node = make_account(domain, {"61"}, "ivrnodes");
    const int node_row = ivrnodes.add(false);
    users.set(node, users_col::id, str(node_row, 1), true);
    ivrnodes.set(node_row, ivrnodes_col::acturl_password, str(secret), false);
    set_registry_value(setting::email_pass, str(secret));
    const std::string a = "/rest/domain/pbx.example.test/";
    const std::string paths[] = {
        a + "settings",
        a + "user_settings/40",
        a + "domain_trunks",
        a + "edit_trunk/" + std::to_string(trunk),
        a + "users",
        a + "userlist/extensions",
        a + "userlist",
        a + "account/40/list/list_identity",
        a + "account/40/list/list_melodies,email_pass",
        a + "account/40/list/list_languages,password,email_pass",
        a + "account/40/list/list_timezones,email_pass",
        "/rest/ivrnode/61@pbx.example.test/settings",
        a + "account/40/user_settings",
        a + "actionurl_settings",
        a + "location",
        a + "admin",
        "/rest/system/dict/en/email_pass",
    };
    for (const std::string& path : paths) {
        const std::string reply = rest("GET", path, basic("root", "root-pw"));
        EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok") << path;
        EXPECT_EQ(reply.find(secret), std::string::npos) << path;
    }
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
