// The agent states CSTA clients are told, as a table: listing by pattern and
// user part, do-not-disturb before registration, the wrap-up time before a
// call, and the empty state of a listed name without an account.
#include "pbx/acd/csta_agent_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/pbx/acd/acd_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class csta_agent_state : public acd_fixture {};

struct state_case {
    const char* name;
    const char* all_agents;
    const char* recover_time;
    const char* agent;
    std::function<void()> arrange;
    const char* state;
};

TEST_F(csta_agent_state, states_by_rule_order)
{
    const auto registered = [this]() REQUIRES(ctrl_run_mutex) { register_phone(anna); };
    // avail written the seconds ago: the end of the agent's last call.
    const auto call_ended = [this](int seconds) REQUIRES(ctrl_run_mutex) {
        rtimestamp ended = test_monotonic_time();
        ended += -rtimestamp::s2ticks(seconds);
        extension_column(anna, extensions_col::avail, text_of(ended.get_string()).c_str());
    };
    const auto in_call = [this]() REQUIRES(ctrl_run_mutex) {
        make_leg(make_call("attendant"), "b", "connected", anna);
    };
    const std::vector<state_case> cases = {
        {"listed by pattern, ready", "4[01] 51", "", "40", registered, "agentReady"},
        {"not listed", "4[01] 51", "", "42", registered, "agentNull"},
        {"empty list", "", "", "40", registered, "agentNull"},
        {"listed without an account", "4[01] 51", "", "51", [] {}, ""},
        {"do-not-disturb without registration", "40", "",
         "40", [this]() REQUIRES(ctrl_run_mutex) { extension_column(anna, extensions_col::dnd, "true"); }, "dnd"},
        {"not registered", "40", "", "40", [] {}, "not registered"},
        {"3 s after a call, default wrap-up", "40", "", "40",
         [&]() REQUIRES(ctrl_run_mutex) { registered(); call_ended(3); }, "agentWorkingAfterCall"},
        {"5 s after a call, default wrap-up", "40", "0", "40",
         [&]() REQUIRES(ctrl_run_mutex) { registered(); call_ended(5); }, "agentReady"},
        {"in a call within the wrap-up", "40", "30", "40",
         [&]() REQUIRES(ctrl_run_mutex) { registered(); call_ended(10); in_call(); }, "agentWorkingAfterCall"},
        {"in a call after the wrap-up", "40", "30", "40",
         [&]() REQUIRES(ctrl_run_mutex) { registered(); call_ended(30); in_call(); }, "agentBusy"},
        {"malformed avail", "40", "", "40",
         [&]() REQUIRES(ctrl_run_mutex) { registered(); extension_column(anna, extensions_col::avail, "soon"); }, "agentReady"},
    };
    int n = 0;
    for (const state_case& c : cases) {
        registrations.clear();
        legs.clear();
        cobjs.clear();
        extension_column(anna, extensions_col::dnd, "");
        extension_column(anna, extensions_col::avail, "");
        const std::string name = "queue" + std::to_string(++n);
        const int queue = make_queue(name.c_str(), {{acds_col::all_agents, c.all_agents}, {acds_col::recover_time, c.recover_time}});
        c.arrange();
        EXPECT_EQ(text_of(acd_agent_state(acd_settings_row(queue), str(c.agent), domain)), c.state) << c.name;
    }
    EXPECT_EQ(text_of(acd_agent_state(0, str("40"), domain)), "agentNull");

    // A name with a domain is listed by its user part.
    const int row = acd_settings_row(make_queue("listing", {{acds_col::all_agents, "40* 51"}}));
    EXPECT_TRUE(acd_lists_agent(row, str("4012@pbx.example.test")));
    EXPECT_TRUE(acd_lists_agent(row, str("51")));
    EXPECT_FALSE(acd_lists_agent(row, str("52@40.example.test")));
    EXPECT_FALSE(acd_lists_agent(row, str("514")));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
