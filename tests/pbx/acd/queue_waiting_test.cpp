// Waiting in a queue: the music and announcement cycle driven by the
// call's timers under a clock the test moves, the choice of announcement,
// the caller's position, keys, the timers that send the call elsewhere, and
// the music source.
#include "pbx/acd/agent_answer.h"
#include "pbx/acd/queue_waiting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pbx/acd/agent_selection.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/prompt_index.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/timer/timeout.h"
#include "tests/pbx/acd/acd_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// Where routing delivered a call to an extension: call object and extension.
std::vector<std::pair<int, int>>& delivered = *new std::vector<std::pair<int, int>>;

class queue_waiting : public acd_fixture {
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
        queue = make_queue("sales");
        call = queue_call(queue, acd_state::waiting, 1700000000u);
        take_commands();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        routing_hooks = saved_routing;
        mohs.clear();
        adrbook.clear();
        acd_fixture::TearDown();
    }
    std::string column(cobjs_col name) REQUIRES(ctrl_run_mutex) { return text_of(cobjs.get(call, name)); }
    void timer(const char* name) REQUIRES(ctrl_run_mutex) { call_type_hooks(str("acd"))->timeout(call, 0, str(name), str()); }
    // Moves the clock to the next due timer of the control queue and runs
    // it; the milliseconds moved, -1 when none is pending.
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

    routing_duties saved_routing;
    int queue = 0;
    int call = 0;
};

TEST(acd_gap_time, music_before_the_first_and_between_announcements)
{
    const struct {
        const char* gap_time;
        int first;
        int between;
    } cases[] = {{"40", 20, 40}, {"40 5", 5, 40}, {"", 15, 30}, {"0", 15, 30},
                 {"1", 15, 1},   {"7 0", 3, 7},   {"x 4", 4, 30}};
    for (const auto& c : cases) {
        const acd_gap_seconds gap = acd_gap_time(str(c.gap_time));
        EXPECT_EQ(gap.first, c.first) << c.gap_time;
        EXPECT_EQ(gap.between, c.between) << c.gap_time;
    }
    EXPECT_EQ(acd_muting_level(str("50")), 32768);
    EXPECT_EQ(acd_muting_level(str("0")), 0);
    EXPECT_EQ(acd_muting_level(str("")), 8192);
    EXPECT_EQ(acd_muting_level(str("100")), 65536);
}

TEST(acd_announcement, position_first_then_recordings_in_turn_then_the_hold_message)
{
    const str none[9];
    str three_and_seven[9];
    three_and_seven[2] = str("$m/three.wav");
    three_and_seven[6] = str("$m/seven.wav");
    str ninth[9];
    ninth[8] = str("$m/nine.wav");
    ninth[0] = str("$m/one.wav");
    const struct {
        const char* name;
        const char* progress;
        int position;  // -1: positions not announced
        const str (&recordings)[9];
        const char* next_progress;
        std::string prompts;
    } cases[] = {
        {"third in line", "", 2, none, "0 2", "$a/pb_there_are.wav " + text_of(say_number(2)) + " $a/pb_callers_ahead.wav"},
        {"same position again: the hold message", "0 2", 2, none, "0 2", "$a/pb_hold_wait.wav"},
        {"same position again: the next recording", "3 2", 2, three_and_seven, "7 2", "$m/seven.wav"},
        {"one ahead", "0 2", 1, none, "0 1", "$a/pb_one_caller_ahead.wav"},
        {"nobody ahead says no position", "0 1", 0, three_and_seven, "3 0", "$m/three.wav"},
        {"nobody ahead, no recording", "0 1", 0, none, "0 0", "$a/pb_hold_wait.wav"},
        {"recordings alternate", "3 0", -1, three_and_seven, "7 0", "$m/seven.wav"},
        {"and wrap round", "7 0", -1, three_and_seven, "3 0", "$m/three.wav"},
        {"after the ninth comes the first", "9 0", -1, ninth, "1 0", "$m/one.wav"},
        {"nothing to say", "", -1, none, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const acd_announcement next = acd_choose_announcement(str(c.progress), c.position, c.recordings);
        EXPECT_EQ(text_of(next.progress), c.next_progress);
        EXPECT_EQ(text_of(next.prompts), c.prompts);
    }
}

// The cycle of one waiting caller: music up, "mute" after the first gap,
// "prompt" two seconds later, the end of the announcement brings the music
// back and the next gap. The engine's end of each prompt is fed at once.
TEST_F(queue_waiting, announcements_follow_the_gap_times_under_the_timer_clock)
{
    const struct {
        const char* gap_time;
        std::vector<int> plays_at_ms;
    } cases[] = {{"40", {22000, 64000, 106000}}, {"40 5", {7000, 49000, 91000}}, {"", {17000, 49000, 81000}}};
    queue_setting(queue, acds_col::wavfile1, "$m/ad1.wav");
    queue_setting(queue, acds_col::muting, "50");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap_time);
        clear_cobj_callbacks();
        queue_setting(queue, acds_col::gap_time, c.gap_time);
        {
            acd view(call, 0);
            acd_enter_queue(view);
        }
        auto commands = take_commands();
        auto music = commands_named(commands, "<sns:SetMohFile>");
        ASSERT_EQ(music.size(), 1u);
        EXPECT_EQ(element_of(music[0], "MOHDestination"), "65536");
        EXPECT_EQ(element_of(music[0], "MOHDelta"), "4");

        std::vector<int> plays;
        int elapsed = 0;
        while (plays.size() < c.plays_at_ms.size()) {
            const int moved = run_next_timer();
            ASSERT_GE(moved, 0);
            elapsed += moved;
            commands = take_commands();
            for (const std::string& lowered : commands_named(commands, "<sns:SetMohFile>")) {
                EXPECT_EQ(element_of(lowered, "MOHDestination"), "32768");
                EXPECT_EQ(element_of(lowered, "MOHDelta"), "-4");
            }
            for (const std::string& play : commands_named(commands, "<sns:SetDialogState>")) {
                EXPECT_NE(element_of(play, "PlayFile").find("ad1.wav"), std::string::npos);
                EXPECT_EQ(element_of(play, "PlayAlert"), "true");
                plays.push_back(elapsed);
                call_type_hooks(str("acd"))->eof(call);
                const auto raised = commands_named(take_commands(), "<sns:SetMohFile>");
                ASSERT_EQ(raised.size(), 1u);
                EXPECT_EQ(element_of(raised[0], "MOHDestination"), "65536");
            }
        }
        EXPECT_EQ(plays, c.plays_at_ms);
        EXPECT_EQ(column(cobjs_col::i1), "1 0");
        EXPECT_EQ(column(cobjs_col::i2), "$m/ad1.wav");
    }
}

// A prompt end reported twice (or a "mute" that fires while one is
// pending) keeps one announcement cycle, not two.
TEST_F(queue_waiting, one_announcement_cycle_per_call)
{
    queue_setting(queue, acds_col::wavfile1, "$m/ad1.wav");
    for (int i = 0; i < 3; i++) call_type_hooks(str("acd"))->eof(call);
    EXPECT_EQ(cobj_pending_callbacks(call, str("mute")), 1);
    timer("mute");
    timer("mute");
    EXPECT_EQ(cobj_pending_callbacks(call, str("prompt")), 1);
    {
        acd view(call, 0);
        acd_enter_queue(view);
    }
    EXPECT_EQ(cobj_pending_callbacks(call, str("mute")), 1);
}

TEST_F(queue_waiting, ringback_silences_announcements_unless_it_is_off)
{
    queue_setting(queue, acds_col::wavfile2, "$m/ad2.wav");
    for (const bool ringback_off : {false, true}) {
        SCOPED_TRACE(ringback_off ? "ringback false" : "ringback on");
        queue_setting(queue, acds_col::ringback, ringback_off ? "false" : "");
        cobjs.set(call, cobjs_col::is, str("ringing"), false);
        cobjs.set(call, cobjs_col::i1, str(), false);
        cobjs.set(call, cobjs_col::i2, str("$m/old.wav"), false);
        clear_cobj_callbacks();
        timer("mute");
        timer("prompt");
        const auto commands = take_commands();
        EXPECT_EQ(commands_named(commands, "<sns:SetMohFile>").size(), ringback_off ? 1u : 0u);
        const auto plays = commands_named(commands, "<sns:SetDialogState>");
        EXPECT_EQ(plays.size(), ringback_off ? 1u : 0u);
        EXPECT_EQ(column(cobjs_col::i2), ringback_off ? "$m/ad2.wav" : "$m/old.wav");
        EXPECT_EQ(cobj_pending_callbacks(call, str("prompt")), ringback_off ? 1 : 0);
        // The end of a prompt while ringing brings music back only without
        // ringback.
        call_type_hooks(str("acd"))->eof(call);
        EXPECT_EQ(commands_named(take_commands(), "<sns:SetMohFile>").size(), ringback_off ? 1u : 0u);
    }
}

TEST_F(queue_waiting, position_counts_earlier_calls_that_still_wait)
{
    cobjs.set(call, cobjs_col::i7, atimestamp(1700000100u).get_string(), false);
    const struct {
        const char* state;
        unsigned entered;
        bool ahead;
    } others[] = {
        {"waiting", 1700000050u, true},   {"next", 1700000099u, true},    {"init", 1700000000u, true},
        {"ringing", 1700000000u, false},  {"connected", 1700000000u, false},
        {"waiting", 1700000100u, false},  // the same entry time is not ahead
        {"waiting", 1700000200u, false},
    };
    int expected = 0;
    for (const auto& other : others) {
        queue_call(queue, other.state, other.entered);
        if (other.ahead) expected++;
    }
    // A call of another queue never counts.
    queue_call(make_queue("support"), "waiting", 1700000000u);
    acd view(call, 0);
    EXPECT_EQ(acd_queue_position(view), expected);
    // An empty entry time is the oldest of all.
    cobjs.set(call, cobjs_col::i7, str(), false);
    acd oldest(call, 0);
    EXPECT_EQ(acd_queue_position(oldest), 0);
}

TEST_F(queue_waiting, position_announcement_reads_the_live_queue)
{
    queue_setting(queue, acds_col::readpos, "true");
    cobjs.set(call, cobjs_col::i7, atimestamp(1700000100u).get_string(), false);
    queue_call(queue, "waiting", 1700000001u);
    queue_call(queue, "waiting", 1700000002u);
    timer("mute");
    EXPECT_EQ(column(cobjs_col::i1), "0 2");
    EXPECT_NE(column(cobjs_col::i2).find("pb_callers_ahead.wav"), std::string::npos);
    EXPECT_EQ(cobj_pending_callbacks(call, str("prompt")), 1);
    timer("prompt");
    const auto plays = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_NE(element_of(plays[0], "PlayFile").find("pb_there_are.wav"), std::string::npos);
    // Unchanged position: no repetition of it.
    timer("mute");
    EXPECT_EQ(column(cobjs_col::i2), "$a/pb_hold_wait.wav");
}

TEST_F(queue_waiting, keys_send_the_caller_to_their_destinations)
{
    const int caller_leg = cobjs.get(call, cobjs_col::leg).to_int();
    cobjs.set(call, cobjs_col::loop, str("3"), false);
    // An empty key destination changes only the loop count.
    call_type_hooks(str("acd"))->dtmf(call, caller_leg, str("5"));
    EXPECT_EQ(column(cobjs_col::loop), "0");
    EXPECT_EQ(column(cobjs_col::type), "acd");
    EXPECT_TRUE(delivered.empty());
    // Keys other than one digit do nothing.
    queue_setting(queue, acds_col::key5, "41");
    for (const char* other : {"*", "55", "#"}) call_type_hooks(str("acd"))->dtmf(call, caller_leg, str(other));
    EXPECT_TRUE(delivered.empty());
    // An outside caller's keys are ignored once connected to an agent.
    cobjs.set(call, cobjs_col::is, str("connected"), false);
    call_type_hooks(str("acd"))->dtmf(call, caller_leg, str("5"));
    EXPECT_TRUE(delivered.empty());
    cobjs.set(call, cobjs_col::is, str("waiting"), false);
    call_type_hooks(str("acd"))->dtmf(call, caller_leg, str("5"));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], std::make_pair(call, carl));
    EXPECT_EQ(column(cobjs_col::tr), "user");
    // The call left the queue: its queue state stays as it was.
    EXPECT_EQ(column(cobjs_col::is), "waiting");
}

TEST_F(queue_waiting, pound_from_an_extension_ends_the_other_leg)
{
    const int caller_leg = cobjs.get(call, cobjs_col::leg).to_int();
    legs.set(caller_leg, legs_col::ext, str(anna, 1), false);
    cobjs.set(call, cobjs_col::is, str("connected"), false);
    const int agent_leg = make_leg(call, "agent", "connected", carl);
    call_type_hooks(str("acd"))->dtmf(call, caller_leg, str("#"));
    EXPECT_EQ(leg_state(agent_leg), "terminated");
}

TEST_F(queue_waiting, timers_send_the_call_on_only_in_their_states)
{
    const struct {
        const char* name;
        const char* state;
        acds_col column;
        const char* destination;
        const char* result;  // empty: the call stays
    } cases[] = {
        {"wait", "waiting", acds_col::wait_dest, "41", "rw"}, {"wait", "init", acds_col::wait_dest, "41", "rw"},
        {"wait", "next", acds_col::wait_dest, "41", "rw"},    {"wait", "ringing", acds_col::wait_dest, "41", ""},
        {"wait", "waiting", acds_col::wait_dest, "", ""},     {"user", "ringing", acds_col::redirect, "41", "rr"},
        {"user", "connected", acds_col::redirect, "41", "rr"}, {"user", "ringing", acds_col::redirect, "", ""},
        {"unknown", "waiting", acds_col::redirect, "41", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.state + " to '" + c.destination + "'");
        cobjs.clear();
        legs.clear();
        delivered.clear();
        call = queue_call(queue, c.state, 1700000000u);
        queue_setting(queue, acds_col::wait_dest, "");
        queue_setting(queue, acds_col::redirect, "");
        queue_setting(queue, c.column, c.destination);
        timer(c.name);
        EXPECT_EQ(column(cobjs_col::tr), c.result);
        EXPECT_EQ(delivered.size(), *c.result ? 1u : 0u);
        EXPECT_EQ(column(cobjs_col::type), *c.result ? "attendant" : "acd");
    }
}

TEST_F(queue_waiting, the_ring_time_out_logs_out_the_agents_still_rung)
{
    queue_setting(queue, acds_col::agents, "41");
    queue_setting(queue, acds_col::jump, "*");
    queue_setting(queue, acds_col::redirect, "40");
    cobjs.set(call, cobjs_col::is, str("ringing"), false);
    make_leg(call, "agent", "alerting", carl);
    timer("user");
    EXPECT_EQ(queue_agents(queue), "");
    EXPECT_EQ(column(cobjs_col::tr), "rr");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].second, anna);
}

TEST_F(queue_waiting, music_comes_from_the_queue_row_of_its_domain_else_the_domain)
{
    const int own = mohs.add(false);
    mohs.set(own, mohs_col::domain, str(domain, 1), false);
    mohs.set(own, mohs_col::type, str("file"), false);
    mohs.set(own, mohs_col::file, str("queue.wav"), false);
    const int shared = mohs.add(false);
    mohs.set(shared, mohs_col::type, str("file"), false);
    mohs.set(shared, mohs_col::file, str("all.wav"), false);
    const int foreign = mohs.add(false);
    mohs.set(foreign, mohs_col::domain, str(domain + 100, 1), false);
    mohs.set(foreign, mohs_col::type, str("file"), false);
    mohs.set(foreign, mohs_col::file, str("theirs.wav"), false);
    acd view(call, 0);
    const str fallback = get_domain_moh(domain);
    const struct {
        int row;
        str source;
    } cases[] = {{own, format_moh_source(str("file"), str("queue.wav"))},
                 {shared, format_moh_source(str("file"), str("all.wav"))},
                 {foreign, fallback},
                 {own + 50, fallback},
                 {0, fallback}};
    for (const auto& c : cases) {
        queue_setting(queue, acds_col::moh, std::to_string(c.row).c_str());
        EXPECT_EQ(text_of(acd_moh_source(view)), text_of(c.source)) << c.row;
    }
}

TEST_F(queue_waiting, hold_passes_on_only_once_connected)
{
    for (const char* state : {"waiting", "ringing", "next", "init"}) {
        cobjs.set(call, cobjs_col::is, str(state), false);
        EXPECT_FALSE(call_type_hooks(str("acd"))->hold(call, true)) << state;
    }
    cobjs.set(call, cobjs_col::is, str("connected"), false);
    EXPECT_TRUE(call_type_hooks(str("acd"))->hold(call, false));
}

TEST_F(queue_waiting, end_of_the_rejection_prompt_hangs_the_caller_up)
{
    const int caller_leg = cobjs.get(call, cobjs_col::leg).to_int();
    cobjs.set(call, cobjs_col::is, str("rejecting"), false);
    call_type_hooks(str("acd"))->eof(call);
    EXPECT_EQ(leg_state(caller_leg), "terminated");
    const auto ended = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(element_of(ended[0], "StateCode"), "486");
    // The agent's closing prompt of an outbound list goes back to talking.
    cobjs.set(call, cobjs_col::is, str("obp"), false);
    call_type_hooks(str("acd"))->eof(call);
    EXPECT_EQ(column(cobjs_col::is), "obc");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
