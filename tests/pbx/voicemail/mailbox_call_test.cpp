// A caller's mailbox call: the view's write-back, the prompt list of each
// state, the entry into the mailbox, the timers and states under a clock the
// test drives (recording, its limit, the inactivity and PIN timers), the
// caller's keys with fax detection and PIN entry, and the finished message.
#include <gtest/gtest.h>

#include "tests/pbx/voicemail/mailbox_call_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST_F(mailbox_calls, view_writes_back_only_what_changed)
{
    {
        mailbox view(call, 0);
        EXPECT_EQ(view.iu, carl);
        EXPECT_EQ(text_of(view.leg_key), "caller");
        EXPECT_EQ(view.leg, caller_leg);
    }
    // Empty i4 and i6 are written as "0": their numbers differ from the text.
    EXPECT_EQ(column(cobjs_col::i4), "0");
    EXPECT_EQ(column(cobjs_col::i6), "0");
    cobjs.set(call, cobjs_col::i2, str("12"), false);
    {
        mailbox view(call, 0);
        view.is = str("menu");
    }
    EXPECT_EQ(column(cobjs_col::is), "menu");
    EXPECT_EQ(column(cobjs_col::i2), "12");
    // A call that ended during the event is not brought back.
    {
        mailbox view(call, 0);
        view.is = str("thanks");
        cobjs.remove(call);
    }
    EXPECT_FALSE(cobjs.exists(call));
}

TEST_F(mailbox_calls, copies_share_the_file_and_keep_or_suffix_the_call_id)
{
    const int source = messages.add(false);
    messages.set(source, messages_col::callid, str("abc"), false);
    messages.set(source, messages_col::filename, str("recordings/msg1.wav"), false);
    messages.set(source, messages_col::to, str("<sip:41@x>"), false);
    const int suffixed = copy_message(7, source, false);
    const int kept = copy_message(7, source, true);
    EXPECT_EQ(text_of(messages.get(suffixed, messages_col::callid)), "abc#7");
    EXPECT_EQ(text_of(messages.get(kept, messages_col::callid)), "abc");
    EXPECT_EQ(text_of(messages.get(kept, messages_col::filename)), "recordings/msg1.wav");
    EXPECT_EQ(text_of(messages.get(kept, messages_col::user)), "7");
    EXPECT_EQ(text_of(messages.get(kept, messages_col::to)), "");
}

TEST_F(mailbox_calls, cell_phone_offer_needs_a_cell_row_then_follows_the_settings)
{
    EXPECT_FALSE(mailbox_offers_cell(domain, carl, str("40")));
    ext(extensions_col::mb_offer_cell, "true");
    EXPECT_FALSE(mailbox_offers_cell(domain, carl, str("40"))) << "no cell row: never offered";
    const int cell = cells.add(false);
    cells.set(cell, cells_col::user, str(carl, 1), false);
    cells.set(cell, cells_col::number, str("15551234567"), false);
    ext(extensions_col::mb_offer_cell, "");
    EXPECT_TRUE(mailbox_offers_cell(domain, carl, str("40")));
    dom(domains_col::mb_offer_cell, "false");
    EXPECT_FALSE(mailbox_offers_cell(domain, carl, str("40")));
    ext(extensions_col::mb_offer_cell, "true");
    EXPECT_TRUE(mailbox_offers_cell(domain, carl, str("40")));
}

TEST_F(mailbox_calls, announcement_prompts)
{
    const struct {
        const char* state;
        const char* name_use;
        const char* personal;
        const char* record_announcement;
        const char* escape;
        int greeting;
        const char* expected;
    } cases[] = {
        // Account name 41 is dialable: spoken digit by digit.
        {"announcement", "", "", "", "",  0,
         "$a/mb_this_is_the_mailbox_of.wav $a/bi_4.wav $a/bi_1.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
        {"anorec", "", "", "", "", 0, "$a/mb_this_is_the_mailbox_of.wav $a/bi_4.wav $a/bi_1.wav"},
        {"announcement", "false", "", "", "", 0,
         "$a/mb_you_have_reached.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
        {"announcement", "false", "", "", "100", 0,
         "$a/mb_you_have_reached.wav $a/mb_leave_msg_after_tone.wav $a/mb_connect_operator.wav "
         "$a/bi_press_0.wav space20 $m/mb_beep.wav"},
        // "-" on the extension keeps its callers from the domain's operator.
        {"announcement", "false", "", "", "-", 0,
         "$a/mb_you_have_reached.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
        {"announcement", "", "recordings/personal%d-1.wav", "", "", 0,
         "recordings/personal%d-1.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
        {"announcement", "", "recordings/personal%d-1.wav", "false", "", 0, "recordings/personal%d-1.wav $m/mb_beep.wav"},
        {"anorec", "", "recordings/personal%d-1.wav", "false", "", 0, "recordings/personal%d-1.wav"},
        // Greeting 3 asked for and listed; greeting 4 asked for but not listed.
        {"announcement", "", "recordings/personal%d-1.wav", "false", "", 3, "recordings/personal%d-3.wav $m/mb_beep.wav"},
        {"announcement", "", "recordings/personal%d-1.wav", "false", "", 4, "recordings/personal%d-1.wav $m/mb_beep.wav"},
        // A stored value that is not one of the owner's own greetings (a
        // message file, another account's greeting, a path out of the
        // folder) is never played: the standard announcement is.
        {"anorec", "false", "recordings/msg1.wav", "", "", 0, "$a/mb_you_have_reached.wav"},
        {"anorec", "false", "recordings/personal999-1.wav", "", "", 0, "$a/mb_you_have_reached.wav"},
        {"anorec", "false", "../pbx.xml", "", "", 0, "$a/mb_you_have_reached.wav"},
        {"anorec", "false", "/etc/passwd", "", "", 0, "$a/mb_you_have_reached.wav"},
    };
    ext(extensions_col::personal_greetings, "1 3");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.expected);
        ext(extensions_col::name_use, c.name_use);
        char personal[256];
        snprintf(personal, sizeof personal, c.personal, carl);
        ext(extensions_col::personal, personal);
        ext(extensions_col::mailbox_escape, c.escape[0] == '-' ? "-" : "");
        domains.set(domain, domains_col::mailbox_escape, str(c.escape[0] == '-' ? "100" : c.escape), false);
        dom(domains_col::record_annoucement, c.record_announcement);
        char expected[512];
        snprintf(expected, sizeof expected, c.expected, carl, carl);
        EXPECT_EQ(prompts_of(c.state, c.greeting), expected);
    }
    // A recorded name is played instead of the digits; a fax-only mailbox
    // answers with silence and busy.
    ext(extensions_col::personal, "");
    ext(extensions_col::name_use, "");
    dom(domains_col::record_annoucement, "");
    domains.set(domain, domains_col::mailbox_escape, str(), false);
    EXPECT_TRUE(write_whole_file(str("RIFF...."), name_recording_file(carl)));
    EXPECT_EQ(prompts_of("anorec"), "$a/mb_this_is_the_mailbox_of.wav " + text_of(name_recording_file(carl)));
    ext(extensions_col::mb_enable, "fax");
    EXPECT_EQ(prompts_of("announcement"), "space50 space50 $a/busy.wav");
}

TEST_F(mailbox_calls, message_count_and_fixed_prompts)
{
    const auto add_vmail = [&](const char* is_new) REQUIRES(ctrl_run_mutex) {
        const int row = messages.add(false);
        messages.set(row, messages_col::user, str(carl, 1), false);
        messages.set(row, messages_col::type, str("vmail"), false);
        messages.set(row, messages_col::new_, str(is_new), false);
        messages.set(row, messages_col::start, atimestamp::now().get_string(), false);
        messages.set(row, messages_col::filename, str("recordings/none.wav"), false);
    };
    EXPECT_EQ(prompts_of("read_messages"), "$a/mb_you_have.wav $a/bi_0.wav $a/mb_messages.wav space20");
    add_vmail("true");
    EXPECT_EQ(prompts_of("read_messages"), "$a/mb_you_have.wav $a/bi_1f.wav $a/mb_new.wav $a/mb_message.wav");
    add_vmail("true");
    add_vmail("false");
    EXPECT_EQ(prompts_of("read_messages"),
              "$a/mb_you_have.wav $a/bi_2.wav $a/mb_new.wav $a/mb_and.wav $a/bi_1f.wav $a/mb_saved.wav "
              "$a/mb_messages.wav");
    const struct {
        const char* state;
        const char* expected;
    } fixed[] = {
        {"announcement3", "$a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
        {"annfax", "space10 $m/bi_ced.wav space50 $m/bi_ced.wav space50 $a/busy.wav"},
        {"full", "$a/mb_full.wav"},
        {"record", ""},
        {"wait_pin", ""},
        {"thanks", "$a/mb_thank_you_for_message.wav"},
        {"thanks2", "$a/mb_message_deleted.wav"},
        {"ask_pin", "$a/ex_enter_access_code.wav"},
        {"wrong_pin", "$a/mb_wrong_pin.wav space20"},
        {"fax", "$m/bi_ced.wav space10"},
        {"after_recording",
         "$a/mb_after_recording.wav space10 $a/mb_to_send.wav $a/bi_4.wav $a/bi_1.wav $a/bi_press_9.wav space20"},
        {"no_such_state", ""},
    };
    for (const auto& c : fixed) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(prompts_of(c.state), c.expected);
    }
}

TEST_F(mailbox_calls, diversion_value_by_style)
{
    ctrl_write_registry(setting::diversion_style, str(""), false);
    cobj_set_diversion(call, carl, str("user-busy"));
    EXPECT_EQ(column(cobjs_col::diversion), "<tel:41>;reason=user-busy;screen=no;privacy=off");
    ctrl_write_registry(setting::diversion_style, str("sip"), false);
    const std::string from = text_of(diversion_value(carl, str("no-answer")));
    EXPECT_EQ(from.find("<sip:41@pbx.example.test>"), from.find("<")) << from;
    EXPECT_NE(from.find(">;reason=no-answer;screen=no;privacy=off"), std::string::npos) << from;
    ctrl_write_registry(setting::diversion_style, str(""), false);
}

TEST_F(mailbox_calls, a_caller_hears_the_greeting_and_leaves_a_message)
{
    start();
    EXPECT_EQ(column(cobjs_col::state), "connected");
    EXPECT_EQ(leg_state(caller_leg), "connected");
    EXPECT_EQ(state(), "announcement");
    EXPECT_EQ(sent("FaxDetection").size(), 1u);
    const int message = record();
    EXPECT_EQ(text_of(messages.get(message, messages_col::type)), "com");
    advance_s(5);
    caller_hangs_up();
    EXPECT_TRUE(call_gone());
    EXPECT_EQ(text_of(messages.get(message, messages_col::type)), "vmail");
    EXPECT_EQ(text_of(messages.get(message, messages_col::duration)), "5");
    EXPECT_EQ(text_of(messages.get(message, messages_col::callid)), "sip-call-1");
    // Not yet written by the engine: delivery waits for the file.
    EXPECT_EQ(text_of(messages.get(message, messages_col::when)), "send");
}

TEST_F(mailbox_calls, a_hang_up_within_the_minimum_leaves_no_message)
{
    const struct {
        const char* min_dur;
        int after_ms;
        bool kept;
    } cases[] = {{"", 900, false}, {"", 1000, true}, {"x", 500, false}, {"0", 0, true}, {"3", 2500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.min_dur) + " " + std::to_string(c.after_ms));
        messages.clear();
        call = make_call("mailbox");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
        dom(domains_col::mb_min_dur, c.min_dur);
        start();
        const int message = record();
        advance_ms(c.after_ms);
        caller_hangs_up();
        EXPECT_EQ(messages.exists(message), c.kept);
        EXPECT_EQ(vmail_rows(), c.kept ? 1 : 0);
    }
}

TEST_F(mailbox_calls, a_recording_lasts_as_long_as_the_domain_lets_a_message_last)
{
    // The recording stops at the longest message the domain allows, and the
    // menu after it waits 30 s; no timer armed earlier (as the call came
    // in) cuts it short. Without a longest message the call's one timer
    // ends it an hour after the recording began.
    const struct {
        const char* longest;
        int greeting_s;
        int ended_at_s;
        const char* duration;
    } cases[] = {
        {"600", 0, 630, "600"}, {"400", 0, 430, "400"},    {"3600", 20, 3650, "3600"},
        {"0", 0, 3600, "3600"}, {"", 40, 3640, "3600"},    {"120", 0, 150, "120"},
        // Beyond a day counts as a day, not as milliseconds that wrap to a
        // timer firing within a second.
        {"4294968", 0, 86430, "86400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.longest) + " after a greeting of " + std::to_string(c.greeting_s) + " s");
        messages.clear();
        call = make_call("mailbox");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
        dom(domains_col::max_mb_duration, c.longest);
        start();
        advance_s(c.greeting_s);
        const int message = record();
        EXPECT_EQ(pending("inactive"), 1) << "entering the recording replaces the entry's timer";
        advance_s(c.ended_at_s - c.greeting_s - 1);
        ASSERT_FALSE(call_gone());
        advance_s(1);
        EXPECT_TRUE(call_gone());
        ASSERT_TRUE(messages.exists(message));
        EXPECT_EQ(text_of(messages.get(message, messages_col::type)), "vmail");
        EXPECT_EQ(text_of(messages.get(message, messages_col::duration)), c.duration);
        EXPECT_EQ(vmail_rows(), 1);
        clear_cobj_callbacks();
    }
}

TEST_F(mailbox_calls, each_key_puts_the_end_off_and_none_cuts_a_recording)
{
    ext(extensions_col::mb_pin, "4711");
    dom(domains_col::max_mb_duration, "400");
    start();
    prompt_end();
    EXPECT_EQ(state(), "record");
    // A key while the caller speaks leaves the recording its whole length.
    advance_s(10);
    keys("5");
    EXPECT_EQ(pending("inactive"), 1);
    advance_s(389);
    ASSERT_FALSE(call_gone());
    EXPECT_EQ(state(), "record");
    advance_s(1);
    EXPECT_EQ(state(), "after_recording");
    // The menu after the recording waits 30 s; the hang-up then delivers
    // the message.
    advance_s(29);
    ASSERT_FALSE(call_gone());
    advance_s(1);
    EXPECT_TRUE(call_gone());
    EXPECT_EQ(vmail_rows(), 1);

    // The owner in his menus, a key every 15 s for ten minutes: each key
    // re-arms the one timer, which ends the call 300 s after the last.
    clear_cobj_callbacks();
    ext(extensions_col::mb_pin, "");
    call = make_call("mailbox");
    caller_leg = make_leg(call, "caller", "ringback", anna, true);
    cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
    start(true);
    // Without a recorded name the owner's first menu asks for one.
    EXPECT_EQ(state(), "name_greet");
    for (int round = 0; round < 40; round++) {
        advance_s(15);
        keys("7");
        ASSERT_FALSE(call_gone()) << round;
        EXPECT_EQ(pending("inactive"), 1);
    }
    advance_s(299);
    ASSERT_FALSE(call_gone());
    advance_s(1);
    EXPECT_TRUE(call_gone());
}

TEST_F(mailbox_calls, after_recording_keys)
{
    start();
    int message = record();
    advance_s(3);
    keys("#");
    keys("3");
    EXPECT_EQ(text_of(messages.get(message, messages_col::urgent)), "urgent");
    EXPECT_EQ(state(), "after_recording");
    keys("4");
    EXPECT_EQ(text_of(messages.get(message, messages_col::urgent)), "private");
    keys("2");
    EXPECT_FALSE(messages.exists(message));
    EXPECT_EQ(state(), "announcement3");
    message = record();
    advance_s(2);
    keys("*");
    keys("1");
    EXPECT_FALSE(messages.exists(message));
    EXPECT_EQ(state(), "thanks2");
    prompt_end();
    const std::vector<std::string> ends = sent("SetDialogState");
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(element_of(ends.back(), "StateCode"), "487");
}

TEST_F(mailbox_calls, sending_completes_the_message_at_once)
{
    start();
    const int message = record();
    advance_s(4);
    messages.set(message, messages_col::avail, str("true"), false);
    keys("#9");
    EXPECT_EQ(state(), "thanks");
    EXPECT_EQ(text_of(messages.get(message, messages_col::type)), "vmail");
    EXPECT_EQ(text_of(messages.get(message, messages_col::when)), "");
}

TEST_F(mailbox_calls, wrong_pins_are_limited)
{
    const struct {
        const char* fail_count;
        int wrong_before_hang_up;
    } cases[] = {{"", 3}, {"0", 3}, {"x", 3}, {"1", 1}, {"3", 3},
                 // The count across calls locks the mailbox at the fifth.
                 {"5", 4}};
    ext(extensions_col::mb_pin, "4711");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("mb_fail_count '") + c.fail_count + "'");
        clear_pin_guesses();
        call = make_call("mailbox");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
        dom(domains_col::mb_fail_count, c.fail_count);
        start();
        keys("*");
        EXPECT_EQ(state(), "ask_pin");
        for (int wrong = 0; wrong < c.wrong_before_hang_up; wrong++) {
            keys("1234");
            ASSERT_EQ(state(), "wrong_pin") << "attempt " << wrong + 1;
            prompt_end();
            ASSERT_EQ(state(), "ask_pin");
        }
        keys("9999");
        EXPECT_TRUE(call_gone());
    }
}

// Wrong PINs count across calls: a caller cannot guess on by calling again.
// A right PIN starts the count afresh, and while the mailbox is locked even
// the right PIN is refused.
TEST_F(mailbox_calls, wrong_pins_count_across_calls)
{
    ext(extensions_col::mb_pin, "4711");
    auto new_call = [&] {
        call = make_call("mailbox");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
        start();
        keys("*");
        EXPECT_EQ(state(), "ask_pin");
    };
    auto wrong = [&](int times) {
        for (int n = 0; n < times; n++) {
            keys("1234");
            ASSERT_EQ(state(), "wrong_pin");
            prompt_end();
        }
    };
    // Two wrong and the right one, twice: the right PIN forgets the wrong.
    for (int round = 0; round < 2; round++) {
        new_call();
        wrong(2);
        keys("4711");
        EXPECT_EQ(state(), "menu") << "round " << round;
    }
    new_call();
    wrong(3);
    ASSERT_FALSE(call_gone()) << "four wrong PINs since the last right one";
    keys("1234");  // the fourth since the right PIN; this call's last try
    EXPECT_TRUE(call_gone());
    new_call();
    keys("1234");  // the fifth: locks the mailbox
    EXPECT_TRUE(call_gone());
    new_call();
    keys("4711");
    EXPECT_TRUE(call_gone()) << "the right PIN is refused while locked";
    EXPECT_NE(state(), "menu");
}

// A caller hung up for wrong PINs still gets the mailbox's own hang-up
// handling, which drops the owner's unsent messages.
TEST_F(mailbox_calls, hang_up_for_wrong_pins_runs_the_mailbox_clean_up)
{
    ext(extensions_col::mb_pin, "4711");
    dom(domains_col::mb_fail_count, "1");
    const int unsent = messages.add(false);
    messages.set(unsent, messages_col::user, str(carl, 1), false);
    messages.set(unsent, messages_col::type, str("msg"), false);
    start();
    keys("*");
    keys("1234");
    prompt_end();
    keys("1234");
    ASSERT_TRUE(call_gone());
    EXPECT_FALSE(messages.exists(unsent));
}

TEST_F(mailbox_calls, pin_entry)
{
    ext(extensions_col::mb_pin, "4711");
    const struct {
        const char* typed;
        const char* after;
    } cases[] = {
        {"4711", "menu"},     // the fourth digit judges
        {"47#", "wrong_pin"}, // "#" judges any length
        {"12*4711", "menu"},  // "*" clears
        {"471", "ask_pin"},   // waits for more
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        call = make_call("mailbox");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
        start();
        keys("*");
        keys(c.typed);
        EXPECT_EQ(state(), c.after);
    }
    // A digit during the greeting starts the PIN; only a PIN of two or more
    // characters can be reached that way.
    call = make_call("mailbox");
    caller_leg = make_leg(call, "caller", "ringback", anna, true);
    cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
    start();
    keys("4");
    EXPECT_EQ(state(), "wait_pin");
    EXPECT_EQ(column(cobjs_col::i2), "4");
    keys("711");
    EXPECT_EQ(state(), "menu");
}

TEST_F(mailbox_calls, a_pin_is_judged_from_its_last_key)
{
    ext(extensions_col::mb_pin, "4711");
    start();
    keys("4");
    EXPECT_EQ(state(), "wait_pin");
    EXPECT_EQ(pending("nopin"), 1);
    advance_s(4);
    keys("7");
    advance_s(9);
    keys("1");
    EXPECT_EQ(pending("nopin"), 1) << "each key replaces the pending timer";
    advance_s(9);
    EXPECT_EQ(state(), "wait_pin");
    advance_s(1);
    EXPECT_EQ(state(), "wrong_pin");
    // The bounded entry: a long run of keys collects at most the bound.
    ext(extensions_col::mb_pin, std::string(40, '5').c_str());
    keys("5");
    keys(std::string(60, '5').c_str());
    EXPECT_LE(column(cobjs_col::i2).size(), size_t(mailbox_max_digits));
}

TEST_F(mailbox_calls, the_owner_calling_in_is_asked_for_the_pin)
{
    legs.set(caller_leg, legs_col::ext, str(carl, 1), false);
    ext(extensions_col::mb_pin, "12");
    start();
    EXPECT_EQ(state(), "ask_pin");
    legs.set(caller_leg, legs_col::ext, str(anna, 1), false);
    call = make_call("mailbox");
    caller_leg = make_leg(call, "caller", "ringback", anna, true);
    cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
    mailbox_start_owner_call(call, carl);
    EXPECT_EQ(state(), "ask_pin") << "the placed call about a new message has owner access";
    ext(extensions_col::mb_pin, "");
    ext(extensions_col::name_use, "true");
    call = make_call("mailbox");
    caller_leg = make_leg(call, "caller", "ringback", anna, true);
    cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
    mailbox_start_owner_call(call, carl);
    EXPECT_EQ(state(), "menu");
}

TEST_F(mailbox_calls, fax_tone_and_t38_offer)
{
    start();
    keys("F");
    EXPECT_EQ(state(), "fax");
    take_commands();
    keys("1");
    EXPECT_TRUE(sent("StartT38").empty()) << "only the offer acts in the fax state";
    prompt_end();
    std::vector<std::string> t38 = sent("StartT38");
    ASSERT_EQ(t38.size(), 1u);
    const std::set<int> faxes = messages.select(messages_col::type, str("fax"));
    ASSERT_EQ(faxes.size(), 1u);
    EXPECT_EQ(element_of(t38[0], "RecordFile"), text_of(messages.get(*faxes.begin(), messages_col::filename)));
    EXPECT_NE(element_of(t38[0], "RecordFile").find(".pdf"), std::string::npos);

    // An offer during the greeting starts the reception at once.
    messages.clear();
    call = make_call("mailbox");
    caller_leg = make_leg(call, "caller", "ringback", anna, true);
    cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
    start();
    take_commands();
    keys("G");
    EXPECT_EQ(state(), "fax");
    EXPECT_EQ(messages.select(messages_col::type, str("fax")).size(), 1u);
    // The end of the fax tone that still plays names the same document: one
    // row, one file.
    prompt_end();
    t38 = sent("StartT38");
    ASSERT_EQ(t38.size(), 2u);
    EXPECT_EQ(element_of(t38[0], "RecordFile"), element_of(t38[1], "RecordFile"));
    EXPECT_EQ(messages.select(messages_col::type, str("fax")).size(), 1u);
}

TEST_F(mailbox_calls, a_fax_number_call_is_answered_with_the_fax_tone)
{
    mailbox_start_fax_call(call);
    EXPECT_EQ(state(), "annfax");
    keys("G");
    EXPECT_EQ(state(), "fax");
    EXPECT_EQ(messages.select(messages_col::type, str("fax")).size(), 1u);
}

TEST_F(mailbox_calls, unknown_key_texts_are_ignored)
{
    start();
    mailbox_dtmf_event(call, caller_leg, str("12"));
    EXPECT_EQ(state(), "announcement");
}

TEST_F(mailbox_calls, timers_act_on_the_state_of_their_moment)
{
    const struct {
        const char* timer;
        const char* state;
        const char* after;  // "" for a call that ended
    } cases[] = {
        {"stop", "record", "after_recording"},
        {"stop", "after_recording", "after_recording"},
        {"nopin", "wait_pin", "wrong_pin"},
        {"nopin", "ask_pin", "wrong_pin"},
        {"nopin", "menu", "menu"},
        {"comment", "move_rec2", "move_confirm"},
        {"comment", "record", "record"},
        {"inactive", "read_short", "read_short"},
        {"inactive", "next_message", "next_message"},
        {"inactive", "menu", ""},
        {"inactive", "announcement", ""},
        {"other", "record", "record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.timer) + " in " + c.state);
        call = make_call("mailbox");
        caller_leg = make_leg(call, "caller", "connected", anna, true);
        cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
        cobjs.set(call, cobjs_col::is, str(c.state), false);
        cobjs.set(call, cobjs_col::i5, str("1"), false);
        const int message = messages.add(false);
        messages.set(message, messages_col::user, str(carl, 1), false);
        messages.set(message, messages_col::type, str("com"), false);
        messages.set(message, messages_col::start, test_wall_time().get_string(), false);
        cobjs.set(call, cobjs_col::i4, str(message, 1), false);
        mailbox_timer_event(call, 0, str(c.timer), str());
        if (c.after[0] == 0) {
            EXPECT_TRUE(call_gone());
        } else {
            EXPECT_FALSE(call_gone());
            EXPECT_EQ(state(), c.after);
        }
        // A message that plays keeps the call for another 300 s.
        if (std::string(c.timer) == "inactive" && c.after[0] != 0) {
            EXPECT_EQ(pending("inactive"), 1);
        }
    }
}

TEST_F(mailbox_calls, the_end_of_a_prompt_moves_on_by_state)
{
    const struct {
        const char* state;
        const char* after;  // "" for a call that ended with 487
    } cases[] = {
        {"announcement", "record"}, {"announcement3", "record"}, {"record", "thanks"},
        {"wrong_pin", "ask_pin"},   {"rec1", "rec2"},            {"name_prerec", "name_rec"},
        {"greet_prerec", "greet_rec"}, {"name_rec", "name_postrec"}, {"greet_play", "greet_postrec"},
        {"move_rec1", "move_rec2"}, {"mm2", "menu"},             {"after_recording", "after_recording"},
        {"thanks", ""},             {"thanks2", ""},             {"full", ""},
        {"anorec", ""},             {"annfax", ""},              {"ask_pin", "ask_pin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        call = make_call("mailbox");
        caller_leg = make_leg(call, "caller", "connected", anna, true);
        cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
        cobjs.set(call, cobjs_col::is, str(c.state), false);
        take_commands();
        prompt_end();
        if (c.after[0] == 0) {
            const std::vector<std::string> states = sent("SetDialogState");
            ASSERT_FALSE(states.empty());
            EXPECT_EQ(element_of(states.back(), "StateCode"), "487");
            EXPECT_EQ(state(), c.state);
        } else {
            EXPECT_EQ(state(), c.after);
        }
    }
    // A fax-only mailbox ends the call after its announcement.
    ext(extensions_col::mb_enable, "fax");
    call = make_call("mailbox");
    caller_leg = make_leg(call, "caller", "connected", anna, true);
    cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
    cobjs.set(call, cobjs_col::is, str("announcement"), false);
    take_commands();
    prompt_end();
    EXPECT_EQ(state(), "announcement");
    EXPECT_EQ(element_of(sent("SetDialogState").back(), "StateCode"), "487");
}

TEST_F(mailbox_calls, other_entries)
{
    // A star code that plays one message: the owner on his own phone hears
    // it at once unless a PIN is asked for; anyone else goes the full way.
    const int message = messages.add(false);
    messages.set(message, messages_col::user, str(carl, 1), false);
    const str queue = str::sprintf("%d:1", str::make_arg(message));
    const struct {
        int leg_account;
        const char* pin;
        const char* first;
    } reads[] = {{0, "", "read_short"}, {0, "12", "ask_pin"}, {-1, "", "announcement"}};
    for (const auto& c : reads) {
        SCOPED_TRACE(std::string(c.first) + " " + c.pin);
        ext(extensions_col::mb_pin, c.pin);
        ext(extensions_col::name_use, "true");
        call = make_call("mailbox");
        caller_leg = make_leg(call, "caller", "ringback", c.leg_account == 0 ? carl : anna, true);
        cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
        {
            mailbox view(call, 0);
            mailbox_start_read(view, queue);
        }
        EXPECT_EQ(state(), c.first);
    }
    // The recording star codes start with their invitation.
    const struct {
        void (*entry)(mailbox&);
        const char* first;
    } recordings[] = {{mailbox_start_greeting, "greet_prerec"},
                      {mailbox_start_name_recording, "name_prerec"},
                      {mailbox_start_record_message, "rec1"}};
    for (const auto& c : recordings) {
        call = make_call("mailbox");
        caller_leg = make_leg(call, "caller", "ringback", carl, true);
        cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
        {
            mailbox view(call, 0);
            c.entry(view);
        }
        EXPECT_EQ(state(), c.first);
        EXPECT_EQ(pending("inactive"), 1);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
