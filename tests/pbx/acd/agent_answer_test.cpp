// Agent answer, connection and call end of a queue call, driven through the
// call objects' response dispatch as the engine's reports reach it: who is
// connected, what a second answer, a cell phone, an alias announcement and
// a hang-up in each state do, and the outbound list's rows.
#include "pbx/acd/agent_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctrl/dialog_events.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/outbound_list.h"
#include "pbx/acd/queue_waiting.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/calls/dialog_responses.h"
#include "tests/pbx/acd/acd_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class agent_answer : public acd_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        acd_fixture::SetUp();
        outbounds.clear();
        register_acd_call_type();
        queue = make_queue("sales", {{acds_col::agents, "40 41 42"}});
        call = queue_call(queue, "ringing", 100);
        caller = cobjs.get(call, cobjs_col::leg).to_int();
        cobj_schedule_callback(call, 20000, str("user"), str(), false);
        cobj_schedule_callback(call, 5000, str("next_stage"), str(), false);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        outbounds.clear();
        acd_fixture::TearDown();
    }

    void respond(const char* key, int code) REQUIRES(ctrl_run_mutex)
    {
        dialog_response_input response;
        response.call_id = str(key);
        response.code = code;
        response.explanation = str(code == 200 ? "Ok" : "Busy Here");
        on_dialog_response(&response);
    }
    int cell_leg(const char* key, int agent) REQUIRES(ctrl_run_mutex)
    {
        const int leg = make_leg(call, key, "alerting", agent);
        legs.set(leg, legs_col::cell_leg, str("alerting"), false);
        extension_column(agent, extensions_col::cell_conn, "true");
        return leg;
    }
    std::string column(cobjs_col name) REQUIRES(ctrl_run_mutex) { return text_of(cobjs.get(call, name)); }
    bool prompt_sent_to(const std::vector<std::string>& commands, const char* key)
    {
        for (const std::string& body : commands_named(commands, "<sns:SetDialogState>"))
            if (element_of(body, "CallID") == key) return true;
        return false;
    }

    int queue = 0;
    int call = 0;
    int caller = 0;
};

TEST_F(agent_answer, the_first_answer_connects_its_agent_and_a_second_is_only_logged)
{
    const int first = make_leg(call, "a40", "alerting", anna);
    const int second = make_leg(call, "a41", "alerting", carl);
    respond("a40", 200);
    EXPECT_EQ(column(cobjs_col::is), "connected");
    EXPECT_EQ(column(cobjs_col::i3), std::to_string(anna));
    EXPECT_EQ(column(cobjs_col::ia), std::to_string(anna));
    EXPECT_EQ(leg_state(first), "connected");
    EXPECT_EQ(leg_state(second), "terminated");
    EXPECT_EQ(cobj_pending_callbacks(call, str("user")) + cobj_pending_callbacks(call, str("next_stage")), 0);
    EXPECT_EQ(text_of(acds.get(acd_settings_row(queue), acds_col::usage)), std::to_string(anna));

    // The other agent's answer crosses the first: nothing changes.
    legs.set(second, legs_col::state, str("alerting"), false);
    acd view(call, 0);
    dialog_response_input late;
    late.call_id = str("a41");
    late.code = 200;
    EXPECT_FALSE(acd_answered(view, late, false));
    EXPECT_EQ(text_of(view.i3), std::to_string(anna));
}

TEST_F(agent_answer, the_end_of_the_call_is_coded_by_the_state_it_ended_in)
{
    const struct {
        const char* state;
        bool caller_hangs_up;
        const char* code;  // empty: the call goes on
    } cases[] = {
        {"init", true, "hw"},       {"waiting", true, "hw"},    {"next", true, "hw"},
        {"ringing", true, "hr"},    {"rejecting", true, "hb"},  {"connected", true, "hc"},
        {"obc", true, "hc"},        {"connected", false, "hc"}, {"ringing", false, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.state) + (each.caller_hangs_up ? " caller" : " agent"));
        const int ended = queue_call(queue, each.state, 100);
        const int primary = cobjs.get(ended, cobjs_col::leg).to_int();
        const int agent = make_leg(ended, ("g" + std::to_string(ended)).c_str(), "alerting", anna);
        for (const char* timer : {"next_stage", "user", "mute", "prompt"})
            cobj_schedule_callback(ended, 5000, str(timer), str(), false);
        call_type_hooks(str("acd"))->hangup(ended, each.caller_hangs_up ? primary : agent, primary);
        EXPECT_EQ(text_of(cobjs.get(ended, cobjs_col::tr)), each.code);
        const bool ends = each.code[0] != 0;
        EXPECT_EQ(leg_state(primary), ends ? "terminated" : "connected");
        EXPECT_EQ(leg_state(agent), ends ? "terminated" : "alerting");
        // An agent's leg whose INVITE was never answered lingers until its
        // transaction ends; a call whose caller is gone must ring nobody
        // meanwhile, nor play anything.
        int pending = 0;
        for (const char* timer : {"next_stage", "user", "mute", "prompt"})
            pending += cobj_pending_callbacks(ended, str(timer));
        EXPECT_EQ(pending, ends ? 0 : 4);
    }
}

TEST_F(agent_answer, a_caller_who_hangs_up_while_agents_ring_no_longer_holds_the_queue)
{
    const int behind = queue_call(queue, "waiting", 200);
    make_leg(call, "a40", "alerting", anna);
    // While the call rings, the queue offers no other.
    EXPECT_EQ(acd_next_call(queue, 0), 0);
    call_type_hooks(str("acd"))->hangup(call, caller, caller);
    EXPECT_EQ(column(cobjs_col::tr), "hr");
    // The ended call's row may outlive it; the caller behind it is offered
    // to the agents now.
    EXPECT_NE(text_of(cobjs.get(behind, cobjs_col::is)), "waiting");
}

TEST_F(agent_answer, a_cell_phone_confirms_with_one_and_any_other_key_ends_only_that_phone)
{
    const int desk = make_leg(call, "a40", "alerting", anna);
    const int declining = cell_leg("c41", carl);
    take_commands();
    respond("c41", 200);
    // Unconfirmed: the caller still waits, the others ring on and the
    // queue's timers stay, so the next stage and the ring time-out come.
    EXPECT_EQ(column(cobjs_col::is), "ringing");
    EXPECT_TRUE(prompt_sent_to(take_commands(), "c41"));
    EXPECT_EQ(cobj_pending_callbacks(call, str("user")), 1);
    EXPECT_EQ(cobj_pending_callbacks(call, str("next_stage")), 1);
    // The prompt ends without a key: it plays again.
    call_type_hooks(str("acd"))->leg_eof(call, declining, str("c41"));
    EXPECT_TRUE(prompt_sent_to(take_commands(), "c41"));

    call_type_hooks(str("acd"))->leg_dtmf(call, str("c41"), str("2"));
    EXPECT_EQ(leg_state(declining), "terminated");
    EXPECT_EQ(leg_state(desk), "alerting");
    EXPECT_EQ(column(cobjs_col::is), "ringing");

    const int confirming = cell_leg("c42", dora);
    respond("c42", 200);
    call_type_hooks(str("acd"))->leg_dtmf(call, str("c42"), str("12"));  // not one key: ignored
    EXPECT_EQ(column(cobjs_col::is), "ringing");
    call_type_hooks(str("acd"))->leg_dtmf(call, str("c42"), str("1"));
    EXPECT_EQ(column(cobjs_col::is), "connected");
    EXPECT_EQ(column(cobjs_col::i3), std::to_string(dora));
    EXPECT_EQ(text_of(legs.get(confirming, legs_col::cell_leg)), "confirmed");
    EXPECT_EQ(leg_state(desk), "terminated");
}

TEST_F(agent_answer, an_alias_announcement_plays_to_the_agent_before_the_caller_is_put_through)
{
    const int alias = user_alias.add(false);
    user_alias.set(alias, user_alias_col::wav, str("recordings/acd_sales.wav"), false);
    cobjs.set(call, cobjs_col::il, str(alias, 1), false);
    const int hearing = make_leg(call, "a40", "alerting", anna);
    const int other = make_leg(call, "a41", "alerting", carl);
    take_commands();
    respond("a40", 200);
    EXPECT_EQ(column(cobjs_col::is), "ringing");
    EXPECT_EQ(column(cobjs_col::i6), "true");
    EXPECT_EQ(leg_state(other), "terminated");
    EXPECT_TRUE(prompt_sent_to(take_commands(), "a40"));
    call_type_hooks(str("acd"))->leg_dtmf(call, str("a40"), str("#"));
    EXPECT_EQ(column(cobjs_col::is), "connected");
    EXPECT_EQ(column(cobjs_col::i6), "false");
    EXPECT_EQ(column(cobjs_col::i3), std::to_string(anna));
    EXPECT_EQ(leg_state(hearing), "connected");
}

// The agent hearing the announcement hangs up before taking the call: the
// caller waits again with its timers, and the queue is not held up: the
// caller waiting longest is offered at once.
TEST_F(agent_answer, an_agent_leaving_during_the_announcement_puts_the_caller_back_and_frees_the_queue)
{
    queue_setting(queue, acds_col::wait_time, "600");
    const int alias = user_alias.add(false);
    user_alias.set(alias, user_alias_col::wav, str("recordings/acd_sales.wav"), false);
    cobjs.set(call, cobjs_col::il, str(alias, 1), false);
    const int earlier = queue_call(queue, "waiting", 50);
    const int hearing = make_leg(call, "a40", "alerting", anna);
    respond("a40", 200);
    ASSERT_EQ(column(cobjs_col::i6), "true");
    ASSERT_EQ(cobj_pending_callbacks(call, str("next_stage")), 0);
    EXPECT_EQ(acd_next_call(queue, 0), 0) << "one call of the queue is being offered";

    legs.set(hearing, legs_col::state, str("terminated"), false);
    call_type_hooks(str("acd"))->hangup(call, hearing, caller);
    EXPECT_EQ(column(cobjs_col::is), "waiting");
    EXPECT_EQ(column(cobjs_col::i6), "false");
    EXPECT_EQ(leg_state(caller), "connected");
    EXPECT_EQ(cobj_pending_callbacks(call, str("mute")), 1) << "music and announcements again";
    EXPECT_EQ(cobj_pending_callbacks(call, str("wait")), 1) << "the waiting limit again";
    // The caller who waited longest is offered now.
    EXPECT_NE(text_of(cobjs.get(earlier, cobjs_col::is)), "waiting");
    EXPECT_EQ(cobj_pending_callbacks(earlier, str("next_stage")), 1);
}

TEST_F(agent_answer, the_outbound_list_skips_answered_rows_and_keeps_other_queues_apart)
{
    const int other = make_queue("support");
    auto row = [&](int owner, const char* number, const char* status) REQUIRES(ctrl_run_mutex) {
        const int id = outbounds.add(false);
        outbounds.set(id, outbounds_col::user, str(owner, 1), false);
        outbounds.set(id, outbounds_col::number, str(number), false);
        outbounds.set(id, outbounds_col::status, str(status), false);
        return id;
    };
    const int first = row(queue, "100", "");
    const int answered = row(queue, "101", "Ok");
    row(other, "900", "");
    const int failed = row(queue, "102", "Error");
    EXPECT_EQ(acd_outbound_first_row(queue), first);
    EXPECT_EQ(acd_outbound_pending_row(first), first);
    EXPECT_EQ(acd_outbound_pending_row(answered), failed);
    acd_outbound_mark(failed, true);
    EXPECT_EQ(acd_outbound_pending_row(answered), 0);
    EXPECT_EQ(text_of(outbounds.get(failed, outbounds_col::status)), "Ok");
    EXPECT_FALSE(outbounds.get(failed, outbounds_col::time).empty());

    // An attempt in progress: the called party's answer marks its row.
    cobjs.set(call, cobjs_col::is, str("obs"), false);
    cobjs.set(call, cobjs_col::i5, str(first, 1), false);
    make_leg(call, "p100", "alerting");
    respond("p100", 200);
    EXPECT_EQ(column(cobjs_col::is), "obc");
    EXPECT_EQ(text_of(outbounds.get(first, outbounds_col::status)), "Ok");
}

TEST_F(agent_answer, the_agents_pound_key_ends_the_number_and_dials_the_next_of_the_list)
{
    auto row = [&](const char* number, const char* status) REQUIRES(ctrl_run_mutex) {
        const int id = outbounds.add(false);
        outbounds.set(id, outbounds_col::user, str(queue, 1), false);
        outbounds.set(id, outbounds_col::number, str(number), false);
        outbounds.set(id, outbounds_col::status, str(status), false);
        return id;
    };
    const int done = row("41", "Ok");
    const int next = row("42", "");
    queue_setting(queue, acds_col::agents, "40");
    const int agent_call = make_call("acd");
    const int agent_leg = make_leg(agent_call, "agent", "connected", anna, true);
    cobjs.set(agent_call, cobjs_col::iu, str(queue, 1), false);
    cobjs.set(agent_call, cobjs_col::is, str("obc"), false);
    cobjs.set(agent_call, cobjs_col::i5, str(done, 1), false);
    const int called = make_leg(agent_call, "p100", "connected");
    // Routing hands a call for an extension to the attendant's start.
    static std::vector<std::pair<int, int>> routed;
    routed.clear();
    const routing_duties saved = routing_hooks;
    routing_hooks.attendant_start = [](int call_object, int extension, bool, int) {
        routed.emplace_back(call_object, extension);
    };
    call_type_hooks(str("acd"))->dtmf(agent_call, agent_leg, str("#"));
    routing_hooks = saved;
    EXPECT_EQ(leg_state(called), "terminated");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0], std::make_pair(agent_call, dora));
    EXPECT_EQ(text_of(cobjs.get(agent_call, cobjs_col::is)), "obs");
    EXPECT_EQ(text_of(cobjs.get(agent_call, cobjs_col::i5)), std::to_string(next));
}

TEST_F(agent_answer, an_outbound_run_that_cannot_go_on_tells_the_agent_why)
{
    const struct {
        const char* name;
        bool logged_in;
        const char* rows;  // statuses, one character each: p pending, o answered
        bool first;
        const char* prompt;
    } cases[] = {
        {"agent not logged in", false, "p", true, "ex_permission"},
        {"no list", true, "", true, "pb_ob_empty"},
        {"every number answered before", true, "oo", true, "pb_ob_no_pending"},
        {"the list run through", true, "oo", false, "pb_ob_all_completed"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        outbounds.clear();
        queue_setting(queue, acds_col::agents, each.logged_in ? "40" : "41");
        for (const char* status = each.rows; *status; status++) {
            const int id = outbounds.add(false);
            outbounds.set(id, outbounds_col::user, str(queue, 1), false);
            outbounds.set(id, outbounds_col::number, str("100"), false);
            outbounds.set(id, outbounds_col::status, str(*status == 'o' ? "Ok" : ""), false);
        }
        const int agent_call = make_call("starcode");
        make_leg(agent_call, "agent", "connected", anna, true);
        take_commands();
        {
            acd view(agent_call, 0);
            acd_outbound_call(view, queue, anna, each.first);
        }
        EXPECT_EQ(text_of(cobjs.get(agent_call, cobjs_col::type)), "acd");
        EXPECT_EQ(text_of(cobjs.get(agent_call, cobjs_col::iu)), std::to_string(queue));
        EXPECT_EQ(text_of(cobjs.get(agent_call, cobjs_col::is)), "rejecting");
        bool told = false;
        for (const std::string& body : commands_named(take_commands(), "<sns:SetDialogState>"))
            told = told || body.find(each.prompt) != std::string::npos;
        EXPECT_TRUE(told);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
