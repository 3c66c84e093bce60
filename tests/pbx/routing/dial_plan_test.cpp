// Dial plans: the translation of the short notation, the order and the
// skipping of entries, the four kinds of target, the variables of a rule,
// and a plan edited between two calls.
#include "pbx/routing/dial_plan.h"

#include <gtest/gtest.h>

#include "tests/pbx/routing/trunk_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(dial_plan_notation, patterns_and_replacements_translate_as_in_the_notation)
{
    const std::pair<const char*, const char*> patterns[] = {
        {"*", "^(\\+?[0-9]*)@.*"},
        {"9*", "^9([0-9]*)@.*"},
        {"+44*", "^\\+44([0-9]*)@.*"},
        {"+*", "^\\+([0-9]*)@.*"},
        {"+442079460123", "^(\\+442079460123)@.*"},
        {"911", "^(911)@.*"},
        {"9xxx", "^(9[0-9]{3})@.*"},
        {"9[2-7]xx", "^(9[2-7][0-9]{2})@.*"},
        {"1xx|[2-4]x", "^(1[0-9]{2}|[2-4][0-9])@.*"},
        {"1X|xX", "^(1[0-9]|[0-9]{2})@.*"},
        {"0x*", "0x*"},
        {"^1.*", "^1.*"},
        {"12[34", "^(12)@.*"},
        {"|", "|"},
        {"", "^()@.*"},
    };
    for (const auto& [pattern, expected] : patterns)
        EXPECT_EQ(text_of(dial_pattern_to_regex(str(pattern))), expected) << pattern;
    const std::pair<const char*, const char*> replacements[] = {
        {"", "sip:\\1@\\r;user=phone"},
        {"*", "sip:\\1@\\r;user=phone"},
        {"1*", "sip:1\\1@\\r;user=phone"},
        {"+*", "sip:\\+\\1@\\r;user=phone"},
        {"+44*", "sip:\\+44\\1@\\r;user=phone"},
        {"+4420", "sip:\\+4420@\\r;user=phone"},
        {"112", "sip:112@\\r;user=phone"},
        {"sip:\\1@\\r;user=phone;line=\\c", "sip:\\1@\\r;user=phone;line=\\c"},
        {"+4x", "+4x"},
    };
    for (const auto& [replacement, expected] : replacements)
        EXPECT_EQ(text_of(dial_replacement_to_uri(str(replacement))), expected) << replacement;
    EXPECT_TRUE(is_digit_string(str("")));
    EXPECT_FALSE(is_digit_string(str("12a")));
}

class dial_plan_evaluation : public trunk_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        trunk_fixture::SetUp();
        plan = add_plan("Office");
        carrier = add_trunk({{trunks_col::name, "Carrier"}, {trunks_col::reg_registrar, "192.0.2.1"}});
    }
    struct outcome {
        int result = -1;
        int trunk = -1;
        std::string uri;
        int preference = 0;
        bool loopback = false;
    };
    outcome evaluate(const char* number, int start = dial_plan_first_attempt, int line = 0, int caller = 0)
        REQUIRES(ctrl_run_mutex)
    {
        outcome o;
        str uri;
        o.result = evaluate_dial_plan(plan, domain, caller == 0 ? anna : caller, str(number), line, o.trunk, uri,
                                      o.preference, start, o.loopback);
        o.uri = text_of(uri);
        return o;
    }
    std::string carrier_id() const { return std::to_string(carrier); }
    int plan = 0;
    int carrier = 0;
};

TEST_F(dial_plan_evaluation, the_usual_pairs_rewrite_the_number_for_the_trunk)
{
    add_entry(plan, "10", carrier_id(), "9*", "1*");
    add_entry(plan, "20", carrier_id(), "+44*", "0*");
    add_entry(plan, "5", carrier_id(), "911", "112");
    struct pair_case {
        const char* number;
        const char* uri;
        int preference;
    };
    const pair_case cases[] = {
        {"92125550100", "sip:12125550100@192.0.2.1;user=phone", 10},
        {"+442079460123", "sip:02079460123@192.0.2.1;user=phone", 20},
        {"911", "sip:112@192.0.2.1;user=phone", 5},
    };
    for (const pair_case& c : cases) {
        SCOPED_TRACE(c.number);
        const outcome o = evaluate(c.number);
        EXPECT_EQ(o.result, dial_plan_route);
        EXPECT_EQ(o.trunk, carrier);
        EXPECT_EQ(o.uri, c.uri);
        EXPECT_EQ(o.preference, c.preference);
        EXPECT_FALSE(o.loopback);
    }
    EXPECT_EQ(evaluate("8123").result, dial_plan_no_match);
    // "*" takes digits with an optional "+", never "*" or "#".
    add_entry(plan, "40", carrier_id(), "*", "");
    EXPECT_EQ(evaluate("+123").uri, "sip:+123@192.0.2.1;user=phone");
    EXPECT_EQ(evaluate("*72").result, dial_plan_no_match);
    EXPECT_EQ(evaluate("12#").result, dial_plan_no_match);
}

TEST_F(dial_plan_evaluation, entries_go_by_preference_then_row_and_resume_above_a_failed_preference)
{
    const int backup = add_trunk({{trunks_col::name, "Backup"}, {trunks_col::outbound_proxy, "198.51.100.7"}});
    const int unused = add_trunk({{trunks_col::name, "Unused"}, {trunks_col::reg_registrar, "203.0.113.9"}});
    add_entry(plan, "20", std::to_string(backup), "9*", "");
    add_entry(plan, "10", carrier_id(), "9*", "");
    add_entry(plan, "20", std::to_string(unused), "9*", "");  // same preference, later row
    add_entry(plan, "", carrier_id(), "0*", "");              // an empty preference counts as 0
    outcome o = evaluate("955");
    EXPECT_EQ(o.trunk, carrier);
    o = evaluate("955", o.preference);
    EXPECT_EQ(o.trunk, backup);
    EXPECT_EQ(o.uri, "sip:55@198.51.100.7;user=phone");  // the proxy stands in for a missing registrar
    // The other entry of preference 20 is never tried after the first failed.
    EXPECT_EQ(evaluate("955", o.preference).result, dial_plan_no_match);
    EXPECT_EQ(evaluate("055").preference, 0);
    EXPECT_EQ(evaluate("055", 0).result, dial_plan_no_match);
}

TEST_F(dial_plan_evaluation, disabled_entries_flags_and_unusable_trunks_are_skipped)
{
    const int disabled = add_trunk({{trunks_col::name, "Off"}, {trunks_col::dis, "true"}, {trunks_col::reg_registrar, "off.example.test"}});
    const int registering =
        add_trunk({{trunks_col::name, "Reg"}, {trunks_col::type, "register"}, {trunks_col::status, ""}, {trunks_col::reg_registrar, "reg.example.test"}});
    const int flagged = add_entry(plan, "1", carrier_id(), "9*", "sip:flag\\1@\\r;user=phone");
    dial_plan_entry.set(flagged, dial_plan_entry_col::sf, str("77"), false);
    const int off = add_entry(plan, "2", carrier_id(), "9*", "off*");
    dial_plan_entry.set(off, dial_plan_entry_col::dis, str("true"), false);
    add_entry(plan, "3", std::to_string(disabled), "9*", "");
    add_entry(plan, "4", std::to_string(registering), "9*", "");
    add_entry(plan, "5", carrier_id(), "9*", "sip:last\\1@\\r;user=phone");
    static str flag_state;
    routing_hooks.srvflag_state = [](int) { return flag_state; };

    flag_state = str("true");
    EXPECT_EQ(evaluate("91").uri, "sip:last1@192.0.2.1;user=phone");
    trunks.set(registering, trunks_col::status, str("200"), false);
    EXPECT_EQ(evaluate("91").trunk, registering);
    flag_state = str("false");
    EXPECT_EQ(evaluate("91").uri, "sip:flag1@192.0.2.1;user=phone");
}

TEST_F(dial_plan_evaluation, forbidden_account_and_loopback_targets)
{
    const int other = make_domain("branch.example.test");
    const int remote = make_extension(other, {"+19785550199"});
    const int hunt = make_account(domain, {"600"}, "hunts");
    ASSERT_NE(hunt, 0);
    add_entry(plan, "1", "-", "900*", "");
    add_entry(plan, "2", "+", "6xx", "\\1");
    add_entry(plan, "3", "+", "7xx", "\\1");  // no such accounts: goes on
    add_entry(plan, "4", "*", "+1*", "+1*");
    add_entry(plan, "5", carrier_id(), "*", "");

    EXPECT_EQ(evaluate("9005550100").result, dial_plan_forbidden);
    EXPECT_EQ(evaluate("9005550100").trunk, 0);
    outcome o = evaluate("600");
    EXPECT_EQ(o.result, dial_plan_account);
    EXPECT_EQ(o.uri, "600");
    o = evaluate("700");
    EXPECT_EQ(o.result, dial_plan_route);
    EXPECT_EQ(o.trunk, carrier);
    // A loopback number of another domain's account names that domain.
    o = evaluate("+19785550199");
    EXPECT_EQ(o.result, dial_plan_route);
    EXPECT_TRUE(o.loopback);
    EXPECT_EQ(o.trunk, 0);
    EXPECT_EQ(o.uri, "sip:+19785550199@branch.example.test;user=phone");
    EXPECT_EQ(o.preference, 4);
    // A disabled account is not reached: the next entry takes the number.
    users.set(remote, users_col::disabled, str("true"), false);
    o = evaluate("+19785550199");
    EXPECT_FALSE(o.loopback);
    EXPECT_EQ(o.trunk, carrier);
}

TEST_F(dial_plan_evaluation, variables_reach_the_replacement)
{
    users.set(anna, users_col::param1, str("acct7"), false);
    add_entry(plan, "1", carrier_id(), "9*", "sip:\\x-\\1@\\r;user=phone");
    EXPECT_EQ(evaluate("955").uri, "sip:acct7-55@192.0.2.1;user=phone");
    const regex_variables loopback = dial_plan_variables(0, anna);
    EXPECT_EQ(text_of(loopback.at('r')), "");
    EXPECT_EQ(text_of(loopback.at('x')), "acct7");
}

TEST_F(dial_plan_evaluation, an_edited_entry_applies_to_the_next_call)
{
    const int entry = add_entry(plan, "1", carrier_id(), "9*", "");
    EXPECT_EQ(evaluate("955").uri, "sip:55@192.0.2.1;user=phone");
    dial_plan_entry.set(entry, dial_plan_entry_col::pattern, str("8*"), false);
    EXPECT_EQ(evaluate("955").result, dial_plan_no_match);
    EXPECT_EQ(evaluate("855").uri, "sip:55@192.0.2.1;user=phone");
    dial_plan_entry.set(entry, dial_plan_entry_col::replacement, str("1*"), false);
    EXPECT_EQ(evaluate("855").uri, "sip:155@192.0.2.1;user=phone");
    // The target's kind decides whether the replacement is translated.
    dial_plan_entry.set(entry, dial_plan_entry_col::trunk, str("+"), false);
    dial_plan_entry.set(entry, dial_plan_entry_col::replacement, str("41"), false);
    EXPECT_EQ(evaluate("855").result, dial_plan_account);
}

TEST_F(dial_plan_evaluation, only_the_domains_own_or_shared_plans_and_trunks_carry_its_calls)
{
    const int other = make_domain("branch.example.test");
    struct tenancy_case {
        const char* what;
        int plan_domain;  // 0: the call's domain, 1: the other one
        const char* plan_global;
        int trunk_domain;
        const char* trunk_global;
        bool routes;
    };
    const tenancy_case cases[] = {
        {"own plan, own trunk", 0, "", 0, "", true},
        {"own plan, shared trunk of the other domain", 0, "", 1, "true", true},
        {"own plan, shared trunk written in capitals", 0, "", 1, "TRUE", true},
        {"own plan, the other domain's trunk", 0, "", 1, "", false},
        {"own plan, the other domain's trunk marked false", 0, "", 1, "false", false},
        {"shared plan of the other domain, own trunk", 1, "true", 0, "", true},
        {"the other domain's plan, own trunk", 1, "", 0, "", false},
        {"the other domain's plan, its trunk", 1, "", 1, "", false},
    };
    for (const tenancy_case& c : cases) {
        SCOPED_TRACE(c.what);
        const int trunk = add_trunk({{trunks_col::name, "Tested"},
                                     {trunks_col::domain, std::to_string(c.trunk_domain == 0 ? domain : other).c_str()},
                                     {trunks_col::global, c.trunk_global},
                                     {trunks_col::reg_registrar, "198.51.100.20"}});
        plan = add_plan("Tested");
        dial_plan.set(plan, dial_plan_col::domain, str(c.plan_domain == 0 ? domain : other, 1), false);
        dial_plan.set(plan, dial_plan_col::global, str(c.plan_global), false);
        add_entry(plan, "1", std::to_string(trunk), "9*", "");
        const outcome o = evaluate("955");
        EXPECT_EQ(o.result, c.routes ? dial_plan_route : dial_plan_no_match);
        EXPECT_EQ(o.uri, c.routes ? "sip:55@198.51.100.20;user=phone" : "");
    }
    // A refused entry does not end the plan: the next entry of the domain's
    // own trunk still carries the call.
    const int foreign = add_trunk({{trunks_col::name, "Theirs"},
                                   {trunks_col::domain, std::to_string(other).c_str()},
                                   {trunks_col::reg_registrar, "203.0.113.5"}});
    plan = add_plan("Mixed");
    add_entry(plan, "1", std::to_string(foreign), "9*", "");
    add_entry(plan, "2", carrier_id(), "9*", "");
    EXPECT_EQ(evaluate("955").trunk, carrier);
}

TEST_F(dial_plan_evaluation, a_missing_plan_matches_nothing)
{
    plan = 999;
    EXPECT_EQ(evaluate("955").result, dial_plan_no_match);
}

TEST_F(dial_plan_evaluation, a_call_bound_to_a_co_line_uses_only_its_trunk_while_the_line_is_free)
{
    const int other = add_trunk({{trunks_col::name, "Other"}, {trunks_col::reg_registrar, "other.example.test"}});
    add_entry(plan, "1", std::to_string(other), "9*", "");
    add_entry(plan, "2", carrier_id(), "9*", "sip:\\1@\\r;line=\\c");
    const int line = add_row(colines, {{colines_col::trunk, carrier_id().c_str()}});
    const int line_account = make_account(domain, {"L1"}, "colines");
    users.set(line_account, users_col::id, str(line, 1), false);
    EXPECT_EQ(evaluate("955", dial_plan_first_attempt, line).uri, "sip:55@192.0.2.1;line=L1");
    colines.set(line, colines_col::leg, str("5"), false);
    EXPECT_EQ(evaluate("955", dial_plan_first_attempt, line).result, dial_plan_no_match);
}

TEST_F(dial_plan_evaluation, looking_at_a_lines_name_takes_no_line_and_sends_no_notice)
{
    trunks.set(carrier, trunks_col::send_email, str("true"), false);
    add_row(colines, {{colines_col::trunk, carrier_id().c_str()}, {colines_col::leg, "3"}});
    add_entry(plan, "1", carrier_id(), "7*", "sip:\\1@\\r;line=\\c");
    add_entry(plan, "2", carrier_id(), "9*", "");
    // Neither the entry that does not match nor the matching one without
    // a free line tells the administrators anything.
    EXPECT_EQ(evaluate("955").uri, "sip:55@192.0.2.1;user=phone");
    EXPECT_TRUE(admin_notices().empty());
}

TEST_F(dial_plan_evaluation, the_client_matter_code_choice_is_that_of_the_first_matching_entry)
{
    users.set(anna, users_col::dial_plan, str(plan, 1), false);
    const int other = add_trunk({{trunks_col::name, "Other"}, {trunks_col::reg_registrar, "other.example.test"}});
    const auto with_cmc = [](int entry, const char* cmc) REQUIRES(ctrl_run_mutex) {
        dial_plan_entry.set(entry, dial_plan_entry_col::cmc, str(cmc), false);
        return entry;
    };
    with_cmc(add_entry(plan, "10", carrier_id(), "9*", ""), "c");
    with_cmc(add_entry(plan, "5", std::to_string(other), "95*", ""), "p");
    with_cmc(add_entry(plan, "20", "+", "1xx", ""), "p");
    const int off = with_cmc(add_entry(plan, "1", carrier_id(), "9*", ""), "off");
    dial_plan_entry.set(off, dial_plan_entry_col::dis, str("true"), false);
    const int flagged = with_cmc(add_entry(plan, "2", carrier_id(), "9*", ""), "flag");
    dial_plan_entry.set(flagged, dial_plan_entry_col::sf, str("77"), false);
    static str flag_state;
    routing_hooks.srvflag_state = [](int) { return flag_state; };
    const int line = add_row(colines, {{colines_col::trunk, carrier_id().c_str()}});

    flag_state = str("true");
    const struct {
        const char* number;
        int line;
        const char* cmc;
    } cases[] = {
        {"955", 0, "p"},     // the lowest preference that matches, whatever its trunk
        {"955", line, "c"},  // a call on a CO line skips the entries of other trunks
        {"912", 0, "c"},
        {"123", 0, "p"},     // an entry to an account of the domain
        {"8", 0, ""},        // nothing matches
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(dial_plan_entry_cmc(anna, str(c.number), c.line)), c.cmc) << c.number << " " << c.line;
    flag_state = str("false");
    EXPECT_EQ(text_of(dial_plan_entry_cmc(anna, str("955"), 0)), "flag");
    // An account whose plan does not exist.
    users.set(anna, users_col::dial_plan, str("999"), false);
    EXPECT_EQ(text_of(dial_plan_entry_cmc(anna, str("955"), 0)), "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
