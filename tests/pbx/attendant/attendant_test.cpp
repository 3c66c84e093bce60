// The attendant view's write-back and the treatment of calls to extensions:
// the decisions before ringing, forwards followed only where the
// extension's own dial plan reaches, the rung legs' failures (with redirects
// followed only inside the system), and the no-answer time-out.
#include "pbx/attendant/attendant.h"

#include <gtest/gtest.h>

#include "pbx/calls/call_hooks.h"
#include "pbx/routing/call_placement.h"
#include "pbx/routing/call_routing.h"
#include "tests/support/log_capture.h"
#include "tests/pbx/attendant/attendant_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST_F(attendant_calls, view_writes_back_only_what_changed)
{
    {
        attendant view(call, 0);
        EXPECT_EQ(view.leg, caller_leg);
        EXPECT_EQ(text_of(view.callid), "caller");
        view.target = 12;
        view.alias = 3;
        view.state = str("noise");
    }
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::i1)), "12  3");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), "noise");
    cobjs.set(call, cobjs_col::is, str("ringing extra"), false);
    {
        attendant view(call, 0);
        EXPECT_EQ(view.digits.length(), 0);
        EXPECT_EQ(view.alias, 3);
        EXPECT_EQ(text_of(view.state), "ringing");
    }
    // Only the first word of the state survives the next write-back.
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), "ringing");
    {
        attendant view(call, 0);
        view.state = str("busy");
        view.call_object = 0;  // handed on: nothing is written
    }
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), "ringing");
}

// What a call to 41 ends in before any phone rings, by the extension's
// settings; none of these has a mailbox.
TEST_F(attendant_calls, refusals_before_ringing)
{
    struct refusal_case {
        const char* name;
        const char* dnd;
        const char* bob;
        bool registered;
        int code;
    };
    const refusal_case cases[] = {
        {"do not disturb", "true", "", true, 486},
        {"do not disturb on busy-on-busy", "true", "true", true, 486},
        {"not registered", "", "", false, 480},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        registrations.clear();
        const int routed = make_call("");
        const int leg = make_leg(routed, "caller", "ringback", anna, true);
        (void)leg;
        extension_column(carl, extensions_col::mb_enable, "false");
        extension_column(carl, extensions_col::dnd, c.dnd);
        extension_column(carl, extensions_col::bob, c.bob);
        if (c.registered) registration(carl, "reg-1");
        take_commands();
        route_call(anna, 0, routed, str("41"));
        EXPECT_EQ(caller_final_code(), c.code);
        EXPECT_EQ(legs.select(legs_col::ref, str(routed, 1)).size(), 1u) << "a phone was rung";
    }
}

TEST_F(attendant_calls, ringing_arms_the_no_answer_timer_and_its_expiry_refuses_with_408)
{
    extension_column(carl, extensions_col::mb_enable, "false");
    extension_column(carl, extensions_col::cfn_timeout, "7");
    registration(carl, "reg-1");
    route_call(anna, 0, call, str("41"));
    ASSERT_EQ(rung_legs().size(), 1u);
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), "noise");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::state)), "alerting");
    EXPECT_EQ(cobj_callback_count(), 1);
    take_commands();
    on_cobj_timer(call, 0, str("noanswer"), str());
    EXPECT_EQ(caller_final_code(), 408);
}

TEST_F(attendant_calls, last_rung_leg_failing_gives_the_busy_or_unavailable_answer)
{
    struct failure_case {
        int code;
        const char* redirect;
        int answer;
        // The extension has a mailbox, but no mailbox service takes calls.
        bool mailbox = false;
    };
    const failure_case cases[] = {
        {486, "", 486},
        // A declining callee is declining to the caller too.
        {603, "", 603},
        {486, "", 486, true},
        {603, "", 603, true},
        {480, "", 480, true},
        // A phone may send its caller on only inside the system: a redirect
        // to an outside number from a device that is not the extension's
        // own registration is not followed.
        {302, "<sip:+15551234@carrier.example.net>", 480},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.code);
        registrations.clear();
        const int routed = make_call("");
        make_leg(routed, "caller", "ringback", anna, true);
        cobjs.set(routed, cobjs_col::from, str("<sip:40@pbx.example.test>"), false);
        extension_column(carl, extensions_col::mb_enable, c.mailbox ? "true" : "false");
        registration(carl, "reg-1");
        route_call(anna, 0, routed, str("41"));
        int rung = 0;
        for (int leg : legs.select(legs_col::ref, str(routed, 1)))
            if (legs.get(leg, legs_col::inbound) != "true") rung = leg;
        ASSERT_NE(rung, 0);
        // The device is none of the extension's registrations any more.
        if (*c.redirect) registrations.clear();
        take_commands();
        respond(rung, c.code, c.redirect);
        EXPECT_EQ(caller_final_code(), c.answer);
    }
}

TEST_F(attendant_calls, redirect_to_an_account_of_the_domain_is_followed)
{
    extension_column(carl, extensions_col::mb_enable, "false");
    registration(carl, "reg-1");
    registration(anna, "reg-0");
    const int dora = make_extension(domain, {"42"});
    registration(dora, "reg-2");
    route_call(anna, 0, call, str("41"));
    ASSERT_EQ(rung_legs().size(), 1u);
    const int carls_phone = rung_legs()[0];
    registrations.clear();
    registration(dora, "reg-2");
    respond(carls_phone, 302, "<sip:42@pbx.example.test>");
    // Dora's phone rings now, on behalf of 41.
    bool dora_rung = false;
    for (int leg : rung_legs())
        dora_rung = dora_rung || legs.get(leg, legs_col::ext).to_int() == dora;
    EXPECT_TRUE(dora_rung);
    // The first routing, the forward and its routing count as redirections.
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::loop)), "3");
}

TEST_F(attendant_calls, mailbox_prefix_names_the_extension_and_its_greeting)
{
    const int box = make_extension(domain, {"123"});
    domains.set(domain, domains_col::mb_prefix, str("8"), false);
    struct prefix_case {
        const char* dialled;
        const char* voicemail;
        const char* mb_enable;
        int account;
        int greeting;
    };
    const prefix_case cases[] = {
        {"8123*4", "", "", box, 4}, {"8123", "", "", box, 0},       {"9123", "", "", 0, 0},
        {"8123", "", "false", 0, 0}, {"8123*4", "vm.example.test", "", 0, 0}, {"8999", "", "", 0, 0},
    };
    for (const prefix_case& c : cases) {
        SCOPED_TRACE(c.dialled);
        domains.set(domain, domains_col::voicemail, str(c.voicemail), false);
        extension_column(box, extensions_col::mb_enable, c.mb_enable);
        int greeting = -1;
        EXPECT_EQ(match_mailbox_prefix(domain, str(c.dialled), greeting), c.account);
        EXPECT_EQ(greeting, c.greeting);
    }
}

TEST_F(attendant_calls, anonymous_callers_are_refused_when_the_extension_says_so)
{
    extension_column(carl, extensions_col::anonymous, "reject");
    registration(carl, "reg-1");
    cobjs.set(call, cobjs_col::from, str("\"Anonymous\" <sip:anonymous@anonymous.invalid>"), false);
    route_call(anna, 0, call, str("41"));
    EXPECT_TRUE(rung_legs().empty());
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), "blocked");
}

// A forward is followed only to a target the forwarding extension could
// dial itself: an account of the domain, or a number its plan routes. One
// stored before the plan changed, or by a page that did not ask it, is
// passed over with a log line, as if none were set.
TEST_F(attendant_calls, forwards_are_followed_only_where_the_dial_plan_reaches)
{
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), false);
    for (const auto& [target, pattern] : {std::pair{str(trunk, 1), "0*"}, {str("-"), "9*"}}) {
        const int entry = dial_plan_entry.add(false);
        dial_plan_entry.set(entry, dial_plan_entry_col::id, str(plan, 1), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::preference, str("1"), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::trunk, target, false);
        dial_plan_entry.set(entry, dial_plan_entry_col::pattern, str(pattern), false);
        dial_plan_entry.set(entry, dial_plan_entry_col::replacement, str(pattern), false);
    }
    users.set(carl, users_col::dial_plan, str(plan, 1), false);
    make_extension(domain, {"42"});
    const struct {
        const char* cfa;
        const char* followed;
    } cases[] = {{"0555", "0555"}, {"42", "42"}, {"999", ""}, {"777", ""}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cfa);
        extension_column(carl, extensions_col::cfa, c.cfa);
        system_log_capture log({log_category::APP});
        attendant view(call, 0);
        view.target = carl;
        EXPECT_EQ(text_of(forward_destination(view, extensions_col::cfa, extensions_col::cfa_times)), c.followed);
        const bool refused = *c.cfa != 0 && *c.followed == 0;
        EXPECT_EQ(log.has("Forward of 41 to " + std::string(c.cfa) + " refused by the dial plan"), refused);
        view.call_object = 0;
    }
    trunks.clear();
    dial_plan.clear();
    dial_plan_entry.clear();
}

// 41 forwards every call over a trunk; a call from that trunk whose caller
// has a forward of 41 to that number still ringing is that forward coming
// back: it is not forwarded again but goes to 41's mailbox, or is busy
// where 41 has none. Another caller is forwarded.
TEST_F(attendant_calls, a_forward_that_would_bring_its_call_back_goes_to_the_mailbox_or_is_busy)
{
    static int mailbox_call = 0;
    routing_hooks.mailbox_start = [](int call_object, bool, int) REQUIRES(ctrl_run_mutex) { mailbox_call = call_object; };
    call_object_hooks.place_call = place_call;
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
    trunks.set(trunk, trunks_col::glob, str("nanpa"), false);
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), false);
    const int entry = dial_plan_entry.add(false);
    dial_plan_entry.set(entry, dial_plan_entry_col::id, str(plan, 1), false);
    dial_plan_entry.set(entry, dial_plan_entry_col::preference, str("1"), false);
    dial_plan_entry.set(entry, dial_plan_entry_col::trunk, str(trunk, 1), false);
    dial_plan_entry.set(entry, dial_plan_entry_col::pattern, str("9*"), false);
    users.set(carl, users_col::dial_plan, str(plan, 1), false);
    extension_column(carl, extensions_col::cfa, "94155550123");
    const struct {
        const char* caller;
        const char* mailbox;
        bool comes_back;
        int code;  // the caller's answer where it reaches neither the mailbox nor the trunk
    } cases[] = {
        {"+14155550199", "", true, 0},
        {"+14155550199", "false", true, 486},
        {"+14155550177", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.caller) + " mailbox " + c.mailbox);
        extension_column(carl, extensions_col::mb_enable, c.mailbox);
        // The earlier call of +14155550199 that 41 forwarded still rings.
        const int earlier = make_call("extcall");
        const int earlier_leg = make_leg(earlier, "earlier-out", "alerting", 0, false);
        legs.set(earlier_leg, legs_col::trunk, str(trunk, 1), false);
        legs.set(earlier_leg, legs_col::fwd, str("+14155550123"), false);
        legs.set(earlier_leg, legs_col::fwc, str("+14155550199"), false);
        legs.set(earlier_leg, legs_col::fwo, str("+14155550199"), false);

        const int routed = make_call("");
        const int leg = make_leg(routed, "caller", "ringback", 0, true);
        legs.set(leg, legs_col::trunk, str(trunk, 1), false);
        cobjs.set(routed, cobjs_col::from, str::sprintf("<sip:%s@carrier.example>", str::make_arg(str(c.caller))), false);
        mailbox_call = 0;
        system_log_capture log({log_category::APP});
        take_commands();
        route_call(0, 0, routed, str("41"));
        EXPECT_EQ(log.count_containing("Not forwarded to +14155550123 again"), c.comes_back ? 1 : 0);
        EXPECT_EQ(mailbox_call, c.comes_back && c.code == 0 ? routed : 0);
        EXPECT_EQ(caller_final_code(), c.code);
        EXPECT_EQ(log.has("Attendant: Redirect to 94155550123"), !c.comes_back);
        EXPECT_EQ(legs.find(legs_col::ref, str(routed, 1), legs_col::fwd, str("+14155550123")) != 0, !c.comes_back)
            << "the forward's leg on the trunk";
        legs.clear();
        cobjs.remove(earlier);
        cobjs.remove(routed);
    }
    trunks.clear();
    dial_plan.clear();
    dial_plan_entry.clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
