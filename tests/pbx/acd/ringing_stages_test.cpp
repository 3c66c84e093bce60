// Ringing stages of a queue call: how many agents each stage adds, the
// switch from music to ringback, the ring time-out, the stage timer under
// the timer clock, escalation agents after their time, the limit of
// connected calls, and agents whose phones cannot ring.
#include "pbx/acd/agent_answer.h"
#include "pbx/acd/ringing_stages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pbx/acd/queue_waiting.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/timer/timeout.h"
#include "tests/pbx/acd/acd_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class ringing_stages : public acd_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        acd_fixture::SetUp();
        eric = make_extension(domain, {"43"});
        register_acd_call_type();
        queue = make_queue("sales", {{acds_col::agents, "40 41 42"}, {acds_col::algorithm, "list"}, {acds_col::all_agents, "40 41 42 43"}});
        for (int agent : {anna, carl, dora, eric}) register_phone(agent);
        call = queue_call(queue, acd_state::waiting, 1700000000u);
        take_commands();
    }
    void stage() REQUIRES(ctrl_run_mutex)
    {
        acd view(call, 0);
        acd_next_stage(view);
    }
    // The agents whose phones ring for the call, by their legs.
    std::set<int> rung() REQUIRES(ctrl_run_mutex)
    {
        std::set<int> agents;
        for (int leg : legs.select(legs_col::ref, str(call, 1)))
            if (legs.get(leg, legs_col::state) != "terminated" && !legs.get(leg, legs_col::ext).empty())
                agents.insert(legs.get(leg, legs_col::ext).to_int());
        return agents;
    }
    std::string state() REQUIRES(ctrl_run_mutex) { return text_of(cobjs.get(call, cobjs_col::is)); }
    int run_next_timer() REQUIRES(ctrl_run_mutex)
    {
        rtimestamp now;
        int id = 0;
        const int wait = http_thread_queue.delay(now, id, true);
        if (wait < 0) return -1;
        test_monotonic_time() += int64_t(wait) * 1000000;
        http_thread_queue.next();
        return wait;
    }

    int eric = 0;
    int queue = 0;
    int call = 0;
};

TEST(stage_seconds, delay_or_five)
{
    const struct {
        const char* delay;
        int seconds;
    } cases[] = {{"", 5}, {"0", 5}, {"-2", 5}, {"soon", 5}, {"8", 8}, {"1", 1}};
    for (const auto& c : cases) EXPECT_EQ(acd_stage_seconds(str(c.delay)), c.seconds) << c.delay;
}

TEST_F(ringing_stages, each_stage_adds_agents_while_the_first_keep_ringing)
{
    queue_setting(queue, acds_col::speed_limit, "1");
    stage();
    EXPECT_EQ(rung(), (std::set<int>{anna}));
    EXPECT_EQ(state(), "ringing");
    const auto commands = take_commands();
    EXPECT_EQ(commands_named(commands, "<sns:StartDialog>").size(), 1u);
    // Music stops and ringback plays round, without an end report.
    const auto music = commands_named(commands, "<sns:SetMohFile>");
    ASSERT_EQ(music.size(), 1u);
    EXPECT_EQ(element_of(music[0], "MOHFile"), "");
    const auto ringback = commands_named(commands, "<sns:SetDialogState>");
    ASSERT_EQ(ringback.size(), 1u);
    EXPECT_NE(element_of(ringback[0], "PlayFile").find("ringback.wav"), std::string::npos);
    EXPECT_EQ(element_of(ringback[0], "PlayLoop"), "true");
    EXPECT_EQ(element_of(ringback[0], "PlayAlert"), "false");
    EXPECT_EQ(text_of(call_object_at(call).st()), "dr");

    // The next stage comes after the default 5 s and adds one agent; the
    // ringback is not started again.
    EXPECT_EQ(cobj_pending_callbacks(call, str("next_stage")), 1);
    EXPECT_EQ(run_next_timer(), 5000);
    EXPECT_EQ(rung(), (std::set<int>{anna, carl}));
    EXPECT_EQ(commands_named(take_commands(), "<sns:SetDialogState>").size(), 0u);
    EXPECT_EQ(run_next_timer(), 5000);
    EXPECT_EQ(rung(), (std::set<int>{anna, carl, dora}));
    // Everyone logged in rings: later stages find nobody new and the call
    // stays ringing.
    EXPECT_EQ(run_next_timer(), 5000);
    EXPECT_EQ(rung(), (std::set<int>{anna, carl, dora}));
    EXPECT_EQ(state(), "ringing");
    EXPECT_EQ(cobj_pending_callbacks(call, str("next_stage")), 1);
}

// A stage run when the queue serves its next caller, beside the stage
// timer, leaves one pending stage.
TEST_F(ringing_stages, one_pending_stage_per_call)
{
    queue_setting(queue, acds_col::agents, "");
    for (int i = 0; i < 4; i++) stage();
    EXPECT_EQ(state(), "next");
    EXPECT_EQ(cobj_pending_callbacks(call, str("next_stage")), 1);
    EXPECT_EQ(run_next_timer(), 5000);
    EXPECT_EQ(cobj_pending_callbacks(call, str("next_stage")), 1);
}

TEST_F(ringing_stages, a_stage_without_a_phone_to_ring_leaves_the_call_next)
{
    const struct {
        const char* name;
        const char* agents;
        const char* from;
        bool ringing;
        const char* state;
    } cases[] = {
        {"nobody logged in, waiting", "", "waiting", false, "next"},
        {"nobody logged in, next", "", "next", false, "next"},
        {"nobody logged in, already ringing", "", "ringing", false, "ringing"},
        {"an agent, waiting", "41", "waiting", true, "ringing"},
        {"an agent, next", "41", "next", true, "ringing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int leg : legs.select(legs_col::ref, str(call, 1)))
            if (leg != cobjs.get(call, cobjs_col::leg).to_int()) legs.remove(leg);
        clear_cobj_callbacks();
        queue_setting(queue, acds_col::agents, c.agents);
        cobjs.set(call, cobjs_col::is, str(c.from), false);
        stage();
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(!rung().empty(), c.ringing);
        EXPECT_EQ(cobj_pending_callbacks(call, str("next_stage")), 1);
    }
}

TEST_F(ringing_stages, ring_timeout_and_ringback_setting)
{
    const struct {
        const char* timeout;
        const char* ringback;
        int user_timers;
        bool announcements_stay;
    } cases[] = {{"20", "", 1, false}, {"", "", 0, false}, {"20s", "", 0, false}, {" 7 ", "false", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("timeout '") + c.timeout + "' ringback '" + c.ringback + "'");
        for (int leg : legs.select(legs_col::ref, str(call, 1)))
            if (leg != cobjs.get(call, cobjs_col::leg).to_int()) legs.remove(leg);
        clear_cobj_callbacks();
        cobjs.set(call, cobjs_col::is, str("waiting"), false);
        queue_setting(queue, acds_col::timeout, c.timeout);
        queue_setting(queue, acds_col::ringback, c.ringback);
        cobj_schedule_callback(call, 9000, str("mute"), str(), false);
        take_commands();
        stage();
        EXPECT_EQ(state(), "ringing");
        EXPECT_EQ(cobj_pending_callbacks(call, str("user")), c.user_timers);
        EXPECT_EQ(cobj_pending_callbacks(call, str("mute")), c.announcements_stay ? 1 : 0);
        const auto commands = take_commands();
        EXPECT_EQ(commands_named(commands, "<sns:SetMohFile>").size(), c.announcements_stay ? 0u : 1u);
        EXPECT_EQ(commands_named(commands, "<sns:SetDialogState>").size(), c.announcements_stay ? 0u : 1u);
    }
    // A stage of a call that rings already does not arm the time-out again.
    queue_setting(queue, acds_col::agents, "40 41 42");
    const int before = cobj_pending_callbacks(call, str("user"));
    stage();
    EXPECT_EQ(cobj_pending_callbacks(call, str("user")), before);
}

TEST_F(ringing_stages, escalation_agents_join_after_their_time)
{
    queue_setting(queue, acds_col::agents, "");
    queue_setting(queue, acds_col::escagents, "43");
    queue_setting(queue, acds_col::esctime, "30");
    const struct {
        unsigned waited;
        bool escalated;
    } cases[] = {{30, false}, {31, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waited);
        for (int leg : legs.select(legs_col::ref, str(call, 1)))
            if (leg != cobjs.get(call, cobjs_col::leg).to_int()) legs.remove(leg);
        cobjs.set(call, cobjs_col::is, str("waiting"), false);
        cobjs.set(call, cobjs_col::i7, atimestamp(1700000000u - c.waited).get_string(), false);
        stage();
        EXPECT_EQ(rung(), c.escalated ? std::set<int>{eric} : std::set<int>{});
    }
}

TEST_F(ringing_stages, no_stage_while_more_calls_than_maxcall_are_connected)
{
    queue_setting(queue, acds_col::maxcall, "2");
    for (const int connected : {3, 2}) {
        SCOPED_TRACE(connected);
        for (int row : cobjs.select())
            if (row != call) cobjs.remove(row);
        for (int i = 0; i < connected; i++) {
            const int other = queue_call(queue, "connected", 1700000000u);
            cobjs.set(other, cobjs_col::state, str("connected"), false);
        }
        clear_cobj_callbacks();
        system_log_capture captured({log_category::APP});
        stage();
        const bool limited = connected > 2;
        EXPECT_EQ(captured.has("Call " + std::to_string(call) + ": [ACD sales] Maximum calls 2 reached"), limited);
        EXPECT_EQ(cobj_pending_callbacks(call, str("next_stage")), limited ? 0 : 1);
        EXPECT_EQ(rung().empty(), limited);
    }
}

TEST_F(ringing_stages, agents_whose_phones_cannot_ring)
{
    const int caller = cobjs.get(call, cobjs_col::leg).to_int();
    const std::string prefix = "Call " + std::to_string(call) + ": [ACD sales] ";
    registrations.clear();
    queue_setting(queue, acds_col::agents, "40");
    queue_setting(queue, acds_col::all_agents, "40");
    {
        // Not registered, cell phone neither included nor refused.
        system_log_capture captured({log_category::APP});
        stage();
        EXPECT_TRUE(captured.has(prefix + "Do not include the cell phone for agent 40, regs 0"));
        EXPECT_EQ(state(), "next");
    }
    {
        system_log_capture captured({log_category::APP});
        queue_setting(queue, acds_col::ncf, "true");
        extension_column(anna, extensions_col::cell_acd, "true");
        stage();
        EXPECT_TRUE(captured.has(prefix + "Cell phone forking is turned off"));
    }
    {
        // An agent busy in another call that call waiting cannot reach.
        register_phone(anna);
        queue_setting(queue, acds_col::multicall, "true");
        extension_column(anna, extensions_col::cw, "false");
        extension_column(anna, extensions_col::lines, "1");
        const int other = make_call("attendant");
        make_leg(other, "x", "connected", 0, true);
        make_leg(other, "y", "connected", anna);
        std::set<int> only_anna{anna};
        acd view(call, 0);
        EXPECT_EQ(acd_ring_agents(view, only_anna), 0);
    }
    EXPECT_EQ(legs.select(legs_col::ref, str(call, 1)), (std::set<int>{caller}));
}

// Cell phones ring through placed calls: the leg belongs to the agent, who
// is not counted as rung on a phone; a cell number that names another
// feature of the system takes the whole call, and the stage stops there.
TEST_F(ringing_stages, cell_phones_of_agents_without_registration)
{
    static int hunted = 0;
    hunted = 0;
    const routing_duties saved = routing_hooks;
    routing_hooks.hunt_start = [](int call_object, const str&) { hunted = call_object; };
    const int group = make_account(domain, {"60"}, "hunts");
    ASSERT_NE(group, 0);
    // The queue's dial plan reaches the accounts of the domain.
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::name, str("internal"), false);
    dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), false);
    const int entry = dial_plan_entry.add(false);
    dial_plan_entry.set(entry, dial_plan_entry_col::id, str(plan, 1), false);
    dial_plan_entry.set(entry, dial_plan_entry_col::preference, str("1"), false);
    dial_plan_entry.set(entry, dial_plan_entry_col::trunk, str("+"), false);
    dial_plan_entry.set(entry, dial_plan_entry_col::pattern, str("6x|4x"), false);
    dial_plan_entry.set(entry, dial_plan_entry_col::replacement, str("\\1"), false);
    cobjs.set(call, cobjs_col::dialplan, str(plan, 1), false);
    registrations.clear();
    register_phone(dora);
    queue_setting(queue, acds_col::agents, "40");
    queue_setting(queue, acds_col::all_agents, "40");
    extension_column(anna, extensions_col::cell_acd, "true");
    const int cell = cells.add(false);
    cells.set(cell, cells_col::user, str(anna, 1), false);
    cells.set(cell, cells_col::number, str("42"), false);
    stage();
    const int caller = cobjs.get(call, cobjs_col::leg).to_int();
    int cell_leg = 0;
    for (int leg : legs.select(legs_col::ref, str(call, 1)))
        if (leg != caller) cell_leg = leg;
    ASSERT_NE(cell_leg, 0);
    EXPECT_EQ(text_of(legs.get(cell_leg, legs_col::ext)), std::to_string(anna));
    // Only a cell phone rings: no ringback, the call is the queue's next.
    EXPECT_EQ(state(), "next");
    EXPECT_EQ(cobj_pending_callbacks(call, str("next_stage")), 1);

    legs.remove(cell_leg);
    clear_cobj_callbacks();
    cobjs.set(call, cobjs_col::is, str("waiting"), false);
    cells.set(cell, cells_col::number, str("60"), false);
    stage();
    EXPECT_EQ(hunted, call);
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::type)), "hunt");
    EXPECT_EQ(state(), "waiting");
    EXPECT_EQ(cobj_pending_callbacks(call, str("next_stage")), 0);
    routing_hooks = saved;
    cells.clear();
    dial_plan.clear();
    dial_plan_entry.clear();
}

// Agents see the text of the number the caller dialled, else the queue's
// display text, and ring with the queue's melody.
TEST_F(ringing_stages, agents_see_the_dialled_alias_or_the_queue)
{
    queue_setting(queue, acds_col::display, "Sales");
    queue_setting(queue, acds_col::from_header, "name");
    queue_setting(queue, acds_col::melody, "<http://ring.test/queue>;info=queue");
    queue_setting(queue, acds_col::agents, "41");
    const int alias = user_alias.add(false);
    user_alias.set(alias, user_alias_col::text, str("Hotline"), false);
    const struct {
        int alias;
        const char* shown;
    } cases[] = {{0, "Sales"}, {alias, "Hotline"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        for (int leg : legs.select(legs_col::ref, str(call, 1)))
            if (leg != cobjs.get(call, cobjs_col::leg).to_int()) legs.remove(leg);
        cobjs.set(call, cobjs_col::is, str("waiting"), false);
        cobjs.set(call, cobjs_col::il, c.alias ? str(c.alias, 1) : str(), false);
        take_commands();
        stage();
        const auto started = commands_named(take_commands(), "<sns:StartDialog>");
        ASSERT_EQ(started.size(), 1u);
        EXPECT_NE(element_of(started[0], "From").find(c.shown), std::string::npos) << started[0];
        EXPECT_NE(started[0].find("ring.test/queue"), std::string::npos) << started[0];
    }
    user_alias.remove(alias);
}

TEST_F(ringing_stages, agent_names_in_id_order)
{
    EXPECT_EQ(text_of(agent_name_list({})), "");
    EXPECT_EQ(text_of(agent_name_list({dora, anna})), "40, 42");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
