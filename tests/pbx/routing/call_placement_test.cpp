// Placing calls: a trunk leg and the StartDialog it sends, the refusals
// before and after the dial plan, CO lines that are all busy with and
// without failover, the retry after a failed trunk leg, the withheld caller,
// the loopback leg, and destinations that are accounts.
#include "pbx/routing/call_placement.h"

#include <gtest/gtest.h>

#include "ctrl/dialog_events.h"
#include "pbx/calls/charge_ticks.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/routing/dial_plan.h"
#include "pbx/routing/forward_legs.h"
#include "sip/message/sip_uri.h"
#include "tests/support/account_rows.h"
#include "tests/pbx/routing/trunk_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// An element's text with the link's XML escapes undone.
std::string unescaped(const std::string& body, const std::string& name)
{
    std::string text = element_of(body, name);
    const std::pair<const char*, const char*> escapes[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : escapes)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, std::string(from).size(), to);
    return text;
}

class call_placement : public trunk_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        trunk_fixture::SetUp();
        set_codes("1", "978");
        plan = add_plan("Office");
        first = add_trunk({{trunks_col::name, "First"},
                           {trunks_col::reg_registrar, "127.0.0.2"},
                           {trunks_col::reg_user, "9785550100"},
                           {trunks_col::reg_pass, "pw-first"},
                           {trunks_col::glob, "nanpa"},
                           {trunks_col::hru, "{request-uri}"},
                           {trunks_col::hf, "{from}"},
                           {trunks_col::ht, "{to}"},
                           {trunks_col::hpai, "<sip:{from-ani}@{trunk-host}>"},
                           {trunks_col::failover, "only_5xx"},
                           {trunks_col::codecs, "pcmu"}});
        second = add_trunk({{trunks_col::name, "Second"}, {trunks_col::reg_registrar, "127.0.0.3"}, {trunks_col::glob, "plus"}});
        add_entry(plan, "10", std::to_string(first), "9*", "");
        add_entry(plan, "20", std::to_string(second), "9*", "");
        users.set(anna, users_col::ani, str("+19785550140"), false);
        call = make_call("extcall");
        cobjs.set(call, cobjs_col::dialplan, str(plan, 1), false);
        cobjs.set(call, cobjs_col::from, str("\"Anna\" <sip:40@pbx.example.test>"), false);
        cobjs.set(call, cobjs_col::to, str("<sip:914155550123@pbx.example.test>"), false);
        caller_leg = make_leg(call, "caller-key", "ringback", anna, true);
        take_commands();
    }
    int place(const char* destination, int start = dial_plan_first_attempt, int account = 0) REQUIRES(ctrl_run_mutex)
    {
        new_leg = 0;
        return place_call(new_leg, call, caller_leg, account == 0 ? anna : account, str(destination), start, false);
    }
    std::vector<std::string> starts() { return commands_named(take_commands(), "<sns:StartDialog>"); }
    std::string column(int leg, legs_col name) REQUIRES(ctrl_run_mutex) { return text_of(legs.get(leg, name)); }
    // A call of the office plan from the caller, whose leg (the key) came by
    // the trunk (0: from a phone of the system); its caller leg.
    int incoming(const char* key, const std::string& caller, int trunk, int& call_object) REQUIRES(ctrl_run_mutex)
    {
        call_object = make_call("extcall");
        cobjs.set(call_object, cobjs_col::dialplan, str(plan, 1), false);
        cobjs.set(call_object, cobjs_col::from, str(("<sip:" + caller + "@pbx.example.test>").c_str()), false);
        const int leg = make_leg(call_object, key, "ringback", 0, true);
        if (trunk != 0) legs.set(leg, legs_col::trunk, str(trunk, 1), false);
        return leg;
    }

    int plan = 0;
    int first = 0;
    int second = 0;
    int call = 0;
    int caller_leg = 0;
    int new_leg = 0;
};

TEST_F(call_placement, a_trunk_leg_carries_the_trunks_formats_headers_and_credentials)
{
    trunks.set(first, trunks_col::pcap, str("true"), false);
    trunks.set(first, trunks_col::request_timeout, str("30"), false);
    const int timers = cobj_callback_count();
    ASSERT_EQ(place("914155550123"), placement_started);
    ASSERT_NE(new_leg, 0);
    const std::vector<std::string> all = take_commands();
    const std::vector<std::string> started = commands_named(all, "<sns:StartDialog>");
    ASSERT_EQ(started.size(), 1u);
    const std::string& body = started[0];
    EXPECT_EQ(unescaped(body, "URI"), "<sip:4155550123@127.0.0.2;user=phone>");
    EXPECT_EQ(unescaped(body, "From"), "\"Anna\" <sip:9785550140@pbx.example.test;user=phone>");
    // The To is the callee as dialled: with its access digit it has no
    // global form, so the trunk's format leaves it alone.
    EXPECT_EQ(unescaped(body, "To"), "<sip:914155550123@pbx.example.test;user=phone>");
    EXPECT_EQ(unescaped(body, "PAI"), "<sip:9785550140@127.0.0.2>");
    EXPECT_EQ(element_of(body, "Trunk"), std::to_string(first));
    EXPECT_EQ(element_of(body, "OtherSide"), "caller-key");
    EXPECT_EQ(element_of(body, "Username"), "9785550100");
    EXPECT_EQ(element_of(body, "Codec"), "pcmu");
    EXPECT_EQ(element_of(body, "CodecLock"), "true");
    EXPECT_EQ(commands_named(all, "<sns:SetPcap>").size(), 1u);
    EXPECT_EQ(cobj_callback_count(), timers + 1);

    EXPECT_EQ(column(new_leg, legs_col::trunk), std::to_string(first));
    EXPECT_EQ(column(new_leg, legs_col::prio), "10");
    EXPECT_EQ(column(new_leg, legs_col::number), "914155550123");
    EXPECT_EQ(column(new_leg, legs_col::cu), std::to_string(anna));
    EXPECT_EQ(column(new_leg, legs_col::cl), "40");
    EXPECT_EQ(column(new_leg, legs_col::inbound), "false");
    EXPECT_EQ(column(new_leg, legs_col::cid), element_of(body, "CallID"));
}

// The leg's recorded cost must be what the payer was debited: the connect
// charge once at the answer, in place of the first period, and nothing for
// a leg that was never answered.
TEST_F(call_placement, a_rated_leg_records_what_its_payer_is_debited)
{
    const int rate = add_row(rates, {{rates_col::trunk, std::to_string(first).c_str()},
                                     {rates_col::prefix, "*"},
                                     {rates_col::name, "World"},
                                     {rates_col::price, "0.05"},
                                     {rates_col::period, "60"}});
    struct case_row {
        const char* upfront;
        bool answered;
        const char* cost;
        const char* credit;
    } cases[] = {{"0.25", true, "0.25", "0.75"}, {"", true, "0.05", "0.95"}, {"0.25", false, "", "1.00"}};
    for (const case_row& c : cases) {
        SCOPED_TRACE(c.upfront);
        rates.set(rate, rates_col::upfront, str(c.upfront), true);
        users.set(anna, users_col::credit, str("1.00"), true);
        ASSERT_EQ(place("914155550123"), placement_started);
        ASSERT_NE(new_leg, 0);
        EXPECT_EQ(column(new_leg, legs_col::cc), "");
        if (c.answered) {
            legs.set(new_leg, legs_col::id, str("trunk-key"), true);
            dialog_response_input ok;
            ok.call_id = str("trunk-key");
            ok.code = 200;
            ok.explanation = str("OK");
            on_dialog_response(&ok);
        }
        EXPECT_EQ(column(new_leg, legs_col::cc), c.cost);
        EXPECT_EQ(text_of(users.get(anna, users_col::credit)), c.credit);
        legs.clear();
        clear_cobj_callbacks();
        take_commands();
        caller_leg = make_leg(call, "caller-key", "ringback", anna, true);
        cobjs.set(call, cobjs_col::leg, str(caller_leg, 1), false);
    }
}

TEST_F(call_placement, refusals_name_their_reason)
{
    const int mailbox_only = make_extension(domain, {"42"});
    put_extension_value(mailbox_only, str("euse"), str("mailbox"));
    add_entry(plan, "1", "-", "900*", "");
    system_log_capture captured({log_category::APP});
    EXPECT_EQ(place("914155550123", dial_plan_first_attempt, mailbox_only), placement_refused);
    EXPECT_TRUE(captured.has("Extension 42 has no permission for outbound calls"));
    EXPECT_EQ(place("9005550100"), placement_refused);
    EXPECT_TRUE(captured.has("Destination 9005550100 is forbidden"));
    EXPECT_EQ(place("8123"), placement_no_route);
    // The domain's trunk-call limit refuses even a call that stays inside.
    domains.set(domain, domains_col::max_trunk_calls, str("0"), false);
    EXPECT_EQ(place("914155550123"), placement_refused);
    EXPECT_EQ(place("41"), placement_refused);
    domains.set(domain, domains_col::max_trunk_calls, str(), false);
    // Rates look the number up in global form: no rate for it, and too
    // little credit for the rate found.
    add_entry(plan, "5", std::to_string(first), "1xxxxxxxxxx", "");
    add_row(rates, {{rates_col::trunk, std::to_string(first).c_str()}, {rates_col::prefix, "+44"}, {rates_col::price, "0.10"}});
    EXPECT_EQ(place("14155550123"), placement_no_rate);
    add_row(rates, {{rates_col::trunk, std::to_string(first).c_str()}, {rates_col::prefix, "+1415"}, {rates_col::price, "0.10"}});
    users.set(anna, users_col::credit, str("0.05"), false);
    EXPECT_EQ(place("14155550123"), placement_no_credit);
    users.set(anna, users_col::credit, str("0.10"), false);
    EXPECT_EQ(place("14155550123"), placement_started);
    EXPECT_EQ(column(new_leg, legs_col::cp), "0.10");
    EXPECT_EQ(column(new_leg, legs_col::cd), "60");
    EXPECT_EQ(column(new_leg, legs_col::cr), "+14155550123");
    take_commands();
    users.set(anna, users_col::credit, str("0.05"), false);
    EXPECT_TRUE(starts().empty());
}

TEST_F(call_placement, busy_co_lines_fail_over_by_the_trunks_mode)
{
    add_row(colines, {{colines_col::trunk, std::to_string(first).c_str()}, {colines_col::leg, "99"}});
    ASSERT_EQ(place("914155550123"), placement_started);
    std::vector<std::string> started = starts();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(element_of(started[0], "Trunk"), std::to_string(second));
    // Without a request-URI template the callee is addressed as dialled.
    EXPECT_EQ(unescaped(started[0], "URI"), "<sip:914155550123@pbx.example.test>");
    EXPECT_EQ(column(new_leg, legs_col::prio), "20");
    EXPECT_EQ(admin_notices().size(), 1u);  // the failover notice

    trunks.set(first, trunks_col::failover, str(), false);
    EXPECT_EQ(place("914155550123"), placement_busy);
    EXPECT_TRUE(starts().empty());
}

TEST_F(call_placement, a_failed_trunk_leg_is_placed_again_on_the_next_entry)
{
    ASSERT_EQ(place("914155550123"), placement_started);
    const int failed = new_leg;
    take_commands();
    int retry = 0;
    EXPECT_EQ(place_call_after_failure(retry, call, caller_leg, anna, failed, 486), -1);  // busy stops only_5xx
    EXPECT_EQ(place_call_after_failure(retry, call, caller_leg, anna, failed, 503), placement_started);
    ASSERT_NE(retry, 0);
    EXPECT_EQ(column(retry, legs_col::trunk), std::to_string(second));
    EXPECT_EQ(column(retry, legs_col::number), "914155550123");
    // The second trunk never fails over: the plan has no further entry anyway.
    EXPECT_EQ(place_call_after_failure(retry, call, caller_leg, anna, retry, 503), -1);
}

TEST_F(call_placement, a_withheld_caller_gets_the_trunks_prefix_except_in_emergencies)
{
    trunks.set(first, trunks_col::bcp, str("*67"), false);
    cobjs.set(call, cobjs_col::clip, str("true"), false);
    ASSERT_EQ(place("914155550123"), placement_started);
    std::vector<std::string> started = starts();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(unescaped(started[0], "URI"), "<sip:*6714155550123@127.0.0.2;user=phone>");
    EXPECT_EQ(unescaped(started[0], "From"), "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    cobjs.set(call, cobjs_col::priority, str("911"), false);
    ASSERT_EQ(place("914155550123"), placement_started);
    started = starts();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(unescaped(started[0], "URI"), "<sip:4155550123@127.0.0.2;user=phone>");
    EXPECT_EQ(unescaped(started[0], "From"), "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    // Account settings never withhold an emergency call.
    cobjs.set(call, cobjs_col::clip, str(), false);
    put_extension_value(anna, str("block_cid"), str("true"));
    ASSERT_EQ(place("914155550123"), placement_started);
    EXPECT_EQ(unescaped(starts()[0], "From"), "\"Anna\" <sip:9785550140@pbx.example.test;user=phone>");
}

TEST_F(call_placement, a_loopback_entry_calls_back_into_the_system)
{
    const int other = make_domain("branch.example.test");
    make_extension(other, {"+14155550123"});
    add_entry(plan, "1", "*", "9*", "+1*");
    ASSERT_EQ(place("94155550123"), placement_started);
    const std::vector<std::string> started = starts();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(unescaped(started[0], "URI"), "<sip:+14155550123@branch.example.test;user=phone>");
    EXPECT_EQ(element_of(started[0], "OutboundProxy"), "sip:loopback");
    EXPECT_EQ(element_of(started[0], "Trunk"), "0");
    EXPECT_EQ(unescaped(started[0], "From"), "\"Anna\" <sip:+19785550140@pbx.example.test>");
    EXPECT_EQ(column(new_leg, legs_col::trunk), "lo");
    EXPECT_EQ(column(new_leg, legs_col::prio), "");
    EXPECT_EQ(column(new_leg, legs_col::cr), "94155550123");
}

TEST_F(call_placement, account_destinations_ring_extensions_or_go_to_routing)
{
    static int hunt_started = 0;
    hunt_started = 0;
    routing_hooks.hunt_start = [](int, const str&) { hunt_started++; };
    make_account(domain, {"600"}, "hunts");
    add_entry(plan, "1", "+", "6xx|41", "\\1");
    EXPECT_EQ(place("600"), placement_routed);
    EXPECT_EQ(hunt_started, 1);
    // Routing took the call on with the caller's own plan.
    cobjs.set(call, cobjs_col::dialplan, str(plan, 1), false);
    system_log_capture captured({log_category::APP});
    EXPECT_EQ(place("41"), placement_busy);
    EXPECT_TRUE(captured.has("Could not start call to extension 41 because there is no registration or the "
                             "extension is busy"));
}

// A cell phone's number may lead to a trunk, back into the system, or to an
// extension: whichever it is, the legs it starts are cell-phone legs.
TEST_F(call_placement, every_leg_of_a_cell_number_is_a_cell_phone_leg)
{
    make_extension(make_domain("branch.example.test"), {"+14155550123"});
    add_entry(plan, "1", "*", "94*", "+1*");
    add_entry(plan, "2", "+", "41", "\\1");
    for (const char* contact : {"<sip:41@192.0.2.5:5062>", "<sip:41@192.0.2.6>"}) {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::tuser, str(carl, 1), false);
        registrations.set(row, registrations_col::contact, str(contact), false);
        registrations.set(row, registrations_col::callid, str(contact), false);
    }
    const struct {
        const char* number;
        size_t legs;
    } cases[] = {{"95551234", 1}, {"94155550123", 1}, {"41", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const std::set<int> before = legs.select(legs_col::ref, str(call, 1));
        new_leg = 0;
        ASSERT_EQ(place_call(new_leg, call, caller_leg, anna, str(c.number), dial_plan_first_attempt, true),
                  placement_started);
        ASSERT_NE(new_leg, 0);
        std::set<int> started;
        for (int leg : legs.select(legs_col::ref, str(call, 1)))
            if (before.count(leg) == 0) started.insert(leg);
        ASSERT_EQ(started.size(), c.legs);
        for (int leg : started) EXPECT_EQ(column(leg, legs_col::cell_leg), "alerting") << leg;
    }
    registrations.clear();
}

TEST(destination_uri, numbers_and_addresses_become_uris)
{
    mutex_guard guard(ctrl_run_mutex);
    sip_uri uri;
    make_destination_uri(uri, str("alice@example.test"), 0);
    EXPECT_EQ(text_of(uri.serialize()), "sip:alice@example.test");
    make_destination_uri(uri, str("sips:bob@example.test"), 0);
    EXPECT_EQ(text_of(uri.serialize()), "sips:bob@example.test");
}

// A call from a trunk that 41 forwards to 914155550123 while an earlier
// forward of 41 to that number still rings: whether the forward may ring it
// again depends on who calls, never on the trunk the call came by.
TEST_F(call_placement, a_forward_rings_no_number_its_call_came_back_from)
{
    const struct {
        const char* name;
        const char* earlier_state;  // of the earlier forward's leg
        const char* caller;         // of the new call
        int from_trunk;             // the new call came from First (1), Second (2), a phone (0)
        int account;                // for whom the new call is placed (0: 41)
        bool refused;
    } cases[] = {
        {"the forward's caller in national form", "alerting", "4155550199", 1, 0, true},
        {"the forward's caller, the forward answered", "connected", "+14155550199", 2, 0, true},
        {"the number forwarded to", "alerting", "(415) 555-0123", 1, 0, true},
        {"a withheld caller", "alerting", "anonymous", 2, 0, true},
        {"an empty caller", "alerting", "", 2, 0, true},
        {"another caller", "alerting", "+14155550177", 2, 0, false},
        {"the forward's caller after the forward ended", "terminated", "+14155550199", 2, 0, false},
        {"the forward's caller from a phone of the system", "alerting", "+14155550199", 0, 0, false},
        {"the forward's caller dialling as himself", "alerting", "+14155550199", 2, -1, false},
    };
    system_log_capture log({log_category::APP});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier call came from the trunk First and 41 forwarded it.
        int earlier = 0;
        const int earlier_caller = incoming("earlier-caller", "+14155550199", first, earlier);
        int earlier_leg = 0;
        ASSERT_EQ(place_call(earlier_leg, earlier, earlier_caller, carl, str("914155550123"), dial_plan_first_attempt,
                             false),
                  placement_started);
        EXPECT_EQ(column(earlier_leg, legs_col::fwd), "+14155550123");
        legs.set(earlier_leg, legs_col::state, str(c.earlier_state), false);

        int back = 0;
        const int back_caller =
            incoming("back-caller", c.caller, c.from_trunk == 0 ? 0 : c.from_trunk == 1 ? first : second, back);
        // Dialling as himself: the call is the calling account's own.
        if (c.account == -1) legs.set(back_caller, legs_col::ext, str(anna, 1), false);
        const int account = c.account == -1 ? anna : carl;
        int back_leg = 0;
        const int result = place_call(back_leg, back, back_caller, account, str("914155550123"), dial_plan_first_attempt,
                                      false);
        EXPECT_EQ(result, c.refused ? placement_busy : placement_started);
        EXPECT_EQ(back_leg != 0, !c.refused);
        EXPECT_EQ(log.count_containing("Not forwarded to +14155550123 again"), c.refused ? 1 : 0);
        log.clear();
        for (int leg : legs.select(legs_col::ref, str(earlier, 1))) legs.remove(leg);
        for (int leg : legs.select(legs_col::ref, str(back, 1))) legs.remove(leg);
        cobjs.remove(earlier);
        cobjs.remove(back);
    }
}

// A carrier may bring a forward back under the number it rang; the call
// that arrives so is known as the first caller's, so the second of two
// numbers forwarded to at once is not rung for it either.
TEST_F(call_placement, a_forward_brought_back_under_the_number_it_rang_keeps_its_first_caller)
{
    int earlier = 0;
    const int earlier_caller = incoming("earlier-caller", "+14155550199", first, earlier);
    for (const char* member : {"914155550160", "914155550161"}) {
        int member_leg = 0;
        ASSERT_EQ(place_call(member_leg, earlier, earlier_caller, carl, str(member), dial_plan_first_attempt, false),
                  placement_started);
        EXPECT_EQ(column(member_leg, legs_col::fwo), "+14155550199");
    }
    int back = 0;
    const int back_caller = incoming("back-caller", "+14155550160", second, back);
    for (const char* member : {"914155550160", "914155550161"}) {
        SCOPED_TRACE(member);
        int member_leg = 0;
        EXPECT_EQ(place_call(member_leg, back, back_caller, carl, str(member), dial_plan_first_attempt, false),
                  placement_busy);
    }
}

// A trunk whose numbers carry a "+" is sent the dial plan's national number
// in the domain's global form; a call back from the number it rang, in
// national form over the other trunk, is the same number.
TEST_F(call_placement, the_number_a_forward_rang_is_known_in_every_trunks_form)
{
    int earlier = 0;
    const int earlier_caller = incoming("earlier-caller", "+14155550199", first, earlier);
    int earlier_leg = 0;
    // Above the first entry's preference: the second entry, trunk Second.
    ASSERT_EQ(place_call(earlier_leg, earlier, earlier_caller, carl, str("914155550123"), 10, false), placement_started);
    EXPECT_EQ(column(earlier_leg, legs_col::trunk), std::to_string(second));
    EXPECT_EQ(column(earlier_leg, legs_col::fwd), "+14155550123");
    int back = 0;
    const int back_caller = incoming("back-caller", "4155550123", first, back);
    int back_leg = 0;
    EXPECT_EQ(place_call(back_leg, back, back_caller, carl, str("914155550123"), 10, false), placement_busy);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
