// Routing a call object: the redirection limit, delivery by account type,
// missing features and unknown numbers, the phases of a call, and the
// notices of an emergency call.
#include "pbx/routing/call_routing.h"

#include <gtest/gtest.h>

#include "pbx/accounts/account_locale.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/routing/star_codes.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct started {
    int call_object = 0;
    int extension = 0;
    int alias = 0;
    std::string type;
};
started last_start;
int records = 0;

class call_routing : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        routing_hooks = routing_duties{};
        routing_hooks.attendant_start = [](int call_object, int extension, bool, int alias) REQUIRES(ctrl_run_mutex) {
            last_start = {call_object, extension, alias, text_of(cobjs.get(call_object, cobjs_col::type))};
        };
        routing_hooks.add_cdri_record = [](int) { records++; };
        last_start = {};
        records = 0;
        call = make_call("");
        caller_leg = make_leg(call, "k1", "ringback", anna, true);
        clear_srv_queue();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        set_registry_value(setting::max_loop, str());
        routing_hooks = routing_duties{};
        call_fixture::TearDown();
    }
    int call = 0;
    int caller_leg = 0;
};

TEST_F(call_routing, extensions_become_attendant_calls_of_the_dialled_alias)
{
    route_call(anna, 0, call, str("41"));
    EXPECT_EQ(last_start.call_object, call);
    EXPECT_EQ(last_start.extension, carl);
    EXPECT_NE(last_start.alias, 0);
    EXPECT_EQ(last_start.type, "attendant");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::iu)), "");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::loop)), "1");
}

TEST_F(call_routing, unknown_numbers_and_missing_features_get_a_final_answer)
{
    struct answer_case {
        const char* destination;
        const char* account_type;  // of a new account named by the destination, "" for none
        const char* code;
    };
    const answer_case cases[] = {
        {"49", "", "404"},
        {"50", "hunts", "480"},
        {"51", "colines", "404"},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.destination);
        if (*c.account_type) {
            const int account = make_extension(domain, {c.destination});
            users.set(account, users_col::type, str(c.account_type), false);
        }
        const int routed = make_call("");
        make_leg(routed, c.destination, "ringback", anna, true);
        take_commands();
        route_call(anna, 0, routed, str(c.destination));
        bool answered = false;
        for (const std::string& body : take_commands())
            answered = answered || body.find(std::string(">") + c.code + "<") != std::string::npos;
        EXPECT_TRUE(answered) << "no " << c.code;
        EXPECT_EQ(last_start.call_object, 0);
    }
}

TEST_F(call_routing, redirections_are_limited)
{
    set_registry_value(setting::max_loop, str("0"));
    EXPECT_FALSE(cobj_check_loop(call));
    EXPECT_TRUE(cobj_check_loop(call));
    set_registry_value(setting::max_loop, str("10"));
    cobjs.set(call, cobjs_col::loop, str(), false);
    int passed = 0;
    while (!cobj_check_loop(call) && passed < 100) passed++;
    EXPECT_EQ(passed, 11);
    // Routing a call past the limit ends it with 482.
    take_commands();
    route_call(anna, 0, call, str("41"));
    bool loop_detected = false;
    for (const std::string& body : take_commands())
        loop_detected = loop_detected || body.find("Loop Detected") != std::string::npos;
    EXPECT_TRUE(loop_detected);
    EXPECT_EQ(last_start.call_object, 0);
}

TEST_F(call_routing, phases_add_up_per_segment)
{
    cobj_set_stage(call, str("dr"));
    // 12.5 seconds of ringing, then talk.
    test_wall_time() = atimestamp(str("1700000012.500"));
    cobj_set_stage(call, str("dt"));
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::dr)), "12500");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::st)), "dt");
    cobjs.set(call, cobjs_col::hs, str("1700000013.000"), false);
    test_wall_time() = atimestamp(1700000020u);
    cobj_set_stage(call, str());
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::dt)), "7500");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::dh)), "7000");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::hs)), "");
    cobj_set_stage(call, str());
    EXPECT_EQ(records, 1);
    cobj_set_stage(call + 100, str("dr"));
    EXPECT_FALSE(cobjs.exists(call + 100));
}

// An extension calling an orbit account is handed to the orbit, which
// retrieves or refuses with its prompt; a caller without an extension still
// goes through the retrieve code.
TEST_F(call_routing, orbit_accounts_serve_extensions_themselves)
{
    const int orbit = make_extension(domain, {"700"});
    users.set(orbit, users_col::type, str("orbits"), false);
    domains.set(domain, domains_col::code_retrieve, str("*86"), false);
    static started orbit_call;
    static std::string retrieved;
    orbit_call = {};
    retrieved.clear();
    routing_hooks.orbit_start = [](int call_object) REQUIRES(ctrl_run_mutex) {
        orbit_call = {call_object, cobjs.get(call_object, cobjs_col::iu).to_int(), 0,
                      text_of(cobjs.get(call_object, cobjs_col::type))};
    };
    routing_hooks.star_code_pickup = [](int, int, int, int, const str& dialled) REQUIRES(ctrl_run_mutex) {
        retrieved = text_of(dialled);
        return true;
    };
    route_call(anna, 0, call, str("700"));
    EXPECT_EQ(orbit_call.call_object, call);
    EXPECT_EQ(orbit_call.extension, orbit);
    EXPECT_EQ(orbit_call.type, "orbit");
    EXPECT_EQ(retrieved, "");

    orbit_call = {};
    const int outside = make_call("");
    make_leg(outside, "outside", "ringback", 0, true);
    route_call(anna, 0, outside, str("700"));
    EXPECT_EQ(orbit_call.call_object, 0);
    EXPECT_EQ(retrieved, "*86700");
}

}  // namespace

namespace {

std::vector<std::string> notices;

TEST_F(call_routing, an_emergency_call_tells_the_domain_and_the_administrators)
{
    routing_hooks.star_code_call_actions = star_code_call_actions;
    routing_hooks.send_domain_notification_email = [](int to_domain, const str& subject, const str& text) {
        notices.push_back("domain " + std::to_string(to_domain) + "|" + text_of(subject) + "|" + text_of(text));
    };
    routing_hooks.notify_admins = [](int to_domain, setting which, const str& subject, const str& text) {
        notices.push_back("admins " + std::to_string(to_domain) + " " + std::to_string(int(which)) + "|" +
                          text_of(subject) + "|" + text_of(text));
    };
    notices.clear();
    load_test_zones();
    domains.set(domain, domains_col::e911, str("911"), false);
    cobjs.set(call, cobjs_col::from, str("\"Anna\" <sip:40@pbx.example.test>"), false);
    const std::string dialled = text_of(to_global_format(domain, str("911")));
    route_call(anna, 0, call, str(dialled.c_str()));
    // The fixture's wall clock: 2023-11-14 22:13:20 GMT.
    const std::string told = "|40 is calling " + dialled + "!|Account 40@pbx.example.test is calling the emergency "
                             "number " + dialled + " at 2023/11/14 22:13:20";
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], "domain " + std::to_string(domain) + told);
    EXPECT_EQ(notices[1], "admins " + std::to_string(domain) + " " + std::to_string(int(setting::email_emergency_call)) +
                              told);

    // An ordinary number tells nobody.
    notices.clear();
    const int other = make_call("");
    make_leg(other, "k2", "ringback", anna, true);
    route_call(anna, 0, other, str("41"));
    EXPECT_TRUE(notices.empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
