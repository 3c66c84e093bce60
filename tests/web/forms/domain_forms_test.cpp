// The domain forms: which columns the settings form writes for which
// session, the renumbering after a new country code, deleting a name, and
// the links that put an administrator to work in a domain.
#include "web/forms/domain_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_setup.h"
#include "tests/support/settings_util.h"
#include "tests/web/forms/forms_fixture.h"
#include "web/forms/domain_removal.h"
#include "web/forms/long_job.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class domain_forms : public forms_fixture {
protected:
    std::string value(int row, domains_col column) REQUIRES(ctrl_run_mutex)
    {
        return text_of(domains.get(row, column));
    }
    void set(int row, domains_col column, const char* text) REQUIRES(ctrl_run_mutex)
    {
        domains.set(row, column, str(text), true);
    }
};

TEST_F(domain_forms, the_settings_form_writes_the_columns_of_the_sessions_level)
{
    set(domain, domains_col::max_calls, "5");
    set(domain, domains_col::max_attendants, "2");
    set(domain, domains_col::ani, "old");
    const struct {
        const char* who;
        const char* ani_setting;
        const char* body;
        domains_col column;
        const char* expected;
    } cases[] = {
        {"admin", "", "max_calls=9&display=A", domains_col::max_calls, "9"},
        {"admin", "", "max_calls=9&display=A", domains_col::display, "A"},
        {"admin", "", "p:max_calls=8&display=A", domains_col::max_calls, "8"},
        {"admin", "", "max_attendants=7", domains_col::max_attendants, "7"},
        {"admin", "", "ani=sys", domains_col::ani, "sys"},
        // A column the session may not change refuses the whole form.
        {"domain admin", "", "ani=dom&display=B", domains_col::ani, "sys"},
        {"domain admin", "", "ani=dom&display=B", domains_col::display, "A"},
        {"domain admin", "", "max_calls=9&display=B", domains_col::display, "A"},
        // Posted back as stored, it is no change.
        {"domain admin", "", "max_calls=8&ani=sys&display=B", domains_col::display, "B"},
        {"domain admin", "", "x:ani=dom", domains_col::ani, "sys"},
        {"domain admin", "true", "x:ani=dom", domains_col::ani, "dom"},
        {"domain admin", "true", "max_attendants=50", domains_col::max_attendants, "7"},
        {"domain admin", "true", "name=else.example.test", domains_col::name, "pbx.example.test"},
        {"admin", "", "name=else.example.test", domains_col::name, "pbx.example.test"},
        {"user", "true", "display=U", domains_col::display, "B"},
        // The plain name sorts after the prefix 0 and wins; zz sorts after it.
        {"domain admin", "true", "0:display=P&display=Q", domains_col::display, "Q"},
        {"domain admin", "true", "zz:display=P&display=Q", domains_col::display, "P"},
        {"domain admin", "true", ":display=R", domains_col::display, "P"},
        {"domain admin", "true", "::a::tz:x=Europe%2FBerlin", domains_col::tz, "Europe/Berlin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.who) + " " + c.body);
        set_registry_value(setting::ani_dom_admin, str(c.ani_setting));
        const std::string who = c.who;
        const browser b = who == "admin" ? admin() : who == "user" ? user() : domain_admin();
        submit(b, "dom_settings.htm", std::string("editdomain=1&") + c.body);
        EXPECT_EQ(value(domain, c.column), c.expected);
    }
}

TEST_F(domain_forms, a_domain_administrator_changes_only_its_own_domain)
{
    set(other_domain, domains_col::display, "theirs");
    const browser administrator = domain_admin();
    // Whatever domain the page names, the form works on the session's.
    submit(administrator, "dom_settings.htm",
           "editdomain=1&display=ours&domain=" + std::to_string(other_domain) + "&gotodomain=" +
               std::to_string(other_domain));
    EXPECT_EQ(value(other_domain, domains_col::display), "theirs");
    EXPECT_EQ(value(domain, domains_col::display), "ours");
    const int other_alias = domain_alias.find(domain_alias_col::domain, str(other_domain, 1));
    const std::string refused[] = {
        "domaindel=" + std::to_string(other_alias),
        "domaindel=other.example.test",
        "domainedit=" + std::to_string(other_domain),
    };
    for (const std::string& body : refused) submit(administrator, "dom_settings.htm", body);
    EXPECT_TRUE(domain_alias.exists(other_alias));
    EXPECT_EQ(get_session(str(administrator.id.c_str())).variable("domain"), str(domain, 1));
}

TEST_F(domain_forms, a_new_country_code_renumbers_the_domains_numbers_once)
{
    set(domain, domains_col::country_code, "1");
    set(domain, domains_col::area_code, "212");
    const int alias = user_alias.find(user_alias_col::name, str("40"), user_alias_col::domain, str(domain, 1));
    const int long_alias = user_alias.add(false);
    user_alias.set(long_alias, user_alias_col::user, str(alice, 1), false);
    user_alias.set(long_alias, user_alias_col::domain, str(domain, 1), false);
    user_alias.set(long_alias, user_alias_col::display, str("5551234"), false);
    user_alias.set(long_alias, user_alias_col::name, str("+12125551234"), true);
    ASSERT_NE(alias, 0);
    const browser administrator = admin();

    // The same code again changes no number.
    user_alias.set(long_alias, user_alias_col::name, str("stale"), true);
    submit(administrator, "dom_settings.htm", "editdomain=1&country_code=1");
    EXPECT_EQ(user_alias.get(long_alias, user_alias_col::name), "stale");

    submit(administrator, "dom_settings.htm", "editdomain=1&country_code=44&area_code=20");
    EXPECT_EQ(value(domain, domains_col::country_code), "44");
    EXPECT_EQ(user_alias.get(long_alias, user_alias_col::name), "+44205551234");
    EXPECT_EQ(user_alias.get(alias, user_alias_col::name), "40");
}

TEST_F(domain_forms, a_name_is_deleted_by_its_row_or_its_text_and_an_unknown_name_deletes_nothing)
{
    const int fallback = make_domain("localhost");
    set_domain_aliases(domain, {str("pbx.example.test"), str("b.example.test"), str("c.example.test")});
    const browser administrator = admin();
    const auto alias_of = [](const char* name) REQUIRES(ctrl_run_mutex) {
        return domain_alias.find(domain_alias_col::name, str(name));
    };
    const int b_alias = alias_of("b.example.test");
    submit(administrator, "domains.htm", "domaindel=" + std::to_string(b_alias));
    EXPECT_EQ(alias_of("b.example.test"), 0);
    submit(administrator, "domains.htm", "domaindel=C.Example.Test");
    EXPECT_EQ(alias_of("c.example.test"), 0);
    submit(administrator, "domains.htm", "domaindel=nowhere.example.test");
    EXPECT_NE(alias_of("localhost"), 0);
    EXPECT_TRUE(domains.exists(fallback));
    EXPECT_EQ(domain_names(domain), "pbx.example.test");
}

// Removing a domain's last name deletes the domain as the domain list does:
// its accounts go by the system's job in steps (the hook the wiring
// installs), which SOAP's DeleteDomain reaches the same way.
TEST_F(domain_forms, removing_a_domains_last_name_deletes_it_in_steps)
{
    account_hooks.delete_domain_in_steps = delete_domain_in_steps;
    submit(admin(), "domains.htm", "domaindel=other.example.test");
    account_hooks.delete_domain_in_steps = nullptr;
    EXPECT_FALSE(domains.exists(other_domain));
    EXPECT_FALSE(users.exists(carol));
    job_status removal;
    ASSERT_TRUE(find_job_status(account_removal_job, removal));
    EXPECT_EQ(removal.kind, job_kind::orphan_removal);
    EXPECT_EQ(removal.state, job_state::finished);
    EXPECT_EQ(removal.total, 1);
    EXPECT_TRUE(domains.exists(domain));
}

TEST_F(domain_forms, an_administrator_goes_to_a_domain_by_id_or_name)
{
    const browser administrator = admin();
    session& s = get_session(str(administrator.id.c_str()));
    s.variables[str("id")] = str(alice, 1);
    std::string page = link(administrator, "dom_accounts.htm?gotodomain=OTHER.example.test");
    EXPECT_EQ(s.variable("domain"), str(other_domain, 1));
    EXPECT_EQ(s.variable("id"), "");
    link(administrator, "dom_accounts.htm?gotodomain=" + std::to_string(domain));
    EXPECT_EQ(s.variable("domain"), str(domain, 1));
    // No such domain and no "localhost": nothing changes.
    link(administrator, "dom_accounts.htm?gotodomain=nowhere.example.test");
    EXPECT_EQ(s.variable("domain"), str(domain, 1));

    set_domain_aliases(other_domain, {str("other.example.test"), str("z.example.test"), str("a.example.test")});
    link(administrator, "dom_settings.htm?domainedit=" + std::to_string(other_domain));
    EXPECT_EQ(s.variable("domain"), str(other_domain, 1));
    EXPECT_EQ(s.variable("primary_name"), "other.example.test");
    EXPECT_EQ(s.variable("alias_name"), "z.example.test a.example.test");
}

// A domain the super administrator hid is out of every other system
// administrator's reach: he does not enter it, and a session that was in
// it before it was hidden leaves it and changes nothing there from any page,
// a system page included.
TEST_F(domain_forms, a_hidden_domain_is_neither_entered_nor_changed_by_another_system_administrator)
{
    const int row = admins.add(false);
    admins.set(row, admins_col::name, str("sysadm"), false);
    admins.set(row, admins_col::password, str("sys-pw"), true);
    const browser other = log_in("sysadm", "sys-pw");
    session& s = get_session(str(other.id.c_str()));
    link(other, "dom_accounts.htm?gotodomain=" + std::to_string(other_domain));
    ASSERT_EQ(s.variable("domain"), str(other_domain, 1));
    domains.set(other_domain, domains_col::visible, str("false"), true);

    const std::string refused = body_of(page_after(
        other, submit(other, "reg_index.htm", "addacc=1&type=extensions&account_ext=77&first_name=Planted")));
    EXPECT_EQ(find_account(other_domain, str("77")), 0);
    EXPECT_EQ(s.variable("domain"), "");
    // The words a domain that is not there gets.
    EXPECT_NE(refused.find("that domain does not exist (any more)"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("hidden"), std::string::npos) << refused;
    // Entering it, or opening it for editing, is what entering a domain
    // that is not there is: the page says nothing of it.
    const int missing = other_domain + 50;
    for (const std::string form : {"dom_accounts.htm?gotodomain=", "dom_settings.htm?domainedit="}) {
        const std::string told = body_of(link(other, form + std::to_string(other_domain)));
        EXPECT_EQ(s.variable("domain"), "") << form;
        const std::string missing_told = body_of(link(other, form + std::to_string(missing)));
        EXPECT_EQ(s.variable("domain"), "") << form;
        EXPECT_EQ(told, missing_told) << form;
    }
    submit(other, "reg_index.htm", "editdomain=1&display=Changed");
    EXPECT_NE(domains.get(other_domain, domains_col::display), "Changed");

    // The super administrator enters it and changes it as before.
    const browser super_administrator = admin();
    session& super_session = get_session(str(super_administrator.id.c_str()));
    link(super_administrator, "dom_settings.htm?domainedit=" + std::to_string(other_domain));
    EXPECT_EQ(super_session.variable("domain"), str(other_domain, 1));
    submit(super_administrator, "dom_settings.htm", "editdomain=1&display=Changed");
    EXPECT_EQ(domains.get(other_domain, domains_col::display), "Changed");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
