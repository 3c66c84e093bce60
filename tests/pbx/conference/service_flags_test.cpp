// Service flags: the schedule a clock flag follows in its domain's time
// zone, the value every feature reads, the quarter-minute clock that stores
// schedule changes and lights the watchers' lamps, and the calls that switch
// a flag with or without a PIN.
#include "pbx/conference/service_flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pbx/conference/service_flag_calls.h"
#include "pbx/routing/dial_plan.h"
#include "pbx/routing/pin_guard.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/locale/timezone_table.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/clock_flag_boundary.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// Two hours east of UTC all year, so that a schedule read in UTC would be
// visibly wrong.
const char* const zone_xml =
    "<timezones><zone name=\"East2\"><gmt_offset>7200</gmt_offset><dst_offset>0</dst_offset></zone></timezones>";

// Local midnight at the start of Monday 29 February 2016 in that zone.
constexpr unsigned monday_midnight = 1456696800u;

// The flag's state each time its watchers were told of it; calls on the
// flag tell them too, so a switch shows as a notice that sees the new state.
std::vector<std::string> watched;
int watched_flag = 0;
int flag_writes = 0;

long notices_seeing(const char* state)
{
    return std::count(watched.begin(), watched.end(), std::string(state));
}

class service_flags : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        srvflags.clear();
        // Added beside whatever zones other tests loaded; its name is its own.
        load_timezones_from(str(zone_xml));
        domains.set(domain, domains_col::tz, str("East2"), false);
        watched.clear();
        flag_writes = 0;
        call_object_hooks.notify_watchers = [](int account) {
            if (account == watched_flag) watched.push_back(text_of(srvflags.get(users.get(account, users_col::id).to_int(), srvflags_col::state)));
        };
        srvflags.set_callback([](const str&, int) { flag_writes++; });
        flag = make_account(domain, {"900"}, "srvflags");
        watched_flag = flag;
        row = srvflags.add(false);
        users.set(flag, users_col::id, str(row, 1), false);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        srvflags.set_callback(nullptr);
        srvflags.clear();
        call_fixture::TearDown();
    }
    void set(srvflags_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        srvflags.set(row, column, str(value), false);
    }
    std::string value(srvflags_col column) REQUIRES(ctrl_run_mutex) { return text_of(srvflags.get(row, column)); }
    // The wall clock at a local time of the week starting Sunday 28 February
    // (day 0) in the domain's zone.
    static void local_clock(int day, int hour, int minute, int second = 0)
    {
        test_wall_time() = atimestamp(monday_midnight + unsigned((day - 1) * 86400 + hour * 3600 + minute * 60 + second));
    }
    int flag = 0;
    int row = 0;
};

TEST_F(service_flags, clock_flag_follows_the_week_in_the_domain_zone)
{
    struct schedule_case {
        const char* name;
        int day;  // 0 Sunday, 1 Monday
        int hour;
        int minute;
        const char* ranges;  // of that day
        const char* holiday;
        const char* invert;
        const char* state;
    };
    const schedule_case cases[] = {
        {"between two ranges", 1, 12, 30, "8-12 13-17", "", "", "true"},
        {"the end is exclusive", 1, 12, 0, "8-12 13-17", "", "", "true"},
        {"the start is inclusive", 1, 8, 0, "8-12 13-17", "", "", "false"},
        {"last minute of a range", 1, 11, 59, "8-12 13-17", "", "", "false"},
        {"PM adds twelve hours", 1, 21, 0, "9PM-11PM", "", "", "false"},
        {"PM range ends before its end hour", 1, 23, 0, "9PM-11PM", "", "", "true"},
        {"P suffix and minutes", 1, 19, 45, "7:45P-11:15P", "", "", "false"},
        {"P end with minutes is exclusive", 1, 23, 15, "7:45P-11:15P", "", "", "true"},
        {"12PM stays noon", 1, 12, 59, "12PM-1PM", "", "", "false"},
        {"12PM range ends at one", 1, 13, 0, "12PM-1PM", "", "", "true"},
        {"AM is ignored: 12AM-1AM covers nothing at noon", 1, 12, 30, "12AM-1AM", "", "", "true"},
        {"AM is ignored: 12AM-1AM covers nothing after midnight", 1, 0, 30, "12AM-1AM", "", "", "true"},
        {"lower-case suffix is not read", 1, 21, 0, "9pm-11pm", "", "", "true"},
        {"0-24 covers the whole day", 1, 23, 59, "0-24", "", "", "false"},
        {"malformed items are skipped", 1, 10, 0, "-5 x-y 8-", "", "", "true"},
        {"inverted inside the hours", 1, 10, 0, "8-17", "", "true", "true"},
        {"inverted outside the hours", 1, 18, 0, "8-17", "", "true", "false"},
        {"holiday wins over the hours", 1, 10, 0, "8-17", "12/25 02/29", "", "true"},
        {"holiday inverted", 1, 10, 0, "8-17", "2/29", "true", "false"},
        {"another day is no holiday", 1, 10, 0, "8-17", "2/28 3/29", "", "false"},
        {"empty Sunday: on all day", 0, 10, 0, "", "", "", "true"},
        {"empty Sunday inverted: off all day", 0, 10, 0, "", "", "true", "false"},
    };
    set(srvflags_col::mode, "clock");
    for (const schedule_case& c : cases) {
        SCOPED_TRACE(c.name);
        using f = srvflags_col;
        for (const srvflags_col day : {f::sun, f::mon, f::tue, f::wed, f::thu, f::fri, f::sat}) set(day, "");
        set(c.day == 0 ? srvflags_col::sun : srvflags_col::mon, c.ranges);
        set(srvflags_col::holiday, c.holiday);
        set(srvflags_col::invert, c.invert);
        local_clock(c.day, c.hour, c.minute, 30);
        EXPECT_EQ(text_of(srvflag_state(flag)), c.state);
    }
    // The stored state is not what a clock flag answers.
    set(srvflags_col::mon, "8-17");
    set(srvflags_col::invert, "");
    set(srvflags_col::holiday, "");
    set(srvflags_col::state, "true");
    local_clock(1, 10, 0);
    EXPECT_EQ(text_of(srvflag_state(flag)), "false");
}

// The started server's clock-flag case builds its ranges from the real time;
// here the same construction runs at every second of the minutes around
// hour boundaries, midnight included: on when built, on until its boundary,
// off from it, and its watchers told once.
TEST_F(service_flags, clock_flag_case_turns_at_its_boundary_whatever_the_time)
{
    set(srvflags_col::mode, "clock");
    struct hour_case {
        int day;
        int hour;  // the hour that begins at the boundary
    };
    const hour_case hours[] = {{1, 1}, {1, 0}, {1, 13}, {2, 0}};
    for (const hour_case& h : hours) {
        for (int second = -300; second < 300; second++) {
            local_clock(h.day, h.hour, 0, 0);
            const long now = long(test_wall_time().get_time()) + second;
            const clock_flag_boundary turn = clock_flag_boundary_after(now);
            SCOPED_TRACE(testing::Message() << "day " << h.day << " hour " << h.hour << " second " << second
                                            << " ranges " << turn.ranges);
            using f = srvflags_col;
            for (const srvflags_col day : {f::sun, f::mon, f::tue, f::wed, f::thu, f::fri, f::sat})
                set(day, turn.ranges.c_str());
            set(srvflags_col::state, "true");
            set(srvflags_col::last, "");
            watched.clear();
            auto state_at = [&](long at) REQUIRES(ctrl_run_mutex) {
                test_wall_time() = atimestamp(unsigned(at));
                return text_of(srvflag_state(flag));
            };
            ASSERT_EQ(state_at(now), "true");
            ASSERT_EQ(state_at(turn.boundary - 1), "true");
            ASSERT_EQ(state_at(turn.boundary), "false");
            ASSERT_EQ(state_at(turn.boundary + 59), "false");
            // The quarter-minute clock stores the turn and tells the lamp.
            test_wall_time() = atimestamp(unsigned(now));
            update_srvflag_clocks();
            test_wall_time() = atimestamp(unsigned(turn.boundary + 14));
            update_srvflag_clocks();
            ASSERT_EQ(value(srvflags_col::state), "false");
            ASSERT_EQ(value(srvflags_col::last), "false");
            ASSERT_EQ(watched, std::vector<std::string>{"false"});
        }
    }
}

TEST_F(service_flags, manual_flags_answer_their_state_and_other_accounts_are_no_flags)
{
    for (const char* state : {"true", "false", ""}) {
        set(srvflags_col::state, state);
        EXPECT_EQ(text_of(srvflag_state(flag)), state);
    }
    system_log_capture captured({log_category::APP});
    EXPECT_EQ(text_of(srvflag_state(anna)), "false");
    EXPECT_TRUE(captured.has("Account 40@pbx.example.test is not a service flag"));
}

TEST_F(service_flags, clock_stores_only_changes_and_tells_watchers_once)
{
    set(srvflags_col::mode, "clock");
    set(srvflags_col::mon, "8-12");
    set(srvflags_col::state, "false");
    local_clock(1, 11, 59, 45);
    update_srvflag_clocks();
    // The first run learns the schedule; the state already agrees.
    EXPECT_EQ(value(srvflags_col::last), "false");
    EXPECT_EQ(value(srvflags_col::state), "false");
    EXPECT_EQ(flag_writes, 1);
    EXPECT_TRUE(watched.empty());
    update_srvflag_clocks();
    EXPECT_EQ(flag_writes, 1);

    local_clock(1, 12, 0, 0);
    update_srvflag_clocks();
    EXPECT_EQ(value(srvflags_col::last), "true");
    EXPECT_EQ(value(srvflags_col::state), "true");
    EXPECT_EQ(flag_writes, 2);
    EXPECT_EQ(watched, std::vector<std::string>{"true"});
    local_clock(1, 12, 0, 15);
    update_srvflag_clocks();
    EXPECT_EQ(flag_writes, 2);
    EXPECT_EQ(watched.size(), 1u);

    // A state set by hand stands until the schedule turns again, while the
    // flag's value follows the schedule.
    set(srvflags_col::state, "false");
    update_srvflag_clocks();
    EXPECT_EQ(value(srvflags_col::state), "false");
    EXPECT_EQ(text_of(srvflag_state(flag)), "true");
    local_clock(2, 8, 0, 0);  // Tuesday has no hours: still on
    update_srvflag_clocks();
    EXPECT_EQ(value(srvflags_col::state), "false");
    EXPECT_EQ(flag_writes, 2);

    // Manual flags are left alone.
    set(srvflags_col::mode, "");
    set(srvflags_col::last, "");
    update_srvflag_clocks();
    EXPECT_EQ(value(srvflags_col::last), "");
}

TEST_F(service_flags, dial_plan_entry_bound_to_the_flag_is_skipped_while_it_is_on)
{
    routing_hooks = routing_duties{};
    routing_hooks.srvflag_state = srvflag_state;
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::name, str("Office"), false);
    dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), false);
    const std::string plan_id = std::to_string(plan);
    auto add_entry = [&](const char* preference, const char* trunk) REQUIRES(ctrl_run_mutex) {
        const int entry = dial_plan_entry.add(false);
        using d = dial_plan_entry_col;
        for (const auto& [column, text] : std::vector<std::pair<dial_plan_entry_col, const char*>>{
                 {d::id, plan_id.c_str()}, {d::preference, preference}, {d::trunk, trunk},
                 {d::pattern, "4x"}, {d::replacement, "\\1"}})
            dial_plan_entry.set(entry, column, str(text), false);
        return entry;
    };
    // While the flag is on, 41 is no longer forbidden but reached inside.
    const int night_block = add_entry("1", "-");
    dial_plan_entry.set(night_block, dial_plan_entry_col::sf, str(flag, 1), false);
    add_entry("2", "+");
    auto evaluate = [&]() REQUIRES(ctrl_run_mutex) {
        int trunk = 0;
        str uri;
        int preference = 0;
        bool loopback = false;
        return evaluate_dial_plan(plan, domain, anna, str("41"), 0, trunk, uri, preference, dial_plan_first_attempt,
                                  loopback);
    };
    set(srvflags_col::state, "false");
    EXPECT_EQ(evaluate(), dial_plan_forbidden);
    set(srvflags_col::state, "true");
    EXPECT_EQ(evaluate(), dial_plan_account);
    // A clock flag is read by its schedule: Monday 10:00 lies outside 13-17.
    set(srvflags_col::mode, "clock");
    set(srvflags_col::state, "false");
    set(srvflags_col::mon, "13-17");
    local_clock(1, 10, 0);
    EXPECT_EQ(evaluate(), dial_plan_account);
    local_clock(1, 14, 0);
    EXPECT_EQ(evaluate(), dial_plan_forbidden);
    routing_hooks = routing_duties{};
}

class service_flag_calls : public service_flags {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        service_flags::SetUp();
        set(srvflags_col::state, "false");
        caller123 = make_extension(domain, {"123"});
        clear_pin_guesses();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        clear_pin_guesses();
        service_flags::TearDown();
    }
    // A call to the flag from the extension (0: from outside).
    int call_flag(int from) REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call("srvflag");
        cobjs.set(call, cobjs_col::iu, str(flag, 1), false);
        caller = make_leg(call, ("k" + std::to_string(call)).c_str(), "ringback", from, true);
        clear_srv_queue();
        srvflag_start(call);
        return call;
    }
    std::string dialog(int call) REQUIRES(ctrl_run_mutex) { return text_of(cobjs.get(call, cobjs_col::is)); }
    // The play list of the last SetDialogState sent ("" for a stop), and
    // how many were sent.
    std::string played(size_t* count = nullptr)
    {
        const auto states = commands_named(take_commands(), "<sns:SetDialogState>");
        if (count) *count = states.size();
        return states.empty() ? std::string("none") : element_of(states.back(), "PlayFile");
    }
    int caller123 = 0;
    int caller = 0;
};

TEST_F(service_flag_calls, allowed_callers_switch_the_flag_and_hear_its_sound)
{
    struct sound_case {
        const char* sound;
        const char* on;
        const char* off;
    };
    const sound_case sounds[] = {
        {"night", "bi_night_on.wav", "bi_night_off.wav"},
        {"service", "bi_active.wav", "bi_inactive.wav"},
        {"", "bi_gong1.wav", "bi_gong2.wav"},
    };
    set(srvflags_col::allow_ext, "**");
    for (const sound_case& c : sounds) {
        SCOPED_TRACE(c.sound);
        set(srvflags_col::sound, c.sound);
        watched.clear();
        // Anybody, even a caller from outside, may switch it.
        const int on = call_flag(0);
        EXPECT_EQ(value(srvflags_col::state), "true");
        EXPECT_EQ(dialog(on), "on");
        EXPECT_NE(played().find(c.on), std::string::npos);
        EXPECT_EQ(text_of(cobjs.get(on, cobjs_col::state)), "connected");
        // The lamps watching the flag change with it.
        EXPECT_EQ(watched.back(), "true");
        // The call ends after the sound.
        srvflag_eof(on);
        EXPECT_EQ(leg_state(caller), "terminated");
        const int off = call_flag(caller123);
        EXPECT_EQ(value(srvflags_col::state), "false");
        EXPECT_EQ(dialog(off), "off");
        EXPECT_NE(played().find(c.off), std::string::npos);
        EXPECT_EQ(watched.back(), "false");
    }
}

TEST_F(service_flag_calls, who_needs_the_pin)
{
    set(srvflags_col::allow_ext, "5* 1*");
    set(srvflags_col::pin, "4711");
    call_flag(caller123);
    EXPECT_EQ(value(srvflags_col::state), "true");
    // From outside, or from an extension the patterns do not name.
    for (const int from : {0, carl}) {
        const int call = call_flag(from);
        EXPECT_EQ(dialog(call), "pin");
        EXPECT_EQ(played(), "audio_en/ex_enter_access_code.wav space50 audio_en/ex_enter_access_code.wav space50");
        EXPECT_EQ(value(srvflags_col::state), "true");
    }
    // Nobody is allowed and there is no PIN: refused.
    set(srvflags_col::allow_ext, "");
    set(srvflags_col::pin, "");
    const int refused = call_flag(caller123);
    EXPECT_EQ(dialog(refused), "invalid");
    EXPECT_EQ(played(), "audio_en/ex_permission.wav");
    srvflag_dtmf(refused, caller, str("1"));
    EXPECT_EQ(played(), "none");
    srvflag_eof(refused);
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(value(srvflags_col::state), "true");
}

TEST_F(service_flag_calls, pin_entry_in_pieces_wrong_pins_and_retries)
{
    set(srvflags_col::pin, "4711");
    set(srvflags_col::sound, "night");
    const int call = call_flag(carl);
    played();
    // The first key stops the PIN prompt; the PIN may come in pieces.
    srvflag_dtmf(call, caller, str("47"));
    size_t sent = 0;
    EXPECT_EQ(played(&sent), "");
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::i1)), "47");
    srvflag_dtmf(call, caller, str("99"));
    EXPECT_EQ(dialog(call), "wrong");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::i1)), "");
    EXPECT_EQ(played(), "audio_en/ex_wrong_pin_try_again.wav space20");
    // Its end asks again.
    srvflag_eof(call);
    EXPECT_EQ(dialog(call), "pin");
    EXPECT_NE(played().find("ex_enter_access_code.wav"), std::string::npos);
    // A correct PIN after other digits is still wrong: the entry is whole.
    srvflag_dtmf(call, caller, str("9"));
    srvflag_dtmf(call, caller, str("471"));
    EXPECT_EQ(dialog(call), "wrong");
    played();
    // A key during the wrong-PIN prompt stops it and starts the next PIN.
    srvflag_dtmf(call, caller, str("4"));
    EXPECT_EQ(played(), "");
    EXPECT_EQ(dialog(call), "pin");
    srvflag_dtmf(call, caller, str("711"));
    EXPECT_EQ(dialog(call), "on");
    EXPECT_EQ(value(srvflags_col::state), "true");
    EXPECT_EQ(played(), "audio_en/bi_night_on.wav");
    EXPECT_EQ(watched.back(), "true");
    // A part of the PIN and then nothing: the flag does not hang up, only
    // the prompt's end would, and a stopped prompt reports none.
    const int partial = call_flag(carl);
    srvflag_dtmf(partial, caller, str("4"));
    EXPECT_NE(leg_state(caller), "terminated");
}

TEST_F(service_flag_calls, third_wrong_pin_ends_the_call)
{
    set(srvflags_col::pin, "12");
    const int call = call_flag(0);
    for (int attempt = 1; attempt <= 3; attempt++) {
        SCOPED_TRACE(attempt);
        srvflag_dtmf(call, caller, str("99"));
        EXPECT_EQ(dialog(call), "wrong");
        EXPECT_EQ(played(), "audio_en/ex_wrong_pin_try_again.wav space20");
        if (attempt < 3) srvflag_eof(call);
    }
    // No further key is taken, and the end of the prompt ends the call.
    srvflag_dtmf(call, caller, str("12"));
    EXPECT_EQ(value(srvflags_col::state), "false");
    EXPECT_EQ(played(), "none");
    srvflag_eof(call);
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(notices_seeing("true"), 0);
}

// Wrong PINs count across calls, a right PIN starts the count afresh, and
// while the flag is locked even its right PIN is refused.
TEST_F(service_flag_calls, wrong_pins_count_across_calls)
{
    set(srvflags_col::pin, "12");
    auto wrong = [&](int call, int times) {
        for (int n = 0; n < times; n++) {
            srvflag_dtmf(call, caller, str("99"));
            ASSERT_EQ(dialog(call), "wrong");
            srvflag_eof(call);
        }
    };
    for (int round = 0; round < 2; round++) {
        const int call = call_flag(0);
        wrong(call, 2);
        srvflag_dtmf(call, caller, str("12"));
        EXPECT_EQ(dialog(call), "on") << "round " << round;
        EXPECT_EQ(value(srvflags_col::state), "true");
        set(srvflags_col::state, "false");
    }
    // Four wrong PINs since the last right one are still heard as wrong.
    wrong(call_flag(0), 2);
    const int fourth = call_flag(0);
    wrong(fourth, 2);
    EXPECT_NE(leg_state(caller), "terminated");
    // The fifth locks the flag's PIN entry and ends the call at once.
    const int fifth = call_flag(0);
    srvflag_dtmf(fifth, caller, str("99"));
    EXPECT_EQ(leg_state(caller), "terminated");
    const int locked = call_flag(0);
    srvflag_dtmf(locked, caller, str("12"));
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(value(srvflags_col::state), "false") << "the right PIN is refused while locked";
}

TEST_F(service_flag_calls, clock_flags_cannot_be_switched_by_calling)
{
    set(srvflags_col::mode, "clock");
    set(srvflags_col::allow_ext, "**");
    set(srvflags_col::pin, "12");
    const int allowed = call_flag(caller123);
    EXPECT_EQ(dialog(allowed), "");
    EXPECT_EQ(played(), "audio_en/code_unavailable.wav");
    EXPECT_EQ(value(srvflags_col::state), "false");
    set(srvflags_col::allow_ext, "");
    const int with_pin = call_flag(0);
    srvflag_dtmf(with_pin, caller, str("12"));
    EXPECT_EQ(value(srvflags_col::state), "false");
    EXPECT_EQ(played(), "audio_en/code_unavailable.wav");
    srvflag_eof(with_pin);
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(notices_seeing("true"), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
