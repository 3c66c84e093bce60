// Ringing an extension's devices, the test whether an extension takes
// another call, the destination template and the trunk credentials.
#include "pbx/calls/extension_ringing.h"

#include <gtest/gtest.h>

#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/account_rows.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class extension_ringing : public call_fixture {
protected:
    int registration(int account, const char* contact, const char* call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::fuser, str(account, 1), false);
        registrations.set(row, registrations_col::contact, str(contact), false);
        registrations.set(row, registrations_col::callid, str(call_id), false);
        return row;
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        registrations.clear();
        trunks.clear();
        call_fixture::TearDown();
    }
};

TEST_F(extension_ringing, every_registration_gets_its_own_leg_and_dialog)
{
    put_extension_value(carl, str("password"), str("secret41"));
    put_extension_value(carl, str("codecs"), str("0 8"));
    const int call = make_call("attendant");
    const int caller = make_leg(call, "17", "ringback", anna, true);
    const std::set<int> rows = {registration(carl, "<sip:41@192.0.2.5:5062>", "reg-a"),
                                registration(carl, "<sip:41@192.0.2.6>", "reg-b")};
    take_commands();
    const std::set<int> rung = call_extension(rows, call, caller, str("<sip:40@pbx.example.test>"),
                                              str("<sip:41@pbx.example.test>"), carl, false, str(), str("pic"));
    ASSERT_EQ(rung.size(), 2u);
    const auto starts = commands_named(take_commands(), "<sns:StartDialog>");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(element_of(starts[0], "CallID"), element_of(starts[1], "CallID"));
    for (const std::string& start : starts) {
        EXPECT_EQ(element_of(start, "OtherSide"), "17");
        EXPECT_EQ(element_of(start, "Username"), "41");
        EXPECT_EQ(element_of(start, "Password"), "secret41");
    }
    EXPECT_EQ(element_of(starts[1], "URI"), "&lt;sip:41@192.0.2.6&gt;");
    EXPECT_EQ(element_of(starts[1], "Registration"), "reg-b");
    for (int leg : rung) {
        // Until the engine names its key the leg is found by its Call-ID only.
        EXPECT_EQ(text_of(legs.get(leg, legs_col::id)), "");
        EXPECT_EQ(text_of(legs.get(leg, legs_col::inbound)), "false");
        EXPECT_EQ(text_of(legs.get(leg, legs_col::ext)), std::to_string(carl));
        EXPECT_EQ(text_of(legs.get(leg, legs_col::pic)), "pic");
        EXPECT_EQ(text_of(legs.get(leg, legs_col::cid)).size(), 12u);
    }
    EXPECT_TRUE(call_extension({}, call, caller, str(), str(), carl, false, str(), str()).empty());
    EXPECT_TRUE(take_commands().empty());
}

TEST_F(extension_ringing, a_browser_that_talks_on_its_registration_is_skipped)
{
    const int call = make_call("attendant");
    const int caller = make_leg(call, "1", "ringback", anna, true);
    const int browser = registration(carl, "<sip:x@browser.invalid;transport=ws;wrtc=true>", "reg-w");
    const int phone = registration(carl, "<sip:41@192.0.2.5>", "reg-p");
    const int busy = make_leg(make_call("attendant"), "5", "connected", carl);
    legs.set(busy, legs_col::reg, str("reg-w"), false);
    const std::set<int> rung =
        call_extension({browser, phone}, call, caller, str("<sip:40@x>"), str("<sip:41@x>"), carl, false, str(), str());
    ASSERT_EQ(rung.size(), 1u);
    EXPECT_EQ(text_of(legs.get(*rung.begin(), legs_col::reg)), "reg-p");
}

TEST_F(extension_ringing, availability_by_call_waiting_and_lines)
{
    struct case_row {
        const char* cw;
        const char* lines;
        int calls;  // call objects with a leg of the extension
        bool check_cw;
        bool strict;
        bool available;
    };
    const case_row rows[] = {
        {"false", "", 1, true, false, false}, {"false", "", 0, true, false, true},
        {"", "2", 1, true, false, true},      {"", "2", 2, false, false, false},
        {"", "4", 1, false, true, false},     {"", "0", 0, false, false, false},
        {"", "-1", 3, false, false, true},    {"", "", 5, false, true, true},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(std::string(row.cw) + "/" + row.lines + "/" + std::to_string(row.calls));
        legs.clear();
        put_extension_value(carl, str("cw"), str(row.cw));
        put_extension_value(carl, str("lines"), str(row.lines));
        for (int i = 0; i < row.calls; i++) {
            const int call = make_call("attendant");
            // Two legs in the same call count once.
            make_leg(call, "1", "connected", carl);
            make_leg(call, "2", "connected", carl);
        }
        EXPECT_EQ(extension_available(carl, row.check_cw, row.strict), row.available);
    }
    EXPECT_TRUE(extension_available(0, true, true));
}

TEST_F(extension_ringing, templates_expand_or_empty_as_a_whole)
{
    users.set(carl, users_col::param1, str("p1"), false);
    struct case_row {
        const char* pattern;
        int account;
        const char* caller;
        const char* expected;
    };
    const case_row rows[] = {
        {"sip:$u@host", 1, "", "sip:41@host"}, {"$$5", 1, "", "$5"},     {"a$qb", 1, "", "ab"},
        {"x$", 1, "", "x"},                    {"$1-$2", 1, "", ""},      {"$u", 0, "", ""},
        {"pre$f$u", 1, "<sip:555@trunk>", "555"}, {"pre$f", 1, "", ""},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(text_of(expand_account_template(str(row.pattern), row.account ? carl : 0, str(row.caller))),
                  row.expected);
    }
    EXPECT_EQ(text_of(expand_account_template(str("$1"), carl, str())), "p1");
}

TEST_F(extension_ringing, trunk_credentials_prefer_the_registration_user)
{
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::reg_account, str("account"), false);
    trunks.set(trunk, trunks_col::reg_pass, str("pw"), false);
    send_trunk_credentials(str("3"), str());
    EXPECT_TRUE(take_commands().empty());
    send_trunk_credentials(str("3"), str(trunk, 1));
    trunks.set(trunk, trunks_col::reg_user, str("user"), false);
    send_trunk_credentials(str("3"), str(trunk, 1));
    const auto sent = commands_named(take_commands(), "<sns:SetDialogCredentials>");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(element_of(sent[0], "Username"), "account");
    EXPECT_EQ(element_of(sent[1], "Username"), "user");
    EXPECT_EQ(element_of(sent[1], "Password"), "pw");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
