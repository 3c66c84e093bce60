// Hot desking at 40's phone (41 and 42 sit down with their PINs, get up
// again, replace each other unless several may sit at one phone, three
// wrong PINs end the call) and the redirection of the service accounts 40
// may redirect, set, changed and taken back.
#include "pbx/conference/starcode/hot_desking.h"

#include <gtest/gtest.h>

#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "tests/pbx/conference/starcode/star_code_fixture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class hot_desking : public star_code_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        star_code_fixture::SetUp();
        dora = make_extension(domain, {"42"});
        set_extension_value(carl, extensions_col::mb_pin, str("1357"));
        set_extension_value(dora, extensions_col::mb_pin, str("2468"));
        set_registry_value(setting::multiple_hot_destking, str("false"));
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        set_registry_value(setting::multiple_hot_destking, str("false"));
        star_code_fixture::TearDown();
    }
    // A new hot-desking call from the phone of the extension.
    void call_from(int extension) REQUIRES(ctrl_run_mutex)
    {
        call = make_call("starcode");
        cobjs.set(call, cobjs_col::iu, str(extension, 1), false);
        caller = make_leg(call, "desk", "connected", extension, true);
        enter("cfr1");
    }
    std::string cfr(int extension) REQUIRES(ctrl_run_mutex)
    {
        return text_of(get_extension_value(extension, extensions_col::cfr));
    }
    int dora = 0;
};

// 41 sits down at 40's phone and gets up again with the same code and PIN.
TEST_F(hot_desking, sit_down_and_get_up_with_the_pin)
{
    system_log_capture log({log_category::APP});
    call_from(anna);
    press("41");
    EXPECT_EQ(state(), "cfr2");
    EXPECT_EQ(column(cobjs_col::i1), "");
    // Only whose PIN is typed is kept in the call, never the PIN itself.
    EXPECT_EQ(column(cobjs_col::i2), "");
    EXPECT_EQ(column(cobjs_col::i3), std::to_string(carl));
    press("1357");
    EXPECT_EQ(state(), "cfr3");
    EXPECT_EQ(cfr(carl), "40");
    EXPECT_EQ(extlog_of(carl), std::vector<std::string>{"Set host desking to 40"});
    EXPECT_EQ(summaries_sent()[carl], 1);
    EXPECT_EQ(status_reports()[carl], 1);
    EXPECT_EQ(log.level_of("Extension 41 sets hot desking to 40"), 5);

    call_from(anna);
    press("411357");
    EXPECT_EQ(state(), "cfr4");
    EXPECT_EQ(cfr(carl), "");
    // The phone shows its own messages again.
    EXPECT_EQ(summaries_sent()[anna], 1);
    EXPECT_EQ(extlog_of(carl), (std::vector<std::string>{"Set host desking to 40", "Clear host desking (7)"}));
    EXPECT_EQ(log.level_of("Extension 41 cleared hot desking"), 5);
}

// At one's own phone one's own extension gets up without a PIN.
TEST_F(hot_desking, own_phone_clears_without_pin)
{
    set_extension_value(carl, extensions_col::cfr, str("40"));
    system_log_capture log({log_category::APP});
    call_from(carl);
    press("41");
    EXPECT_EQ(state(), "cfr4");
    EXPECT_EQ(cfr(carl), "");
    EXPECT_EQ(summaries_sent()[anna], 1);
    EXPECT_EQ(log.level_of("Extension 41 cleared hot seating"), 5);
}

// 42 sits at 40's phone; 41 sitting down there replaces 42 unless several
// may sit at one phone.
TEST_F(hot_desking, a_second_user_replaces_the_first_unless_several_may_sit)
{
    for (const char* several : {"false", "true"}) {
        SCOPED_TRACE(several);
        set_registry_value(setting::multiple_hot_destking, str(several));
        set_extension_value(dora, extensions_col::cfr, str("40"));
        set_extension_value(carl, extensions_col::cfr, str());
        status_reports().clear();
        call_from(anna);
        press("411357");
        EXPECT_EQ(state(), "cfr3");
        EXPECT_EQ(cfr(carl), "40");
        EXPECT_EQ(cfr(dora), std::string(several) == "true" ? "40" : "");
        EXPECT_EQ(status_reports()[dora], std::string(several) == "true" ? 0 : 1);
    }
}

// An extension without a PIN cannot sit down anywhere; three wrong PINs
// end the call; "#" or "*" start the entry again.
TEST_F(hot_desking, refusals)
{
    system_log_capture log({log_category::APP});
    set_extension_value(dora, extensions_col::mb_pin, str());
    call_from(anna);
    press("42");
    EXPECT_EQ(state(), "cfr5");
    EXPECT_EQ(log.level_of("Extension 42 has no PIN, hot desking not possible for that account"), 5);

    call_from(anna);
    press("4");
    press("#");
    EXPECT_EQ(state(), "cfr1");
    EXPECT_EQ(column(cobjs_col::i1), "");
    press("41");
    press("13*");
    EXPECT_EQ(state(), "cfr2");
    EXPECT_EQ(column(cobjs_col::i1), "");
    press("0000");
    EXPECT_EQ(state(), "cfr6");
    press("1111");
    EXPECT_EQ(state(), "cfr6");
    EXPECT_NE(leg_state(caller), "terminated");
    press("2222");
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(cfr(carl), "");
    EXPECT_EQ(log.count_containing("3 wrong PINs for 41"), 1);
}

class service_redirection : public star_code_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        star_code_fixture::SetUp();
        front = service("500", attendants, "attendants", "day", "0100 0200");
        second_front = service("501", attendants, "attendants", "day", "");
        sales = service("600", hunts, "hunts", "#t night", "0300");
        queue = service("700", acds, "acds", "", "");
        set_extension_value(anna, extensions_col::predir, str("500 600"));
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        attendants.clear();
        hunts.clear();
        acds.clear();
        star_code_fixture::TearDown();
    }
    template <class C>
    int service(const char* name, typed_table<C>& type_table, const char* type, const char* flag, const char* night)
        REQUIRES(ctrl_run_mutex)
    {
        const int account = make_account(domain, {name}, type);
        const int row = type_table.add(false);
        type_table.set(row, C::flag, str(flag), false);
        type_table.set(row, C::night, str(night), false);
        users.set(account, users_col::id, str(row, 1), false);
        return account;
    }
    template <class C>
    std::string lists(int account, const typed_table<C>& type_table) REQUIRES(ctrl_run_mutex)
    {
        const int row = users.get(account, users_col::id).to_int();
        return text_of(type_table.get(row, C::flag)) + "|" + text_of(type_table.get(row, C::night));
    }
    int front = 0, second_front = 0, sales = 0, queue = 0;
};

// All allowed service accounts: set, a second target replaces only the
// first night destination, "*" with nothing typed takes both back.
TEST_F(service_redirection, sets_changes_and_takes_back_what_40_may_redirect)
{
    enter("cfaa");
    press("0555#");
    EXPECT_EQ(state(), "cfae2");
    EXPECT_EQ(lists(front, attendants), "#t day|0555 0100 0200");
    EXPECT_EQ(lists(second_front, attendants), "day|");
    // The hunt group's own "#t" counts as a redirection already in place.
    EXPECT_EQ(lists(sales, hunts), "#t night|0555");
    EXPECT_EQ(lists(queue, acds), "|");

    enter("cfaa1");
    press("0777#");
    EXPECT_EQ(lists(front, attendants), "#t day|0777 0100 0200");

    enter("cfaa");
    press("*");
    EXPECT_EQ(state(), "cfad");
    EXPECT_EQ(lists(front, attendants), "day|0100 0200");
    EXPECT_EQ(lists(sales, hunts), "night|");
    // Taking back what is not in place changes nothing and is allowed.
    enter("cfaa");
    press("*");
    EXPECT_EQ(state(), "cfad");
    EXPECT_EQ(lists(front, attendants), "day|0100 0200");
}

TEST_F(service_redirection, refusals_change_nothing)
{
    const struct {
        const char* predir;
        const char* named;  // i2
        const char* keys;
        const char* word;
    } cases[] = {
        {"501", "500", "0555#", "not_allowed"},  // the named one is not in the list
        {"", "", "0555#", "not_allowed"},        // an empty list allows none
        {"500 600", "", "999#", "not_allowed"},  // the dial plan forbids 9
        {"500 600", "", "7#", "not_allowed"},    // and routes no 7
        {"500 600", "500", "0555#", "cfae2"},    // only the named one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.predir) + "/" + c.named + "/" + c.keys);
        set_extension_value(anna, extensions_col::predir, str(c.predir));
        enter("cfaa", "", c.named);
        press(c.keys);
        EXPECT_EQ(state(), c.word);
        EXPECT_EQ(lists(sales, hunts), "#t night|0300");
        EXPECT_EQ(lists(front, attendants), std::string(c.word) == "cfae2" ? "#t day|0555 0100 0200" : "day|0100 0200");
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
