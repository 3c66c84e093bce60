// What the caller of an auto attendant hears: the welcome, the menu and its
// options, the name directory's matches, the screening list of the called
// party, the menu loop through the end of each prompt, and what entering a
// state does to music, recording and timers.
#include "pbx/attendant/attendant_prompts.h"

#include <gtest/gtest.h>

#include "pbx/attendant/attendant.h"
#include "tests/pbx/attendant/attendant_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class attendant_prompts : public attendant_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        attendant_calls::SetUp();
        desk = make_attendant();
        cobjs.set(call, cobjs_col::iu, str(desk, 1), false);
        cobjs.set(call, cobjs_col::type, str("attendant"), false);
        flag = make_account(domain, {"70"}, "srvflags");
        attendant_hooks.srvflag_state = [](int account) REQUIRES(ctrl_run_mutex) {
            return str(account == flag_on ? "true" : "false");
        };
        flag_on = 0;
    }
    // A new call of the auto attendant from anna's phone.
    void new_call() REQUIRES(ctrl_run_mutex)
    {
        call = make_call("attendant");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::from, str("\"Anna\" <sip:40@pbx.example.test>"), false);
        cobjs.set(call, cobjs_col::iu, str(desk, 1), false);
    }
    std::string list_in(const char* state_name) REQUIRES(ctrl_run_mutex)
    {
        attendant view(call, 0);
        view.state = str(state_name);
        const std::string list = text_of(attendant_prompt_list(view));
        view.call_object = 0;
        return list;
    }
    void set(attendants_col column, const char* value) REQUIRES(ctrl_run_mutex) { attendant_column(desk, column, value); }
    // The pending timers of the call, by name and delay.
    static inline int flag_on = 0;
    int desk = 0;
    int flag = 0;
};

TEST_F(attendant_prompts, gap_silences)
{
    const struct {
        const char* gap;
        const char* silence;
    } cases[] = {{"", "space20"},  {"0", "space5"},        {"1", "space10"},          {"2", "space20"},
                 {"3", "space20 space10"}, {"4", "space20 space20"}, {"5", "space20 space20 space10"},
                 {"7", "space20"}, {"-1", "space20"}};
    for (const auto& c : cases) EXPECT_EQ(text_of(gap_silence(str(c.gap))), c.silence) << c.gap;
}

TEST_F(attendant_prompts, welcome_by_service_flag_own_file_or_default)
{
    struct welcome_case {
        const char* name;
        const char* wf1;
        const char* wc1;
        bool flag_on;
        const char* wavfile;
        const char* play_def;
        const char* def_file;
        const char* list;
    };
    const welcome_case cases[] = {
        {"flagged file while the flag is on", "night.wav", "70", true, "day.wav", "", "", "night.wav"},
        {"own file while the flag is off", "night.wav", "70", false, "day.wav", "", "", "day.wav space20"},
        {"a file without condition is never used", "night.wav", "", true, "", "", "", "$a/aa_welcome_auto.wav space20"},
        {"default file of its own", "", "", false, "", "", "hello.wav", "$a/hello.wav space20"},
        {"nothing to play still ends", "", "", false, "", "false", "", "space5"},
    };
    for (const welcome_case& c : cases) {
        SCOPED_TRACE(c.name);
        set(attendants_col::wf1, c.wf1);
        set(attendants_col::wc1, c.wc1);
        flag_on = c.flag_on ? flag : 0;
        set(attendants_col::wavfile, c.wavfile);
        set(attendants_col::play_def, c.play_def);
        set(attendants_col::def_file, c.def_file);
        EXPECT_EQ(list_in("welcome"), c.list);
    }
}

TEST_F(attendant_prompts, menu_with_options_name_directory_and_operator)
{
    set(attendants_col::input_5, "5#");
    set(attendants_col::prompt_5, "sales");
    set(attendants_col::gap_5, "1");
    set(attendants_col::input_2, "2");
    set(attendants_col::prompt_2, "lang");
    set(attendants_col::second_lang, "de");
    set(attendants_col::name_trigger, "9");
    set(attendants_col::timeout, "10");
    set(attendants_col::operator_, "42 99");
    EXPECT_EQ(list_in("ask_extension"),
              "$a/aa_enter_extension_number.wav audio_de/bi_for_language.wav audio_de/bi_press_2.wav "
              "space10 $a/sales.wav $a/bi_5.wav space10 $a/aa_dial_name_prompt.wav $a/bi_9.wav "
              "space10 $a/aa_general_assistance.wav space20");
    // A caller already in the second language is offered the first.
    set(attendants_col::first_lang, "en");
    cobjs.set(call, cobjs_col::lang, str("de"), false);
    EXPECT_EQ(text_of(attendant_option_prompt(attendant(call, 0), 2)),
              "audio_en/bi_for_language.wav audio_en/bi_press_2.wav");
    // The language switch needs one digit and a second language.
    set(attendants_col::input_2, "21");
    {
        attendant view(call, 0);
        EXPECT_TRUE(attendant_option_prompt(view, 2).empty());
    }
    set(attendants_col::input_2, "2");
    set(attendants_col::second_lang, "");
    set(attendants_col::completion, "pound");
    set(attendants_col::sd, "false");
    set(attendants_col::timeout, "soon");
    EXPECT_EQ(list_in("ask_extension"),
              "$a/aa_enter_extension_number_pound.wav space10 $a/sales.wav $a/bi_5.wav space20");
}

TEST_F(attendant_prompts, name_directory_matches_have_key_prompts_up_to_nine)
{
    str ids;
    for (int i = 0; i < 12; i++) {
        const std::string name = std::to_string(80 + i);
        const int account = make_extension(domain, {name.c_str()});
        ids += str(account, 1) + " ";
    }
    {
        attendant view(call, 0);
        view.match_list = ids;
        view.state = str("select_name");
        const std::string list = text_of(attendant_prompt_list(view));
        int announced = 0;
        for (size_t at = list.find("aa_for.wav"); at != std::string::npos; at = list.find("aa_for.wav", at + 1))
            announced++;
        EXPECT_EQ(announced, 12);
        EXPECT_NE(list.find("bi_press_9.wav"), std::string::npos);
        EXPECT_EQ(list.find("bi_press_10"), std::string::npos);
        EXPECT_EQ(list.rfind("space50"), list.size() - 7);
        EXPECT_EQ(list.rfind("$a/bi_9.wav $a/bi_1.wav"), list.rfind("aa_for.wav") + 11) << list;
        view.call_object = 0;
    }
}

TEST_F(attendant_prompts, screening_list_of_the_called_party)
{
    const int box = make_extension(domain, {"123"});
    extensions.set(users.get(box, users_col::id).to_int(), extensions_col::mailbox_escape, str("0"), false);
    attendant view(call, 0);
    view.target = box;
    view.state = str("ask3");
    view.name_file = str("recordings/anonymous7.wav");
    EXPECT_EQ(text_of(attendant_screening_prompt(view)),
              "$a/aa_incoming_anonymous.wav recordings/anonymous7.wav $a/aa_trying_to_reach.wav "
              "$a/aa_connect_call.wav $a/aa_reject_call.wav $a/aa_voicemail_call.wav $a/aa_redirect_call.wav "
              "$a/aa_park_call.wav $a/aa_add_callback.wav $a/aa_send_operator.wav space50");
    // An anonymous caller cannot be called back; no mailbox, no voicemail key.
    extensions.set(users.get(box, users_col::id).to_int(), extensions_col::mb_enable, str("false"), false);
    extensions.set(users.get(box, users_col::id).to_int(), extensions_col::mailbox_escape, str(""), false);
    cobjs.set(call, cobjs_col::from, str("<sip:anonymous@anonymous.invalid>"), false);
    view.state = str("ringing");
    EXPECT_EQ(text_of(attendant_screening_prompt(view)),
              // A name is no number: only the pauses between its groups remain.
              " space10  space10  $a/aa_trying_to_reach.wav $a/aa_connect_call.wav $a/aa_reject_call.wav "
              "$a/aa_redirect_call.wav $a/aa_park_call.wav space50");
    view.state = str("ring_regirect");
    EXPECT_EQ(text_of(attendant_screening_prompt(view)), "$a/aa_redirect_dest.wav");
    view.call_object = 0;
}

TEST_F(attendant_prompts, menu_loop_ends_in_the_operator_or_loopout_timer)
{
    struct loop_case {
        const char* welcome_loop;
        const char* operator_number;
        int menus_before_end;  // 0: the loop never ends
        const char* end_timer;
    };
    const loop_case cases[] = {
        {"2", "42 99", 2, "operator"},
        {"2", "", 2, "loopout"},
        {"0", "42", 0, ""},
        {"x", "42", 0, ""},
        {"", "42", 0, ""},
    };
    const int desk_phone = make_extension(domain, {"42"});
    for (const loop_case& c : cases) {
        SCOPED_TRACE(std::string("welcome_loop ") + c.welcome_loop + " operator " + c.operator_number);
        new_call();
        clear_cobj_callbacks();
        registrations.clear();
        registration(desk_phone, "reg-42");
        set(attendants_col::welcome_loop, c.welcome_loop);
        set(attendants_col::operator_, c.operator_number);
        {
            attendant view(call, 0);
            view.state = str("welcome");
            view.loop_count = 0;
        }
        int menus = 0;
        for (int round = 0; round < 6 && cobj_callback_count() == 0; round++) {
            attendant view(call, 0);
            if (view.state == "ask_extension") menus++;
            attendant_eof(view);
        }
        if (c.menus_before_end == 0) {
            EXPECT_EQ(cobj_callback_count(), 0);
            continue;
        }
        EXPECT_EQ(menus, c.menus_before_end);
        ASSERT_EQ(cobj_callback_count(), 1);
        take_commands();
        // The end timer fires after one second: the operator routing or the
        // idle hang-up.
        on_cobj_timer(call, 0, str(c.end_timer), str());
        if (std::string(c.end_timer) == "loopout") {
            EXPECT_EQ(caller_final_code(), 486);
        } else {
            ASSERT_EQ(rung_legs().size(), 1u);
            EXPECT_EQ(legs.get(rung_legs()[0], legs_col::ext).to_int(), desk_phone);
        }
    }
}

TEST_F(attendant_prompts, entering_a_state_sets_music_recording_and_replays_the_same_state)
{
    const int music = mohs.add(false);
    mohs.set(music, mohs_col::type, str("wav"), false);
    mohs.set(music, mohs_col::file, str("jazz.wav"), false);
    set(attendants_col::moh, std::to_string(music).c_str());
    {
        attendant view(call, 0);
        attendant_set_state(view, str("welcome"));
    }
    std::vector<std::string> sent = take_commands();
    std::vector<std::string> music_sent = commands_named(sent, "<sns:SetMohFile>");
    ASSERT_EQ(music_sent.size(), 1u);
    EXPECT_EQ(element_of(music_sent[0], "MOHDestination"), "65536");
    EXPECT_EQ(last_played(sent, "caller").code, 200);
    // The same state again replays its list without touching the music.
    cobj_schedule_callback(call, 3000, str("press"), str("#"), false);
    {
        attendant view(call, 0);
        attendant_set_state(view, str("welcome"));
    }
    sent = take_commands();
    EXPECT_TRUE(commands_named(sent, "<sns:SetMohFile>").empty());
    EXPECT_EQ(commands_named(sent, "<sns:SetDialogState>").size(), 1u);
    EXPECT_EQ(cobj_callback_count(), 1) << "the press timer was cancelled";
    // A music row of another domain is not used.
    mohs.set(music, mohs_col::domain, str(domain + 1, 1), false);
    {
        attendant view(call, 0);
        EXPECT_TRUE(attendant_moh_source(view).empty());
    }
    mohs.set(music, mohs_col::domain, str(), false);

    // The caller's name: recorded into a new numbered file while in "ask2",
    // the recording stopped when the state changes.
    std::string first_file;
    for (int round = 0; round < 2; round++) {
        {
            attendant view(call, 0);
            view.name_file = str();
            attendant_set_state(view, str("ask2"));
            if (round == 0) first_file = text_of(view.name_file);
            else EXPECT_EQ(text_of(view.name_file), first_file.substr(0, 20) +
                                                     std::to_string(std::stoi(first_file.substr(20)) + 1) + ".wav");
            attendant_set_state(view, str("ask3"));
        }
        sent = take_commands();
        const std::vector<std::string> recordings = commands_named(sent, "<sns:SetRecording>");
        ASSERT_EQ(recordings.size(), 2u);
        EXPECT_EQ(element_of(recordings[0], "ID"), "recname");
        EXPECT_EQ(element_of(recordings[0], "RecordFile").find("recordings/anonymous"), 0u);
        EXPECT_EQ(element_of(recordings[1], "RecordFile"), "");
    }
}

TEST_F(attendant_prompts, fax_detection_follows_the_menu_keys)
{
    {
        attendant view(call, 0);
        attendant_fax_setup(view);
    }
    EXPECT_TRUE(commands_named(take_commands(), "<sns:FaxDetection>").empty());
    set(attendants_col::input_3, "F");
    {
        attendant view(call, 0);
        attendant_fax_setup(view);
    }
    const std::vector<std::string> fax = commands_named(take_commands(), "<sns:FaxDetection>");
    ASSERT_EQ(fax.size(), 1u);
    EXPECT_EQ(element_of(fax[0], "Fax"), "true");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
