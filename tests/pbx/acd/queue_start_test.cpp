// The start of a queue call: the rules in their order (anonymous callers,
// black list, a full queue, agents away, night service), and what a call
// taken into the queue gets: dial plan, priority, the longest wait, client
// matter code and the welcome over lowered music.
#include "pbx/acd/agent_answer.h"
#include "pbx/acd/queue_start.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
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

std::vector<std::pair<int, int>>& delivered = *new std::vector<std::pair<int, int>>;

class queue_start : public acd_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        acd_fixture::SetUp();
        saved_routing = routing_hooks;
        delivered.clear();
        routing_hooks.attendant_start = [](int call_object, int extension, bool, int) {
            delivered.emplace_back(call_object, extension);
        };
        register_acd_call_type();
        queue = make_queue("sales", {{acds_col::agents, "41"}, {acds_col::wavfile0, "$m/welcome.wav"}});
        register_phone(carl);
        call = new_call("\"Caller\" <sip:+19785551000@carrier.test;user=phone>");
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        routing_hooks = saved_routing;
        adrbook.clear();
        acd_fixture::TearDown();
    }
    int new_call(const char* from) REQUIRES(ctrl_run_mutex)
    {
        const int made = queue_call(queue, "", 0);
        cobjs.set(made, cobjs_col::from, str(from), false);
        cobjs.set(made, cobjs_col::i7, str(), false);
        take_commands();
        return made;
    }
    void start(int which) REQUIRES(ctrl_run_mutex) { acd_start_call(which); }
    std::string column(int which, cobjs_col name) REQUIRES(ctrl_run_mutex)
    {
        return text_of(cobjs.get(which, name));
    }
    std::string caller_leg_state(int which) REQUIRES(ctrl_run_mutex)
    {
        return leg_state(cobjs.get(which, cobjs_col::leg).to_int());
    }

    routing_duties saved_routing;
    int queue = 0;
    int call = 0;
};

TEST(acd_welcome_prompts, recording_notice_after_a_pause)
{
    EXPECT_EQ(text_of(acd_welcome_prompts(str("$m/w.wav"), false)), "$m/w.wav");
    EXPECT_EQ(text_of(acd_welcome_prompts(str("$m/w.wav"), true)),
              "$m/w.wav space10 $a/bi_recording2.wav space10 $a/bi_recording3.wav");
    EXPECT_EQ(text_of(acd_welcome_prompts(str(), true)), "$a/bi_recording2.wav space10 $a/bi_recording3.wav");
    EXPECT_EQ(text_of(acd_welcome_prompts(str(), false)), "");
}

TEST_F(queue_start, a_queued_call_hears_the_welcome_over_lowered_music)
{
    queue_setting(queue, acds_col::muting, "50");
    queue_setting(queue, acds_col::readrec, "always");
    start(call);
    EXPECT_EQ(column(call, cobjs_col::is), "init");
    EXPECT_EQ(column(call, cobjs_col::state), "connected");
    EXPECT_EQ(column(call, cobjs_col::priority), "1");
    EXPECT_EQ(column(call, cobjs_col::i7), text_of(test_wall_time().get_string()));
    EXPECT_FALSE(column(call, cobjs_col::dialplan).empty());
    const auto commands = take_commands();
    const auto music = commands_named(commands, "<sns:SetMohFile>");
    ASSERT_EQ(music.size(), 1u);
    EXPECT_EQ(element_of(music[0], "MOHDestination"), "32768");
    EXPECT_EQ(element_of(music[0], "MOHDelta"), "-128");
    const auto plays = commands_named(commands, "<sns:SetDialogState>");
    ASSERT_EQ(plays.size(), 1u);
    const std::string files = element_of(plays[0], "PlayFile");
    EXPECT_LT(files.find("welcome.wav"), files.find("bi_recording2.wav"));
    EXPECT_NE(files.find("bi_recording3.wav"), std::string::npos);
    EXPECT_EQ(element_of(plays[0], "PlayAlert"), "true");
    EXPECT_EQ(element_of(plays[0], "StateCode"), "200");
    // No agent rings before the welcome ends; its end enters the queue and
    // rings the agent at once, the only waiting call.
    EXPECT_EQ(commands_named(commands, "<sns:StartDialog>").size(), 0u);
    call_type_hooks(str("acd"))->eof(call);
    EXPECT_EQ(column(call, cobjs_col::is), "ringing");
    EXPECT_EQ(commands_named(take_commands(), "<sns:StartDialog>").size(), 1u);
}

TEST_F(queue_start, without_a_welcome_the_call_enters_the_queue_at_once)
{
    queue_setting(queue, acds_col::wavfile0, "");
    queue_setting(queue, acds_col::readrec, "never");
    start(call);
    EXPECT_EQ(column(call, cobjs_col::is), "ringing");
    const auto commands = take_commands();
    const auto answer = commands_named(commands, "<sns:SetDialogState>");
    ASSERT_GE(answer.size(), 1u);
    EXPECT_EQ(element_of(answer[0], "PlayFile"), "");
    EXPECT_EQ(element_of(answer[0], "StateCode"), "200");
}

TEST_F(queue_start, a_call_without_welcome_waits_behind_older_callers)
{
    queue_setting(queue, acds_col::wavfile0, "");
    const int older = queue_call(queue, "waiting", 1699999990u);
    start(call);
    EXPECT_EQ(column(call, cobjs_col::is), "waiting");
    EXPECT_EQ(column(call, cobjs_col::i7), text_of(test_wall_time().get_string()));
    EXPECT_EQ(commands_named(take_commands(), "<sns:StartDialog>").size(), 0u);
    EXPECT_EQ(column(older, cobjs_col::is), "waiting");
}

TEST_F(queue_start, connection_type_priority_and_longest_wait)
{
    const struct {
        const char* contyp;
        const char* prio;
        const char* wait_time;
        const char* state;
        const char* priority;
        int wait_ms;  // -1: no "wait" timer
    } cases[] = {
        {"", "", "", "connected", "1", -1},       {"always", "0", "0", "connected", "1", 1000},
        {"ivr", "3", "45", "connected", "3", 45000}, {"pickup", "-2", "x", "idle", "1", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("contyp '") + c.contyp + "'");
        clear_cobj_callbacks();
        for (int row : cobjs.select()) cobjs.remove(row);
        call = new_call("<sip:+19785551000@carrier.test>");
        queue_setting(queue, acds_col::contyp, c.contyp);
        queue_setting(queue, acds_col::prio, c.prio);
        queue_setting(queue, acds_col::wait_time, c.wait_time);
        start(call);
        EXPECT_EQ(column(call, cobjs_col::state), c.state);
        EXPECT_EQ(column(call, cobjs_col::priority), c.priority);
        ASSERT_EQ(cobj_pending_callbacks(call, str("wait")), c.wait_ms < 0 ? 0 : 1);
        if (c.wait_ms >= 0) {
            rtimestamp now;
            int id = 0;
            EXPECT_EQ(http_thread_queue.delay(now, id, true), c.wait_ms);
        }
    }
}

TEST_F(queue_start, a_full_queue_refuses_by_its_action)
{
    const struct {
        const char* action;
        const char* maxcall;
        int others;
        const char* outcome;  // "queued", "486", "rejecting"
    } cases[] = {
        {"reject", "2", 1, "queued"},   {"reject", "2", 2, "486"},       {"play_audio", "2", 2, "rejecting"},
        {"voicemail", "2", 2, "486"},   {"reject", "0", 0, "486"},       {"", "0", 5, "queued"},
        {"reject", "", 5, "queued"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " maxcall '" + c.maxcall + "' others " + std::to_string(c.others));
        for (int row : cobjs.select()) cobjs.remove(row);
        for (int i = 0; i < c.others; i++) queue_call(queue, "waiting", 1700000000u);
        call = new_call("<sip:+19785551000@carrier.test>");
        queue_setting(queue, acds_col::max_call_action, c.action);
        queue_setting(queue, acds_col::maxcall, c.maxcall);
        start(call);
        const std::string outcome = c.outcome;
        const auto commands = take_commands();
        if (outcome == "486") {
            EXPECT_EQ(caller_leg_state(call), "terminated");
            const auto ended = commands_named(commands, "<sns:SetDialogState>");
            ASSERT_EQ(ended.size(), 1u);
            EXPECT_EQ(element_of(ended[0], "StateCode"), "486");
            EXPECT_EQ(element_of(ended[0], "StateReason"), "Busy Here");
        } else if (outcome == "rejecting") {
            EXPECT_EQ(column(call, cobjs_col::is), "rejecting");
            const auto plays = commands_named(commands, "<sns:SetDialogState>");
            ASSERT_EQ(plays.size(), 1u);
            EXPECT_NE(element_of(plays[0], "PlayFile").find("pb_busy_callback.wav"), std::string::npos);
            EXPECT_EQ(element_of(plays[0], "PlayAlert"), "true");
        } else {
            EXPECT_EQ(column(call, cobjs_col::is), "init");
            EXPECT_NE(caller_leg_state(call), "terminated");
        }
    }
}

TEST_F(queue_start, callers_sent_elsewhere_by_the_rules_in_order)
{
    const struct {
        const char* name;
        const char* from;
        std::vector<std::pair<acds_col, const char*>> settings;
        const char* agents;
        const char* tr;
        int destination;  // 0: the call stays in the queue
    } cases[] = {
        {"anonymous with a destination", "<sip:anonymous@anonymous.invalid>", {{acds_col::acd_anonymous_dest, "40"}}, "41",
         "ra", 1},
        {"anonymous without one", "<sip:anonymous@anonymous.invalid>", {}, "41", "", 0},
        {"primary agents logged out", "<sip:+19785551000@carrier.test>", {{acds_col::primary_logged_out, "40"}}, "", "", 1},
        {"all logged out counts escalation agents", "<sip:+19785551000@carrier.test>",
         {{acds_col::all_logged_out, "40"}, {acds_col::escagents, "42"}}, "", "", 0},
        {"nobody registered", "<sip:+19785551000@carrier.test>", {{acds_col::all_unregistered, "40"}}, "42", "", 1},
        {"night always, any case", "<sip:+19785551000@carrier.test>", {{acds_col::flag, "#T"}, {acds_col::night, "40"}}, "41", "",
         1},
        {"night always without a target", "<sip:+19785551000@carrier.test>", {{acds_col::flag, "#t"}, {acds_col::night, ""}}, "41",
         "", 0},
        {"only pairs count", "<sip:+19785551000@carrier.test>", {{acds_col::flag, "#l  #t"}, {acds_col::night, "40"}}, "41", "", 0},
        {"second pair", "<sip:+19785551000@carrier.test>", {{acds_col::flag, "nosuch  #e #t"}, {acds_col::night, "42 42 40"}}, "41",
         "", 1},
        // The queue has no plan that reaches 999: that night target is
        // passed over as if taken back.
        {"night always to a number the plan no longer reaches", "<sip:+19785551000@carrier.test>",
         {{acds_col::flag, "#t"}, {acds_col::night, "999"}}, "41", "", 0},
        {"the pair after an unreachable one", "<sip:+19785551000@carrier.test>",
         {{acds_col::flag, "#t #t"}, {acds_col::night, "999 40"}}, "41", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int row : cobjs.select()) cobjs.remove(row);
        delivered.clear();
        using q = acds_col;
        for (const acds_col column : {q::acd_anonymous_dest, q::primary_logged_out, q::all_logged_out,
                                      q::all_unregistered, q::flag, q::night, q::escagents})
            queue_setting(queue, column, "");
        for (const auto& [name, value] : c.settings) queue_setting(queue, name, value);
        queue_setting(queue, acds_col::agents, c.agents);
        call = new_call(c.from);
        start(call);
        EXPECT_EQ(column(call, cobjs_col::tr), c.tr);
        if (c.destination == 0) {
            EXPECT_TRUE(delivered.empty());
            EXPECT_EQ(column(call, cobjs_col::is), "init");
        } else {
            ASSERT_EQ(delivered.size(), 1u);
            EXPECT_EQ(delivered[0].first, call);
            EXPECT_EQ(column(call, cobjs_col::type), "attendant");
            // The queue's view wrote nothing over the new owner.
            EXPECT_EQ(column(call, cobjs_col::is), "");
        }
    }
}

TEST_F(queue_start, a_black_listed_caller_is_dropped)
{
    const int entry = adrbook.add(false);
    adrbook.set(entry, adrbook_col::domain, str(domain, 1), false);
    adrbook.set(entry, adrbook_col::number, str("+19785551000"), false);
    adrbook.set(entry, adrbook_col::type, str("black"), false);
    system_log_capture captured({log_category::APP});
    start(call);
    EXPECT_TRUE(captured.has("Call " + std::to_string(call) +
                             ": [ACD sales] Caller +19785551000 is on black list, dropping the call"));
    EXPECT_EQ(caller_leg_state(call), "terminated");
    const auto ended = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(element_of(ended[0], "StateReason"), "Black listed Number");
    // The anonymous rule comes first.
    queue_setting(queue, acds_col::acd_anonymous_dest, "40");
    adrbook.set(entry, adrbook_col::number, str("anonymous"), false);
    const int anonymous = new_call("<sip:anonymous@pbx.example.test>");
    start(anonymous);
    EXPECT_EQ(column(anonymous, cobjs_col::tr), "ra");
}

TEST_F(queue_start, a_returning_caller_keeps_its_client_matter_code)
{
    queue_setting(queue, acds_col::add_adr, "30");
    queue_setting(queue, acds_col::add_cmc, "R6");
    start(call);
    const std::string code = column(call, cobjs_col::cmc);
    ASSERT_EQ(code.size(), 6u);
    const int entry = column(call, cobjs_col::i4).empty() ? 0 : std::stoi(column(call, cobjs_col::i4));
    ASSERT_NE(entry, 0);
    EXPECT_EQ(text_of(adrbook.get(entry, adrbook_col::cmc)), code);
    const int again = new_call("\"Caller\" <sip:+19785551000@carrier.test;user=phone>");
    start(again);
    EXPECT_EQ(column(again, cobjs_col::cmc), code);
    EXPECT_EQ(column(again, cobjs_col::i4), std::to_string(entry));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
