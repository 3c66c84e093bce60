// Inbound number rules of trunks: the default rule, plain names, flags that
// choose the party or the leg count, fallbacks, inter-office and shared
// trunks, and the domain the found account decides.
#include "pbx/routing/trunk_number_rules.h"

#include <gtest/gtest.h>

#include "tests/pbx/routing/trunk_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class trunk_number_rules : public trunk_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        trunk_fixture::SetUp();
        trunk = add_trunk({{trunks_col::name, "Carrier"}});
        make_extension(domain, {"201"});
        make_extension(domain, {"300"});
        make_extension(domain, {"100"});
    }
    struct decision {
        int domain = -1;
        int account = -1;
        std::string destination;
    };
    decision match(const char* uri, const char* to = "<sip:1@x>", const char* from = "<sip:2@y>")
        REQUIRES(ctrl_run_mutex)
    {
        decision d;
        account_index found;
        str destination;
        match_number_ere(trunk, str(uri), str(to), str(from), d.domain, found, destination);
        d.account = found.account_id;
        d.destination = text_of(destination);
        return d;
    }
    void rules(const char* text) REQUIRES(ctrl_run_mutex) { trunks.set(trunk, trunks_col::dial_extension, str(text), false); }
    int trunk = 0;
};

TEST_F(trunk_number_rules, rules_pick_the_number_and_name_the_account)
{
    struct rule_case {
        const char* rules;
        const char* uri;
        const char* to;
        const char* from;
        const char* destination;  // "" for no decision
    };
    const rule_case cases[] = {
        {"", "<sip:201@carrier>", "<sip:9@x>", "<sip:8@y>", "201"},
        {"", "<sip:202@carrier>", "<sip:9@x>", "<sip:8@y>", ""},
        {"200 300", "<sip:201@carrier>", "<sip:9@x>", "<sip:8@y>", "300"},  // 200 is no account: next rule
        {"!^(1[0-9]{2})$!\\1!t!300", "<sip:201@carrier>", "<sip:555@x>", "<sip:8@y>", "300"},
        {"!^(1[0-9]{2})$!\\1!t!300", "<sip:201@carrier>", "<sip:100@x>", "<sip:8@y>", "100"},
        {"!^(.*)$!\\1!f", "<sip:1@carrier>", "<sip:9@x>", "<sip:201@y>", "201"},
        {"!^(.*)$!\\1!tf", "<sip:1@carrier>", "<sip:300@x>", "<sip:201@y>", "300"},
        {"!^(.*)$!\\1!tn", "<sip:1@carrier>", "\"300\" <sip:9@x>", "<sip:201@y>", "300"},
        {"!^pbx.(.*)$!\\1!td", "<sip:1@carrier>", "<sip:9@pbx.201>", "<sip:8@y>", "201"},
        // Two delimiters in a row: 300 is read as the flags, not a fallback.
        {"!(9.*)!\\1!!300", "<sip:201@carrier>", "<sip:9@x>", "<sip:8@y>", ""},
        {"!^(2)(0)(1)$!\\1\\2\\3!u!", "<sip:201@carrier>", "<sip:9@x>", "<sip:8@y>", "201"},
        // Items end at line breaks as at blanks.
        {"999\r\n201", "<sip:1@carrier>", "<sip:9@x>", "<sip:8@y>", "201"},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.rules);
        rules(c.rules);
        const decision d = match(c.uri, c.to, c.from);
        EXPECT_EQ(d.destination, c.destination);
        EXPECT_EQ(d.domain, *c.destination ? domain : 0);
        EXPECT_EQ(d.account != 0, *c.destination != 0);
    }
}

TEST_F(trunk_number_rules, unknown_numbers_are_logged_or_taken_by_an_inter_office_trunk)
{
    system_log_capture captured({log_category::TRUNK});
    EXPECT_EQ(match("<sip:202@carrier>").destination, "");
    EXPECT_TRUE(captured.has("User 202 not found in domain pbx.example.test"));
    trunks.set(trunk, trunks_col::interoffice, str("true"), false);
    const decision d = match("<sip:202@carrier>");
    EXPECT_EQ(d.destination, "202");
    EXPECT_EQ(d.domain, domain);
    EXPECT_EQ(d.account, 0);
}

TEST_F(trunk_number_rules, the_leg_count_rule_applies_to_the_count_alone)
{
    rules("!^[0-4]$!100!c!");
    for (int i = 0; i < 4; i++) {
        const int call = make_call("");
        const int leg = make_leg(call, "k", "connected");
        legs.set(leg, legs_col::trunk, str(trunk, 1), false);
    }
    EXPECT_EQ(match("<sip:555@carrier>").destination, "100");
    const int leg = make_leg(make_call(""), "k5", "connected");
    legs.set(leg, legs_col::trunk, str(trunk, 1), false);
    EXPECT_EQ(match("<sip:555@carrier>").destination, "");
}

TEST_F(trunk_number_rules, numbers_are_matched_in_dial_form_and_results_looked_up_in_global_form)
{
    set_codes("1", "978");
    trunks.set(trunk, trunks_col::glob, str("nanpa"), false);
    const int did = make_extension(domain, {"+19785550141"});
    // The To arrives global; the rule sees it without "+1".
    rules("!^\\+1(.*)$!\\1!t! !^(978.*)$!\\1!t!");
    const decision d = match("<sip:1@carrier>", "<sip:+19785550141@x>");
    EXPECT_EQ(d.account, did);
    EXPECT_EQ(d.destination, "+19785550141");
}

TEST_F(trunk_number_rules, shared_trunks_find_global_numbers_of_any_domain_and_epids_come_first)
{
    const int other = make_domain("branch.example.test");
    const int remote = make_extension(other, {"+442079460123"});
    rules("!^(.*)$!\\1!");
    EXPECT_EQ(match("<sip:+442079460123@carrier>").account, 0);
    trunks.set(trunk, trunks_col::global, str("True"), false);
    EXPECT_EQ(match("<sip:+442079460123@carrier>").account, 0);
    trunks.set(trunk, trunks_col::global, str("true"), false);
    decision d = match("<sip:+442079460123@carrier>");
    EXPECT_EQ(d.account, remote);
    EXPECT_EQ(d.domain, other);

    users.set(remote, users_col::epid, str("5551234567"), false);
    trunks.set(trunk, trunks_col::use_epid, str("true"), false);
    d = match("<sip:5551234567@carrier>");
    EXPECT_EQ(d.account, remote);
    EXPECT_EQ(d.domain, other);
    EXPECT_EQ(d.destination, "5551234567");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
