// Removing registration rows: index rows go with them, and the seconds a
// REGISTER binding was bound are added to the extension's total once each.
#include "pbx/accounts/registration_accounting.h"

#include <gtest/gtest.h>

#include "runtime/clock/timestamp.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class registration_accounting : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        domain = make_domain("pbx.example.test");
        anna = make_extension(domain, {"40"});
        hunt = make_account(domain, {"70"}, "hunts");
    }
    // A row of the account that began the given seconds ago (none: no start).
    int row(int account, const char* event, int seconds_ago) REQUIRES(ctrl_run_mutex)
    {
        const int id = registrations.add(false);
        registrations.set(id, registrations_col::fuser, str(account, 1), false);
        registrations.set(id, registrations_col::tuser, str(account, 1), false);
        registrations.set(id, registrations_col::event, str(event), false);
        if (seconds_ago >= 0) {
            atimestamp start = atimestamp::now();
            start.add_seconds(-seconds_ago);
            registrations.set(id, registrations_col::start, start.get_string(), false);
        }
        return id;
    }
    int total() REQUIRES(ctrl_run_mutex) { return get_extension_value(anna, extensions_col::total_reg).to_int(); }

    int domain = 0, anna = 0, hunt = 0;
};

TEST_F(registration_accounting, each_bound_second_counts_once)
{
    const int first = row(anna, "", 100);
    const int second = row(anna, "", 40);
    const int unstarted = row(anna, "", -1);
    // Deleting one binding counts the time of both so far.
    delete_registration(first);
    EXPECT_EQ(total(), 140);
    EXPECT_FALSE(registrations.exists(first));
    // Running again adds nothing new; the second's removal only its rest.
    EXPECT_EQ(add_registration_time(anna), 140);
    registrations.set(second, registrations_col::accounted, str("30"), false);
    delete_registration(second);
    EXPECT_EQ(total(), 150);
    delete_registration(unstarted);
    EXPECT_EQ(total(), 150);
    // A start ahead of the clock (set back) adds nothing, never a negative.
    const int ahead = row(anna, "", -1);
    atimestamp later = atimestamp::now();
    later.add_seconds(500);
    registrations.set(ahead, registrations_col::start, later.get_string(), false);
    EXPECT_EQ(add_registration_time(anna), 150);
}

TEST_F(registration_accounting, subscriptions_index_rows_and_other_accounts)
{
    const int subscription = row(anna, "presence", 100);
    for (int reg : {subscription, subscription, 999}) {
        const int index = regidx.add(false);
        regidx.set(index, regidx_col::reg, str(reg, 1), false);
    }
    delete_registration(subscription);
    EXPECT_EQ(registrations.size(), 0);
    EXPECT_EQ(regidx.size(), 1);
    EXPECT_EQ(total(), 0);
    // A row that does not exist: only the index rows naming it go.
    const int kept = row(anna, "", 10);
    delete_registration(999);
    EXPECT_EQ(regidx.size(), 0);
    EXPECT_TRUE(registrations.exists(kept));

    const int hunt_row = row(hunt, "", 100);
    EXPECT_EQ(add_registration_time(hunt), 0);
    EXPECT_TRUE(registrations.get(hunt_row, registrations_col::accounted).empty());

    // Every row of the column's value, and only those.
    row(hunt, "", 5);
    delete_registrations_where(registrations_col::fuser, str(hunt, 1));
    EXPECT_EQ(registrations.size(), 1);
    EXPECT_TRUE(registrations.exists(kept));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
