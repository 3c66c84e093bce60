// The list pages' actions on ticked rows: which accounts, trunks, address
// book entries, dial plans and locations each finds, and that none reaches
// a row of another domain or, for a user, of another account.
#include "web/forms/selected_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/account_rows.h"
#include "tests/web/forms/forms_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

std::vector<std::pair<int, bool>> check_syncs;

class selected_rows : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        check_syncs.clear();
        account_hooks.send_check_sync = [](int account, bool reboot) { check_syncs.push_back({account, reboot}); };
    }
};

TEST_F(selected_rows, the_refused_cases_change_nothing)
{
    const int hunt = make_account(domain, {"70"}, "hunts");
    const struct {
        const char* who;
        std::string body;
        int account;
    } cases[] = {
        {"user", "delete_selected=1&accounts=41", bob},
        {"user", "bulkupdate=1&tbls=extensions&col_names=first_name&val=X&range_value=41", bob},
        {"user", "editdomain=1&name=renamed.example.test", 0},
        {"domain admin of A", "delete_selected=1&accounts=50", carol},
        {"domain admin of A", "delete_selected=1&accounts=" + std::to_string(carol), carol},
        {"domain admin of A", "remove_mac=1&accounts=50", carol},
        {"admin", "remove_mac=1&accounts=70", hunt},
    };
    extensions.set(users.get(carol, users_col::id).to_int(), extensions_col::mac, str("001122334455"), true);
    const std::string domain_name_before = text_of(domains.get(domain, domains_col::name));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const browser b = std::string(c.who) == "user" ? user() : std::string(c.who) == "admin" ? admin()
                                                                                              : domain_admin();
        submit(b, "dom_accounts.htm", c.body);
        if (c.account != 0) {
            EXPECT_TRUE(users.exists(c.account));
        }
    }
    EXPECT_EQ(extension_value(bob, "first_name"), "");
    EXPECT_EQ(extension_value(carol, "mac"), "001122334455");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::name)), domain_name_before);
}

TEST_F(selected_rows, accounts_are_found_by_alias_as_posted_or_case_folded_by_account_lookup)
{
    const int named = make_extension(domain, {"desk"});
    const browser administrator = domain_admin();
    // Disable and enable take the alias exactly as stored, disabled
    // accounts included.
    submit(administrator, "dom_accounts.htm", "disable_selected=1&accounts=++DESK+");
    EXPECT_EQ(users.get(named, users_col::disabled), "");
    submit(administrator, "dom_accounts.htm", "disable_selected=1&accounts=++desk++41");
    EXPECT_EQ(users.get(named, users_col::disabled), "true");
    EXPECT_EQ(users.get(bob, users_col::disabled), "true");
    submit(administrator, "dom_accounts.htm", "enable_selected=1&accounts=desk");
    EXPECT_EQ(users.get(named, users_col::disabled), "false");
    // The account actions fold case and pass over disabled accounts.
    submit(administrator, "dom_accounts.htm", "reboot_selected=1&accounts=DESK+41");
    EXPECT_EQ(check_syncs, (std::vector<std::pair<int, bool>>{{named, true}}));
    check_syncs.clear();
    submit(administrator, "dom_accounts.htm", "acc_action=resync_selected&accounts=desk");
    EXPECT_EQ(check_syncs, (std::vector<std::pair<int, bool>>{{named, false}}));
    // Every name of the account goes, and the account with the last.
    user_alias.set(user_alias.add(false), user_alias_col::user, str(named, 1), false);
    submit(administrator, "dom_accounts.htm", "delete_selected=1&accounts=desk");
    EXPECT_FALSE(users.exists(named));
    EXPECT_TRUE(user_alias.select(user_alias_col::user, str(named, 1)).empty());
}

TEST_F(selected_rows, extension_members_leave_other_account_types_alone)
{
    const int hunt = make_account(domain, {"71"}, "hunts");
    const int hunt_row = hunts.add(true);
    users.set(hunt, users_col::id, str(hunt_row, 1), true);
    for (int account : {alice, bob}) {
        put_extension_value(account, str("mac"), str("00aabbccddee"));
        put_extension_value(account, str("cell_dis"), str("5550100"));
        put_extension_value(account, str("dnd"), str("true"));
    }
    const browser administrator = admin();
    submit(administrator, "dom_accounts.htm", "remove_mac=1&accounts=40+71");
    submit(administrator, "dom_accounts.htm", "acc_action=reset_dnd&accounts=40+71");
    submit(administrator, "dom_accounts.htm", "acc_action=remove_cellphone&accounts=40");
    submit(administrator, "dom_accounts.htm", "acc_action=adrbook_off&accounts=40+71");
    EXPECT_EQ(extension_value(alice, "mac"), "");
    EXPECT_EQ(extension_value(alice, "dnd"), "false");
    EXPECT_EQ(extension_value(alice, "cell_dis"), "");
    EXPECT_EQ(extension_value(bob, "mac"), "00aabbccddee");
    EXPECT_EQ(extension_value(bob, "cell_dis"), "5550100");
    EXPECT_EQ(users.get(hunt, users_col::visible), "false");
    EXPECT_EQ(users.get(alice, users_col::visible), "false");
    EXPECT_EQ(users.get(bob, users_col::visible), "");
    // Each change is in the extension's log.
    int lines = 0;
    for (int row : extlog.select(extlog_col::u, str(alice, 1))) {
        const std::string text = text_of(extlog.get(row, extlog_col::m));
        if (text == "Remove MAC" || text == "Reset DND" || text == "Remove cell phone") lines++;
    }
    EXPECT_EQ(lines, 3);
}

TEST_F(selected_rows, open_pnp_opens_extensions_for_the_set_minutes_and_gives_a_missing_mac_a_wildcard)
{
    const struct {
        const char* minutes;
        int expected;
    } cases[] = {{"", 10}, {"0", 10}, {"-4", 10}, {"3", 3}};
    const browser administrator = admin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        set_registry_value(setting::pnp_duration, str(c.minutes));
        put_extension_value(alice, str("mac"), str(""));
        put_extension_value(bob, str("mac"), str("00aabbccddee"));
        const rtimestamp before = rtimestamp::now();
        submit(administrator, "dom_accounts.htm", "acc_action=open_pnp&accounts=40+41");
        const rtimestamp end(value_of(extension_value(alice, "pnp_open")));
        const int seconds = end.seconds_since(before);
        EXPECT_GE(seconds, c.expected * 60 - 1);
        EXPECT_LE(seconds, c.expected * 60 + 5);
        EXPECT_EQ(extension_value(alice, "mac"), "*");
        EXPECT_EQ(extension_value(bob, "mac"), "00aabbccddee");
    }
}

TEST_F(selected_rows, trunks_dial_plans_and_address_books_of_other_domains_are_passed_over)
{
    const int own_trunk = add_row(trunks, {{trunks_col::name, "own"}, {trunks_col::domain, std::to_string(domain)}});
    const int foreign_trunk = add_row(trunks, {{trunks_col::name, "foreign"}, {trunks_col::domain, std::to_string(other_domain)}});
    const int entry = add_row(dial_plan_entry, {{dial_plan_entry_col::trunk, std::to_string(own_trunk)}});
    const int foreign_entry = add_row(dial_plan_entry, {{dial_plan_entry_col::trunk, std::to_string(foreign_trunk)}});
    const int own_plan = add_row(dial_plan, {{dial_plan_col::domain, std::to_string(domain)}});
    const int foreign_plan = add_row(dial_plan, {{dial_plan_col::domain, std::to_string(other_domain)}});
    const int own_entry = add_row(adrbook, {{adrbook_col::domain, std::to_string(domain)}});
    const int foreign_book = add_row(adrbook, {{adrbook_col::domain, std::to_string(other_domain)}});
    const browser administrator = domain_admin();
    const std::string trunk_list = std::to_string(own_trunk) + "+" + std::to_string(foreign_trunk);
    submit(administrator, "dom_trunks.htm", "disable_trunks=1&trunk=" + trunk_list);
    EXPECT_EQ(trunks.get(own_trunk, trunks_col::dis), "true");
    EXPECT_EQ(trunks.get(foreign_trunk, trunks_col::dis), "");
    submit(administrator, "dom_addresses.htm",
           "black_list=1&row_" + std::to_string(own_entry) + "=on&row_" + std::to_string(foreign_book) + "=on");
    EXPECT_EQ(adrbook.get(own_entry, adrbook_col::type), "black");
    EXPECT_EQ(adrbook.get(foreign_book, adrbook_col::type), "");
    // A posted list field, even empty, stands instead of the ticked rows.
    submit(administrator, "dom_addresses.htm", "delete_address=1&adrbook=&row_" + std::to_string(own_entry) + "=on");
    EXPECT_TRUE(adrbook.exists(own_entry));
    submit(administrator, "dom_dialplans.htm",
           "delete_dialplan=1&dp_" + std::to_string(own_plan) + "=on&dp_" + std::to_string(foreign_plan) + "=on");
    EXPECT_FALSE(dial_plan.exists(own_plan));
    EXPECT_TRUE(dial_plan.exists(foreign_plan));
    submit(administrator, "dom_trunks.htm", "delete_trunks=1&trunk=" + trunk_list);
    EXPECT_FALSE(trunks.exists(own_trunk));
    EXPECT_FALSE(dial_plan_entry.exists(entry));
    EXPECT_TRUE(trunks.exists(foreign_trunk));
    EXPECT_TRUE(dial_plan_entry.exists(foreign_entry));
    trunks.clear();
}

TEST_F(selected_rows, a_live_call_is_ended_only_by_an_administrator_of_its_domain)
{
    const int foreign_call = cobjs.add(false);
    cobjs.set(foreign_call, cobjs_col::domain, str(other_domain, 1), false);
    cobjs.set(foreign_call, cobjs_col::type, str("extension"), false);
    submit(domain_admin(), "dom_calls.htm", "delete_call=" + std::to_string(foreign_call));
    EXPECT_TRUE(cobjs.exists(foreign_call));
    submit(user(), "usr_index.htm", "delete_call=" + std::to_string(foreign_call));
    EXPECT_TRUE(cobjs.exists(foreign_call));
    cobjs.clear();
}

TEST(selected_row_ids, are_the_numbers_after_the_first_underscore_of_the_field_names)
{
    form_fields fields;
    for (const char* name : {"row_4", "__row__7", "delete_address", "black_list", "row_x9", "acc_12_extra", "token"})
        fields[str(name)] = str("on");
    EXPECT_EQ(selected_row_ids(fields), (std::set<int>{4, 7, 12}));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
