// Creating domains and accounts, and reading them back after a restart.
#include "pbx/accounts/account_setup.h"

#include "db/schema.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_setup.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using account_setup = accounts_fixture;

TEST_F(account_setup, domain_names_are_checked_before_anything_is_written)
{
    mutex_guard control(ctrl_run_mutex);
    EXPECT_EQ(create_domain(names_of({})), str("empty"));
    EXPECT_EQ(create_domain(names_of({"good.example", "bad_name"})), str("name"));
    EXPECT_EQ(domains.size(), 0);
    ASSERT_EQ(create_domain(names_of({"One.Example", "localhost"})), str("ok"));
    EXPECT_EQ(create_domain(names_of({"two.example", "LOCALHOST"})), str("exists"));
    EXPECT_EQ(domains.size(), 1);
    const int domain = find_domain(str("ONE.example"));
    ASSERT_NE(domain, 0);
    EXPECT_EQ(domain_name(domain), str("one.example"));
    EXPECT_EQ(domains.get(domain, domains_col::code_play_recs), str("*58"));
    EXPECT_EQ(domains.get(domain, domains_col::code_callcell), str("*00"));
    EXPECT_EQ(domains.get(domain, domains_col::prov_pass).length(), 16);
    EXPECT_EQ(domains.get(domain, domains_col::prov_pin).length(), 10);
    // Any unknown name falls back to the domain carrying localhost.
    EXPECT_EQ(find_domain(str("nowhere.example")), domain);
    EXPECT_EQ(find_domain_exact(str("nowhere.example")), 0);
    EXPECT_EQ(find_domain(str()), 0);

    ASSERT_EQ(create_domain(names_of({"two.example"})), str("ok"));
    EXPECT_EQ(set_domain_aliases(domain, names_of({"one.example", "two.example"})), str("invalid"));
    EXPECT_EQ(set_domain_aliases(domain, names_of({"alias.example", "one.example"})), str("ok"));
    EXPECT_EQ(domain_name(domain), str("alias.example"));
    EXPECT_EQ(find_domain(str("localhost")), 0) << "localhost was replaced";
}

TEST_F(account_setup, accounts_get_their_names_and_the_rights_are_checked_on_both_domains)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_EQ(create_domain(names_of({"a.example"})), str("ok"));
    ASSERT_EQ(create_domain(names_of({"b.example"})), str("ok"));
    const int a = find_domain(str("a.example"));
    const int b = find_domain(str("b.example"));
    domains.set(a, domains_col::country_code, str("1"), false);
    domains.set(a, domains_col::area_code, str("978"), false);

    account_requester admin_a = domain_admin(a, a);
    const int anna = setup_account(admin_a, names_of({"40", "(978) 555-1234", "---"}), str("extensions"));
    ASSERT_NE(anna, 0);
    EXPECT_EQ(admin_a.variable("user_primary"), str("40"));
    EXPECT_EQ(find_account(a, str("40")), anna);
    const account_index global = find_account_index(str("+19785551234"), false);
    EXPECT_EQ(global.account_id, anna);
    EXPECT_EQ(user_alias.get(global.alias_id, user_alias_col::display), str("(978) 555-1234"));
    EXPECT_EQ(account_address(anna), str("40@a.example"));
    EXPECT_EQ(find_account_by_address(str("40@A.EXAMPLE")), anna);
    EXPECT_EQ(find_account_by_address(str("40")), 0);

    struct refusal {
        account_requester requester;
        const char* id;
        const char* name;
        const char* flag;
    } refusals[] = {
        // A domain administrator cannot create in another domain...
        {domain_admin(a, b), "", "50", "no_permission"},
        // ... nor move an account of another domain into its own.
        {domain_admin(b, b), "1", "50", "no_permission"},
        {system_admin(a), "", "40", "user_exists"},
        // A global number of another account is taken in every domain.
        {system_admin(b), "", "+19785551234", "user_exists"},
        {system_admin(a), "", "1", "invalid_user_type"},
    };
    for (refusal& r : refusals) {
        r.requester.variables[str("id")] = str(r.id);
        const str type = str(r.flag) == "invalid_user_type" ? str("trunks") : str("extensions");
        EXPECT_EQ(setup_account(r.requester, names_of({r.name}), type), 0) << r.name;
        EXPECT_EQ(r.requester.variable(r.flag), str("true")) << r.name;
    }
    EXPECT_EQ(users.size(), 1);

    // The same local name in another domain is a different account.
    account_requester admin_b = system_admin(b);
    EXPECT_NE(setup_account(admin_b, names_of({"40"}), str("hunts")), 0);
    // A domain administrator gives a "+" name only while setting ani_dom_admin allows it.
    ctrl_write_setting(setting::ani_dom_admin, str("false"));
    account_requester again = domain_admin(a, a);
    again.variables[str("id")] = str(anna, 1);
    EXPECT_EQ(setup_account(again, names_of({"40", "+15550001"}), str("extensions")), 0);
    ctrl_write_setting(setting::ani_dom_admin, str("true"));
    EXPECT_EQ(setup_account(again, names_of({"40", "+15550001"}), str("extensions")), anna);
    EXPECT_EQ(user_alias.count(user_alias_col::user, str(anna, 1)), 2);
}

// Numbers that reach one tenant stay with it: a global number only where
// the requester may give one, and a long number that another domain holds
// not again in a second domain.
TEST_F(account_setup, numbers_of_another_tenant_are_not_taken_again)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_EQ(create_domain(names_of({"a.example"})), str("ok"));
    ASSERT_EQ(create_domain(names_of({"b.example"})), str("ok"));
    const int a = find_domain(str("a.example"));
    const int b = find_domain(str("b.example"));
    account_requester system_a = system_admin(a);
    ASSERT_NE(setup_account(system_a, names_of({"40", "5550001111", "12345"}), str("extensions")), 0);

    struct number_case {
        const char* what;
        account_requester requester;
        const char* name;
        const char* ani_dom_admin;
        bool created;
        // The name a refusal names as taken, as typed.
        const char* taken;
    };
    number_case cases[] = {
        {"a global number by a domain administrator while not allowed", domain_admin(b, b), "+15550002", "false",
         false, ""},
        {"a global number by a domain administrator while allowed", domain_admin(b, b), "+15550003", "true", true, ""},
        {"a global number by a system administrator", system_admin(b), "+15550004", "false", true, ""},
        {"another domain's long number by its administrator", domain_admin(b, b), "5550001111", "true", false,
         "5550001111"},
        {"another domain's long number by a system administrator", system_admin(b), "555-000-1111", "true", false,
         "555-000-1111"},
        {"a short name another domain has too", domain_admin(b, b), "12345", "true", true, ""},
        {"a long number nobody holds", domain_admin(b, b), "5550009999", "true", true, ""},
        {"a name the domain has", system_admin(a), "12345", "true", false, "12345"},
    };
    for (number_case& c : cases) {
        SCOPED_TRACE(c.what);
        ctrl_write_setting(setting::ani_dom_admin, str(c.ani_dom_admin));
        const int before = users.size();
        const int account = setup_account(c.requester, names_of({"50", c.name}), str("extensions"));
        EXPECT_EQ(account != 0, c.created);
        EXPECT_EQ(users.size(), before + (c.created ? 1 : 0));
        EXPECT_EQ(c.requester.variable("user_exists"), str(c.created ? "" : "true"));
        EXPECT_EQ(c.requester.variable("name_taken"), str(c.taken));
        if (account != 0) delete_account(account);
    }
    ctrl_write_setting(setting::ani_dom_admin, str("true"));
}

// The domain's trunks carry its global numbers to the engine: they are
// handed over again when an account gains or loses one, and not for every
// other account made, which would cost a walk over the domain's names each.
TEST_F(account_setup, the_domains_trunks_are_handed_over_again_only_for_global_numbers)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_EQ(create_domain(names_of({"t.example"})), str("ok"));
    const int domain = find_domain(str("t.example"));
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::domain, str(domain, 1), true);
    static int handed;
    handed = 0;
    const auto installed = account_hooks.setup_trunk;
    account_hooks.setup_trunk = [](int) { handed++; };
    account_requester requester = system_admin(domain);
    const int account = setup_account(requester, names_of({"60", "Sixty"}), str("extensions"));
    ASSERT_NE(account, 0);
    const struct {
        const char* what;
        std::initializer_list<const char*> names;
        int handed;
    } cases[] = {
        {"local names again", {"60", "Desk"}, 0},
        {"a global number given", {"60", "+15550060"}, 1},
        {"a global number kept", {"60", "+15550060", "Desk"}, 1},
        {"a global number taken away", {"60"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        handed = 0;
        account_requester change = system_admin(domain);
        change.variables[str("id")] = str(account, 1);
        ASSERT_EQ(setup_account(change, names_of(c.names), str("extensions")), account);
        EXPECT_EQ(handed, c.handed);
    }
    handed = 0;
    ASSERT_NE(setup_account(requester, names_of({"61"}), str("extensions")), 0);
    EXPECT_EQ(handed, 0) << "a new account of local names";
    account_hooks.setup_trunk = installed;
}

TEST_F(account_setup, a_restart_reads_back_domains_and_accounts)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_EQ(create_domain(names_of({"r.example", "localhost"})), str("ok"));
    const int domain = find_domain(str("r.example"));
    account_requester admin = system_admin(domain);
    const int account = setup_account(admin, names_of({"alice", "100"}), str("extensions"));
    ASSERT_NE(account, 0);
    init_tables();
    EXPECT_EQ(find_domain(str("anything.example")), domain);
    EXPECT_EQ(find_account(domain, str("100")), account);
    EXPECT_EQ(account_address(account), str("alice@r.example"));
    EXPECT_TRUE(is_extension(account));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
