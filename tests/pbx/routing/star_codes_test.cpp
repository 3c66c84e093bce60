// Star codes at dialling: which dialled texts are feature codes or emergency
// numbers, the codes of the star-code dialog, and the codes that join the
// caller to another call on the spot.
#include "pbx/routing/star_codes.h"

#include <gtest/gtest.h>

#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/calls/call_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct handed_over {
    int call_object = 0;
    std::string code;
    std::string type;
};
handed_over dialog;

class star_codes : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        routing_hooks = routing_duties{};
        routing_hooks.starcode_start = [](int call_object, const str& code, bool) REQUIRES(ctrl_run_mutex) {
            dialog = {call_object, text_of(code), text_of(cobjs.get(call_object, cobjs_col::type))};
        };
        dialog = {};
        call = make_call("");
        caller_leg = make_leg(call, "k1", "ringback", anna, true);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        routing_hooks = routing_duties{};
        call_fixture::TearDown();
    }
    void domain_field(domains_col name, const char* value) REQUIRES(ctrl_run_mutex)
    {
        domains.set(domain, name, str(value), false);
    }
    int call = 0;
    int caller_leg = 0;
};

TEST_F(star_codes, feature_codes_and_emergency_numbers)
{
    domain_field(domains_col::e911, "  911 *112 112 02079460000");
    domain_field(domains_col::country_code, "44");
    domain_field(domains_col::area_code, "20");
    domain_field(domains_col::code_govm, "97");
    domain_field(domains_col::code_intercom, "90");
    struct action_case {
        const char* dialled;
        bool feature;
        int emergency;
    };
    const action_case cases[] = {
        {"*999", true, -1},  // any star text, known to the domain or not
        {"97", true, -1},     {"970", false, -1},  // "equal" codes
        {"9041", true, -1},   // "prefix" codes
        {"911", true, 0},
        {"+442079460000", true, 3},  // emergency numbers compare in global form
        {"112", true, 2},     {"*112", true, -1},  // a star number is a code first
        {"02079460000", false, -1}, {"999", false, -1}, {"", false, -1},
    };
    for (const action_case& c : cases) {
        SCOPED_TRACE(c.dialled);
        int emergency = -1;
        EXPECT_EQ(star_code_call_actions(domain, str(c.dialled), emergency), c.feature);
        EXPECT_EQ(emergency, c.emergency);
    }
}

TEST_F(star_codes, dialog_codes_follow_the_domain_fields)
{
    // A new domain carries the default codes.
    EXPECT_TRUE(match_star_code(domain, str("*7841")));
    EXPECT_TRUE(match_star_code(domain, str("*55")));
    EXPECT_FALSE(match_star_code(domain, str("*50")));
    for (int i = 0; i < typed_table<domains_col>::column_count; i++)
        if (std::string(domains.name_of(domains_col(i))).rfind("code_", 0) == 0)
            domains.set(domain, domains_col(i), str(), false);
    EXPECT_FALSE(match_star_code(domain, str("*7841")));
    EXPECT_FALSE(match_star_code(domain, str("")));
}

TEST_F(star_codes, other_codes_go_to_the_star_code_dialog_as_the_caller)
{
    EXPECT_TRUE(star_code_pickup(call, caller_leg, anna, domain, str("*78")));
    EXPECT_EQ(dialog.call_object, call);
    EXPECT_EQ(dialog.code, "*78");
    EXPECT_EQ(dialog.type, "starcode");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::iu)), std::to_string(anna));
    // Not a code of the domain: routing delivers it.
    dialog = {};
    EXPECT_FALSE(star_code_pickup(call, caller_leg, anna, domain, str("*50")));
    EXPECT_EQ(dialog.call_object, 0);
}

TEST_F(star_codes, connect_code_joins_a_ringing_leg_of_the_same_domain_only)
{
    const int other_call = make_call("attendant");
    const int far = make_leg(other_call, "far", "connected", 0, true);
    const int ringing = make_leg(other_call, "ringing", "alerting", carl);
    const int other_domain = make_domain("other.example.test");
    const int foreign_call = make_call("attendant");
    cobjs.set(foreign_call, cobjs_col::domain, str(other_domain, 1), false);
    const int foreign = make_leg(foreign_call, "foreign", "connected", 0, true);
    // A leg of another domain, a leg that does not exist and no number at
    // all are no join; the text still begins with no dialog code here.
    domain_field(domains_col::code_connect, "*601");
    for (const std::string& rest : {std::to_string(foreign), std::string("9999"), std::string("x")}) {
        SCOPED_TRACE(rest);
        dialog = {};
        star_code_pickup(call, caller_leg, anna, domain, str(("*601" + rest).c_str()));
        EXPECT_EQ(text_of(legs.get(foreign, legs_col::ref)), std::to_string(foreign_call));
    }
    // A call two parties answered is theirs: the connect code takes neither
    // of its legs for somebody else.
    const int talking_call = make_call("attendant");
    const int talking = make_leg(talking_call, "talking", "connected", carl);
    const int talked_to = make_leg(talking_call, "talked-to", "connected", 0, true);
    for (int leg : {talking, talked_to}) {
        EXPECT_FALSE(star_code_pickup(call, caller_leg, anna, domain, str(("*601" + std::to_string(leg)).c_str())));
        EXPECT_EQ(leg_state(leg), "connected");
        EXPECT_EQ(text_of(legs.get(leg, legs_col::ref)), std::to_string(talking_call));
    }
    EXPECT_EQ(text_of(legs.get(caller_leg, legs_col::ref)), std::to_string(call));
    clear_srv_queue();
    EXPECT_TRUE(star_code_pickup(call, caller_leg, anna, domain, str(("*601" + std::to_string(far)).c_str())));
    EXPECT_EQ(text_of(legs.get(caller_leg, legs_col::ref)), std::to_string(other_call));
    EXPECT_EQ(leg_state(ringing), "terminated");
    bool joined = false;
    for (const std::string& body : commands_named(take_commands(), "<sns:ConnectCalls>"))
        joined = joined || (body.find(">k1<") != std::string::npos && body.find(">far<") != std::string::npos);
    EXPECT_TRUE(joined);
}

TEST_F(star_codes, the_connect_code_takes_nothing_through_a_leg_that_has_ended)
{
    // 40's ring in a hunt group's call was cancelled when 41 answered; its
    // row stays until the engine reports the end. Neither the answered legs
    // nor 40's own ended leg are 40's to take.
    domain_field(domains_col::code_connect, "*601");
    const int hunt = make_call("hunt");
    const int hunt_caller = make_leg(hunt, "hunt-caller", "connected", 0, true);
    const int answered = make_leg(hunt, "answered", "connected", carl);
    const int cancelled = make_leg(hunt, "cancelled", "terminated", anna);
    for (int leg : {hunt_caller, answered, cancelled}) {
        SCOPED_TRACE(leg);
        EXPECT_FALSE(star_code_pickup(call, caller_leg, anna, domain, str(("*601" + std::to_string(leg)).c_str())));
        EXPECT_EQ(text_of(legs.get(leg, legs_col::ref)), std::to_string(hunt));
    }
    EXPECT_EQ(leg_state(hunt_caller), "connected");
    EXPECT_EQ(leg_state(answered), "connected");
    EXPECT_EQ(text_of(legs.get(caller_leg, legs_col::ref)), std::to_string(call));
}

TEST_F(star_codes, c1_takes_over_the_far_party_of_the_callers_trunk_call)
{
    domain_field(domains_col::code_c1, "*51");
    const int trunk_call = make_call("extcall");
    const int own_trunk_leg = make_leg(trunk_call, "cell", "connected", anna);
    legs.set(own_trunk_leg, legs_col::trunk, str("3"), false);
    const int far = make_leg(trunk_call, "far", "connected", 0, true);
    // Only the whole code counts.
    EXPECT_FALSE(star_code_pickup(call, caller_leg, anna, domain, str("*512")));
    EXPECT_EQ(leg_state(own_trunk_leg), "connected");
    EXPECT_TRUE(star_code_pickup(call, caller_leg, anna, domain, str("*51")));
    EXPECT_EQ(leg_state(own_trunk_leg), "terminated");
    EXPECT_EQ(text_of(legs.get(caller_leg, legs_col::ref)), std::to_string(trunk_call));
    EXPECT_EQ(text_of(legs.get(far, legs_col::ref)), std::to_string(trunk_call));
}

TEST_F(star_codes, pickup_ends_the_other_ringing_legs_with_completed_elsewhere)
{
    const int ringing_call = make_call("attendant");
    const int picked = make_leg(ringing_call, "picked", "ringback", 0, true);
    const int device_a = make_leg(ringing_call, "a", "alerting", carl);
    static int asked_for = 0;
    asked_for = 0;
    routing_hooks.directed_pickup = [](int, int, const str& target, bool) REQUIRES(ctrl_run_mutex) {
        asked_for = target.to_int();
        return legs.find(legs_col::id, str("picked"));
    };
    EXPECT_TRUE(star_code_pickup(call, caller_leg, anna, domain, str("*8741")));
    EXPECT_EQ(asked_for, 41);
    EXPECT_EQ(leg_state(device_a), "terminated");
    EXPECT_EQ(text_of(legs.get(caller_leg, legs_col::ref)), std::to_string(ringing_call));
    bool completed_elsewhere = false;
    for (const std::string& body : commands_named(take_commands(), "<sns:SetDialogState>"))
        if (element_of(body, "CallID") == "a") completed_elsewhere = element_of(body, "StateCode") == "1487";
    EXPECT_TRUE(completed_elsewhere);
    (void)picked;
    // Nothing to pick up in the group: the text is no code of the dialog
    // either, and routing delivers it.
    const int second = make_call("");
    const int second_leg = make_leg(second, "k2", "ringback", anna, true);
    EXPECT_FALSE(star_code_pickup(second, second_leg, anna, domain, str("*87")));
    EXPECT_EQ(dialog.call_object, 0);
}

// A call parked with "##" keeps the parker's leg, here the lower-numbered
// one; the retriever must be joined to the parked party, the primary leg.
TEST_F(star_codes, retrieve_joins_the_parked_party_not_the_parker)
{
    domain_field(domains_col::code_retrieve, "*86");
    const int parked_call = make_call("orbit");
    const int parker = make_leg(parked_call, "parker", "connected", carl);
    const int parked_party = make_leg(parked_call, "far", "connected", 0, true);
    cobjs.set(parked_call, cobjs_col::leg, str(parked_party, 1), false);
    ASSERT_LT(parker, parked_party);
    static int parked_found = 0;
    parked_found = parked_call;
    routing_hooks.find_parked_call = [](int, int, const str&) REQUIRES(ctrl_run_mutex) { return parked_found; };
    take_commands();
    EXPECT_TRUE(star_code_pickup(call, caller_leg, anna, domain, str("*86")));
    EXPECT_EQ(text_of(legs.get(caller_leg, legs_col::ref)), std::to_string(parked_call));
    EXPECT_EQ(leg_state(parker), "terminated");
    EXPECT_EQ(leg_state(parked_party), "connected");
    bool joined_far = false;
    bool joined_parker = false;
    for (const std::string& body : commands_named(take_commands(), "<sns:ConnectCalls>")) {
        joined_far = joined_far || body.find(">far<") != std::string::npos;
        joined_parker = joined_parker || body.find(">parker<") != std::string::npos;
    }
    EXPECT_TRUE(joined_far);
    EXPECT_FALSE(joined_parker);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
