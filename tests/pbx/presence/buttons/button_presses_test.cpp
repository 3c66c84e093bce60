// Key presses read against the domain's star codes: CO line seizure and
// release, do-not-disturb, agent login and forwarding.
#include "pbx/presence/buttons/button_presses.h"

#include <gtest/gtest.h>

#include <string>

#include "pbx/acd/acd_hooks.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/calls/call_hooks.h"
#include "runtime/clock/timestamp.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/account_rows.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string told;

class button_presses : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        told.clear();
        domain = make_domain("pbx.example.test");
        const struct {
            domains_col column;
            const char* value;
        } codes[] = {
            {domains_col::code_seize, "*602"}, {domains_col::code_unseize, "*603"}, {domains_col::code_dnde, "*78"},       {domains_col::code_dndd, "*79"},
            {domains_col::code_cfae, "*72"},   {domains_col::code_cfad, "*73"},     {domains_col::code_agent_login, "*64"}, {domains_col::code_agent_logout, "*65"},
        };
        for (const auto& code : codes) domains.set(domain, code.column, str(code.value), false);
        anna = make_extension(domain, {"40"});
        carl = make_extension(domain, {"41"});
        line = make_account(domain, {"line1"}, "colines");
        users.set(line, users_col::id, str(colines.add(false), 1), false);
        hunt = make_account(domain, {"front"}, "hunts");
        users.set(hunt, users_col::id, str(colines.add(false), 1), false);
        anna_phone = binding(anna, "a-1");
        carl_phone = binding(carl, "c-1");
        call_object_hooks.notify_watchers = [](int account) { told += "watchers " + std::to_string(account) + "\n"; };
        registration_hooks.send_extension_status = [](int account, bool mail) {
            told += "status " + std::to_string(account) + (mail ? " mailed" : "") + "\n";
        };
        acd_hooks.notify_account_change = [](int account, const str& reason) {
            told += "change " + std::to_string(account) + " " + text_of(reason) + "\n";
        };
        account_hooks.extension_column_changed = [](int account, extensions_col column, const str& value) {
            if (column != extensions_col::cfa) return;
            told += "column " + std::to_string(account) + " cfa " + text_of(value) + "\n";
        };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        colines.clear();
        acds.clear();
        agent_logins.clear();
        legs.clear();
        call_object_hooks = call_object_duties{};
        registration_hooks = registration_duties{};
        acd_hooks = acd_duties{};
        account_hooks = account_duties{};
        accounts_fixture::TearDown();
    }
    int binding(int account, const char* call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::domain, str(domain, 1), false);
        registrations.set(row, registrations_col::fuser, str(account, 1), false);
        registrations.set(row, registrations_col::tuser, str(account, 1), false);
        registrations.set(row, registrations_col::callid, str(call_id), false);
        registrations.set(row, registrations_col::adr, str("udp:192.0.2.7:5060"), false);
        return row;
    }
    void press(int phone, const char* user) REQUIRES(ctrl_run_mutex)
    {
        handle_button_press(phone, str("<sip:40@pbx.example.test>"),
                            str("<sip:") + str(user) + "@pbx.example.test>", str());
    }
    std::string line_column(colines_col column) REQUIRES(ctrl_run_mutex)
    {
        return text_of(colines.get(users.get(line, users_col::id).to_int(), column));
    }
    std::string extension(int account, extensions_col column) REQUIRES(ctrl_run_mutex)
    {
        return text_of(get_extension_value(account, column));
    }
    // The texts of the account's change log, oldest first, one a line.
    std::string extlog_texts(int account) REQUIRES(ctrl_run_mutex)
    {
        std::string texts;
        for (int row : extlog.select(extlog_col::u, str(account, 1))) texts += text_of(extlog.get(row, extlog_col::m)) + "\n";
        return texts;
    }

    int domain = 0, anna = 0, carl = 0, line = 0, hunt = 0, anna_phone = 0, carl_phone = 0;
};

TEST_F(button_presses, a_co_line_is_seized_moved_and_released_by_name)
{
    const std::string L = std::to_string(line);
    press(anna_phone, "*602line1");
    EXPECT_EQ(line_column(colines_col::user), std::to_string(anna));
    const std::string first = line_column(colines_col::ts);
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(told, "watchers " + L + "\nwatchers " + L + "\n");

    // A second seize moves the line to the new account, its time anew.
    told.clear();
    colines.set(users.get(line, users_col::id).to_int(), colines_col::ts, str("0000000000000001"), false);
    press(carl_phone, "*602line1");
    EXPECT_EQ(line_column(colines_col::user), std::to_string(carl));
    EXPECT_NE(line_column(colines_col::ts), "0000000000000001");

    press(anna_phone, "*603line1");
    EXPECT_EQ(line_column(colines_col::user), "");
    EXPECT_EQ(line_column(colines_col::ts), "");

    // Names of no CO line seize nothing, not even the row another account
    // type's id would address.
    told.clear();
    EXPECT_FALSE(seize_coline_by_name(domain, anna_phone, str("front")));
    EXPECT_FALSE(seize_coline_by_name(domain, anna_phone, str("nosuch")));
    release_coline_by_name(domain, str("front"));
    EXPECT_EQ(text_of(colines.get(users.get(hunt, users_col::id).to_int(), colines_col::user)), "");
    EXPECT_EQ(told, "");

    // Without a seize code the other codes still apply.
    domains.set(domain, domains_col::code_seize, str(), false);
    press(anna_phone, "*602line1");
    EXPECT_EQ(line_column(colines_col::user), "");
    press(anna_phone, "*78");
    EXPECT_EQ(extension(anna, extensions_col::dnd), "true");
    // A binding that is no row does nothing.
    handle_button_press(0, str(), str("<sip:*79@pbx.example.test>"), str());
    EXPECT_EQ(extension(anna, extensions_col::dnd), "true");
    // Nor does a subscription row that shares a phone's Call-ID: its To
    // names the watched account, whose settings no key of another may change.
    const int watching = binding(carl, "shared-call-id");
    registrations.set(watching, registrations_col::fuser, str(anna, 1), false);
    registrations.set(watching, registrations_col::event, str("presence"), false);
    press(watching, "*78");
    EXPECT_NE(extension(carl, extensions_col::dnd), "true");
}

TEST_F(button_presses, do_not_disturb_by_distinct_or_toggling_codes)
{
    press(anna_phone, "*78");
    EXPECT_EQ(extension(anna, extensions_col::dnd), "true");
    press(anna_phone, "*78");
    EXPECT_EQ(extension(anna, extensions_col::dnd), "true");
    press(anna_phone, "*79");
    EXPECT_EQ(extension(anna, extensions_col::dnd), "false");
    EXPECT_EQ(told, "status " + std::to_string(anna) + " mailed\nstatus " + std::to_string(anna) + " mailed\nstatus " +
                        std::to_string(anna) + " mailed\n");
    EXPECT_EQ(extlog_texts(anna), "DND turned on by button\nDND turned on by button\nDND turned off by button\n");
    // The log names the phone the press came from.
    EXPECT_NE(text_of(extlog.get(extlog.first(), extlog_col::a)).find("192.0.2.7"), std::string::npos);

    domains.set(domain, domains_col::code_dndd, str("*78"), false);
    press(anna_phone, "*78");
    EXPECT_EQ(extension(anna, extensions_col::dnd), "true");
    press(anna_phone, "*78");
    EXPECT_EQ(extension(anna, extensions_col::dnd), "false");
    // Only the exact code counts.
    press(anna_phone, "*780");
    EXPECT_EQ(extension(anna, extensions_col::dnd), "false");
}

TEST_F(button_presses, forwarding_is_set_and_cleared)
{
    const std::string A = std::to_string(anna);
    press(anna_phone, "*7250");
    EXPECT_EQ(extension(anna, extensions_col::cfa), "50");
    // The stored column makes the announcements; the press adds none.
    EXPECT_EQ(told, "column " + A + " cfa 50\nstatus " + A + " mailed\n");
    press(anna_phone, "*73");
    EXPECT_EQ(extension(anna, extensions_col::cfa), "");
    press(anna_phone, "*7251");
    press(anna_phone, "*72");
    EXPECT_EQ(extension(anna, extensions_col::cfa), "");
    EXPECT_EQ(extlog_texts(anna), "Call forward set by button to 50\nCall forward cleared by button\n"
                                  "Call forward set by button to 51\nCall forward set by button to \n");
    // A percent-escaped line break in the dialled text is no press at all.
    press(anna_phone, "*7252%0D%0Aforged");
    EXPECT_EQ(extension(anna, extensions_col::cfa), "");
    EXPECT_EQ(extlog_texts(anna), "Call forward set by button to 50\nCall forward cleared by button\n"
                                  "Call forward set by button to 51\nCall forward set by button to \n");
}

TEST_F(button_presses, agents_log_in_and_out_of_one_queue_or_all)
{
    const int sales = make_account(domain, {"sales"}, "acds");
    const int support = make_account(domain, {"support"}, "acds");
    for (int queue : {sales, support}) {
        const int row = acds.add(false);
        users.set(queue, users_col::id, str(row, 1), false);
        acds.set(row, acds_col::jump, str("4*"), false);
    }
    press(anna_phone, "*64sales");
    EXPECT_TRUE(agent_logged_in(anna, sales));
    EXPECT_FALSE(agent_logged_in(anna, support));
    press(anna_phone, "*65sales");
    EXPECT_FALSE(agent_logged_in(anna, sales));
    press(anna_phone, "*64");
    EXPECT_TRUE(agent_logged_in(anna, sales));
    EXPECT_TRUE(agent_logged_in(anna, support));
    press(anna_phone, "*65");
    EXPECT_EQ(find_agent_acd(anna), 0);
    EXPECT_NE(told.find("status " + std::to_string(anna) + " mailed"), std::string::npos);

    // One code for both toggles: by the queue named, or by any queue at all.
    domains.set(domain, domains_col::code_agent_logout, str("*64"), false);
    press(anna_phone, "*64support");
    EXPECT_TRUE(agent_logged_in(anna, support));
    press(anna_phone, "*64support");
    EXPECT_FALSE(agent_logged_in(anna, support));
    press(anna_phone, "*64");
    EXPECT_TRUE(agent_logged_in(anna, sales));
    press(anna_phone, "*64");
    EXPECT_EQ(find_agent_acd(anna), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
