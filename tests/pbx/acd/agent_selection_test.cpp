// Which free agents a stage rings by the queue's algorithm and limit, the
// usage record the "idle" algorithm reads, and the state changes with their
// phase and hold music.
#include "pbx/acd/agent_selection.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/call_object_row.h"
#include "tests/pbx/acd/acd_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class agent_selection : public acd_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        acd_fixture::SetUp();
        eric = make_extension(domain, {"43"});
        queue = make_queue("sales");
        row = acd_settings_row(queue);
        call = queue_call(queue, acd_state::waiting, 1700000000u);
    }
    std::set<int> select(const std::set<int>& available) REQUIRES(ctrl_run_mutex)
    {
        acd view(call, 0);
        std::set<int> selected;
        acd_select_agents(selected, view, row, available);
        return selected;
    }
    // Agents by the names the cases use.
    int agent(const std::string& name) REQUIRES(ctrl_run_mutex)
    {
        const std::map<std::string, int> by_name = {{"40", anna}, {"41", carl}, {"42", dora}, {"43", eric}};
        return by_name.at(name);
    }
    std::set<int> agents(const std::vector<std::string>& names) REQUIRES(ctrl_run_mutex)
    {
        std::set<int> set;
        for (const std::string& name : names) set.insert(agent(name));
        return set;
    }
    std::string usage_of(const std::vector<std::string>& names) REQUIRES(ctrl_run_mutex)
    {
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : " ") + std::to_string(agent(name));
        return text;
    }

    int eric = 0;
    int queue = 0;
    int row = 0;
    int call = 0;
};

TEST(agents_per_stage, the_number_before_the_slash_and_at_least_one)
{
    const struct {
        const char* speed_limit;
        int agents;
    } cases[] = {{"", 1}, {"0", 1}, {"-3", 1}, {"fast", 1}, {"2/30", 2}, {"3/10", 3}, {"3", 3}, {" 4 /x", 4}};
    for (const auto& c : cases) EXPECT_EQ(acd_agents_per_stage(str(c.speed_limit)), c.agents) << c.speed_limit;
}

TEST_F(agent_selection, idle_rings_the_never_connected_then_the_least_recently_connected)
{
    const struct {
        const char* name;
        std::vector<std::string> usage;
        std::vector<std::string> available;
        const char* speed_limit;
        std::vector<std::string> selected;
    } cases[] = {
        {"never connected first", {"42", "41"}, {"41", "42", "43"}, "1", {"43"}},
        {"then the least recent", {"42", "41"}, {"41", "42", "43"}, "2", {"43", "42"}},
        {"highest id of the never connected", {}, {"40", "42"}, "1", {"42"}},
        {"usage of agents not free is passed over", {"40", "41", "42"}, {"41", "42"}, "1", {"41"}},
        {"all when the limit covers them", {"41"}, {"40", "41"}, "5", {"40", "41"}},
        {"nothing free", {"41"}, {}, "3", {}},
    };
    queue_setting(queue, acds_col::algorithm, "idle");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        queue_setting(queue, acds_col::usage, usage_of(c.usage).c_str());
        queue_setting(queue, acds_col::speed_limit, c.speed_limit);
        EXPECT_EQ(select(agents(c.available)), agents(c.selected));
    }
    // Words that are no agent ids do not disturb the order.
    queue_setting(queue, acds_col::usage, (usage_of({"42"}) + " x 0 -1 " + usage_of({"41"})).c_str());
    queue_setting(queue, acds_col::speed_limit, "1");
    EXPECT_EQ(select(agents({"41", "42"})), agents({"42"}));
}

TEST_F(agent_selection, noting_usage_moves_the_agent_to_the_end_once)
{
    const struct {
        std::vector<std::string> before;
        const char* agent;
        std::vector<std::string> after;
    } cases[] = {
        {{}, "41", {"41"}},
        {{"42", "41"}, "41", {"42", "41"}},
        {{"41", "42"}, "41", {"42", "41"}},
        {{"41", "42", "41", "43"}, "41", {"42", "43", "41"}},
        {{"42"}, "43", {"42", "43"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent);
        queue_setting(queue, acds_col::usage, usage_of(c.before).c_str());
        {
            acd view(call, 0);
            acd_note_usage(view, row, agent(c.agent));
        }
        EXPECT_EQ(text_of(acds.get(row, acds_col::usage)), usage_of(c.after));
    }
    // After the note, "idle" offers the other agent first.
    queue_setting(queue, acds_col::algorithm, "idle");
    queue_setting(queue, acds_col::usage, usage_of({"42", "41"}).c_str());
    {
        acd view(call, 0);
        acd_note_usage(view, row, agent("42"));
    }
    EXPECT_EQ(select(agents({"41", "42"})), agents({"41"}));
}

TEST_F(agent_selection, list_follows_all_agents_then_escalation_agents)
{
    const struct {
        const char* name;
        const char* all_agents;
        const char* escagents;
        const char* speed_limit;
        std::vector<std::string> available;
        std::vector<std::string> selected;
    } cases[] = {
        {"escalation agent after the list", "40 41", "42", "2", {"41", "42"}, {"41", "42"}},
        {"limit of one", "40 41", "42", "1", {"41", "42"}, {"41"}},
        {"order of the list, not of ids", "43  41", "", "1", {"41", "43"}, {"43"}},
        {"only escalation agents", "", "42 43", "1", {"43"}, {"43"}},
        {"an agent named nowhere never rings", "40", "", "5", {"40", "41"}, {"40"}},
    };
    queue_setting(queue, acds_col::algorithm, "list");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        queue_setting(queue, acds_col::all_agents, c.all_agents);
        queue_setting(queue, acds_col::escagents, c.escagents);
        queue_setting(queue, acds_col::speed_limit, c.speed_limit);
        EXPECT_EQ(select(agents(c.available)), agents(c.selected));
    }
    system_log_capture captured({log_category::APP});
    queue_setting(queue, acds_col::all_agents, "ghost 41");
    queue_setting(queue, acds_col::escagents, "");
    EXPECT_EQ(select(agents({"41"})), agents({"41"}));
    EXPECT_GE(captured.level_in(log_category::APP,
                                "Call " + std::to_string(call) + ": [ACD sales] User ghost not found"),
              3);
}

TEST_F(agent_selection, random_order_reaches_every_free_agent_and_no_other)
{
    queue_setting(queue, acds_col::algorithm, "");
    queue_setting(queue, acds_col::speed_limit, "1");
    const std::set<int> available = agents({"41", "42"});
    std::map<int, int> chosen;
    // The chance that one of the two is never drawn in 200 stages is 2^-199.
    for (int stage = 0; stage < 200; stage++) {
        const std::set<int> selected = select(available);
        ASSERT_EQ(selected.size(), 1u);
        chosen[*selected.begin()]++;
    }
    EXPECT_EQ(chosen.size(), 2u);
    EXPECT_GT(chosen[agent("41")], 0);
    EXPECT_GT(chosen[agent("42")], 0);
    queue_setting(queue, acds_col::speed_limit, "9");
    EXPECT_EQ(select(available), available);
    EXPECT_TRUE(select({}).empty());
}

TEST_F(agent_selection, state_changes_move_the_phase_and_stop_music_when_talking)
{
    const struct {
        const char* from;
        const char* to;
        const char* phase;
        bool music_stops;
    } cases[] = {
        {"waiting", "ringing", "dr", false}, {"ringing", "connected", "dt", true},
        {"ringing", "next", "dw", false},    {"obs", "obc", "dt", true},
        {"init", "rejecting", "dw", false},  {"obc", "obp", "dw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        cobjs.set(call, cobjs_col::is, str(c.from), false);
        take_commands();
        {
            acd view(call, 0);
            acd_set_state(view, str(c.to));
            EXPECT_EQ(view.state, c.to);
            // Written at once, so that another call's look-up in this event
            // sees it.
            EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), c.to);
        }
        EXPECT_EQ(text_of(call_object_at(call).st()), c.phase);
        const auto moh = commands_named(take_commands(), "<sns:SetMohFile>");
        ASSERT_EQ(moh.size(), c.music_stops ? 1u : 0u);
        if (c.music_stops) {
            EXPECT_EQ(element_of(moh[0], "CallID"), "caller");
            EXPECT_EQ(element_of(moh[0], "MOHFile"), "");
        }
    }
    // The same state again is no change: nothing announced, no phase moved.
    cobjs.set(call, cobjs_col::is, str("ringing"), false);
    call_object_at(call).set_st(str("dr"), false);
    call_object_at(call).set_ss(str("1700000000.0"), false);
    take_commands();
    system_log_capture captured({log_category::APP});
    {
        acd view(call, 0);
        acd_set_state(view, str("ringing"));
    }
    EXPECT_FALSE(captured.has("Call state for call object " + std::to_string(call) + ": "));
    EXPECT_EQ(text_of(call_object_at(call).ss()), "1700000000.0");
    EXPECT_TRUE(take_commands().empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
