// The accounts read straight from the tables:
// a column of the account's type-table row, and its domain, taken from the
// primary alias (and written back) when the account names none.
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/account_naming.h"

#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/server/server_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class accounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        settings_file = str("pbx.xml");
        init_registry();
        init_tables();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        users.clear();
        user_alias.clear();
        extensions.clear();
        conferences.clear();
        domains.clear();
    }

    working_folder folder;
};

TEST_F(accounts, columns_come_from_the_row_of_the_account_type)
{
    mutex_guard control(ctrl_run_mutex);
    const int extension = users.add(false);
    users.set(extension, users_col::type, str("extensions"), false);
    users.set(extension, users_col::id, str("7"), false);
    extensions.set(7, extensions_col::tz, str("Plus2"), false);
    const int room = users.add(false);
    users.set(room, users_col::type, str("conferences"), false);
    users.set(room, users_col::id, str("3"), false);
    conferences.set(3, conferences_col::language, str("de"), false);
    const int attendant = users.add(false);
    users.set(attendant, users_col::type, str("attendants"), false);

    EXPECT_EQ(get_extension_value(extension, extensions_col::tz), str("Plus2"));
    EXPECT_EQ(get_conference_value(room, conferences_col::language), str("de"));
    EXPECT_EQ(get_conference_value(extension, conferences_col::language), str());
    EXPECT_EQ(get_extension_value(attendant, extensions_col::tz), str());
    EXPECT_EQ(get_extension_value(0, extensions_col::tz), str());
    EXPECT_EQ(get_extension_value(999, extensions_col::tz), str());
    EXPECT_TRUE(is_extension(extension));
    EXPECT_FALSE(is_extension(room));
    EXPECT_TRUE(is_conference(room));
    EXPECT_FALSE(is_conference(attendant));
    EXPECT_FALSE(is_extension(0));
    EXPECT_FALSE(is_conference(999));
    // The time zone of a user now reads the extension's own column.
    EXPECT_EQ(get_user_timezone(extension), str("Plus2"));

    // A name from outside (a request, a template keyword) reads the column
    // of the account's own table, a conference room's too.
    conferences.set(3, conferences_col::length, str("60"), false);
    const struct {
        int account;
        const char* name;
        const char* value;
    } named[] = {
        {extension, "tz", "Plus2"}, {room, "language", "de"}, {room, "length", "60"},
        {extension, "length", ""},  {room, "no_such_column", ""}, {attendant, "tz", ""},
    };
    for (const auto& each : named) {
        EXPECT_EQ(named_account_value(each.account, str(each.name)), str(each.value)) << each.name;
    }
}

TEST_F(accounts, the_domain_falls_back_to_the_primary_alias_and_is_kept)
{
    mutex_guard control(ctrl_run_mutex);
    const int account = users.add(false);
    users.set(account, users_col::domain, str("4"), false);
    EXPECT_EQ(account_domain(account), 4);

    const int other = users.add(false);
    const int alias = user_alias.add(false);
    user_alias.set(alias, user_alias_col::domain, str("9"), false);
    users.set(other, users_col::alias, str(alias, 1), false);
    EXPECT_EQ(account_domain(other), 9);
    EXPECT_EQ(users.get(other, users_col::domain), str("9"));
    EXPECT_EQ(account_domain(0), 0);
    EXPECT_EQ(account_domain(12345), 0);
}

TEST(name_rules, domain_and_user_names)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        const char* name;
        bool valid;
    } domain_names[] = {
        {"a.example.", true}, {"a--b.example", true}, {"localhost", true}, {"", false},       {".a", false},
        {"-a", false},        {"a-", false},          {"a..b", false},     {"a.-b", false},   {"a-.b", false},
        {"A.example", false}, {"a_b", false},
    }, user_names[] = {
        {"+", true},  {"+4930", true},  {"anna.berg_2-x+y", true}, {"", false},
        {"+49a", false}, {"Anna", false}, {"an na", false},
    };
    for (const auto& c : domain_names) EXPECT_EQ(is_valid_domain_name(str(c.name)), c.valid) << c.name;
    for (const auto& c : user_names) EXPECT_EQ(is_valid_username(str(c.name)), c.valid) << c.name;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
