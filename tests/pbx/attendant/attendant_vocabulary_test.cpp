// The attendant's shared words in use: each state, entered the way the
// attendant enters it, stores its name, moves the call's phase and plays its
// prompt list to the caller; a name that differs in letter case or by a
// blank is no state; and the attendant's sources name states, timers,
// keywords and prompt files only through the one set of constants.
#include "pbx/attendant/attendant_vocabulary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_prompts.h"
#include "tests/pbx/attendant/attendant_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

namespace fs = std::filesystem;

// A prompt list as the engine is told to play it: the call's language,
// tones and music folders in place of their placeholders.
std::string resolved(std::string list)
{
    for (const auto& [placeholder, folder] :
         {std::pair{"$a/", "audio_en/"}, std::pair{"$t/", "audio_en/"}, std::pair{"$m/", "audio_moh/"}})
        for (size_t at = list.find(placeholder); at != std::string::npos; at = list.find(placeholder, at))
            list.replace(at, 3, folder);
    return list;
}

class attendant_vocabulary : public attendant_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        attendant_calls::SetUp();
        desk = make_attendant();
    }
    // A fresh call to carl's extension, or to the auto attendant, whose view
    // enters the state; what the caller was played then.
    played enter(const char* state_name, bool auto_attendant) REQUIRES(ctrl_run_mutex)
    {
        call = make_call("attendant");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::from, str("\"Anna\" <sip:40@pbx.example.test>"), false);
        if (auto_attendant) cobjs.set(call, cobjs_col::iu, str(desk, 1), false);
        take_commands();
        clear_cobj_callbacks();
        {
            attendant view(call, 0);
            view.target = carl;
            view.digits = str("41");
            view.match_list = str(carl, 1);
            attendant_set_state(view, str(state_name));
        }
        return last_played(take_commands(), "caller");
    }
    int desk = 0;
};

TEST_F(attendant_vocabulary, each_state_plays_its_list_in_its_phase)
{
    const struct {
        const char* state;
        bool auto_attendant;
        const char* phase;
        const char* prompts;
    } cases[] = {
        {"wait", true, "dw", "$m/noise.wav"},
        {"welcome", true, "dw", "$a/aa_welcome_auto.wav space20"},
        {"ask_extension", true, "dw", "$a/aa_enter_extension_number.wav space20"},
        {"wait_digits", true, "dw", ""},
        {"special", true, "dw", ""},
        {"say_ver", true, "dw", "$a/bi_5.wav $a/bi_dot.wav $a/bi_4.wav $a/bi_dot.wav $a/bi_0.wav"},
        {"say_name", true, "dw", "$a/aa_say_extension.wav $a/bi_4.wav $a/bi_1.wav"},
        {"search_name", true, "dw", "$a/aa_enter_first_name.wav space50"},
        {"select_name", true, "dw", "$a/aa_for.wav $a/bi_4.wav $a/bi_1.wav $a/bi_press_1.wav space50"},
        {"name_not_existing", true, "dw", "$a/aa_not_existing.wav space20"},
        {"not_existing", false, "dw", "$a/aa_not_existing.wav space20"},
        {"busy", false, "dw", "$a/aa_busy_callback.wav space50"},
        {"no_answer", false, "dw", "$a/aa_no_answer.wav space50"},
        {"blocked", false, "dw", "$a/aa_no_anonymous.wav $a/aa_try_valid.wav space50"},
        {"pdenied", false, "dw", "$a/code_unavailable.wav"},
        {"noise", false, "dr", "$m/noise.wav"},
        {"ringing", false, "dr", "$t/ringback.wav"},
        {"redirecting", false, "dr", "$a/pb_hold_redirect.wav"},
        {"ask1", false, "dw", "$a/aa_say_name.wav $m/mb_beep.wav"},
        // Entering ask2 stops the caller's prompt and records the name.
        {"ask2", false, "dw", ""},
        {"ask3", false, "dw", "$a/pb_hold.wav space50"},
        {"ask4", false, "dw", "$a/pb_hold.wav space50"},
        {"ask_cb", false, "dw",
         "$a/aa_busy_callback.wav space10 $a/aa_receive_callback.wav $a/aa_leave_message.wav space50"},
        {"ask_cb2", false, "dw",
         "$a/aa_no_answer.wav space10 $a/aa_receive_callback.wav $a/aa_leave_message.wav space50"},
        {"callback_active", false, "dw", "$a/bi_active.wav"},
        {"callback_added", false, "dw", "$a/aa_callback_added.wav"},
        {"action_pin", true, "dw", "$a/ex_enter_access_code.wav space20"},
        {"action_wrong_pin", true, "dw", "$a/ex_wrong_pin_try_again.wav space20"},
        {"action_thanks", true, "dw", "$a/aa_thanks.wav"},
        {"action_failed", true, "dw", ""},
        {"connected", false, "dt", ""},
    };
    system_log_capture log({log_category::APP});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(enter(c.state, c.auto_attendant).prompts, resolved(c.prompts));
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(call_column(cobjs_col::st), c.phase);
    }
    // Every one of them is a state: none was refused as unknown.
    EXPECT_EQ(log.level_of("Attendant: Illegal state", true), -1);
    // "wait" is a state and a timer at once: entering the state arms the
    // timer of the same name.
    enter("wait", true);
    EXPECT_EQ(cobj_callback_count(), 1);
    on_cobj_timer(call, 0, str("wait"), str());
    EXPECT_EQ(state(), "welcome");
    EXPECT_EQ(call_column(cobjs_col::st), "dt");
    // The service code's address: the four numbers of an IPv4 address
    // between dots.
    const std::string address = enter("say_ip", true).prompts;
    const std::string number = R"(( audio_en/bi_[0-9]+\.wav)+)";
    const std::regex four_numbers(R"(audio_en/aa_your_ip_is\.wav)" + number + R"(( audio_en/bi_dot\.wav)" + number +
                                  "){3} space50");
    EXPECT_TRUE(std::regex_match(address, four_numbers)) << address;
}

TEST_F(attendant_vocabulary, redirect_prompt_goes_to_the_called_party)
{
    call = make_call("attendant");
    caller_leg = make_leg(call, "caller", "connected", anna, true);
    const int called = make_leg(call, "called", "connected", carl);
    cobjs.set(call, cobjs_col::from, str("\"Anna\" <sip:40@pbx.example.test>"), false);
    take_commands();
    {
        attendant view(call, 0);
        view.target = carl;
        attendant_set_state(view, str("ring_regirect"));
    }
    const std::vector<std::string> sent = take_commands();
    EXPECT_EQ(last_played(sent, "called").prompts, resolved("$a/aa_redirect_dest.wav"));
    EXPECT_EQ(last_played(sent, "caller").prompts, "");
    EXPECT_EQ(call_column(cobjs_col::st), "dr");
    (void)called;
}

TEST_F(attendant_vocabulary, a_name_in_other_letters_or_with_a_blank_is_no_state)
{
    system_log_capture log({log_category::APP});
    for (const char* name : {"Welcome", "welcome ", "RINGING", "ring_redirect"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(enter(name, true).prompts, "");
        EXPECT_TRUE(log.has(std::string("Attendant: Illegal state ") + name));
    }
    // The end of a prompt in such a state changes nothing either.
    {
        attendant view(call, 0);
        view.state = str("Noise");
        attendant_eof(view);
        EXPECT_EQ(text_of(view.state), "Noise");
    }
    EXPECT_TRUE(log.has("Attendant: Illegal state Noise"));
}

// The attendant's sources with comments and the constants' own unit left
// out: no literal of a state, timer or keyword, and no prompt file or
// pause, outside the places where the same word means something else (a
// column of the attendant's row, the call object's own state, a call type).
TEST(attendant_vocabulary_sources, no_state_timer_keyword_or_prompt_literal_is_left)
{
    const std::set<std::string> words = {
        // states
        "wait", "welcome", "ask_extension", "wait_digits", "special", "say_ip", "say_ver", "say_name", "search_name",
        "select_name", "name_not_existing", "not_existing", "busy", "no_answer", "blocked", "pdenied", "noise",
        "ringing", "redirecting", "ask1", "ask2", "ask3", "ask4", "ring_regirect", "ask_cb", "ask_cb2",
        "callback_active", "callback_added", "action_pin", "action_wrong_pin", "action_thanks", "action_failed",
        "connected",
        // timers
        "press", "timeout", "loopout", "operator", "extension", "mailbox", "noanswer", "cell", "blind",
        "on_dtmf_timeout", "max_call_duration",
        // keywords
        "pound", "start", "lang", "missed", "*#"};
    const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
    const std::regex prompt(R"(^\$[amt]/|^space[0-9]+$|^audio_|^[a-z0-9_]+\.wav$)");
    const std::regex other_meaning(R"re((attendant_setting\(view, |get_extension_value\([^;)]*str\(|)re"
                                   R"re(cobj_set_state\([^;]*str\(|set_call_owner\([^;]*str\()"[^"]*"$)re");
    const fs::path folder = fs::path(VANTREL_SOURCE_DIR) / "pbx/attendant";
    std::string left;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The IVR node's files speak their own words (node columns, action names).
        if (name.rfind("attendant_vocabulary", 0) == 0 || name.rfind("spoken_numbers", 0) == 0 ||
            name.rfind("ivr_", 0) == 0)
            continue;
        files++;
        std::ifstream in(entry.path());
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            number++;
            const size_t comment = line.find("//");
            if (comment != std::string::npos) line.erase(comment);
            for (std::sregex_iterator m(line.begin(), line.end(), literal); m != std::sregex_iterator(); ++m) {
                const std::string text = (*m)[1].str();
                const std::string before = line.substr(0, size_t(m->position() + m->length()));
                const bool vocabulary = words.count(text) != 0 || std::regex_search(text, prompt);
                if (vocabulary && !std::regex_search(before, other_meaning))
                    left += name + ":" + std::to_string(number) + ": \"" + text + "\"\n";
            }
        }
    }
    EXPECT_GE(files, 8);
    EXPECT_EQ(left, "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
