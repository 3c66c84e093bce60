// New incoming calls past the limits: the charge of a rated trunk call, the
// cell-phone assistant of a user calling in from his cell phone, an agent
// picking a waiting caller out of a queue with Replaces, a ringing call
// picked up with Replaces and the refusals of one; and, on routing,
// the release of the caller's CO line and the dial plan of queue agents.
#include "pbx/routing/incoming_call.h"

#include <gtest/gtest.h>

#include "ctrl/dialog_events.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/calls/call_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class incoming_call : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        routing_hooks = routing_duties{};
        routing_hooks.attendant_start = [](int call_object, int extension, bool, int) REQUIRES(ctrl_run_mutex) {
            routed_to = extension;
            routed_call = call_object;
        };
        // Trunk 1 carries calls of the domain; a caller whose number is
        // anna's cell phone is anna.
        trunk = trunks.add(false);
        trunks.set(trunk, trunks_col::aadr, str("198.51.100.7"), false);
        trunks.set(trunk, trunks_col::name, str("carrier"), false);
        call_object_hooks.trunk_caller_id = [](int, const get_dialog_state_input& input, int& domain, int& account,
                                               str& caller) REQUIRES(ctrl_run_mutex) {
            domain = find_domain(str("pbx.example.test"));
            caller = input.from.name_addr();
            const str user = input.from.addr_spec().get_user();
            if (user == "+15550100" || user == "0711123456") account = find_account(domain, str("40"));
        };
        routing_hooks.match_number_ere = [](int, const str&, const str& to, const str&, int&, str& destination) {
            destination = from_to_spec(to).addr_spec().get_user();
        };
        routed_to = -1;
        routed_call = 0;
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        rates.clear();
        routing_hooks = routing_duties{};
        call_fixture::TearDown();
    }
    // A new dialog from the caller to the number, on the trunk or from a phone.
    void arrive(const char* key, const char* from, const char* to, bool from_trunk, const char* replaces = "")
        REQUIRES(ctrl_run_mutex)
    {
        get_dialog_state_input input;
        input.call_id = str(key);
        input.sip_id = str(key) + "@sip";
        input.from = from_to_spec(str(from));
        input.to = from_to_spec(str(to));
        input.uri = input.to.addr_spec();
        input.trunk = from_trunk ? str(trunk, 1) : str();
        input.replaces = str(replaces);
        on_incoming_call(&input);
    }
    int leg_of(const char* key) REQUIRES(ctrl_run_mutex) { return find_leg_by_key(str(key)); }
    static inline int routed_to = -1;
    static inline int routed_call = 0;
    int trunk = 0;
};

TEST_F(incoming_call, rated_trunk_calls_are_charged_to_the_called_account)
{
    trunks.set(trunk, trunks_col::cur, str("USD"), false);
    const int rate = rates.add(false);
    for (const auto& [column, value] : {std::pair<rates_col, const char*>{rates_col::trunk, ""}, {rates_col::prefix, "*"},
                                        {rates_col::name, "inbound"}, {rates_col::price, "0.05"}, {rates_col::period, "60"},
                                        {rates_col::upfront, "0.10"}, {rates_col::dir, "i"}})
        rates.set(rate, column, *value ? str(value) : str(trunk, 1), false);
    arrive("in-1", "<sip:+15550199@carrier.example>", "<sip:41@pbx.example.test>", true);
    const int charged = leg_of("in-1");
    ASSERT_NE(charged, 0);
    EXPECT_EQ(text_of(legs.get(charged, legs_col::cu)), std::to_string(carl));
    EXPECT_EQ(text_of(legs.get(charged, legs_col::cp)), "0.05 USD");
    EXPECT_EQ(text_of(legs.get(charged, legs_col::cd)), "60");
    EXPECT_EQ(text_of(legs.get(charged, legs_col::rate)), "inbound");
    EXPECT_EQ(text_of(legs.get(charged, legs_col::cn)), "0.10");
    EXPECT_EQ(routed_to, carl);

    // A trunk without rates: not charged, nobody pays.
    rates.clear();
    arrive("in-2", "<sip:+15550199@carrier.example>", "<sip:40@pbx.example.test>", true);
    const int free_leg = leg_of("in-2");
    ASSERT_NE(free_leg, 0);
    EXPECT_TRUE(legs.get(free_leg, legs_col::cu).empty());
    EXPECT_TRUE(legs.get(free_leg, legs_col::cd).empty());
}

TEST_F(incoming_call, cell_phone_of_a_user_gets_the_assistant)
{
    static std::string started_code;
    static int scheduled_for = 0;
    static std::string scheduled_number;
    call_object_hooks.starcode_start = [](int, const str& code) { started_code = text_of(code); };
    routing_hooks.schedule_call = [](int account, int delay, const str&, const str& number, const str&) {
        scheduled_for = delay == 10 ? account : -1;
        scheduled_number = text_of(number);
    };
    // The trunk may hand the caller in the national form; the call back
    // dials the global one.
    domains.set(domain, domains_col::country_code, str("49"), false);
    domains.set(domain, domains_col::area_code, str("0711"), false);
    struct assistant_case {
        const char* name;
        const char* code_cm;
        const char* caller;
        const char* dialled;
        const char* callback;
        bool dialog;
        const char* called_back;  // the number, empty for none
    };
    const assistant_case cases[] = {
        {"own number: the call-management dialog", "*77", "+15550100", "40", "", true, ""},
        {"own number with call back", "*77", "+15550100", "40", "true", false, "+15550100"},
        {"national caller called back in global form", "*77", "0711123456", "40", "true", false, "+49711123456"},
        {"another extension is called as usual", "*77", "+15550100", "41", "", false, ""},
        {"no dialog code in the domain", "", "+15550100", "40", "", false, ""},
    };
    int round = 0;
    for (const assistant_case& c : cases) {
        SCOPED_TRACE(c.name);
        started_code.clear();
        scheduled_for = 0;
        scheduled_number.clear();
        routed_to = -1;
        const bool called_back = *c.called_back != 0;
        domains.set(domain, domains_col::code_cm, str(c.code_cm), false);
        extensions.set(users.get(anna, users_col::id).to_int(), extensions_col::cell_callback, str(c.callback), false);
        const std::string key = "cell-" + std::to_string(round++);
        take_commands();
        arrive(key.c_str(), (std::string("<sip:") + c.caller + "@carrier.example>").c_str(),
               (std::string("<sip:") + c.dialled + "@pbx.example.test>").c_str(), true);
        EXPECT_EQ(started_code, c.dialog ? "*77" : "");
        EXPECT_EQ(scheduled_for, called_back ? anna : 0);
        EXPECT_EQ(scheduled_number, c.called_back);
        EXPECT_EQ(routed_to != -1, !c.dialog && !called_back);
        if (called_back) {
            const std::vector<std::string> states = commands_named(take_commands(), "<sns:SetDialogState>");
            ASSERT_FALSE(states.empty());
            EXPECT_NE(element_of(states.back(), "PlayFile").find("mb_callback_number"), std::string::npos);
            EXPECT_EQ(element_of(states.back(), "PlayLoop"), "true");
        }
    }
}

TEST_F(incoming_call, a_pickup_out_of_a_queue_takes_the_caller_it_names_if_the_queue_lets_the_picker)
{
    // Two callers wait; the queue would offer the older first. Only 41 may
    // pick its callers.
    const int queue = make_account(domain, {"60"}, "acds");
    users.set(queue, users_col::dialog_subscribe, str("41"), false);
    const int older_call = make_call("acd");
    cobjs.set(older_call, cobjs_col::iu, str(queue, 1), false);
    const int older = make_leg(older_call, "older", "connected", 0, true);
    const int named_call = make_call("acd");
    cobjs.set(named_call, cobjs_col::iu, str(queue, 1), false);
    const int named = make_leg(named_call, "named", "connected", 0, true);
    const int agent = make_account(domain, {"43"}, "extensions");
    const int ringing_agent = make_leg(named_call, "ringing-agent", "alerting", agent);
    static int asked = 0;
    asked = 0;
    routing_hooks.directed_pickup = [](int, int, const str&, bool) {
        asked++;
        return 0;
    };
    // 40 may not: the new call is refused and nothing changes.
    take_commands();
    arrive("not-allowed", "<sip:40@pbx.example.test>", "<sip:60@pbx.example.test>", false, "named@sip");
    EXPECT_EQ(leg_state(leg_of("not-allowed")), "terminated");
    std::vector<std::string> ends = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(element_of(ends.back(), "StateCode"), "403");
    EXPECT_EQ(leg_state(ringing_agent), "alerting");
    // 41 takes the caller he named, and the older caller goes on waiting.
    arrive("agent", "<sip:41@pbx.example.test>", "<sip:60@pbx.example.test>", false, "named@sip;to-tag=1");
    const int agent_leg = leg_of("agent");
    ASSERT_NE(agent_leg, 0);
    EXPECT_EQ(legs.get(agent_leg, legs_col::ref).to_int(), named_call);
    EXPECT_EQ(leg_state(named), "connected");
    EXPECT_EQ(leg_state(ringing_agent), "terminated");
    EXPECT_EQ(legs.get(older, legs_col::ref).to_int(), older_call);
    EXPECT_EQ(leg_state(older), "connected");
    EXPECT_EQ(asked, 0);

    // A waiting call whose caller has left names nothing.
    const int left_call = make_call("acd");
    cobjs.set(left_call, cobjs_col::iu, str(queue, 1), false);
    make_leg(left_call, "left", "terminated", 0, true);
    take_commands();
    arrive("agent-2", "<sip:41@pbx.example.test>", "<sip:60@pbx.example.test>", false, "left@sip;to-tag=1");
    EXPECT_EQ(leg_state(leg_of("agent-2")), "terminated");
    ends = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(element_of(ends.back(), "StateCode"), "404");
    EXPECT_EQ(legs.get(older, legs_col::ref).to_int(), older_call);
}

// An INVITE with Replaces for a call to 41, who lets only 42 pick his calls
// up, by how the call stands and which of its legs the Replaces names. A
// pickup joins the caller with the new dialog and ends the ringing leg as
// completed elsewhere; a refusal, and a call out of the domain's reach
// (answered as one never seen), leave both legs as they were.
TEST_F(incoming_call, replaces_picks_up_for_a_watcher_and_refuses_in_words)
{
    users.set(carl, users_col::dialog_subscribe, str("42"), false);
    make_extension(domain, {"42"});
    const int other_domain = make_domain("other.example.test");
    struct replace_case {
        const char* name;
        const char* picker;  // the new dialog's From user
        const char* caller_state;
        const char* ringing_state;
        const char* named;  // "caller", "ringing", "own" (the new dialog) or "unknown"
        const char* parameters;
        bool foreign;      // the call is another domain's
        const char* code;  // the new dialog's answer; empty for a pickup
    };
    const replace_case cases[] = {
        // A phone that read no tags from the lamp may send them empty.
        {"a watcher names the caller's leg", "42", "ringback", "alerting", "caller", ";to-tag=;from-tag=;early-only",
         false, ""},
        {"a watcher names the ringing leg", "42", "ringback", "alerting", "ringing", ";to-tag=a;from-tag=b", false, ""},
        {"a stranger", "40", "ringback", "alerting", "caller", ";early-only", false, "403"},
        {"early-only, answered", "42", "connected", "connected", "caller", ";early-only", false, "486"},
        {"a watcher of an answered call", "42", "connected", "connected", "ringing", "", false, "403"},
        {"early-only from a party", "41", "connected", "connected", "caller", "; Early-Only", false, "486"},
        {"another domain's call", "42", "ringback", "alerting", "caller", ";early-only", true, "404"},
        {"no such call", "42", "ringback", "alerting", "unknown", ";early-only", false, "404"},
        {"the new dialog itself", "42", "ringback", "alerting", "own", ";early-only", false, "404"},
    };
    int round = 0;
    for (const replace_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(round++);
        const std::string caller_key = "in-" + n;
        const std::string ringing_key = "ring-" + n;
        const int call = make_call("attendant");
        if (c.foreign) cobjs.set(call, cobjs_col::domain, str(other_domain, 1), false);
        const int caller = make_leg(call, caller_key.c_str(), c.caller_state, 0, true);
        const int ringing = make_leg(call, ringing_key.c_str(), c.ringing_state, carl);
        const std::string picker_key = "pick-" + n;
        const std::string named_key = *c.named == 'c'   ? caller_key
                                      : *c.named == 'r' ? ringing_key
                                      : *c.named == 'o' ? picker_key
                                                        : std::string("gone");
        const std::string named = named_key + "@sip" + c.parameters;
        take_commands();
        arrive(picker_key.c_str(), ("<sip:" + std::string(c.picker) + "@pbx.example.test>").c_str(),
               "<sip:41@pbx.example.test>", false, named.c_str());
        const std::vector<std::string> commands = take_commands();
        const int picker = leg_of(picker_key.c_str());
        ASSERT_NE(picker, 0);
        if (*c.code == 0) {
            EXPECT_EQ(legs.get(picker, legs_col::ref).to_int(), call);
            EXPECT_EQ(leg_state(ringing), "terminated");
            EXPECT_NE(leg_state(caller), "terminated");
            // The engine joins the picker with the caller, and no one else.
            const std::vector<std::string> joins = commands_named(commands, "<sns:ConnectCalls>");
            EXPECT_FALSE(joins.empty());
            for (const std::string& joined : joins)
                EXPECT_NE(joined.find("<CallID>" + picker_key + "</CallID><CallID>" + caller_key + "</CallID>"),
                          std::string::npos)
                    << joined;
            bool cancelled = false;
            for (const std::string& end : commands_named(commands, "<sns:SetDialogState>"))
                cancelled = cancelled ||
                            (element_of(end, "CallID") == ringing_key && element_of(end, "StateCode") == "1487");
            EXPECT_TRUE(cancelled);
            continue;
        }
        EXPECT_EQ(leg_state(picker), "terminated");
        EXPECT_EQ(leg_state(caller), c.caller_state);
        EXPECT_EQ(leg_state(ringing), c.ringing_state);
        EXPECT_TRUE(commands_named(commands, "<sns:ConnectCalls>").empty());
        std::string answer;
        for (const std::string& end : commands_named(commands, "<sns:SetDialogState>")) {
            EXPECT_EQ(element_of(end, "CallID"), picker_key) << "a leg of the call was told something";
            answer = element_of(end, "StateCode");
        }
        EXPECT_EQ(answer, c.code);
    }
}

TEST_F(incoming_call, a_call_back_through_the_loopback_goes_on_with_the_redirections_of_the_call_that_sent_it)
{
    // The leg that went out over the loopback shares its SIP Call-ID with
    // the call that comes back in; only such a leg hands on its count.
    struct sender_case {
        const char* key;
        const char* trunk;
        bool inbound;
        int expected;  // the new call's count, after its own routing
    };
    const sender_case cases[] = {
        {"sent-over-lo", "lo", false, 8},
        {"sent-to-trunk", "1", false, 1},
        {"received-on-lo", "lo", true, 1},
        {"no-sender", nullptr, false, 1},
    };
    for (const sender_case& c : cases) {
        SCOPED_TRACE(c.key);
        if (c.trunk != nullptr) {
            const int sender = make_call("");
            cobjs.set(sender, cobjs_col::loop, str("7"), false);
            const int leg = make_leg(sender, c.key, "ringback", 0, c.inbound);
            legs.set(leg, legs_col::trunk, str(c.trunk), false);
        }
        get_dialog_state_input input;
        input.call_id = str(c.key) + "-back";
        input.sip_id = str(c.key) + "@sip";
        input.from = from_to_spec(str("<sip:40@pbx.example.test>"));
        input.to = from_to_spec(str("<sip:41@pbx.example.test;user=phone>"));
        input.uri = input.to.addr_spec();
        input.trunk = str("lo");
        routed_call = 0;
        on_incoming_call(&input);
        ASSERT_NE(routed_call, 0);
        EXPECT_EQ(routed_to, carl);
        EXPECT_EQ(cobjs.get(routed_call, cobjs_col::loop).to_int(), c.expected);
    }
}

TEST_F(incoming_call, a_forward_a_carrier_brings_back_as_a_new_call_goes_on_with_its_count_and_hops)
{
    // A call that 41 forwards went out on the trunk with 39 hops left and 7
    // redirections; the carrier brings it back as a call of its own, a new
    // Call-ID, another caller, Max-Forwards 70. (A forward to a number the
    // exchange answers itself is tried through a started server.)
    trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
    struct forward_case {
        const char* name;
        int forwarder;
        const char* dialled;
        const char* state;
        int loop;  // the new call's count, after its own routing
        int hops;  // the Max-Forwards it goes on with
    };
    const forward_case cases[] = {
        {"41's forward ringing", carl, "+15557000", "alerting", 8, 38},
        {"41's forward answered", carl, "+15557000", "connected", 8, 38},
        {"41's forward not yet ringing", carl, "+15557000", "", 8, 38},
        {"41's forward ended", carl, "+15557000", "terminated", 1, 70},
        {"40's forward elsewhere", anna, "+15557000", "alerting", 1, 70},
    };
    int round = 0;
    for (const forward_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sender = make_call("attendant");
        cobjs.set(sender, cobjs_col::loop, str("7"), false);
        cobjs.set(sender, cobjs_col::mf, str("40"), false);
        cobjs.set(sender, cobjs_col::ia, str(c.forwarder, 1), false);
        make_leg(sender, ("caller-" + std::to_string(round)).c_str(), "connected", 0, true);
        const int out = make_leg(sender, ("out-" + std::to_string(round)).c_str(), c.state, 0, false);
        legs.set(out, legs_col::trunk, str(trunk, 1), false);
        legs.set(out, legs_col::to, str::sprintf("<sip:%s@carrier.example>", str::make_arg(str(c.dialled))), false);
        routed_call = 0;
        arrive(("back-" + std::to_string(round++)).c_str(), "<sip:+15550199@carrier.example>",
               "<sip:41@pbx.example.test>", true);
        ASSERT_NE(routed_call, 0);
        EXPECT_EQ(routed_to, carl);
        EXPECT_EQ(cobjs.get(routed_call, cobjs_col::loop).to_int(), c.loop);
        EXPECT_EQ(cobjs.get(routed_call, cobjs_col::mf).to_int(), c.hops);
        cobjs.remove(sender);
    }
}

TEST_F(incoming_call, a_call_from_a_live_forwards_caller_or_number_on_any_trunk_goes_on_with_its_count_and_hops)
{
    // A forward of 41 went out on another trunk to +15557000 for the caller
    // +15550199 with 39 hops left and 7 redirections; a new call comes on
    // this trunk, for 40, with a new Call-ID and Max-Forwards 70.
    trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
    const int other_trunk = trunks.add(false);
    trunks.set(other_trunk, trunks_col::domain, str(domain, 1), false);
    struct comeback_case {
        const char* name;
        const char* caller;
        const char* state;
        int loop;
        int hops;
    };
    const comeback_case cases[] = {
        {"the forward's caller", "+15550199", "alerting", 8, 38},
        {"the number forwarded to", "+15557000", "connected", 8, 38},
        {"the caller the forward started from", "+15550188", "alerting", 8, 38},
        {"another caller", "+15550177", "alerting", 1, 70},
        {"a withheld caller", "anonymous", "alerting", 1, 70},
        {"the forward's caller after it ended", "+15550199", "terminated", 1, 70},
    };
    int round = 0;
    for (const comeback_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sender = make_call("extcall");
        cobjs.set(sender, cobjs_col::loop, str("7"), false);
        cobjs.set(sender, cobjs_col::mf, str("40"), false);
        make_leg(sender, ("caller-" + std::to_string(round)).c_str(), "connected", 0, true);
        const int out = make_leg(sender, ("out-" + std::to_string(round)).c_str(), c.state, 0, false);
        legs.set(out, legs_col::trunk, str(other_trunk, 1), false);
        legs.set(out, legs_col::fwd, str("+15557000"), false);
        legs.set(out, legs_col::fwc, str("+15550199"), false);
        legs.set(out, legs_col::fwo, str("+15550188"), false);
        routed_call = 0;
        const std::string from = std::string("<sip:") + c.caller + "@carrier.example>";
        arrive(("back-" + std::to_string(round++)).c_str(), from.c_str(), "<sip:40@pbx.example.test>", true);
        ASSERT_NE(routed_call, 0);
        EXPECT_EQ(cobjs.get(routed_call, cobjs_col::loop).to_int(), c.loop);
        EXPECT_EQ(cobjs.get(routed_call, cobjs_col::mf).to_int(), c.hops);
        cobjs.remove(sender);
    }
}

TEST_F(incoming_call, a_call_known_only_by_its_caller_comes_back_only_from_a_caller_with_a_number)
{
    // A leg still unanswered on the trunk, sent by a call of 7 redirections:
    // a new call on that trunk from the same caller is its round of the
    // loop. A withheld caller is every withheld caller, whatever the word.
    trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
    struct caller_case {
        const char* sent_from;
        const char* arriving_from;
        int loop;  // the new call's count, after its own routing
    };
    const caller_case cases[] = {
        {"<sip:+15550199@pbx.example.test>", "<sip:+15550199@carrier.example>", 8},
        {"<sip:anonymous@anonymous.invalid>", "<sip:anonymous@carrier.example>", 1},
        {"<sip:restricted@pbx.example.test>", "<sip:restricted@carrier.example>", 1},
        {"<sip:Unavailable@pbx.example.test>", "<sip:Unavailable@carrier.example>", 1},
        {"<sip:@pbx.example.test>", "<sip:@carrier.example>", 1},
    };
    int round = 0;
    for (const caller_case& c : cases) {
        SCOPED_TRACE(c.arriving_from);
        const int sender = make_call("attendant");
        cobjs.set(sender, cobjs_col::loop, str("7"), false);
        make_leg(sender, ("withheld-caller-" + std::to_string(round)).c_str(), "connected", 0, true);
        const int out =
            make_leg(sender, ("withheld-out-" + std::to_string(round)).c_str(), "alerting", 0, false);
        legs.set(out, legs_col::trunk, str(trunk, 1), false);
        legs.set(out, legs_col::from, str(c.sent_from), false);
        legs.set(out, legs_col::to, str("<sip:+15557000@carrier.example>"), false);
        routed_call = 0;
        arrive(("withheld-back-" + std::to_string(round++)).c_str(), c.arriving_from, "<sip:41@pbx.example.test>",
               true);
        ASSERT_NE(routed_call, 0);
        EXPECT_EQ(cobjs.get(routed_call, cobjs_col::loop).to_int(), c.loop);
        cobjs.remove(sender);
    }
}

TEST_F(incoming_call, routing_frees_the_callers_co_line_and_agents_dial_with_their_queue)
{
    const int line = colines.add(false);
    colines.set(line, colines_col::user, str(anna, 1), false);
    colines.set(line, colines_col::ts, str("00000000000003e8"), false);
    const int call = make_call("");
    make_leg(call, "k1", "ringback", anna, true);
    route_call(anna, 0, call, str("41"));
    EXPECT_TRUE(colines.get(line, colines_col::user).empty());
    EXPECT_TRUE(colines.get(line, colines_col::ts).empty());

    const int queue = make_account(domain, {"60"}, "acds");
    static int agent_of = 0;
    agent_of = queue;
    routing_hooks.agent_queue = [](int) { return agent_of; };
    domains.set(domain, domains_col::default_dialplan, str("3"), false);
    users.set(queue, users_col::dial_plan, str("9"), false);
    EXPECT_NE(account_dial_plan(carl), 9) << "only agents that ask for it";
    extensions.set(users.get(carl, users_col::id).to_int(), extensions_col::use_acd_dp, str("true"), false);
    EXPECT_EQ(account_dial_plan(carl), 9);
    users.set(queue, users_col::dial_plan, str(), false);
    EXPECT_EQ(account_dial_plan(carl), 3);
    agent_of = 0;
    EXPECT_EQ(account_dial_plan(carl), 3);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
