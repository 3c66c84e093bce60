// Room commands of a hotel system: status documents for every outcome,
// do-not-disturb and wake-up times with their activity log, check-in
// parameters applied with their failures collected, credit given by system
// administrators only, and check-out emptying the room but keeping the
// phone's credentials.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/web/rest/tenant_resource_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class room_commands : public tenant_resource_fixture {
protected:
    std::string last_log(int account) REQUIRES(ctrl_run_mutex)
    {
        int last = 0;
        for (int row : extlog.select(extlog_col::u, str(account, 1))) last = row;
        return text_of(extlog.get(last, extlog_col::m));
    }
};

TEST_F(room_commands, room_commands_answer_with_status_documents)
{
    const std::string failed = R"({"status":"failed", "errors":[{"reason":")";
    const struct {
        const char* path;
        const char* body;
        std::string reply;
    } cases[] = {
        {"room/99/setdnd", "", failed + "User not found.\"}]}"},
        {"room/71/setdnd", "", failed + "User is not extension.\"}]}"},
        {"room/40/CHECKIN", "", failed + "Command not found.\"}]}"},
        {"room/40/nothing", "", failed + "Command not found.\"}]}"},
        {"room/40/setwakeup", R"({"wakeuptime":730})", failed + "Could not find wakeuptime.\"}]}"},
        {"room/40/setwakeup", "", failed + "Could not find wakeuptime.\"}]}"},
        {"room/40/checkin", "", R"({"status":"ok"})"},
        {"room/40/checkin", R"({"parameters":"none"})", R"({"status":"ok"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(body_of(call("POST", c.path, dadm(), c.body)), c.reply) << c.path;
    EXPECT_EQ(extlog.count(extlog_col::u, str(alice, 1)), 0) << "a refused command changes nothing";
    EXPECT_EQ(body_of(call("GET", "room/40/setdnd", dadm())), "{}");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::dnd)), "");
    EXPECT_EQ(status_of(call("DELETE", "room/40/setdnd", dadm())), not_found());
    EXPECT_EQ(status_of(call("POST", "room/40/setdnd", oadm())), refused());
    EXPECT_EQ(status_of(call("POST", "room/40/setdnd", basic("40", "alice-pw"))), refused());
    EXPECT_EQ(status_of(call("POST", "room/40", dadm())), not_found());
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::dnd)), "");
}

TEST_F(room_commands, a_name_of_the_domain_held_by_another_domain_s_extension_is_no_room)
{
    const std::string number = give_number(domain, carol, "5550150");
    ASSERT_FALSE(number.empty());
    for (const char* command : {"setdnd", "checkout"}) {
        EXPECT_EQ(body_of(call("POST", "room/" + number + "/" + command, dadm())),
                  R"({"status":"failed", "errors":[{"reason":"User not found."}]})")
            << command;
    }
    EXPECT_EQ(text_of(extension_value(carol, extensions_col::dnd)), "");
    EXPECT_EQ(extlog.count(extlog_col::u, str(carol, 1)), 0);
}

TEST_F(room_commands, room_commands_switch_do_not_disturb_and_the_wake_up_time)
{
    const struct {
        const char* command;
        const char* body;
        extensions_col column;
        const char* value;
        const char* logged;
    } cases[] = {
        {"setdnd", "", extensions_col::dnd, "true", "Set DND to true"},
        {"cleardnd", "", extensions_col::dnd, "false", "Set DND to false"},
        {"setwakeup", R"({"wakeuptime":"0730"})", extensions_col::wakeup, "7:30", "Set wakeup time to 0730"},
        {"clearwakeup", "", extensions_col::wakeup, "", "Clear wakeup time"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(body_of(call("PUT", std::string("room/40/") + c.command, dadm(), c.body)), R"({"status":"ok"})")
            << c.command;
        EXPECT_EQ(text_of(extension_value(alice, c.column)), c.value) << c.command;
        EXPECT_EQ(last_log(alice), c.logged);
    }
    // A room name is found in any letter case.
    const int front = make_extension(domain, {"frontdesk"});
    EXPECT_EQ(body_of(call("POST", "room/FrontDesk/setdnd", dadm())), R"({"status":"ok"})");
    EXPECT_EQ(text_of(extension_value(front, extensions_col::dnd)), "true");
}

TEST_F(room_commands, check_in_applies_every_parameter_and_collects_the_failures)
{
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::name, str("guest"), false);
    dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), false);
    const int foreign_plan = dial_plan.add(false);
    dial_plan.set(foreign_plan, dial_plan_col::name, str("vip"), false);
    dial_plan.set(foreign_plan, dial_plan_col::domain, str(other_domain, 1), false);
    users.set(alice, users_col::credit, str("1.50"), false);
    const std::string parameters = R"({"parameters":[{"name":"name","value":"Doe,John"},)"
                                   R"({"name":"dialplan","value":"vip"},{"name":"email","value":"guest@example.test"},)"
                                   R"({"name":"credit","value":"2.25"},{"name":"check-sync;reboot=true","value":""},)"
                                   R"({"name":"unknown","value":"x"}]})";
    EXPECT_EQ(body_of(call("POST", "room/40/checkin", basic("sysadm", "sys-pw"), parameters)),
              R"({"status":"failed", "errors":[{"reason":"Requested dial plan not found."}]})");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::display_name)), "Doe");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::first_name)), "John");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::email_address)), "guest@example.test");
    EXPECT_EQ(text_of(users.get(alice, users_col::credit)), "3.75");
    EXPECT_EQ(text_of(users.get(alice, users_col::dial_plan)), "");

    EXPECT_EQ(body_of(call("POST", "room/40/checkin", dadm(),
                           R"({"parameters":[{"name":"dialplan","value":"guest"},{"name":"name","value":"Roe"}]})")),
              R"({"status":"ok"})");
    EXPECT_EQ(users.get(alice, users_col::dial_plan).to_int(), plan);
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::display_name)), "Roe");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::first_name)), "");
    EXPECT_EQ(last_log(alice), "Setting name from ActionURL");

    // The phones' event needs the account's own domain in its row.
    users.set(alice, users_col::domain, str(), false);
    EXPECT_EQ(body_of(call("POST", "room/40/checkin", dadm(),
                           R"({"parameters":[{"name":"check-sync;reboot=false","value":"1"}]})")),
              R"({"status":"ok"})");
}

// The credit a room command adds is the system administrators' to give, as
// on the account page: a domain administrator's amount, however plain, is
// refused. A system administrator's is an amount: a sign would make it a
// debit, a word or an overflowing sum would be stored as the credit.
TEST_F(room_commands, credit_takes_only_a_system_administrators_plain_amount_within_range)
{
    users.set(alice, users_col::credit, str("10"), false);
    const std::string invalid = R"({"status":"failed", "errors":[{"reason":"Invalid credit amount."}]})";
    const std::string not_his = R"({"status":"failed", "errors":[{"reason":"No permission to change the credit."}]})";
    const struct {
        const char* amount;
        std::string who;
        std::string reply;
        const char* credit;
    } cases[] = {
        {"1000000", dadm(), not_his, "10"},
        {"2.50", dadm(), not_his, "10"},
        {"-5", dadm(), not_his, "10"},
        {"-5", basic("sysadm", "sys-pw"), invalid, "10"},
        {"+5", basic("sysadm", "sys-pw"), invalid, "10"},
        {"abc", basic("sysadm", "sys-pw"), invalid, "10"},
        {"1e6", basic("sysadm", "sys-pw"), invalid, "10"},
        {"5.5.5", basic("sysadm", "sys-pw"), invalid, "10"},
        {"99999999999999999999", basic("sysadm", "sys-pw"), invalid, "10"},
        {"2.50", basic("sysadm", "sys-pw"), R"({"status":"ok"})", "12.50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount + (" by " + c.who));
        const std::string body =
            std::string(R"({"parameters":[{"name":"credit","value":")") + c.amount + R"("}]})";
        EXPECT_EQ(body_of(call("POST", "room/40/checkin", c.who, body)), c.reply);
        EXPECT_EQ(text_of(users.get(alice, users_col::credit)), c.credit);
    }
    // The rest of a domain administrator's check-in is carried out.
    EXPECT_EQ(body_of(call("POST", "room/40/checkin", dadm(),
                           R"({"parameters":[{"name":"credit","value":"5"},{"name":"name","value":"Poe"}]})")),
              not_his);
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::display_name)), "Poe");
    EXPECT_EQ(text_of(users.get(alice, users_col::credit)), "12.50");
}

TEST_F(room_commands, check_out_empties_the_room_but_keeps_its_phone_credentials)
{
    const int row = users.get(alice, users_col::id).to_int();
    extensions.set(row, extensions_col::password, str("sip-pw"), false);
    extensions.set(row, extensions_col::cfa, str("5551234"), false);
    extensions.set(row, extensions_col::email_address, str("old@example.test"), false);
    EXPECT_EQ(body_of(call("POST", "room/40/checkout", dadm(),
                           R"({"parameters":[{"name":"name","value":"Next,Guest"}]})")),
              R"({"status":"ok"})");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::cfa)), "");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::email_address)), "");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::password)), "sip-pw");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::web_pass)), "alice-pw");
    EXPECT_EQ(text_of(extension_value(alice, extensions_col::display_name)), "Next");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
