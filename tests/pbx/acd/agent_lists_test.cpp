// Agent availability, agent lists and the next call to serve, under a
// monotonic clock the test moves.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "pbx/acd/agent_lists.h"
#include "tests/pbx/acd/acd_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class agent_availability : public acd_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        acd_fixture::SetUp();
        queue = make_queue("sales", {{acds_col::agents, "40"}});
        call = queue_call(queue, acd_state::waiting, 1700000000u);
    }
    bool available(int agent, const char* name = "40") REQUIRES(ctrl_run_mutex)
    {
        const int row = acd_settings_row(queue);
        return acd_agent_available(call, row, str(name), agent, queue_wrap_up_seconds(row), false);
    }
    std::set<int> available_agents(bool escalation = false) REQUIRES(ctrl_run_mutex)
    {
        std::set<int> agents;
        acd_available_agents(agents, call, queue, domain, escalation);
        return agents;
    }

    int queue = 0;
    int call = 0;
};

struct availability_case {
    const char* name;
    std::function<void()> arrange;
    bool available;
    const char* log_line;  // the refusal's line, empty when accepted
};

TEST_F(agent_availability, each_rule_refuses_with_its_line_or_lets_the_agent_through)
{
    const availability_case cases[] = {
        {"registered and idle", [this]() REQUIRES(ctrl_run_mutex) { register_phone(anna); },
         true, ""},
        {"do-not-disturb also without registration",
         [this]() REQUIRES(ctrl_run_mutex) { extension_column(anna, extensions_col::dnd, "true"); }, false,
         "Extension 40 is on DND"},
        {"never registered, cell phones excluded",
         [this]() REQUIRES(ctrl_run_mutex) { extension_column(anna, extensions_col::cell_acd, "false"); },
         false, "Agent 40 has no registrations and no cell phone inclusion"},
        {"never registered, cell_acd empty", [] {}, true, ""},
        {"never registered, cell_acd unreg",
         [this]() REQUIRES(ctrl_run_mutex) { extension_column(anna, extensions_col::cell_acd, "unreg"); },
         true, ""},
        {"registered through its redirect target",
         [this]() REQUIRES(ctrl_run_mutex) {
             extension_column(anna, extensions_col::cell_acd, "false");
             extension_column(anna, extensions_col::cfr, "41");
             register_phone(carl);
         },
         true, ""},
        {"in another call without multicall",
         [this]() REQUIRES(ctrl_run_mutex) {
             register_phone(anna);
             const int other = make_call("attendant");
             make_leg(other, "a", "connected", 0, true);
             make_leg(other, "b", "connected", anna);
         },
         false, "Extension 40 has another call"},
        {"in another call, multicall, call waiting empty",
         [this]() REQUIRES(ctrl_run_mutex) {
             register_phone(anna);
             queue_setting(queue, acds_col::multicall, "true");
             const int other = make_call("attendant");
             make_leg(other, "a", "connected", 0, true);
             make_leg(other, "b", "connected", anna);
         },
         true, ""},
        {"in another call, multicall, call waiting off",
         [this]() REQUIRES(ctrl_run_mutex) {
             register_phone(anna);
             queue_setting(queue, acds_col::multicall, "true");
             extension_column(anna, extensions_col::cw, "false");
             make_leg(make_call("attendant"), "b", "connected", anna);
         },
         false, "Extension 40 has call waiting disabled"},
        {"already ringing for this call",
         [this]() REQUIRES(ctrl_run_mutex) {
             register_phone(anna);
             queue_setting(queue, acds_col::multicall, "true");
             make_leg(call, "ring", "alerting", anna);
         },
         false, "Extension 40 is already in the call"},
    };
    for (const availability_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        system_log_capture captured({log_category::APP});
        c.arrange();
        EXPECT_EQ(available(anna), c.available);
        if (*c.log_line != 0) {
            EXPECT_EQ(captured.level_of(c.log_line), 8);
        }
    }
}

TEST_F(agent_availability, wrap_up_counts_whole_seconds_rounded_half_up)
{
    register_phone(anna);
    extension_column(anna, extensions_col::avail, text_of(monotonic_at(0).get_string()).c_str());
    struct wrap_up_case {
        const char* recover_time;
        int64_t elapsed_ms;
        bool available;
    };
    const wrap_up_case cases[] = {
        {"", 4400, false}, {"", 4500, true},  {"0", 4400, false}, {"0", 4500, true}, {"-3", 4499, false},
        {"10", 9400, false}, {"10", 9500, true}, {"1", 400, false}, {"1", 500, true},
    };
    for (const wrap_up_case& c : cases) {
        SCOPED_TRACE(std::string(c.recover_time) + " after " + std::to_string(c.elapsed_ms) + " ms");
        queue_setting(queue, acds_col::recover_time, c.recover_time);
        test_monotonic_time() = monotonic_at(c.elapsed_ms * 1000000);
        EXPECT_EQ(available(anna), c.available);
    }
    // A stamp of another form reads as time 0: long past.
    extension_column(anna, extensions_col::avail, "yesterday");
    test_monotonic_time() = monotonic_at(0);
    EXPECT_TRUE(available(anna));
}

TEST_F(agent_availability, a_higher_priority_queue_with_waiting_callers_keeps_its_agents)
{
    register_phone(anna);
    queue_setting(queue, acds_col::prio, "2");
    struct priority_case {
        const char* other_prio;
        bool agent_in_other;
        const char* other_call_state;  // empty: no caller there
        bool available;
    };
    const priority_case cases[] = {
        {"1", true, "waiting", false}, {"1", true, "init", false},   {"1", true, "next", false},
        {"1", true, "ringing", true},  {"1", true, "", true},        {"1", false, "waiting", true},
        {"0", true, "waiting", true},  {"3", true, "waiting", true}, {"2", true, "waiting", true},
    };
    int round = 0;
    for (const priority_case& c : cases) {
        SCOPED_TRACE(std::string("prio ") + c.other_prio + " state " + c.other_call_state);
        const std::string other_name = "support" + std::to_string(++round);
        const int other = make_queue(other_name.c_str(), {{acds_col::prio, c.other_prio}, {acds_col::agents, c.agent_in_other ? "40" : "41"}});
        const int waiting = *c.other_call_state ? queue_call(other, c.other_call_state, 1700000000u) : 0;
        system_log_capture captured({log_category::APP});
        EXPECT_EQ(available(anna), c.available);
        EXPECT_EQ(captured.has("Free agent 40 is not selected because a higher priority ACD has calls waiting for it"),
                  !c.available);
        if (waiting != 0) cobjs.remove(waiting);
        users.set(other, users_col::disabled, str("true"), false);
    }
    // A queue without priority never yields its agents.
    const int other = make_queue("support", {{acds_col::prio, "1"}, {acds_col::agents, "40"}});
    queue_call(other, acd_state::waiting, 1700000000u);
    queue_setting(queue, acds_col::prio, "0");
    EXPECT_TRUE(available(anna));
}

TEST_F(agent_availability, the_list_skips_what_is_no_extension_and_adds_escalation_agents)
{
    for (int agent : {anna, carl, dora}) register_phone(agent);
    queue_setting(queue, acds_col::agents, "\t41  nobody 40 sales \r\n");
    queue_setting(queue, acds_col::escagents, "42");
    system_log_capture captured({log_category::APP});
    EXPECT_EQ(available_agents(), (std::set<int>{anna, carl}));
    EXPECT_EQ(captured.level_of(text_of(str::sprintf("Call %d: [ACD sales] Account nobody is not an extension",
                                                     str::make_arg(call)))),
              5);
    EXPECT_TRUE(captured.has(
        text_of(str::sprintf("Call %d: [ACD sales] Account sales is not an extension", str::make_arg(call)))));
    EXPECT_EQ(available_agents(true), (std::set<int>{anna, carl, dora}));
    queue_setting(queue, acds_col::agents, "");
    EXPECT_EQ(available_agents(true), (std::set<int>{dora}));
}

TEST_F(agent_availability, no_agent_reachable_by_do_not_disturb_or_registration)
{
    acd view(call, 0);
    struct reach_case {
        const char* agents;
        bool dnd_40;
        bool registered_41;
        bool logged_out;
        bool unregistered;
    };
    const reach_case cases[] = {
        {"", false, false, true, true},         {"40", false, false, false, true},
        {"40", true, false, true, true},        {"40 41", true, true, false, false},
        {"nobody 40", true, false, true, true}, {"41", false, true, false, false},
    };
    for (const reach_case& c : cases) {
        SCOPED_TRACE(c.agents);
        registrations.clear();
        queue_setting(queue, acds_col::agents, c.agents);
        extension_column(anna, extensions_col::dnd, c.dnd_40 ? "true" : "false");
        if (c.registered_41) register_phone(carl);
        EXPECT_EQ(acd_agents_logged_out(view, false), c.logged_out);
        EXPECT_EQ(acd_agents_unregistered(view, false), c.unregistered);
    }
}

TEST_F(agent_availability, an_agent_knows_its_queues)
{
    const int support = make_queue("support", {{acds_col::agents, "41 40"}});
    const int empty = make_queue("empty");
    queue_setting(queue, acds_col::agents, "41");
    str names;
    agent_acd_names(names, anna);
    EXPECT_EQ(names, "support");
    EXPECT_EQ(find_agent_acd(anna), support);
    EXPECT_EQ(find_agent_acd(carl), queue);
    agent_acd_names(names, carl);
    EXPECT_EQ(names, "sales support");
    agent_acd_names(names, dora);
    EXPECT_EQ(names, "");
    EXPECT_EQ(find_agent_acd(dora), 0);
    EXPECT_FALSE(agent_logged_in(anna, empty));
    // Disabled queues are none of the agent's.
    users.set(queue, users_col::disabled, str("true"), false);
    agent_acd_names(names, carl);
    EXPECT_EQ(names, "support");
}

class next_call : public agent_availability {};

TEST_F(next_call, one_call_of_a_queue_is_offered_at_a_time_oldest_first)
{
    // The fixture's call, entered at second 1700000000, waits alone.
    EXPECT_EQ(acd_next_call(queue, 0), call);
    EXPECT_EQ(acd_next_call(queue, call), 0);
    const int older = queue_call(queue, acd_state::waiting, 1699999990u);
    const int welcome = queue_call(queue, acd_state::init, 1699999980u);
    EXPECT_EQ(acd_next_call(queue, 0), older);
    EXPECT_EQ(acd_next_call(queue, older), call);
    // While one is being offered no other is, except the one asking.
    for (const char* serving : {acd_state::ringing, acd_state::next}) {
        SCOPED_TRACE(serving);
        cobjs.set(older, cobjs_col::is, str(serving), false);
        EXPECT_EQ(acd_next_call(queue, 0), 0);
        EXPECT_EQ(acd_next_call(queue, older), call);
    }
    cobjs.set(older, cobjs_col::is, str(acd_state::connected), false);
    EXPECT_EQ(acd_next_call(queue, 0), call);
    // Other queues' calls are not this queue's concern.
    const int other = make_queue("support");
    queue_call(other, acd_state::ringing, 1699999000u);
    EXPECT_EQ(acd_next_call(queue, 0), call);
    cobjs.set(welcome, cobjs_col::is, str(acd_state::waiting), false);
    EXPECT_EQ(acd_next_call(queue, 0), welcome);
}

TEST_F(next_call, with_policy_same_a_caller_whose_agent_is_free_goes_first)
{
    register_phone(anna);
    const int newer = queue_call(queue, acd_state::waiting, 1700000030u);
    const int entry = adrbook.add(false);
    adrbook.set(entry, adrbook_col::domain, str(domain, 1), false);
    adrbook.set(entry, adrbook_col::number, str("+19785551001"), false);
    cobjs.set(newer, cobjs_col::i4, str(entry, 1), false);
    // The connect step writes the agent as the account name that the
    // policy reads back.
    acd_remember_agent(entry, anna);
    EXPECT_EQ(text_of(adrbook.get(entry, adrbook_col::agent)), "40");

    EXPECT_EQ(acd_next_call(queue, 0), call);
    queue_setting(queue, acds_col::policy, "same");
    EXPECT_EQ(acd_next_call(queue, 0), newer);
    // Not while that agent is busy, and not for an agent outside the list.
    extension_column(anna, extensions_col::dnd, "true");
    EXPECT_EQ(acd_next_call(queue, 0), call);
    extension_column(anna, extensions_col::dnd, "false");
    queue_setting(queue, acds_col::agents, "41");
    register_phone(carl);
    EXPECT_EQ(acd_next_call(queue, 0), call);
    acd_remember_agent(entry, carl);
    EXPECT_EQ(acd_next_call(queue, 0), newer);
    // An entry that names nobody leaves the order alone.
    adrbook.set(entry, adrbook_col::agent, str("\"Carl\" <sip:41@pbx.example.test>"), false);
    EXPECT_EQ(acd_next_call(queue, 0), call);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
