// The reader of domains and what belongs to them: a domain the super
// administrator hid, with its accounts, bindings, calls and their media
// ports, is out of a system administrator's reach alone; and the accounts
// unit tells the super administrator apart, so that he writes there.
#include "pbx/accounts/domain_reader.h"

#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/column_write_check.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/table_row_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class domain_reader_test : public accounts_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        cobjs.clear();
        legs.clear();
        accounts_fixture::TearDown();
    }
};

TEST_F(domain_reader_test, a_hidden_domain_and_all_it_holds_are_out_of_a_system_administrators_reach_alone)
{
    mutex_guard control(ctrl_run_mutex);
    const int shown = make_domain("shown.example.test");
    const int hidden = make_domain("hidden.example.test");
    domains.set(hidden, domains_col::visible, str("false"), false);
    const int anna = make_extension(shown, {"40"});
    const int hugo = make_extension(hidden, {"50"});
    const int anna_binding = add_row(registrations, {{registrations_col::domain, std::to_string(shown)},
                                                     {registrations_col::tuser, std::to_string(anna)}});
    // A binding written without its domain belongs to its account's.
    const int hugo_binding = add_row(registrations, {{registrations_col::tuser, std::to_string(hugo)}});
    const int shown_call = add_row(cobjs, {{cobjs_col::domain, std::to_string(shown)}});
    const int hidden_call = add_row(cobjs, {{cobjs_col::domain, std::to_string(hidden)}});
    add_row(legs, {{legs_col::ref, std::to_string(shown_call)}, {legs_col::id, "3"}});
    add_row(legs, {{legs_col::ref, std::to_string(hidden_call)}, {legs_col::id, "7"}});
    add_row(legs, {{legs_col::ref, std::to_string(hidden_call)}, {legs_col::id, "8"}});

    const struct {
        writer_role role;
        bool reaches_hidden;
    } roles[] = {
        {writer_role::user, true},
        {writer_role::domain_admin, true},
        {writer_role::system_admin, false},
        {writer_role::super_admin, true},
    };
    for (const auto& r : roles) {
        SCOPED_TRACE(int(r.role));
        const domain_reader reader(r.role);
        const bool all = r.reaches_hidden;
        EXPECT_TRUE(reader.reaches_domain(shown));
        EXPECT_TRUE(reader.reaches_domain(0));
        EXPECT_EQ(reader.reaches_domain(hidden), all);
        EXPECT_EQ(reader.reaches_account(hugo), all);
        EXPECT_TRUE(reader.reaches_account(anna));
        EXPECT_EQ(reader.reaches_registration(hugo_binding), all);
        EXPECT_TRUE(reader.reaches_registration(anna_binding));
        EXPECT_EQ(reader.reaches_call(hidden_call), all);
        using ids = std::vector<int>;
        using call_set = std::set<int>;
        EXPECT_EQ(reader.domains(), all ? ids({shown, hidden}) : ids({shown}));
        EXPECT_EQ(reader.accounts(), all ? ids({anna, hugo}) : ids({anna}));
        EXPECT_EQ(reader.registrations(), all ? ids({anna_binding, hugo_binding}) : ids({anna_binding}));
        EXPECT_EQ(reader.calls(0), all ? call_set({shown_call, hidden_call}) : call_set({shown_call}));
        EXPECT_EQ(reader.calls(hidden), all ? call_set({hidden_call}) : call_set());
        EXPECT_EQ(reader.calls(shown), call_set({shown_call}));
        EXPECT_EQ(reader.call_leg_count(), all ? 3 : 1);
        EXPECT_EQ(reader.ports_out_of_reach(), all ? call_set() : call_set({7, 8}));
        EXPECT_EQ(domain_hidden_from(r.role, hidden), !all);
        EXPECT_EQ(account_hidden_from(r.role, hugo), !all);
    }
    // The installation's own destinations are a system administrator's.
    EXPECT_FALSE(system_settings_reader().reaches_domain(hidden));

    // The super administrator's rights reach the accounts unit as his own:
    // he writes into the domain he hid, a system administrator does not.
    EXPECT_EQ(requester_role(account_requester::rights::super_admin), writer_role::super_admin);
    EXPECT_EQ(column_write_refusal(requester_role(account_requester::rights::super_admin), str("users"),
                                   str("param1"), str("Hugo"), hidden),
              nullptr);
    EXPECT_EQ(column_write_refusal(requester_role(account_requester::rights::system_admin), str("users"),
                                   str("param1"), str("Hugo"), hidden),
              hidden_domain_row_refusal);
    account_requester super;
    super.level = account_requester::rights::super_admin;
    EXPECT_TRUE(super.is_admin());
    EXPECT_TRUE(super.can_admin_domain(hidden));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
