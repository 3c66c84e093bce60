// Account state members: the call code an extension's legs rank to, the
// registered flag from REGISTER bindings only, do-not-disturb, and the call
// lists of feature accounts with their pickup codes, in JSON and XML.
#include "pbx/presence/account_state.h"

#include <gtest/gtest.h>

#include "tests/pbx/presence/delivery_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class account_states : public delivery_fixture {
protected:
    // A call object served by the account, with the states given.
    int served_call(int account, const char* state, const char* inner_state) REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call("hunt");
        cobjs.set(call, cobjs_col::iu, str(account, 1), false);
        cobjs.set(call, cobjs_col::state, str(state), false);
        cobjs.set(call, cobjs_col::is, str(inner_state), false);
        cobjs.set(call, cobjs_col::from, str("\"Ann <&>\" <sip:40@pbx.example.test>"), false);
        cobjs.set(call, cobjs_col::to, str("<sip:500@pbx.example.test>"), false);
        cobjs.set(call, cobjs_col::leg, str("17"), false);
        return call;
    }
};

TEST_F(account_states, an_extension_reports_its_highest_ranked_leg_registration_and_dnd)
{
    const struct {
        std::vector<const char*> leg_states;
        const char* code;
    } cases[] = {
        {{}, nullptr},
        {{"connected", "alerting"}, "alerting"},
        {{"ringback", "onhold"}, "onhold"},
        {{"holding", "connected"}, "connected"},
        {{"terminated", ""}, nullptr},
        {{"ringback"}, "ringback"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.leg_states.size());
        legs.clear();
        const int call = make_call("extcall");
        int n = 0;
        for (const char* state : each.leg_states) make_leg(call, n++ == 0 ? "k1" : "k2", state, carl);
        const std::string code = each.code ? each.code : "";
        EXPECT_EQ(text_of(account_state(carl, true)),
                  (each.code ? ",\"code\":\"" + code + "\"" : std::string()) + ",\"registered\":false,\"dnd\":false");
        EXPECT_EQ(text_of(account_state(carl, false)),
                  (each.code ? "<code>" + code + "</code>\r\n" : std::string()) +
                      "<registered>false</registered>\r\n<dnd>false</dnd>\r\n");
    }
    // A subscription does not make it registered; a REGISTER binding does.
    legs.clear();
    add_watcher(carl, "dialog", "sip:41@192.0.2.7", "sub");
    EXPECT_EQ(text_of(account_state(carl, true)), ",\"registered\":false,\"dnd\":false");
    add_watcher(carl, "", "sip:41@192.0.2.7", "reg");
    extensions.set(users.get(carl, users_col::id).to_int(), extensions_col::dnd, str("true"), false);
    EXPECT_EQ(text_of(account_state(carl, true)), ",\"registered\":true,\"dnd\":true");
}

TEST_F(account_states, a_feature_account_lists_the_calls_it_serves)
{
    const int hunt = make_account(domain, {"500"}, "hunts");
    domains.set(domain, domains_col::code_connect, str(), false);
    EXPECT_EQ(text_of(account_state(hunt, true)), "");
    // Only a call with an inner state counts for a hunt group.
    served_call(hunt, "ringing", "");
    EXPECT_EQ(text_of(account_state(hunt, true)), ",\"calls\":[]");
    EXPECT_EQ(text_of(account_state(hunt, false)), "");
    served_call(hunt, "ringing", "ringing");
    served_call(hunt, "talking", "connected");
    served_call(hunt, "", "ringing");
    // Without a pickup code no pickup is offered.
    EXPECT_EQ(text_of(account_state(hunt, true)),
              ",\"calls\":[{\"from\":\"\\\"Ann <&>\\\" <sip:40@pbx.example.test>\",\"to\":\"<sip:500@pbx.example.test>\","
              "\"state\":\"ringing\"},{\"from\":\"\\\"Ann <&>\\\" <sip:40@pbx.example.test>\","
              "\"to\":\"<sip:500@pbx.example.test>\",\"state\":\"talking\"}]");
    domains.set(domain, domains_col::code_connect, str("*87"), false);
    const std::string xml = text_of(account_state(hunt, false));
    EXPECT_EQ(xml,
              "<call>\r\n<from>&quot;Ann &lt;&amp;&gt;&quot; &lt;sip:40@pbx.example.test&gt;</from>\r\n"
              "<to>&lt;sip:500@pbx.example.test&gt;</to>\r\n<state>ringing</state>\r\n<pickup>*8717</pickup>\r\n"
              "</call>\r\n"
              "<call>\r\n<from>&quot;Ann &lt;&amp;&gt;&quot; &lt;sip:40@pbx.example.test&gt;</from>\r\n"
              "<to>&lt;sip:500@pbx.example.test&gt;</to>\r\n<state>talking</state>\r\n</call>\r\n");
}

TEST_F(account_states, queue_calls_offer_a_pickup_only_while_ringing_or_next)
{
    const int queue = make_account(domain, {"600"}, "acds");
    domains.set(domain, domains_col::code_connect, str("*87"), false);
    const struct {
        const char* inner_state;
        bool listed;
        bool pickup;
    } cases[] = {{"ringing", true, true}, {"next", true, true}, {"connected", true, false}, {"", false, false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.inner_state);
        cobjs.clear();
        served_call(queue, "waiting", each.inner_state);
        const std::string json = text_of(account_state(queue, true));
        EXPECT_EQ(json.find("\"state\":\"waiting\"") != std::string::npos, each.listed) << json;
        EXPECT_EQ(json.find(",\"pickup\":\"*8717\"}") != std::string::npos, each.pickup) << json;
    }
}

TEST_F(account_states, the_update_element_names_the_account_and_holds_its_state)
{
    EXPECT_EQ(text_of(account_state_element(carl)),
              "<account-state name=\"41\">\r\n<registered>false</registered>\r\n<dnd>false</dnd>\r\n"
              "</account-state>\r\n");
    const int other = make_account(domain, {"42"}, "callingcards");
    EXPECT_EQ(text_of(account_state(other, true)), "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
