// The keys of the star-code dialog: the PIN a code waits for (three wrong
// ones end the call, and wrong ones count across calls), forward targets
// with the dial plan's say, wake-up times, the clean-up of the stored
// account only, and the recording of a prompt with its discard and its
// longest duration.
#include "pbx/conference/starcode/star_code_keypad.h"

#include <gtest/gtest.h>

#include "core/string/file_helpers.h"
#include "core/text/encoding.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "pbx/conference/starcode/star_code_dialog.h"
#include "tests/pbx/calls/driven_timers.h"
#include "tests/pbx/conference/starcode/star_code_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class star_code_keypad : public star_code_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        star_code_fixture::SetUp();
        set_extension_value(anna, extensions_col::mb_pin, str("2580"));
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        attendants.clear();
        star_code_fixture::TearDown();
    }
    // A fresh star-code call of 40's from the same phone.
    void next_call() REQUIRES(ctrl_run_mutex)
    {
        call = make_call("starcode");
        cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
        caller = make_leg(call, "k2", "connected", anna, true);
        legs.set(caller, legs_col::source, str("192.0.2.40:5060"), false);
    }
};

bool has(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The waiting code (do-not-disturb on, *78) runs once the caller's PIN is
// right; a wrong PIN of full length gives wrongpin, whose next key starts
// the next attempt at once.
TEST_F(star_code_keypad, the_right_pin_runs_the_waiting_code)
{
    enter("pin", "", "*78");
    press("2");
    EXPECT_EQ(played(), std::vector<std::string>{""});  // the first key stops the prompt
    press("58");
    EXPECT_EQ(state(), "pin");
    press("1");
    EXPECT_EQ(state(), "wrongpin");
    EXPECT_EQ(column(cobjs_col::i1), "");
    EXPECT_NE(text_of(get_extension_value(anna, extensions_col::dnd)), "true");
    take_commands();
    press("2");
    EXPECT_EQ(state(), "pin");
    EXPECT_EQ(column(cobjs_col::i1), "2");
    EXPECT_EQ(played(), std::vector<std::string>{""});
    press("580");
    EXPECT_EQ(state(), "dnde");
    EXPECT_EQ(text_of(get_extension_value(anna, extensions_col::dnd)), "true");
    const auto confirmation = played();
    ASSERT_EQ(confirmation.size(), 1u);
    EXPECT_TRUE(has(confirmation[0], "code_dnde.wav"));
    // "#" and "*" move between the two states with the entry cleared.
    enter("pin", "25", "*78");
    press("#");
    EXPECT_EQ(state(), "wrongpin");
    EXPECT_EQ(column(cobjs_col::i1), "");
    press("*");
    EXPECT_EQ(state(), "pin");
}

// Three wrong PINs end the call with a log line; the wrong PINs of earlier
// calls count too, so guessing from call to call meets the lock-out, which
// then refuses even the right PIN.
TEST_F(star_code_keypad, three_wrong_pins_end_the_call_and_count_across_calls)
{
    system_log_capture log({log_category::APP});
    enter("pin", "", "*78");
    press("1111");
    press("2222");
    EXPECT_EQ(state(), "wrongpin");
    EXPECT_NE(leg_state(caller), "terminated");
    press("3333");
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(log.count_containing("3 wrong PINs for 40"), 1);
    EXPECT_NE(text_of(get_extension_value(anna, extensions_col::dnd)), "true");

    next_call();
    enter("pin", "", "*78");
    press("4444");
    EXPECT_EQ(state(), "wrongpin");
    press("5555");  // the fifth within the hour: locked
    EXPECT_EQ(leg_state(caller), "terminated");

    next_call();
    enter("pin", "", "*78");
    press("2580");
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_NE(text_of(get_extension_value(anna, extensions_col::dnd)), "true");
    EXPECT_GE(log.count_containing("PIN entry for 40 locked"), 1);
}

// Without a PIN of its own the account never matches: no attempt is
// counted and the entry waits for its time to run out.
TEST_F(star_code_keypad, an_account_without_pin_never_matches)
{
    set_extension_value(anna, extensions_col::mb_pin, str());
    enter("pin", "", "*78");
    press("0000");
    EXPECT_EQ(state(), "pin");
    EXPECT_EQ(column(cobjs_col::i1), "0000");
    EXPECT_NE(text_of(get_extension_value(anna, extensions_col::dnd)), "true");
}

// Forward targets typed after the code: "#" stores one the dial plan lets
// 40 dial (an account, or a number from 0 or 5), with its extension-log
// line and status report; "*" first discards the digits, then deletes the
// forward.
TEST_F(star_code_keypad, forward_targets_follow_the_dial_plan)
{
    const struct {
        const char* state;
        const char* keys;
        extensions_col column;
        const char* stored;  // the column afterwards (it held "0999" before)
        const char* word;
        const char* logged;  // extension log; empty: none
    } cases[] = {
        {"cfae", "555#", extensions_col::cfa, "555", "cfae2", "Call forward to 555"},
        {"cfbe", "0123#", extensions_col::cfb, "0123", "cfbe2", "Call forward on busy to 0123"},
        {"cfne", "41#", extensions_col::cfn, "41", "cfne2", "Call forward on no answer to 41"},
        {"cfae", "999#", extensions_col::cfa, "0999", "not_allowed", ""},
        {"cfbe", "7#", extensions_col::cfb, "0999", "not_allowed", ""},
        {"cfae", "5**", extensions_col::cfa, "", "cfad", "Clear call forward (*)"},
        {"cfbe", "*", extensions_col::cfb, "", "cfbd", "Clear call forward on busy (*)"},
        {"cfne1", "*", extensions_col::cfn, "", "cfnd", "Clear call forward on no answer (*)"},
        // An entry cleared and closed stores the empty target.
        {"cfne", "5*#", extensions_col::cfn, "", "cfne2", "Call forward on no answer to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.keys);
        extlog.clear();
        status_reports().clear();
        set_extension_value(anna, c.column, str("0999"));
        system_log_capture log({log_category::APP});
        next_call();
        enter(c.state);
        press(c.keys);
        EXPECT_EQ(state(), c.word);
        EXPECT_EQ(text_of(get_extension_value(anna, c.column)), c.stored);
        if (*c.logged != 0) {
            EXPECT_EQ(extlog_of(anna), std::vector<std::string>{c.logged});
            EXPECT_EQ(status_reports()[anna], 1);
        } else {
            EXPECT_TRUE(extlog_of(anna).empty());
            EXPECT_EQ(status_reports()[anna], 0);
            EXPECT_EQ(log.level_of("Forward of 40 to " + std::string(c.keys, std::string(c.keys).size() - 1) +
                                   " refused by the dial plan"),
                      5);
        }
    }
    // The confirmation speaks the stored target.
    next_call();
    enter("cfae");
    press("555#");
    const auto confirmation = played();
    ASSERT_GE(confirmation.size(), 2u);
    EXPECT_TRUE(has(confirmation.back(), "code_cf2.wav"));
}

// A caller who keeps typing cannot grow the call's row without end.
TEST_F(star_code_keypad, an_entry_keeps_at_most_its_limit_of_keys)
{
    enter("cfae1");
    press(std::string(starcode_entry_limit + 6, '5'));
    EXPECT_EQ(column(cobjs_col::i1), std::string(starcode_entry_limit, '5'));
    EXPECT_EQ(state(), "cfae1");
}

TEST_F(star_code_keypad, wakeup_entries)
{
    const struct {
        const char* keys;
        bool final;
        bool valid;
    } entries[] = {
        {"930", false, true},  {"123", false, false}, {"123", true, true},   {"023", false, false},
        {"2359", false, true}, {"2400", false, false}, {"1260", false, false}, {"12A0", false, false},
        {"95", true, false},   {"12345", true, false}, {"", true, false},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(std::string(e.keys) + (e.final ? "#" : ""));
        EXPECT_EQ(valid_wakeup_entry(str(e.keys), e.final), e.valid);
    }
}

// The keys of the wake-up state: a valid time is stored at once (through
// the schedule, with the action URL), an impossible one restarts the entry,
// "*" clears the stored time.
TEST_F(star_code_keypad, wakeup_times_typed)
{
    const struct {
        const char* keys;
        const char* stored;  // "x" stood there before
        const char* word;
    } cases[] = {
        {"630", "6:30", "wkc"},  {"123#", "1:23", "wkc"}, {"1234", "12:34", "wkc"}, {"0730", "7:30", "wkc"},
        {"2400", "x", "wkw"},    {"1260", "x", "wkw"},    {"12#", "x", "wkw"},      {"*", "", "wko"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        extensions.set(extension_id(anna), extensions_col::wakeup, str("x"), false);
        next_call();
        enter("wkw");
        press(c.keys);
        EXPECT_EQ(state(), c.word);
        EXPECT_EQ(text_of(get_extension_value(anna, extensions_col::wakeup)), c.stored);
        if (std::string(c.word) == "wkw") {
            EXPECT_EQ(column(cobjs_col::i1), "");
        }
    }
}

// 40 may clean up 41: typed digits and "*" leave the stored account alone,
// "#" resets 41 (its PIN kept, its settings gone), tells its phones to
// fetch their settings and restart, and ends the call.
TEST_F(star_code_keypad, cleanup_resets_only_the_account_the_code_stored)
{
    static std::vector<std::pair<int, std::string>> notices;
    notices.clear();
    registration_hooks.send_event_notify = [](int account, int, const str& event, const str&, const str&) {
        notices.emplace_back(account, text_of(event));
    };
    domains.set(domain, domains_col::code_cleanup, str("*44"), false);
    set_extension_value(carl, extensions_col::mb_pin, str("1357"));
    set_extension_value(carl, extensions_col::dnd, str("true"));
    set_extension_value(anna, extensions_col::dnd, str("true"));
    set_extension_value(anna, extensions_col::cleanup, str("41"));
    starcode_start(call, str("*4441"), false);
    EXPECT_EQ(state(), "cleanup");
    EXPECT_EQ(column(cobjs_col::i1), std::to_string(carl));
    press("40*");
    EXPECT_EQ(state(), "cleanup");
    EXPECT_EQ(column(cobjs_col::i1), std::to_string(carl));
    press("#");
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(text_of(get_extension_value(carl, extensions_col::dnd)), "");
    EXPECT_EQ(text_of(get_extension_value(carl, extensions_col::mb_pin)), "1357");
    EXPECT_EQ(text_of(get_extension_value(anna, extensions_col::dnd)), "true");
    EXPECT_EQ(notices, (std::vector<std::pair<int, std::string>>{{carl, "check-sync;reboot=true"}}));

    // Without 41 in the list the code is refused; with no extension named,
    // the caller's own account is the one stored.
    set_extension_value(anna, extensions_col::cleanup, str("42"));
    system_log_capture log({log_category::APP});
    next_call();
    starcode_start(call, str("*4441"), false);
    EXPECT_EQ(state(), "not_allowed");
    EXPECT_EQ(log.level_of("Cleaning up of extension 41 failed, permission denied"), 5);
    next_call();
    starcode_start(call, str("*44"), false);
    EXPECT_EQ(state(), "cleanup");
    EXPECT_EQ(column(cobjs_col::i1), std::to_string(anna));
}

class star_code_prompt_recording : public star_code_keypad {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        star_code_keypad::SetUp();
        row = attendants.add(false);
        attendants.set(row, attendants_col::wavfile, str("old value"), false);
        job = "attendants " + std::to_string(row) + " recordings/att7.wav wavfile new+value old+value";
    }
    // The commands of one name since the last look.
    std::vector<std::string> named(const std::vector<std::string>& all, const char* start)
    {
        return commands_named(all, start);
    }
    int row = 0;
    std::string job;
};

// The prompt plays, digits cannot touch the job, its end starts the
// recording into the file and stores the new value; "1" is a new take,
// "*" brings the old value back and deletes the file.
TEST_F(star_code_prompt_recording, records_retakes_and_discards)
{
    domains.set(domain, domains_col::max_mb_duration, str("120"), false);
    enter("prerec", job.c_str());
    press("123");
    EXPECT_EQ(column(cobjs_col::i1), job);
    starcode_eof(call);
    EXPECT_EQ(state(), "record");
    auto sent = take_commands();
    const auto recording = named(sent, "<sns:SetRecording>");
    ASSERT_EQ(recording.size(), 1u);
    EXPECT_EQ(element_of(recording[0], "RecordFile"), "recordings/att7.wav");
    EXPECT_EQ(element_of(recording[0], "ID"), "prompt");
    const auto cached = named(sent, "<sns:DeleteFile>");
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(element_of(cached[0], "Cache"), "true");
    EXPECT_EQ(text_of(attendants.get(row, attendants_col::wavfile)), "new value");
    EXPECT_EQ(cobj_pending_callbacks(call, str("record-limit")), 1);
    press("5#");
    EXPECT_EQ(state(), "record");
    press("1");
    EXPECT_EQ(state(), "prerec");
    const auto stopped = named(take_commands(), "<sns:SetRecording>");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(element_of(stopped[0], "RecordFile"), "");
    press("*");
    EXPECT_EQ(state(), "deleted");
    EXPECT_EQ(text_of(attendants.get(row, attendants_col::wavfile)), "old value");
    const auto deleted = named(take_commands(), "<sns:DeleteFile>");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(element_of(deleted[0], "Name"), "recordings/att7.wav");
    EXPECT_EQ(element_of(deleted[0], "Cache"), "false");
}

// A take kept (the caller hangs up while recording) takes the file the row
// named before along; a discarded take leaves it and the row names it again.
TEST_F(star_code_prompt_recording, a_kept_take_replaces_the_file_before_and_a_discarded_one_keeps_it)
{
    const int desk = make_account(domain, {"70"}, "attendants");
    users.set(desk, users_col::id, str(row, 1), true);
    const std::string before = "recordings/att-before0000000.wav";
    const std::string take = "recordings/att-take000000000.wav";
    make_directories(value_of(before));
    ASSERT_TRUE(write_whole_file(str("before"), value_of(before)));
    attendants.set(row, attendants_col::wavfile, value_of(before), false);
    const std::string recorded = "attendants " + std::to_string(row) + " " + take + " wavfile  " +
                                 text_of(url_encode(value_of(before)));
    enter("prerec", recorded.c_str());
    starcode_eof(call);
    ASSERT_EQ(state(), "record");
    EXPECT_EQ(text_of(attendants.get(row, attendants_col::wavfile)), take);
    press("*");
    EXPECT_EQ(state(), "deleted");
    EXPECT_EQ(text_of(attendants.get(row, attendants_col::wavfile)), before);
    starcode_hangup(call, caller, caller);
    EXPECT_TRUE(file_exists(value_of(before)));

    next_call();
    enter("prerec", recorded.c_str());
    starcode_eof(call);
    ASSERT_EQ(state(), "record");
    starcode_hangup(call, caller, caller);
    EXPECT_EQ(text_of(attendants.get(row, attendants_col::wavfile)), take);
    EXPECT_FALSE(file_exists(value_of(before)));
}

// As a message does, the recording stops at the domain's longest message.
TEST_F(star_code_prompt_recording, stops_at_the_longest_message)
{
    domains.set(domain, domains_col::max_mb_duration, str("90"), false);
    enter("prerec", job.c_str());
    {
        starcode view(call);
        starcode_set_state(view, str("record"));
    }
    take_commands();
    ASSERT_EQ(cobj_pending_callbacks(call, str("record-limit")), 1);
    starcode_timeout(call, 0, str("record-limit"), str());
    const auto stopped = named(take_commands(), "<sns:SetRecording>");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(element_of(stopped[0], "RecordFile"), "");
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(text_of(attendants.get(row, attendants_col::wavfile)), "new value");
}

// A domain without a longest message still ends a prompt recording: a
// phone left off the hook in "record" is hung up after five minutes, what
// it recorded kept; a longest message beyond a day counts as a day rather
// than as milliseconds that wrap to a timer firing within a second.
TEST_F(star_code_prompt_recording, without_a_longest_message_stops_after_five_minutes)
{
    call_type_duties& type = *call_type_hooks(str("starcode"));
    const call_type_duties saved = type;
    type.timeout = starcode_timeout;
    driven_timers::start();
    const struct {
        const char* longest;
        int ends_after_s;
    } cases[] = {{"0", 300}, {"", 300}, {"-3", 300}, {"x", 300}, {"45", 45}, {"4294968", 24 * 3600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("longest message \"") + c.longest + "\"");
        clear_cobj_callbacks();
        call = make_call("starcode");
        cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
        caller = make_leg(call, "k1", "connected", anna, true);
        domains.set(domain, domains_col::max_mb_duration, str(c.longest), false);
        system_log_capture log({log_category::APP});
        enter("prerec", job.c_str());
        starcode_eof(call);
        ASSERT_EQ(state(), "record");
        take_commands();
        driven_timers::advance_ms(int64_t(c.ends_after_s - 1) * 1000);
        ASSERT_EQ(state(), "record");
        EXPECT_NE(leg_state(caller), "terminated");
        driven_timers::advance_ms(1000);
        EXPECT_EQ(leg_state(caller), "terminated");
        const auto stopped = named(take_commands(), "<sns:SetRecording>");
        ASSERT_EQ(stopped.size(), 1u);
        EXPECT_EQ(element_of(stopped[0], "RecordFile"), "");
        EXPECT_EQ(log.count_containing("prompt recording stopped at its longest, " + std::to_string(c.ends_after_s) +
                                       " seconds"),
                  1);
        EXPECT_EQ(text_of(attendants.get(row, attendants_col::wavfile)), "new value");
    }
    clear_cobj_callbacks();
    driven_timers::stop();
    type = saved;
}

// A job that names a table of no recorded feature, no row, or a file
// outside the recordings folder records nothing and deletes nothing.
TEST_F(star_code_prompt_recording, refuses_jobs_outside_the_recorded_features)
{
    const std::string r = std::to_string(row);
    const std::string jobs[] = {
        "extensions " + std::to_string(extension_id(anna)) + " recordings/att7.wav mb_pin 1 2",
        "attendants 0 recordings/att7.wav wavfile new old",
        "attendants 999 recordings/att7.wav wavfile new old",
        "attendants " + r + " ../pbx.xml wavfile new old",
        "attendants " + r + " recordings/../../pbx.wav wavfile new old",
        "attendants " + r + " /etc/att.wav wavfile new old",
    };
    for (const std::string& each : jobs) {
        SCOPED_TRACE(each);
        next_call();
        enter("record", each.c_str());
        {
            starcode view(call);
            view.word = str("prerec");
            starcode_set_state(view, str("record"));
        }
        EXPECT_EQ(state(), "record");
        press("*");
        EXPECT_EQ(state(), "deleted");
        const auto sent = take_commands();
        EXPECT_TRUE(named(sent, "<sns:SetRecording>").size() <= 1u);
        for (const std::string& recording : named(sent, "<sns:SetRecording>"))
            EXPECT_EQ(element_of(recording, "RecordFile"), "");
        EXPECT_TRUE(named(sent, "<sns:DeleteFile>").empty());
        EXPECT_EQ(text_of(attendants.get(row, attendants_col::wavfile)), "old value");
        EXPECT_EQ(text_of(get_extension_value(anna, extensions_col::mb_pin)), "2580");
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
