// Button lists: which list an account's phones show, adding and copying
// lists, and the index from account-related keys to the bindings that show
// them, kept in step with bindings, deleted lists and changed profiles.
#include "pbx/presence/buttons/button_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_hooks.h"
#include "tests/support/account_rows.h"
#include "tests/support/locked_tables_fixture.h"
#include "tests/support/str_test_util.h"
#include "tests/server/server_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class button_list_test : public locked_tables_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        button_lists.clear();
        buttons.clear();
        registrations.clear();
        clear_accounts();
        clear_button_subscriptions();
        locked_tables_fixture::TearDown();
    }
    int list(int domain, const char* name, int user = 0) REQUIRES(ctrl_run_mutex)
    {
        const int row = button_lists.add(false);
        button_lists.set(row, button_lists_col::domain, str(domain, 1), false);
        button_lists.set(row, button_lists_col::name, str(name), false);
        if (user != 0) button_lists.set(row, button_lists_col::user, str(user, 1), false);
        return row;
    }
    int key(int list, const char* type, int user = 0, const char* number = "1") REQUIRES(ctrl_run_mutex)
    {
        const int row = buttons.add(false);
        buttons.set(row, buttons_col::profile, str(list, 1), false);
        buttons.set(row, buttons_col::type, str(type), false);
        buttons.set(row, buttons_col::number, str(number), false);
        if (user != 0) buttons.set(row, buttons_col::user, str(user, 1), false);
        return row;
    }
    int binding(int account, int list, const char* event = "") REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::fuser, str(account, 1), false);
        registrations.set(row, registrations_col::event, str(event), false);
        if (list != 0) registrations.set(row, registrations_col::buttons, str(list, 1), false);
        return row;
    }
    // The index as text: "type account:key=reg,reg ..." per type, in map order.
    static std::string index_text() REQUIRES(ctrl_run_mutex)
    {
        std::string text;
        for (const auto& [type, accounts] : button_subscriptions) {
            text += text_of(type);
            for (const auto& [account, keys] : accounts)
                for (const auto& [k, rows] : keys) {
                    text += " " + std::to_string(account) + ":" + std::to_string(k) + "=";
                    for (int row : rows) text += std::to_string(row) + ",";
                    text.pop_back();
                }
            text += "\n";
        }
        return text;
    }

    // Lists and keys are written as files, so the test works in a folder of
    // its own.
    working_folder folder;
};

TEST_F(button_list_test, an_accounts_phones_show_its_own_list_then_its_profile_then_the_named_one)
{
    const int domain = 3, other_domain = 4;
    const int own = 21, profiled = 22, plain = 23;
    for (int account : {own, profiled, plain}) {
        put_extension_value(account, str("first_name"), str("x"));
        set_account_domain(account, domain);
    }
    list(other_domain, "desk1");
    const int desk1 = list(domain, "desk1");
    list(domain, "desk1");
    const int profile = list(domain, "front");
    const int personal = list(domain, "mine", own);
    list(domain, "mine too", own);
    put_extension_value(own, str("profile"), str(profile, 1));
    put_extension_value(profiled, str("profile"), str(profile, 1));
    const struct {
        int account;
        const char* name;
        int expected;
    } cases[] = {
        {own, "desk1", personal},      {own, "", personal},
        {profiled, "desk1", profile},  {plain, "desk1", desk1},
        {plain, "", 0},                {plain, "nosuch", 0},
        // The name is compared exactly; the registrar lower-cases it.
        {plain, "Desk1", 0},           {0, "desk1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.account) + " " + c.name);
        EXPECT_EQ(get_account_button_list(c.account, str(c.name)), c.expected);
    }
}

TEST_F(button_list_test, adding_and_copying_lists)
{
    EXPECT_EQ(add_button_list(0, str("none")), 0);
    EXPECT_EQ(button_lists.size(), 0);
    const int source = add_button_list(3, str("front"));
    ASSERT_NE(source, 0);
    EXPECT_EQ(button_lists.get(source, button_lists_col::domain), "3");
    EXPECT_EQ(button_lists.get(source, button_lists_col::name), "front");
    button_lists.set(source, button_lists_col::user, str("21"), false);

    const int second = key(source, "blf", 40, "2");
    buttons.set(second, buttons_col::parameter, str("40"), false);
    buttons.set(second, buttons_col::label, str("Anna"), false);
    buttons.set(second, buttons_col::line, str("1"), false);
    buttons.set(second, buttons_col::prefix, str("9"), false);
    key(source, "speed", 0, "3");

    EXPECT_EQ(copy_button_list(0, str("x")), 0);
    const int copy = copy_button_list(source, str("front (Copy)"));
    ASSERT_NE(copy, 0);
    EXPECT_EQ(button_lists.get(copy, button_lists_col::name), "front (Copy)");
    EXPECT_EQ(button_lists.get(copy, button_lists_col::domain), "3");
    EXPECT_EQ(button_lists.get(copy, button_lists_col::user), "");
    const std::set<int> copied = buttons.select(buttons_col::profile, str(copy, 1));
    ASSERT_EQ(copied.size(), 2u);
    const int first = *copied.begin();
    for (const buttons_col column : {buttons_col::number, buttons_col::type, buttons_col::parameter, buttons_col::label, buttons_col::user, buttons_col::line})
        EXPECT_EQ(buttons.get(first, column), buttons.get(second, column)) << buttons.name_of(column);
    EXPECT_EQ(buttons.get(first, buttons_col::prefix), "");
    EXPECT_EQ(buttons.get(*copied.rbegin(), buttons_col::type), "speed");
    // The source keeps its keys.
    EXPECT_EQ(buttons.count(buttons_col::profile, str(source, 1)), 2);
}

TEST_F(button_list_test, the_index_holds_each_binding_once_under_the_indexed_keys_of_its_list)
{
    const int account = 21, other = 22;
    const int desk = list(3, "desk");
    const int dnd = key(desk, "dnd");
    const int mwi = key(desk, "mwi", 40);
    key(desk, "blf", 40);
    const int mwi2 = key(desk, "mwi", 41);
    const int plain = list(3, "plain");
    key(plain, "blf", 40);
    key(plain, "speed");
    const int a = binding(account, desk), b = binding(account, desk), c = binding(other, desk);
    const int d = binding(account, plain), e = binding(account, 0), f = binding(account, 999);

    for (int row : {a, a, b, c, d, e, f}) {
        const int fuser = registrations.get(row, registrations_col::fuser).to_int();
        update_button_subscription_index(fuser, row, true);
    }
    const std::string A = std::to_string(account), C = std::to_string(other);
    const std::string ab = "=" + std::to_string(a) + "," + std::to_string(b);
    const std::string cc = "=" + std::to_string(c);
    const std::string full = "dnd " + A + ":" + std::to_string(dnd) + ab + " " + C + ":" + std::to_string(dnd) + cc +
                             "\n" + "mwi " + A + ":" + std::to_string(mwi) + ab + " " + A + ":" + std::to_string(mwi2) +
                             ab + " " + C + ":" + std::to_string(mwi) + cc + " " + C + ":" + std::to_string(mwi2) + cc +
                             "\n";
    EXPECT_EQ(index_text(), full);

    // Removing what was never entered changes nothing.
    update_button_subscription_index(account, d, false);
    update_button_subscription_index(account, e, false);
    update_button_subscription_index(999, a, false);
    EXPECT_EQ(index_text(), full);

    // The last binding of an account leaves: its entry goes under every type
    // of the list, the other account's stays.
    update_button_subscription_index(account, a, false);
    update_button_subscription_index(account, b, false);
    EXPECT_EQ(index_text(), "dnd " + C + ":" + std::to_string(dnd) + cc + "\nmwi " + C + ":" + std::to_string(mwi) +
                                cc + " " + C + ":" + std::to_string(mwi2) + cc + "\n");
    update_button_subscription_index(other, c, false);
    EXPECT_EQ(index_text(), "");

    // A key deleted or retyped after the binding was entered does not keep
    // the binding in the index when it leaves.
    update_button_subscription_index(other, c, true);
    buttons.remove(mwi2);
    buttons.set(dnd, buttons_col::type, str("speed"), false);
    update_button_subscription_index(other, c, false);
    EXPECT_EQ(index_text(), "");
}

TEST_F(button_list_test, the_index_is_rebuilt_from_stored_bindings_and_follows_deleted_lists_and_profiles)
{
    const int account = 21;
    const int desk = list(3, "desk");
    const int login = key(desk, "login");
    const int front = list(3, "front");
    const int redirect = key(front, "redirect");
    const int a = binding(account, desk);
    const int b = binding(22, front);
    binding(account, desk, "dialog");
    const std::string A = std::to_string(account);

    // At start the index holds every stored REGISTER binding that shows a
    // list; subscriptions are no bindings.
    button_subscriptions[str("dnd")][5][6].insert(7);
    rebuild_button_subscriptions();
    EXPECT_EQ(index_text(), "login " + A + ":" + std::to_string(login) + "=" + std::to_string(a) + "\nredirect 22:" +
                                std::to_string(redirect) + "=" + std::to_string(b) + "\n");

    // A changed profile moves the account's bindings, rows and index alike.
    put_extension_value(account, str("profile"), str(front, 1));
    follow_account_button_list(account);
    EXPECT_EQ(text_of(registrations.get(a, registrations_col::buttons)), std::to_string(front));
    EXPECT_EQ(index_text(), "redirect 21:" + std::to_string(redirect) + "=" + std::to_string(a) + " 22:" +
                                std::to_string(redirect) + "=" + std::to_string(b) + "\n");
    // Without a profile or a name asked for, a binding shows no list.
    follow_account_button_list(22);
    EXPECT_EQ(registrations.get(b, registrations_col::buttons), "");
    EXPECT_EQ(index_text(), "redirect 21:" + std::to_string(redirect) + "=" + std::to_string(a) + "\n");

    // A deleted list takes its bindings out of the index before its keys go;
    // the rows still name it.
    put_extension_value(account, str("profile"), str(front, 1));
    account_hooks.button_list_deleted = button_list_deleted;
    delete_button_list(front);
    account_hooks = account_duties{};
    EXPECT_EQ(index_text(), "");
    EXPECT_EQ(text_of(registrations.get(a, registrations_col::buttons)), std::to_string(front));
    EXPECT_EQ(get_account_button_list(account, str()), 0);
    EXPECT_FALSE(button_lists.exists(front));
}

TEST_F(button_list_test, a_written_key_is_filed_under_the_bindings_already_showing_its_list)
{
    const int account = 21, other = 22;
    const int desk = list(3, "desk");
    const int front = list(3, "front");
    const int a = binding(account, desk), b = binding(other, desk), c = binding(other, front);
    binding(account, desk, "dialog");
    rebuild_button_subscriptions();
    EXPECT_EQ(index_text(), "");
    const std::string A = std::to_string(account), B = std::to_string(other);
    const auto filed = [&](const std::string& type, int key, const std::vector<std::pair<std::string, int>>& rows) {
        std::string text = type;
        for (const auto& [who, row] : rows) text += " " + who + ":" + std::to_string(key) + "=" + std::to_string(row);
        return text + "\n";
    };

    // Added to a list the phones of both accounts show: filed under each
    // binding, not only at their next registration; a subscription row that
    // names the list is no binding.
    const int login = key(desk, "login");
    button_key_written(login);
    EXPECT_EQ(index_text(), filed("login", login, {{A, a}, {B, b}}));
    // A key of a type the index does not hold changes nothing.
    button_key_written(key(desk, "blf", 40));
    EXPECT_EQ(index_text(), filed("login", login, {{A, a}, {B, b}}));

    // Retyped: it leaves the old type and joins the new one.
    buttons.set(login, buttons_col::type, str("mwi"), false);
    button_key_written(login);
    EXPECT_EQ(index_text(), filed("mwi", login, {{A, a}, {B, b}}));
    // Moved to another list: only that list's binding keeps it.
    buttons.set(login, buttons_col::profile, str(front, 1), false);
    button_key_written(login);
    EXPECT_EQ(index_text(), filed("mwi", login, {{B, c}}));
    // Removed, or retyped to a type without state: it leaves the index.
    const int dnd = key(front, "dnd");
    button_key_written(dnd);
    buttons.remove(login);
    button_key_written(login);
    EXPECT_EQ(index_text(), filed("dnd", dnd, {{B, c}}));
    buttons.set(dnd, buttons_col::type, str("speed"), false);
    button_key_written(dnd);
    EXPECT_EQ(index_text(), "");
    // A key whose list row is gone is filed nowhere, even under a binding
    // that still names the list.
    binding(account, 999);
    const int orphan = key(999, "login");
    button_key_written(orphan);
    EXPECT_EQ(index_text(), "");
}

TEST_F(button_list_test, keys_get_the_accounts_their_parameters_name_in_the_domain)
{
    const int domain = 3;
    // Accounts by alias: 40 and "Front" in the domain, 40 again elsewhere.
    const auto alias = [](int account, int in_domain, const char* name) REQUIRES(ctrl_run_mutex) {
        const int row = user_alias.add(false);
        user_alias.set(row, user_alias_col::user, str(account, 1), false);
        user_alias.set(row, user_alias_col::domain, str(in_domain, 1), false);
        user_alias.set(row, user_alias_col::name, str(name), false);
    };
    alias(21, domain, "40");
    alias(23, domain, "front");
    alias(25, domain + 1, "41");
    const int desk = list(domain, "desk");
    const int own = list(domain, "", 21);
    const int foreign = list(domain + 1, "desk");
    const auto keyed = [&](int in_list, const char* type, const char* parameter, const char* user)
                           REQUIRES(ctrl_run_mutex) {
        const int row = key(in_list, type);
        buttons.set(row, buttons_col::parameter, str(parameter), false);
        buttons.set(row, buttons_col::user, str(user), false);
        return row;
    };
    const struct {
        int key;
        const char* user;
    } cases[] = {
        {keyed(desk, "blf", "40", ""), "21"},
        // Names are matched as the alias stores them, in lower case.
        {keyed(desk, "park", "Front", ""), "23"},
        // A name no account of this domain has, or an account gone.
        {keyed(desk, "blf", "41", ""), "0"},
        {keyed(desk, "extension", "99", "30"), "0"},
        // A login key shows its list's own account: none for a shared list.
        {keyed(desk, "login", "sales", "7"), ""},
        {keyed(own, "login", "sales", ""), "21"},
        // Without a parameter a key keeps what it had.
        {keyed(desk, "dnd", "", ""), ""},
        {keyed(desk, "mwi", "", "22"), "22"},
        // Another domain's lists are not this run's business.
        {keyed(foreign, "blf", "40", ""), ""},
    };
    resolve_button_users(domain);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.key);
        EXPECT_EQ(text_of(buttons.get(each.key, buttons_col::user)), each.user);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
