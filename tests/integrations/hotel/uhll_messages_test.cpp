// The hotel system's messages carried out on the accounts of a domain:
// check-out and check-in around the restricted dial plan, the guest name,
// do not disturb, the credit limit (the system administrators' to give), a
// station that names no account of the domain, and the acknowledgement that
// goes first.
#include "integrations/hotel/uhll_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrations/hotel/uhll_frame.h"
#include "integrations/hotel/uhll_links.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/account_rows.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// What happened, in order: frames put on the cable and phones told.
std::vector<std::string> events;

bool capture(uhll_client&, const str& frame)
{
    events.push_back("frame " + text_of(frame.midstr(1, frame.length() - 3)));
    return true;
}

class uhll_messages : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        events.clear();
        uhll_put_on_cable = capture;
        domain = make_domain("hotel.test");
        room = make_extension(domain, {"201"});
        put_extension_value(room, str("web_pass"), str("keep-Me-9"));
        users.set(room, users_col::dial_plan, str("7"), false);
        link = &uhll_clients()[1];
        link->link_id = 1;
        link->domain_id = domain;
        link->dmm = str("ABC");
        account_hooks.send_check_sync = [](int account, bool reboot) {
            events.push_back("check-sync " + std::to_string(account) + (reboot ? " reboot" : ""));
        };
    }
    void TearDown() override
    {
        uhll_clients().clear();
        accounts_fixture::TearDown();
    }

    int add_plan(int in, const char* name) REQUIRES(ctrl_run_mutex)
    {
        const int row = dial_plan.add(false);
        dial_plan.set(row, dial_plan_col::name, str(name), false);
        dial_plan.set(row, dial_plan_col::domain, str(in, 1), false);
        return row;
    }
    void receive(const std::string& message) REQUIRES(ctrl_run_mutex) { uhll_dispatch(*link, value_of(message)); }
    str extension(extensions_col column) REQUIRES(ctrl_run_mutex) { return get_extension_value(room, column); }
    str user(users_col column) REQUIRES(ctrl_run_mutex) { return users.get(room, column); }
    int extlog_rows(int account, const char* text) REQUIRES(ctrl_run_mutex)
    {
        int count = 0;
        for (int row : extlog.select(extlog_col::u, str(account, 1)))
            if (extlog.get(row, extlog_col::m) == text) count++;
        return count;
    }

    int domain = 0;
    int room = 0;
    uhll_client* link = nullptr;
};

}  // namespace

TEST_F(uhll_messages, check_out_restricts_the_room_and_check_in_gives_it_back)
{
    add_plan(domain + 1, "No Outbound Calls");
    const int restricted = add_plan(domain, "No Outbound Calls");
    put_extension_value(room, str("mb_enable"), str("true"));

    receive("15ABC0000420000174003201175003101");
    // Acknowledged before anything else; the phones are told last, to
    // reboot.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), "frame 45ABC0000420000");
    EXPECT_EQ(events.back(), "check-sync " + std::to_string(room) + " reboot");
    EXPECT_EQ(text_of(user(users_col::dial_plan)), std::to_string(restricted));
    EXPECT_EQ(text_of(user(users_col::prev_dial_plan)), "7");
    EXPECT_EQ(text_of(extension(extensions_col::mb_enable)), "false");
    // The passwords stay for the next guest's phone.
    EXPECT_EQ(text_of(extension(extensions_col::web_pass)), "keep-Me-9");

    events.clear();
    receive("14ABC0000430000008023  Mary  Ann   Jones    174003201");
    EXPECT_EQ(events.front(), "frame 45ABC0000430000");
    EXPECT_EQ(text_of(user(users_col::dial_plan)), "7");
    EXPECT_EQ(text_of(extension(extensions_col::mb_enable)), "true");
    EXPECT_EQ(text_of(extension(extensions_col::first_name)), "Mary Ann");
    EXPECT_EQ(text_of(extension(extensions_col::display_name)), "Jones");
    EXPECT_EQ(extlog_rows(room, "Setting dialplan from UHLL"), 3);
}

TEST_F(uhll_messages, check_in_restores_only_the_plan_check_out_put_in_place)
{
    add_plan(domain, "No Outbound Calls");
    // Two check-outs in a row save the restricted plan itself.
    receive("15ABC0000010000174003201");
    receive("15ABC0000020000174003201");
    receive("14ABC0000030000008004Solo174003201");
    EXPECT_EQ(user(users_col::dial_plan), user(users_col::prev_dial_plan));
    EXPECT_EQ(text_of(extension(extensions_col::first_name)), "");
    EXPECT_EQ(text_of(extension(extensions_col::display_name)), "Solo");
    // Another plan stays as it is.
    users.set(room, users_col::dial_plan, str("9"), false);
    receive("14ABC0000040000174003201");
    EXPECT_EQ(text_of(user(users_col::dial_plan)), "9");
}

TEST_F(uhll_messages, do_not_disturb_follows_its_field_and_the_credit_limit_changes_no_credit)
{
    const struct {
        const char* fields;
        const char* dnd;
    } cases[] = {
        {"144001117400320117500201", "true"},
        {"144001017400320117500201", "false"},
        {"144001217400320117500201", "false"},
        {"144001117400320117500201", "true"},
        {"17400320117500201", "false"},
    };
    for (const auto& c : cases) {
        receive(std::string("19ABC0000050000") + c.fields);
        EXPECT_EQ(text_of(extension(extensions_col::dnd)), c.dnd) << c.fields;
    }
    // The link's address is the domain administrator's to set, and the
    // credit is not his to give: the hotel system's limit is logged, not
    // stored, as the account page refuses it to him.
    system_log_capture log({log_category::WEBSERVER});
    users.set(room, users_col::credit, str("3"), false);
    for (const char* message : {"54ABC0000060000089006 12.50174003201177001", "54ABC00000600000890071000000174003201"}) {
        receive(message);
        EXPECT_EQ(text_of(user(users_col::credit)), "3") << message;
    }
    EXPECT_EQ(extlog_rows(room, "Set credit with UHLL"), 0);
    EXPECT_EQ(log.count_containing("for station 201 not carried out: the credit is set by system administrators only"), 2);
}

// A number the system administrator gave in the hotel's domain to another
// domain's extension names no room of the hotel: nothing reaches that
// tenant's account.
TEST_F(uhll_messages, a_station_held_by_another_domains_account_is_no_room)
{
    const int elsewhere = make_domain("office.test");
    const int theirs = make_extension(elsewhere, {"30"});
    put_extension_value(theirs, str("mb_enable"), str("true"));
    const int alias = user_alias.add(false);
    user_alias.set(alias, user_alias_col::user, str(theirs, 1), false);
    user_alias.set(alias, user_alias_col::domain, str(domain, 1), false);
    user_alias.set(alias, user_alias_col::name, str("202"), false);
    add_plan(domain, "No Outbound Calls");
    users.set(theirs, users_col::dial_plan, str("5"), false);
    for (const char* message : {"15ABC0000100000174003202", "14ABC0000110000008004Solo174003202",
                                "19ABC0000120000144001117400320217500201",
                                "54ABC0000130000089005 9.00174003202"})
        receive(message);
    EXPECT_EQ(text_of(get_extension_value(theirs, extensions_col::mb_enable)), "true");
    EXPECT_EQ(text_of(get_extension_value(theirs, extensions_col::display_name)), "");
    EXPECT_EQ(text_of(get_extension_value(theirs, extensions_col::dnd)), "");
    EXPECT_EQ(text_of(users.get(theirs, users_col::dial_plan)), "5");
    EXPECT_EQ(text_of(users.get(theirs, users_col::credit)), "");
    EXPECT_TRUE(extlog.select(extlog_col::u, str(theirs, 1)).empty());
}

TEST_F(uhll_messages, a_station_of_no_account_and_unknown_types_are_acknowledged_and_change_nothing)
{
    system_log_capture log({log_category::WEBSERVER});
    add_plan(domain, "No Outbound Calls");
    receive("15ABC0000080000174003999");
    receive("16ABC0000090000174003201");
    EXPECT_EQ(events, (std::vector<std::string>{"frame 45ABC0000080000", "frame 45ABC0000090000"}));
    EXPECT_EQ(text_of(user(users_col::dial_plan)), "7");
    EXPECT_TRUE(extlog.select(extlog_col::u, str("0")).empty());
    EXPECT_EQ(log.level_in(log_category::WEBSERVER, "UHLL: Unknown message type"), 8);
    EXPECT_EQ(log.count_containing("UHLL: Check-out for station 999, which names no account"), 1);
}

TEST_F(uhll_messages, notices_log_their_fields_in_the_order_of_their_lines)
{
    system_log_capture log({log_category::WEBSERVER});
    receive("64ABC0000100000174003201144001100800" "3Bob");
    receive("52ABC0000110000174003201175003101165003202169003102");
    receive("63ABC0000120000164001517400320");
    EXPECT_TRUE(log.has("UHLL: station 201 is set to VIP status"));
    EXPECT_TRUE(log.has("UHLL: swapped guest from room 201 station=101 to room 202 station 102"));
    EXPECT_TRUE(log.has("UHLL: station 20 is set to use language de"));
}

TEST(uhll_guest_name, words_split_into_first_names_and_the_last_name)
{
    const struct {
        const char* name;
        const char* first;
        const char* last;
    } cases[] = {
        {"Mary Ann Jones", "Mary Ann", "Jones"},
        {"  Mary   Jones ", "Mary", "Jones"},
        {"Jones", "", "Jones"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        str first, last;
        split_guest_name(str(c.name), first, last);
        EXPECT_EQ(text_of(first), c.first) << c.name;
        EXPECT_EQ(text_of(last), c.last) << c.name;
    }
}

}  // namespace VANTREL_TEST_FILE_ID
