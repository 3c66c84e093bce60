// The reader of domains and what belongs to them: a domain the super
// administrator hid, with its accounts, bindings, calls and their media
// ports, is out of a system administrator's reach alone; and the accounts
// unit tells the super administrator apart, so that he writes there.
#include "pbx/accounts/domain_reader.h"

#include <map>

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
    // A shown domain with extension 40 (anna), and one the super
    // administrator hid with extension 50 (hugo).
    void make_shown_and_hidden() REQUIRES(ctrl_run_mutex)
    {
        shown = make_domain("shown.example.test");
        hidden = make_domain("hidden.example.test");
        domains.set(hidden, domains_col::visible, str("false"), false);
        anna = make_extension(shown, {"40"});
        hugo = make_extension(hidden, {"50"});
    }
    int shown = 0;
    int hidden = 0;
    int anna = 0;
    int hugo = 0;
};

// The resolver's cache knows no domain: the names a hidden domain alone
// uses (its own, its trunks' carriers and addresses) are the ones it is
// told to leave out; a carrier a shown trunk uses too stays.
TEST_F(domain_reader_test, the_host_names_only_a_hidden_domain_uses_are_out_of_reach)
{
    mutex_guard control(ctrl_run_mutex);
    make_shown_and_hidden();
    add_row(trunks, {{trunks_col::domain, std::to_string(hidden)},
                     {trunks_col::reg_registrar, "sip:Carrier.Hidden.example:5062"},
                     {trunks_col::outbound_proxy, "192.0.2.44"},
                     {trunks_col::reg_account, "hid@shared.example"}});
    add_row(trunks, {{trunks_col::domain, std::to_string(shown)}, {trunks_col::reg_registrar, "sip:shared.example"}});
    const std::set<str> names = domain_reader(writer_role::system_admin).host_names_out_of_reach();
    EXPECT_EQ(names, (std::set<str>{str("carrier.hidden.example"), str("192.0.2.44"), str("hidden.example.test")}));
    EXPECT_TRUE(domain_reader(writer_role::super_admin).host_names_out_of_reach().empty());
    trunks.clear();
}

TEST_F(domain_reader_test, a_hidden_domain_and_all_it_holds_are_out_of_a_system_administrators_reach_alone)
{
    mutex_guard control(ctrl_run_mutex);
    make_shown_and_hidden();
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

// A row of any table is in reach as the domain it belongs to is: through
// its domain column, its account (whose row may lack the domain, then its
// name's), its call, its plan, its trunk, its list, or, for an account
// type's row, the account that holds it; the installation's rows are in
// everybody's reach, a row that is not there in nobody's. A write that
// would place a row with a domain, an owner or a type row that is not there
// or out of reach names the column.
TEST_F(domain_reader_test, a_row_of_any_table_is_in_reach_as_the_domain_it_belongs_to)
{
    mutex_guard control(ctrl_run_mutex);
    make_shown_and_hidden();
    // An account row written without its domain: its primary name's.
    const int kurt = make_extension(hidden, {"51"});
    users.set(kurt, users_col::domain, str(), false);
    const int hugo_row = users.get(hugo, users_col::id).to_int();
    const std::string h = std::to_string(hidden);
    const int hidden_call = add_row(cobjs, {{cobjs_col::domain, h}});
    const int plan = add_row(dial_plan, {{dial_plan_col::domain, h}});
    const int trunk = add_row(trunks, {{trunks_col::domain, h}});
    const int list = add_row(button_lists, {{button_lists_col::domain, h}});
    const struct {
        const char* what;
        table& rows;
        int id;
        bool hidden;
    } rows[] = {
        {"a shown domain", table_access::whole(domains), shown, false},
        {"a hidden domain", table_access::whole(domains), hidden, true},
        {"a shown account", table_access::whole(users), anna, false},
        {"an account by its name", table_access::whole(users), kurt, true},
        {"an extension's row", table_access::whole(extensions), hugo_row, true},
        {"a leg", table_access::whole(legs), add_row(legs, {{legs_col::ref, std::to_string(hidden_call)}}), true},
        {"a message", table_access::whole(messages), add_row(messages, {{messages_col::user, std::to_string(hugo)}}),
         true},
        {"a shown message", table_access::whole(messages),
         add_row(messages, {{messages_col::user, std::to_string(anna)}}), false},
        {"a call record", table_access::whole(cdr), add_row(cdr, {{cdr_col::d, h}}), true},
        {"an extension's record by its account", table_access::whole(cdre),
         add_row(cdre, {{cdre_col::u, std::to_string(kurt)}}), true},
        {"a plan's entry", table_access::whole(dial_plan_entry),
         add_row(dial_plan_entry, {{dial_plan_entry_col::id, std::to_string(plan)}}), true},
        {"a trunk's rate", table_access::whole(rates), add_row(rates, {{rates_col::trunk, std::to_string(trunk)}}), true},
        {"a list's key", table_access::whole(buttons),
         add_row(buttons, {{buttons_col::profile, std::to_string(list)}}), true},
        {"an installation's row", table_access::whole(pnp_parms), add_row(pnp_parms, {{pnp_parms_col::name, "x"}}),
         false},
        {"a leg of no call", table_access::whole(legs), add_row(legs, {{legs_col::ref, "9999"}}), false},
    };
    const domain_reader system(writer_role::system_admin);
    const domain_reader super(writer_role::super_admin);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(system.reaches_row(r.rows, r.id), !r.hidden);
        EXPECT_TRUE(super.reaches_row(r.rows, r.id));
        EXPECT_FALSE(system.reaches_row(r.rows, r.rows.get_index() + 10));
        EXPECT_FALSE(super.reaches_row(r.rows, r.rows.get_index() + 10));
    }

    const int shown_message = messages.find(messages_col::user, str(anna, 1));
    const struct {
        const char* what;
        table& rows;
        int id;
        std::map<str, str> written;
        const char* system_refused;
        const char* super_refused;
    } writes[] = {
        {"a message to a hidden account", table_access::whole(messages), shown_message,
         {{str("user"), str(hugo, 1)}}, "user", ""},
        {"a message to no account", table_access::whole(messages), shown_message, {{str("user"), str("9999")}}, "user",
         "user"},
        {"a message to a shown account", table_access::whole(messages), shown_message, {{str("user"), str(anna, 1)}},
         "", ""},
        {"a message to nobody", table_access::whole(messages), shown_message, {{str("user"), str()}}, "", ""},
        {"a new leg of a hidden call", table_access::whole(legs), 0, {{str("ref"), str(hidden_call, 1)}}, "ref", ""},
        {"a call record of a hidden domain", table_access::whole(cdr), 0, {{str("d"), str(hidden, 1)}}, "d", ""},
        {"an account given a hidden extension's row", table_access::whole(users), 0,
         {{str("type"), str("extensions")}, {str("id"), str(hugo_row, 1)}, {str("domain"), str(shown, 1)}}, "id", ""},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.what);
        EXPECT_EQ(system.unreached_placing_column(w.rows, w.id, w.written), str(w.system_refused));
        EXPECT_EQ(super.unreached_placing_column(w.rows, w.id, w.written), str(w.super_refused));
    }
    for (table* rows : {&table_access::whole(cdr), &table_access::whole(cdre), &table_access::whole(rates),
                        &table_access::whole(buttons), &table_access::whole(button_lists),
                        &table_access::whole(pnp_parms)})
        rows->clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
