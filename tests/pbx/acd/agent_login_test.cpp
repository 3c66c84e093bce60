// Agent login and logout under the queue's rules, the "login" history they
// write and its pruning under a wall clock the test moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pbx/acd/acd_statistics_cache.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/agent_login.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/extension_fields.h"
#include "tests/pbx/acd/acd_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> told;

class agent_login : public acd_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        acd_fixture::SetUp();
        told.clear();
        acd_hooks.notify_account_change = [](int account, const str& reason) {
            told.push_back(std::to_string(account) + " " + text_of(reason));
        };
    }
    // The history rows, oldest first, as "agent queue available kind time".
    std::vector<std::string> history() REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> rows;
        for (int id = agent_logins.first(); id != 0; id = agent_logins.next(id)) {
            rows.push_back(text_of(agent_logins.get(id, agent_logins_col::e)) + " " + text_of(agent_logins.get(id, agent_logins_col::g)) +
                           " " + text_of(agent_logins.get(id, agent_logins_col::a)) + " " +
                           text_of(agent_logins.get(id, agent_logins_col::r)) + " " + text_of(agent_logins.get(id, agent_logins_col::t)));
        }
        return rows;
    }
    std::string row(int agent, int queue, bool available, const char* kind) REQUIRES(ctrl_run_mutex)
    {
        return std::to_string(agent) + " " + std::to_string(queue) + (available ? " true " : " false ") + kind +
               " " + text_of(test_wall_time().get_string());
    }
    std::string acdani(int agent) REQUIRES(ctrl_run_mutex) { return text_of(users.get(agent, users_col::acdani)); }
};

TEST_F(agent_login, the_jump_patterns_decide_who_may_log_in_and_out)
{
    struct jump_case {
        const char* jump;
        bool allowed;
        const char* login_line;  // %s: the queue's name
    };
    const jump_case cases[] = {
        {"", false, "Users are not allowed to jump in or out of %s"},
        {"*", true, "Agent 40 is logged into %s"},
        {"41 4?", true, "Agent 40 is logged into %s"},
        {"41 5*", false, "Agent 40 is not part of jump in-out setting of %s"},
        {"[3-4]0", true, "Agent 40 is logged into %s"},
    };
    int round = 0;
    for (const jump_case& c : cases) {
        SCOPED_TRACE(std::string("jump \"") + c.jump + "\"");
        const std::string name = "sales" + std::to_string(++round);
        const int queue = make_queue(name.c_str(), {{acds_col::jump, c.jump}});
        system_log_capture captured({log_category::APP});
        EXPECT_EQ(acd_agent_login(anna, queue), c.allowed);
        EXPECT_EQ(agent_logged_in(anna, queue), c.allowed);
        EXPECT_TRUE(captured.has(text_of(str::sprintf(c.login_line, str::make_arg(str(name.c_str()))))));
        queue_setting(queue, acds_col::agents, "40 41");
        EXPECT_EQ(acd_agent_logout(anna, queue), c.allowed);
        EXPECT_EQ(queue_agents(queue), c.allowed ? "41" : "40 41");
        users.set(queue, users_col::disabled, str("true"), false);
    }
    // The "all" operations go through the same rules.
    const int closed = make_queue("closed", {{acds_col::jump, ""}, {acds_col::agents, "40"}});
    EXPECT_FALSE(acd_agent_logout_all(anna));
    EXPECT_EQ(queue_agents(closed), "40");
    EXPECT_FALSE(acd_agent_login_all(carl));
}

TEST_F(agent_login, placement_and_the_smallest_staff)
{
    const int queue = make_queue("sales", {{acds_col::jump, "*"}, {acds_col::agents, "41"}});
    struct login_case {
        const char* ipos;
        const char* before;
        const char* after;
    };
    const login_case cases[] = {
        {"false", "41", "41 40"}, {"", "41", "40 41"}, {"true", "41  42", "40 41 42"}, {"false", "", "40"},
        // Already in: the list stays as it was, the login still counts.
        {"false", "41 40 42", "41 40 42"},
    };
    for (const login_case& c : cases) {
        SCOPED_TRACE(std::string(c.ipos) + " / " + c.before);
        queue_setting(queue, acds_col::ipos, c.ipos);
        queue_setting(queue, acds_col::agents, c.before);
        EXPECT_TRUE(acd_agent_login(anna, queue));
        EXPECT_EQ(queue_agents(queue), c.after);
        EXPECT_EQ(acdani(anna), std::to_string(queue));
    }
    struct logout_case {
        const char* minstaff;
        const char* before;
        bool logged_out;
        const char* after;
    };
    const logout_case logouts[] = {
        {"2", "40 41", false, "40 41"},
        {"2", "40 41 42", true, "41 42"},
        {"", "40", true, ""},
        {"1", "40", false, "40"},
        // Every name that resolves to the agent goes with one logout.
        {"0", "40 41 40", true, "41"},
        {"0", "41 42", false, "41 42"},
    };
    for (const logout_case& c : logouts) {
        SCOPED_TRACE(std::string(c.minstaff) + " / " + c.before);
        queue_setting(queue, acds_col::minstaff, c.minstaff);
        queue_setting(queue, acds_col::agents, c.before);
        users.set(anna, users_col::acdani, str(queue, 1), false);
        system_log_capture captured({log_category::APP});
        EXPECT_EQ(acd_agent_logout(anna, queue), c.logged_out);
        EXPECT_EQ(queue_agents(queue), c.after);
        EXPECT_EQ(acdani(anna), c.logged_out ? "" : std::to_string(queue));
        if (std::string(c.minstaff) == "2" && !c.logged_out) {
            EXPECT_EQ(captured.level_of("Agent 40 attempted to to log out from sales, but the minimum number of 2 "
                                        "agents in the queue does not allow that"),
                      6);
        }
    }
    EXPECT_EQ(told, std::vector<std::string>(7, std::to_string(anna) + " login"));
}

TEST_F(agent_login, one_queue_at_a_time_by_num_acds)
{
    extension_column(anna, extensions_col::num_acds, "1");
    const int first = make_queue("first", {{acds_col::jump, "41"}});
    const int second = make_queue("second", {{acds_col::jump, "*"}});
    const int third = make_queue("third", {{acds_col::jump, "*"}});
    // The lowest queue that admits the agent is its only one.
    EXPECT_TRUE(acd_agent_login_all(anna));
    EXPECT_EQ(queue_agents(first), "");
    EXPECT_EQ(queue_agents(second), "40");
    EXPECT_EQ(queue_agents(third), "");
    const size_t rows = history().size();
    system_log_capture captured({log_category::APP});
    EXPECT_TRUE(acd_agent_login(anna, second));
    EXPECT_EQ(history().size(), rows + 1);
    EXPECT_FALSE(acd_agent_login(anna, third));
    EXPECT_EQ(captured.level_of("Agent 40 is allowed to login to only 1 ACD & already logged into ACD second"), 5);
    EXPECT_FALSE(acd_agent_login_all(anna));
    EXPECT_EQ(captured.level_of("Agent 40 is allowed to login to only one ACD and already logged into ACD second"), 5);
    // Without the limit every admitting queue takes it.
    extension_column(anna, extensions_col::num_acds, "");
    EXPECT_TRUE(acd_agent_login_all(anna));
    EXPECT_EQ(queue_agents(third), "40");
    // Logging out of one queue empties acdani though another still has it.
    EXPECT_TRUE(acd_agent_logout(anna, third));
    EXPECT_EQ(acdani(anna), "");
    EXPECT_TRUE(agent_logged_in(anna, second));
}

TEST_F(agent_login, each_change_writes_a_history_row_and_old_rows_are_pruned_after_25_hours)
{
    const int queue = make_queue("sales", {{acds_col::jump, "*"}});
    const int other = make_queue("support", {{acds_col::jump, "*"}});
    acd_agent_login(anna, queue);
    EXPECT_EQ(history(), std::vector<std::string>{row(anna, queue, true, "login")});
    acd_agent_login(anna, queue);  // already in: still recorded
    acd_agent_logout(anna, queue);
    acd_agent_logout(anna, queue);  // not in: refused, not recorded
    acd_agent_event_all(anna, str("dnd"), false);
    EXPECT_EQ(history(), (std::vector<std::string>{row(anna, queue, true, "login"), row(anna, queue, true, "login"),
                                                   row(anna, queue, false, "login"), row(anna, queue, false, "dnd"),
                                                   row(anna, other, false, "dnd")}));
    // 25 hours later all of these are old: the next event keeps the newest
    // of each kind per agent and queue beside itself.
    test_wall_time() = atimestamp(1700000000u).add_seconds(login_history_keep_seconds);
    acd_agent_event(carl, queue, str("login"), true);
    EXPECT_EQ(history().size(), 6u);
    test_wall_time().add_ms(1);
    acd_agent_event(anna, queue, str("dnd"), true);
    const std::string then = text_of(atimestamp(1700000000u).get_string());
    EXPECT_EQ(history(), (std::vector<std::string>{
                             std::to_string(anna) + " " + std::to_string(queue) + " false login " + then,
                             std::to_string(anna) + " " + std::to_string(queue) + " false dnd " + then,
                             std::to_string(anna) + " " + std::to_string(other) + " false dnd " + then,
                             std::to_string(carl) + " " + std::to_string(queue) + " true login " +
                                 text_of(atimestamp(1700090000u).get_string()),
                             row(anna, queue, true, "dnd"),
                         }));
}

TEST_F(agent_login, rows_just_inside_25_hours_stay)
{
    const int queue = make_queue("sales");
    for (int i = 0; i < 3; i++) acd_agent_event(anna, queue, str("login"), i % 2 == 0);
    test_wall_time() = atimestamp(1700000000u).add_seconds(login_history_keep_seconds - 1);
    acd_agent_event(anna, queue, str("login"), true);
    EXPECT_EQ(history().size(), 4u);
    test_wall_time() = atimestamp(1700000000u).add_seconds(login_history_keep_seconds);
    acd_agent_event(anna, queue, str("login"), true);
    EXPECT_EQ(history().size(), 3u);
}

TEST_F(agent_login, do_not_disturb_from_the_extension_is_recorded_in_every_queue)
{
    account_hooks.agent_event_all = acd_agent_event_all;
    const int queue = make_queue("sales");
    const int other = make_queue("support");
    EXPECT_TRUE(set_extension_value(anna, extensions_col::dnd, str("true")));
    EXPECT_TRUE(set_extension_value(anna, extensions_col::dnd, str("true")));  // no change, no row
    EXPECT_TRUE(set_extension_value(anna, extensions_col::dnd, str("false")));
    EXPECT_EQ(history(), (std::vector<std::string>{row(anna, queue, false, "dnd"), row(anna, other, false, "dnd"),
                                                   row(anna, queue, true, "dnd"), row(anna, other, true, "dnd")}));
}

TEST_F(agent_login, agents_who_let_a_call_ring_out_are_logged_out)
{
    const int queue = make_queue("sales", {{acds_col::jump, "*"}, {acds_col::agents, "40 41"}});
    const int call = queue_call(queue, acd_state::ringing, 1700000000u);
    // Anna rings on her desk phone and her cell phone, Carl on his phone.
    make_leg(call, "desk", "alerting", anna);
    make_leg(call, "cell", "alerting", anna);
    make_leg(call, "carl", "alerting", carl);
    acd view(call, 0);
    {
        queue_setting(queue, acds_col::logout, "false");
        acd_logout_unanswered(view);
        EXPECT_EQ(queue_agents(queue), "40 41");
    }
    queue_setting(queue, acds_col::logout, "");
    system_log_capture captured({log_category::APP});
    acd_logout_unanswered(view);
    EXPECT_EQ(queue_agents(queue), "");
    const std::string prefix = "Call " + std::to_string(call) + ": [ACD sales] ";
    EXPECT_EQ(captured.level_of(prefix + "Logout agent 40 who did not answer the call"), 5);
    EXPECT_EQ(captured.level_of(prefix + "Could not logout agent 40. Check agent group settings"), 5);
    EXPECT_EQ(captured.level_of(prefix + "Logout agent 41 who did not answer the call"), 5);
}

TEST_F(agent_login, login_and_logout_clear_the_statistics_of_their_domain_only)
{
    const int queue = make_queue("sales");
    const int elsewhere = domain + 1000;
    const std::set<int> queues{queue};
    for (int d : {domain, elsewhere})
        acd_store_statistics(d, queues, atimestamp(1699920000u), test_wall_time(), str("{}"));
    acd_agent_login(anna, queue);  // refused (empty jump), still clears
    EXPECT_EQ(acd_cache_entries(domain), 0);
    EXPECT_EQ(acd_cache_entries(elsewhere), 1);
    acd_store_statistics(domain, queues, atimestamp(1699920000u), test_wall_time(), str("{}"));
    acd_agent_logout(anna, queue);
    EXPECT_EQ(acd_cache_entries(domain), 0);
    EXPECT_EQ(acd_cache_entries(elsewhere), 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
