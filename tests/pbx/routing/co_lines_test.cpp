// CO lines: allocation by direction, own seizures on any trunk, lapsed
// seizures, identification of incoming calls, the busy notice and the line
// list of a trunk.
#include "pbx/routing/co_lines.h"

#include <gtest/gtest.h>

#include "pbx/accounts/account_naming.h"
#include "runtime/clock/timestamp.h"
#include "tests/pbx/routing/trunk_fixture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class co_lines : public trunk_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        trunk_fixture::SetUp();
        trunk = add_trunk({{trunks_col::name, "Carrier"}, {trunks_col::send_email, "true"}});
    }
    // A line of the trunk with an account of that name.
    int add_line(int on_trunk, const char* name, const char* type = "") REQUIRES(ctrl_run_mutex)
    {
        const int line = add_row(colines, {{colines_col::trunk, std::to_string(on_trunk).c_str()}, {colines_col::type, type}});
        const int account = make_account(domain, {name}, "colines");
        users.set(account, users_col::id, str(line, 1), false);
        return line;
    }
    // A seizure by the account that many seconds ago.
    void seize(int line, int account, int seconds_ago) REQUIRES(ctrl_run_mutex)
    {
        rtimestamp then = rtimestamp::now();
        then += -static_cast<int64_t>(seconds_ago) * 1000000000;
        colines.set(line, colines_col::user, str(account, 1), false);
        colines.set(line, colines_col::ts, then.get_string(), false);
    }
    int allocate(const char* direction, int account = 0, const char* uri = "", const char* to = "")
        REQUIRES(ctrl_run_mutex)
    {
        int line = -1;
        if (!allocate_coline(trunk, str(direction), account, str(uri), str(to), line)) return -1;
        return line;
    }
    int trunk = 0;
};

TEST_F(co_lines, lines_are_given_by_direction_and_refused_when_all_are_busy)
{
    EXPECT_EQ(allocate("i"), 0);  // a trunk without lines needs none
    const int incoming_only = add_line(trunk, "L1", "i");
    const int outgoing_only = add_line(trunk, "L2", "o");
    EXPECT_EQ(allocate("i"), outgoing_only);
    EXPECT_EQ(allocate("o"), incoming_only);
    colines.set(outgoing_only, colines_col::leg, str("7"), false);
    EXPECT_TRUE(admin_notices().empty());
    EXPECT_EQ(allocate("i"), -1);
    ASSERT_EQ(admin_notices().size(), 1u);
    EXPECT_EQ(admin_notices()[0].which, setting::email_coline_allocation);
    EXPECT_EQ(admin_notices()[0].subject, "CO-line allocation failed on trunk Carrier");
    EXPECT_EQ(admin_notices()[0].body, "All lines L1:i L2:o are busy. This is a notification email. Do not\r\nreply.\r\n");
    trunks.set(trunk, trunks_col::send_email, str(), false);
    EXPECT_EQ(allocate("i"), -1);
    EXPECT_EQ(admin_notices().size(), 1u);
}

TEST_F(co_lines, a_seizure_holds_the_line_for_its_account_until_it_lapses)
{
    set_registry_value(setting::seize_timeout, str("60"));
    const int other_trunk = add_trunk({{trunks_col::name, "Other"}});
    const int first = add_line(trunk, "L1");
    const int elsewhere = add_line(other_trunk, "L9");
    // Seized on another trunk: still the caller's line.
    seize(elsewhere, anna, 5);
    EXPECT_EQ(allocate("i", anna), elsewhere);
    // Others skip a live seizure.
    seize(first, carl, 5);
    EXPECT_EQ(allocate("i", anna), elsewhere);
    EXPECT_EQ(allocate("i", 0), -1);
    // A lapsed seizure is released by the allocation that finds it.
    seize(first, carl, 120);
    EXPECT_EQ(allocate("i", 0), first);
    EXPECT_TRUE(colines.get(first, colines_col::user).empty());
    seize(elsewhere, anna, 120);
    EXPECT_EQ(allocate("i", anna), first);
    EXPECT_TRUE(colines.get(elsewhere, colines_col::user).empty());
    // The keep-alive sweep releases the rest; an unreadable stamp is old.
    colines.set(elsewhere, colines_col::user, str(carl, 1), false);
    colines.set(elsewhere, colines_col::ts, str("yesterday"), false);
    expire_coline_seizures();
    EXPECT_TRUE(colines.get(elsewhere, colines_col::user).empty());
    set_registry_value(setting::seize_timeout, str());
}

TEST_F(co_lines, an_incoming_call_takes_the_line_its_identification_names)
{
    const int first = add_line(trunk, "L1");
    const int second = add_line(trunk, "L2");
    colines.set(second, colines_col::in, str("line"), false);
    colines.set(second, colines_col::iv, str("2"), false);
    EXPECT_EQ(allocate("o", 0, "sip:100@pbx;LINE=2", "<sip:100@pbx>"), second);
    EXPECT_EQ(allocate("o", 0, "sip:100@pbx;line=3", "<sip:100@pbx>"), first);
    colines.set(second, colines_col::ih, str("to"), false);
    EXPECT_EQ(allocate("o", 0, "sip:100@pbx;line=2", "<sip:100@pbx>"), first);
    EXPECT_EQ(allocate("o", 0, "sip:100@pbx", "<sip:100@pbx;line=2>"), second);
}

TEST_F(co_lines, the_line_list_names_lines_and_types_in_row_order)
{
    add_line(trunk, "L1");
    const int second = add_line(trunk, "L2", "i");
    add_row(colines, {{colines_col::trunk, std::to_string(trunk).c_str()}});  // no account: not listed
    users.set(coline_account(second), users_col::dialog_subscribe, str("4*"), false);
    str list, subscribe;
    trunk_colines(trunk, list, subscribe);
    EXPECT_EQ(text_of(list), "L1 L2:i");
    EXPECT_EQ(text_of(subscribe), "4*");
}

TEST_F(co_lines, syncing_a_list_keeps_deletes_and_creates_lines)
{
    const int first = add_line(trunk, "L1");
    const int second = add_line(trunk, "L2", "i");
    const int first_account = coline_account(first);
    account_requester admin = system_admin(domain);
    sync_colines(trunk, str("L3:o  L2"), str("4*"), admin);
    str list, subscribe;
    trunk_colines(trunk, list, subscribe);
    EXPECT_EQ(text_of(list), "L2 L3:o");
    EXPECT_EQ(text_of(subscribe), "4*");
    EXPECT_FALSE(colines.exists(first));
    EXPECT_FALSE(users.exists(first_account));
    EXPECT_TRUE(colines.get(second, colines_col::type).empty());
    // A line created for the list can be allocated at once.
    int line = 0;
    ASSERT_TRUE(allocate_coline(trunk, str("i"), 0, str(), str(), line));
    EXPECT_EQ(text_of(account_name(coline_account(line))), "L2");

    sync_colines(trunk, str(), str(), admin);
    EXPECT_TRUE(colines.select(colines_col::trunk, str(trunk, 1)).empty());
    EXPECT_TRUE(select_accounts(users_col::type, str("colines")).empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
