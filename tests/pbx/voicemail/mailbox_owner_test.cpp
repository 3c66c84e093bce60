// The owner's side of a mailbox call: after the PIN the owner reads messages
// at changing speeds, marks them heard or deletes them (with the copies that
// share the call id, and nothing of other calls), calls a sender back,
// records a greeting and chooses it, and changes the PIN.
#include <gtest/gtest.h>

#include "pbx/accounts/accounts.h"
#include "pbx/voicemail/mailbox_forwarding.h"
#include "pbx/voicemail/mailbox_owner_keys.h"
#include "pbx/voicemail/message_waiting.h"
#include "tests/pbx/voicemail/mailbox_call_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class mailbox_owner : public mailbox_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        mailbox_calls::SetUp();
        ext(extensions_col::mb_pin, "4711");
        ext(extensions_col::name_use, "true");
    }
    // A voice message in the account's mailbox, with a file the counts see.
    int seed(int account, const char* call_id, bool is_new, const char* from = "<sip:40@pbx.example.test>")
        REQUIRES(ctrl_run_mutex)
    {
        const int row = messages.add(false);
        const str file = str::sprintf("recordings/msg%d.wav", str::make_arg(row));
        messages.set(row, messages_col::user, str(account, 1), false);
        messages.set(row, messages_col::type, str("vmail"), false);
        messages.set(row, messages_col::new_, str(is_new ? "true" : "false"), false);
        messages.set(row, messages_col::callid, str(call_id), false);
        messages.set(row, messages_col::from, str(from), false);
        messages.set(row, messages_col::filename, file, false);
        messages.set(row, messages_col::start, test_wall_time().get_string(), true);
        EXPECT_TRUE(write_whole_file(str("RIFF"), file));
        return row;
    }
    std::string indicator(int account) REQUIRES(ctrl_run_mutex)
    {
        return text_of(get_extension_value(account, extensions_col::vm_indicator));
    }
    std::string is_new(int message) REQUIRES(ctrl_run_mutex) { return text_of(messages.get(message, messages_col::new_)); }
    // The owner calls in and enters the PIN.
    void owner_enters() REQUIRES(ctrl_run_mutex)
    {
        mailbox_start_owner_call(call, carl);
        ASSERT_EQ(state(), "ask_pin");
        keys("4711");
    }
    std::vector<std::string> owner_log() REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> texts;
        for (int row : extlog.select(extlog_col::u, str(carl, 1))) texts.push_back(text_of(extlog.get(row, extlog_col::m)));
        return texts;
    }
};

TEST_F(mailbox_owner, nine_marks_the_message_and_its_copies_heard)
{
    const int message = seed(carl, "call-a", true);
    const int shared_copy = seed(anna, "call-a", true);
    const int passed_on = seed(anna, "", true);
    update_mwi(carl);
    update_mwi(anna);
    ASSERT_EQ(indicator(carl), "1/0 (0/0)");
    ASSERT_EQ(indicator(anna), "2/0 (0/0)");

    owner_enters();
    EXPECT_EQ(state(), "read_messages");
    keys("#");
    EXPECT_EQ(state(), "read_short");
    EXPECT_EQ(column(cobjs_col::i4), std::to_string(message));
    keys("9");
    EXPECT_EQ(is_new(message), "false");
    EXPECT_EQ(is_new(shared_copy), "false") << "the copy sharing the call id is heard too";
    EXPECT_EQ(is_new(passed_on), "true");
    EXPECT_EQ(indicator(carl), "0/1 (0/0)");
    EXPECT_EQ(indicator(anna), "1/1 (0/0)");
    EXPECT_EQ(state(), "menu") << "the queue is at its end";

    // A message without a call id is marked alone: the empty id names no
    // call, so another mailbox's passed-on message stays new.
    const int own_passed_on = seed(carl, "", true);
    keys("1");
    EXPECT_EQ(state(), "read_messages");
    keys("#");
    EXPECT_EQ(column(cobjs_col::i4), std::to_string(own_passed_on));
    keys("9");
    EXPECT_EQ(is_new(own_passed_on), "false");
    EXPECT_EQ(is_new(passed_on), "true");
    EXPECT_EQ(indicator(carl), "0/2 (0/0)");
    // Called directly with an empty id (as the web server may) nothing is
    // touched either.
    mark_call_messages_read(str());
    delete_call_messages(str());
    EXPECT_EQ(is_new(passed_on), "true");
    EXPECT_TRUE(messages.exists(passed_on));
}

TEST_F(mailbox_owner, seven_deletes_by_call_id_and_hash_skips)
{
    const struct {
        const char* call_id;
        bool copy_goes;
    } cases[] = {
        {"call-b", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call_id);
        messages.clear();
        const int kept_new = seed(carl, "call-c", true);
        const int message = seed(carl, c.call_id, true);
        const int copy = seed(anna, c.call_id, true);
        update_mwi(anna);
        ASSERT_EQ(indicator(anna), "1/0 (0/0)");
        call = make_call("mailbox");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
        owner_enters();
        keys("#");
        ASSERT_EQ(column(cobjs_col::i4), std::to_string(kept_new));
        keys("#");
        EXPECT_EQ(is_new(kept_new), "true") << "# skips and leaves it new";
        ASSERT_EQ(column(cobjs_col::i4), std::to_string(message));
        keys("7");
        EXPECT_EQ(state(), "message_deleted");
        EXPECT_FALSE(messages.exists(message));
        EXPECT_EQ(messages.exists(copy), !c.copy_goes);
        EXPECT_EQ(indicator(anna), c.copy_goes ? "0/0 (0/0)" : "1/0 (0/0)");
        EXPECT_EQ(indicator(carl), "1/0 (0/0)");
        EXPECT_TRUE(column(cobjs_col::i1).find(std::to_string(message) + ":") == std::string::npos);
    }
}

TEST_F(mailbox_owner, speed_keys)
{
    const struct {
        const char* speed;
        char key;
        int next;
    } cases[] = {
        {"1", '3', 2},  {"2", '3', 3},   {"-2", '3', 2}, {"1", '1', -1}, {"-1", '1', -2}, {"3", '1', -1},
        {"1", '2', 0},  {"", '2', 0},    {"0", '2', 1},  {"3", '2', 1},  {"-2", '2', 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.speed) + " " + c.key);
        EXPECT_EQ(mailbox_next_speed(str(c.speed), c.key), c.next);
    }

    seed(carl, "call-d", true);
    owner_enters();
    keys("#");
    ASSERT_EQ(state(), "read_short");
    EXPECT_EQ(column(cobjs_col::i5), "1");
    take_commands();
    keys("33");
    const std::vector<std::string> speeds = sent("SetPlaybackSpeed");
    ASSERT_EQ(speeds.size(), 2u);
    EXPECT_EQ(column(cobjs_col::i5), "3");
    keys("2");
    EXPECT_EQ(column(cobjs_col::i5), "1") << "pause during fast forward resumes normal speed";
    // After the message, the speed keys do nothing. The message plays file
    // by file, each ending on its own.
    for (int files = 0; files < 20 && state() == "read_short"; files++) prompt_end();
    ASSERT_EQ(state(), "next_message");
    take_commands();
    keys("3");
    EXPECT_TRUE(sent("SetPlaybackSpeed").empty());
    EXPECT_EQ(column(cobjs_col::i5), "1");
    // Help replaces what remains with the key list, the forwarding key in
    // the older wording where the newer prompt is not installed.
    keys("0");
    const std::vector<std::string> help = sent("SetDialogState");
    ASSERT_FALSE(help.empty());
    std::string expected;
    const char* const topics[] = {"mb_reverse",    "mb_stop_playback", "mb_fastforward", "mb_to_repeat", "mb_to_envelope",
                                  "mb_to_move",    "mb_to_delete",     "mb_to_callback", "mb_to_save"};
    for (int i = 0; i < 9; i++)
        expected += std::string("audio_en/") + topics[i] + ".wav audio_en/bi_press_" + std::to_string(i + 1) + ".wav ";
    EXPECT_EQ(element_of(help.back(), "PlayFile"), expected + "space20");
}

TEST_F(mailbox_owner, eight_calls_back_a_dialable_sender_only)
{
    const int anonymous = seed(carl, "call-e", true, "<sip:anonymous@anonymous.invalid>");
    const int known = seed(carl, "call-f", true, "\"Anna\" <sip:40@pbx.example.test>");
    owner_enters();
    keys("#");
    ASSERT_EQ(column(cobjs_col::i4), std::to_string(anonymous));
    keys("8");
    EXPECT_EQ(state(), "read_short");
    EXPECT_EQ(is_new(anonymous), "true");
    keys("#");
    ASSERT_EQ(column(cobjs_col::i4), std::to_string(known));
    keys("8");
    EXPECT_EQ(state(), "call_back");
    EXPECT_EQ(column(cobjs_col::i2), "40");
    EXPECT_EQ(is_new(known), "false");
    keys("*");
    EXPECT_EQ(state(), "next_message");
    keys("8");
    take_commands();
    keys("1");
    const std::vector<std::string> fax = sent("FaxDetection");
    ASSERT_EQ(fax.size(), 1u);
    EXPECT_EQ(element_of(fax[0], "Fax"), "false");
    EXPECT_NE(column(cobjs_col::type), "mailbox") << "the routing took the call over";
}

TEST_F(mailbox_owner, menu_four_records_a_greeting_and_two_uses_it)
{
    owner_enters();
    ASSERT_EQ(state(), "menu");
    keys("4");
    EXPECT_EQ(state(), "greet_prerec");
    keys("#");
    EXPECT_EQ(state(), "greet_prerec") << "keys wait for the prompt before the recording";
    take_commands();
    prompt_end();
    ASSERT_EQ(state(), "greet_rec");
    const std::string file = text_of(personal_greeting_file(carl, str("1")));
    const std::vector<std::string> recordings = sent("SetRecording");
    ASSERT_FALSE(recordings.empty());
    EXPECT_EQ(element_of(recordings.back(), "RecordFile"), file);
    EXPECT_EQ(text_of(get_extension_value(carl, extensions_col::personal_greetings)), "1");
    keys("#");
    EXPECT_EQ(state(), "greet_postrec");
    keys("1");
    EXPECT_EQ(state(), "greet_play");
    keys("*");
    EXPECT_EQ(state(), "greet_postrec");
    keys("2");
    EXPECT_EQ(text_of(get_extension_value(carl, extensions_col::personal)), file);
    EXPECT_EQ(state(), "menu");
    EXPECT_EQ(owner_log(), std::vector<std::string>{"Mailbox use personal recording"});

    // Recording again and throwing it away removes the file and its number;
    // the greeting in use still names it until another is chosen.
    EXPECT_TRUE(write_whole_file(str("RIFF"), personal_greeting_file(carl, str("1"))));
    keys("4");
    prompt_end();
    keys("*");
    ASSERT_EQ(state(), "greet_postrec");
    keys("4");
    EXPECT_EQ(state(), "menu");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(text_of(get_extension_value(carl, extensions_col::personal_greetings)), "");
    EXPECT_EQ(text_of(get_extension_value(carl, extensions_col::personal)), file);
}

TEST_F(mailbox_owner, choosing_the_greeting)
{
    // The list keeps only greetings whose files exist.
    ext(extensions_col::personal_greetings, "2 5");
    EXPECT_TRUE(write_whole_file(str("RIFF"), personal_greeting_file(carl, str("2"))));
    EXPECT_TRUE(write_whole_file(str("RIFF"), personal_greeting_file(carl, str("5"))));
    const struct {
        const char* key;
        const char* personal;
        const char* name_use;
        const char* after;
    } cases[] = {
        {"3", "before", "true", "greet_list"}, // not recorded: nothing
        {"5", "greeting5", "true", "menu"},
        {"0", "", "true", "menu"},
        {"9", "", "false", "menu"},
        {"*", "before", "true", "menu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ext(extensions_col::personal, "before");
        ext(extensions_col::name_use, "true");
        call = make_call("mailbox");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
        owner_enters();
        keys("9");
        ASSERT_EQ(state(), "greet_list");
        keys(c.key);
        EXPECT_EQ(state(), c.after);
        const std::string expected =
            std::string(c.personal) == "greeting5" ? text_of(personal_greeting_file(carl, str("5"))) : c.personal;
        EXPECT_EQ(text_of(get_extension_value(carl, extensions_col::personal)), expected);
        EXPECT_EQ(text_of(get_extension_value(carl, extensions_col::name_use)), c.name_use);
    }
}

TEST_F(mailbox_owner, changing_the_pin)
{
    const struct {
        const char* pin_size;
        const char* typed;
        const char* pin_after;
        const char* state_after;
    } cases[] = {
        {"", "212341", "1234", "menu"},       // four digits by default, "1" confirms
        {"0", "21234*", "4711", "menu"},      // "*" at the read-back keeps the old PIN
        {"6", "2123456", "4711", "pin_verify"},
        {"6", "21234561", "123456", "menu"},
        {"6", "212#34", "4711", "pin_enter"}, // no "#" to end a shorter PIN
        {"", "212*", "4711", "pin_greet"},    // "*" starts the PIN again
        {"", "2*", "4711", "menu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ext(extensions_col::mb_pin, "4711");
        dom(domains_col::mb_pinsize, c.pin_size);
        extlog.clear();
        call = make_call("mailbox");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::iu, str(carl, 1), false);
        owner_enters();
        ASSERT_EQ(state(), "menu");
        keys(c.typed);
        EXPECT_EQ(state(), c.state_after);
        EXPECT_EQ(text_of(get_extension_value(carl, extensions_col::mb_pin)), c.pin_after);
        const bool changed = std::string(c.pin_after) != "4711";
        EXPECT_EQ(owner_log().size(), changed ? 1u : 0u);
        if (changed) {
            EXPECT_EQ(column(cobjs_col::i2), "") << "the new PIN does not stay in the call's row";
        }
    }
}

TEST_F(mailbox_owner, moving_by_the_older_dialogue_stops_at_the_first_account)
{
    make_extension(domain, {"12"});
    const int longer = make_extension(domain, {"123"});
    const int message = seed(carl, "call-g", true);
    owner_enters();
    keys("#");
    ASSERT_EQ(column(cobjs_col::i4), std::to_string(message));
    keys("6");
    ASSERT_EQ(state(), "move_mailbox") << "the newer prompt is not installed here";
    keys("12");
    EXPECT_EQ(state(), "move_confirm");
    EXPECT_EQ(column(cobjs_col::i2), "12");
    keys("*");
    EXPECT_EQ(state(), "next_message");
    keys("6");
    keys("99#");
    EXPECT_EQ(state(), "move_mailbox");
    EXPECT_EQ(column(cobjs_col::i2), "") << "an unknown target is forgotten";
    keys("40");
    ASSERT_EQ(state(), "move_confirm");
    keys("1");
    EXPECT_EQ(text_of(messages.get(message, messages_col::user)), std::to_string(anna));
    EXPECT_EQ(is_new(message), "true");
    EXPECT_EQ(indicator(anna), "1/0 (0/0)");
    EXPECT_EQ(indicator(carl), "0/0 (0/0)");
    prompt_end();
    EXPECT_EQ(state(), "menu");
    (void)longer;
}

TEST_F(mailbox_owner, moving_and_copying_by_the_newer_dialogue)
{
    const int message = seed(carl, "call-h", true);
    owner_enters();
    keys("#");
    // The newer dialogue, as "6" enters it where its prompt is installed.
    cobjs.set(call, cobjs_col::is, str("move_mb2"), false);
    keys("2");
    ASSERT_EQ(state(), "cc1");
    take_commands();
    keys("99#");
    EXPECT_NE(element_of(sent("SetDialogState").back(), "PlayFile").find("aa_not_existing"), std::string::npos);
    keys("40#");
    const std::vector<std::string> copied = sent("SetDialogState");
    EXPECT_EQ(element_of(copied.back(), "PlayFile"),
              "audio_en/mb_copied.wav audio_en/bi_to.wav audio_en/aa_extension.wav audio_en/bi_4.wav "
              "audio_en/bi_0.wav");
    EXPECT_EQ(messages.select(messages_col::user, str(anna, 1)).size(), 1u);
    EXPECT_EQ(state(), "cc1") << "the owner may copy to further mailboxes";
    keys("#");
    EXPECT_EQ(state(), "menu") << "no digits: done with this message";

    keys("1#");
    cobjs.set(call, cobjs_col::is, str("move_mb2"), false);
    keys("1");
    ASSERT_EQ(state(), "mm1");
    keys("99#");
    EXPECT_EQ(state(), "mm2");
    prompt_end();
    ASSERT_EQ(state(), "move_mb2");
    keys("1");
    keys("40#");
    EXPECT_EQ(text_of(messages.get(message, messages_col::user)), std::to_string(anna));
    EXPECT_EQ(text_of(messages.get(message, messages_col::type)), "vmail");
    EXPECT_EQ(indicator(anna), "2/0 (0/0)") << "the copy and the moved message";
    EXPECT_EQ(indicator(carl), "0/0 (0/0)");
}

TEST_F(mailbox_owner, an_own_message_is_passed_on_and_kept)
{
    owner_enters();
    keys("5");
    prompt_end();
    ASSERT_EQ(state(), "rec2");
    const int message = std::stoi(column(cobjs_col::i4));
    EXPECT_EQ(text_of(messages.get(message, messages_col::type)), "msg");
    keys("#");
    EXPECT_EQ(state(), "move_mb2");
    EXPECT_EQ(column(cobjs_col::i1), std::to_string(message) + ":1");
    keys("1");
    keys("40#");
    EXPECT_EQ(text_of(messages.get(message, messages_col::type)), "vmail");
    EXPECT_EQ(text_of(messages.get(message, messages_col::user)), std::to_string(anna));
    prompt_end();
    EXPECT_EQ(state(), "mm3");
    keys("#");
    EXPECT_TRUE(messages.exists(message)) << "a message passed on is not an unsent one";
}

TEST_F(mailbox_owner, a_dropped_comment_takes_its_recording_along)
{
    const int message = seed(carl, "call-i", true);
    owner_enters();
    keys("#");
    cobjs.set(call, cobjs_col::is, str("move_mb2"), false);
    keys("3");
    ASSERT_EQ(state(), "move_rec1");
    keys("#");
    ASSERT_EQ(state(), "move_rec2");
    const std::string comment = text_of(messages.get(message, messages_col::comment));
    ASSERT_FALSE(comment.empty());
    take_commands();
    keys("*");
    EXPECT_EQ(text_of(messages.get(message, messages_col::comment)), "");
    EXPECT_EQ(state(), "move_confirm");
    const std::vector<std::string> commands = take_commands();
    int stopped = -1, deleted = -1;
    for (int i = 0; i < int(commands.size()); i++) {
        if (commands[i].find("<sns:SetRecording>") == 0 && element_of(commands[i], "RecordFile").empty())
            stopped = i;
        if (commands[i].find("<sns:DeleteFile>") == 0 && element_of(commands[i], "Name") == comment) deleted = i;
    }
    EXPECT_GE(stopped, 0);
    EXPECT_GT(deleted, stopped) << "deleted after the recording of it stopped";

    // "#" keeps the comment for joining.
    keys("2");
    ASSERT_EQ(state(), "move_rec1");
    keys("#");
    keys("#");
    EXPECT_EQ(text_of(messages.get(message, messages_col::comment)), comment);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
