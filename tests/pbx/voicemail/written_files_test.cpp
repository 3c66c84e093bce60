// The follow-up of written files: messages made available with their
// pending notices, durations, faxes and pages; appended audio joined or,
// when it cannot be, kept as a message of its own; call recordings
// announced; the MailboxFile notices; and the series of cell-phone calls
// about a new message.
#include "pbx/voicemail/written_files.h"

#include <gtest/gtest.h>

#include "media/audio/wav_format.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/voicemail/message_waiting.h"
#include "runtime/timer/timeout.h"
#include "tests/pbx/voicemail/voicemail_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/web_requests_offered.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// What the hooks of the test saw, in order.
std::vector<std::string> seen;

str silence(int format, int bytes)
{
    return wav_header(format, bytes) + str(std::string(size_t(bytes), '\x55').c_str(), bytes);
}

class written_files : public voicemail_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        voicemail_fixture::SetUp();
        seen.clear();
        fake_ns = 1000000000000;
        saved_source = rtimestamp_source;
        rtimestamp_source = [] {
            rtimestamp now;
            now += fake_ns;
            return now;
        };
        message_delivery_hooks.send_voicemail_to_text = [](int message) {
            seen.push_back("text " + std::to_string(message));
        };
        message_delivery_hooks.send_fax_email = [](int message, int pages) REQUIRES(ctrl_run_mutex) {
            seen.push_back("fax " + std::to_string(message) + " " + std::to_string(pages));
            messages.remove(message);
        };
        call_object_hooks.hoot_play_next_page = [](int account, int call_object) {
            seen.push_back("page " + std::to_string(account) + " " + std::to_string(call_object));
        };
        call_object_hooks.place_call = [](int&, int, int, int account, const str& destination, int, bool) {
            seen.push_back("call " + std::to_string(account) + " " + text_of(destination));
            return -1;
        };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        clear_cell_message_calls();
        rtimestamp_source = saved_source;
        message_delivery_hooks = message_delivery_duties{};
        voicemail_fixture::TearDown();
    }
    // The MailboxFile listener: one port per test, its notices counted.
    void listen(int port)
    {
        listener = "127.0.0.1:" + std::to_string(port);
        set_setting(setting::soap_mailbox_file, ("http://" + listener + "/soap").c_str());
    }
    int notices() REQUIRES(ctrl_run_mutex) { return web_requests_offered_to(listener); }
    std::string column(int row, messages_col name) REQUIRES(ctrl_run_mutex)
    {
        return text_of(messages.get(row, name));
    }
    void written(const char* message, const str& file) REQUIRES(ctrl_run_mutex)
    {
        handle_written_file(str(message), file);
    }
    // Moves the monotonic clock on and runs every timer of the control
    // queue then due, as the control timer thread would.
    void advance(int seconds)
    {
        fake_ns += int64_t(seconds) * 1000000000;
        for (;;) {
            rtimestamp now;
            int id = 0;
            if (http_thread_queue.delay(now, id, true) != 0) return;
            http_thread_queue.next();
        }
    }
    void add_cell(int account, const char* number) REQUIRES(ctrl_run_mutex)
    {
        const int cell = cells.add(false);
        cells.set(cell, cells_col::user, str(account, 1), false);
        cells.set(cell, cells_col::number, str(number), false);
    }
    std::string listener;
    rtimestamp (*saved_source)() = nullptr;
    static inline int64_t fake_ns = 0;
};

TEST_F(written_files, a_capture_is_only_logged)
{
    system_log_capture log({log_category::GENERAL});
    listen(2601);
    const int row = seed_message(carl, "vmail", "true");
    messages.set(row, messages_col::filename, str("pcap/trace1.pcap"), false);
    written("", str("pcap/trace1.pcap"));
    EXPECT_EQ(log.level_of("Received PCAP file pcap/trace1.pcap"), 5);
    EXPECT_EQ(column(row, messages_col::avail), "");
    // Without the folder it is a file like any other.
    messages.set(row, messages_col::filename, str("trace1.pcap"), false);
    written("", str("trace1.pcap"));
    EXPECT_EQ(column(row, messages_col::avail), "true");
    EXPECT_EQ(notices(), 1);
}

TEST_F(written_files, a_voice_message_waiting_for_its_file_is_sent_and_counted)
{
    listen(2602);
    const int row = seed_message(carl, "vmail", "true");
    messages.set(row, messages_col::when, str("send"), false);
    messages.set(row, messages_col::callid, str("abc@host"), false);
    written("", messages.get(row, messages_col::filename));
    EXPECT_EQ(column(row, messages_col::avail), "true");
    EXPECT_EQ(column(row, messages_col::when), "");
    EXPECT_EQ(seen, std::vector<std::string>{"text " + std::to_string(row)});
    EXPECT_EQ(extension_column(carl, extensions_col::vm_indicator), "1/0 (0/0)");
    EXPECT_EQ(notices(), 1);

    // Reported again: nothing more to send.
    written("", messages.get(row, messages_col::filename));
    EXPECT_EQ(seen.size(), 1u);
}

// A mailbox that deletes what it has mailed: the message stays deleted, and
// the listener still hears that the file was written.
TEST_F(written_files, a_message_deleted_by_its_mail_stays_deleted)
{
    listen(2606);
    message_delivery_hooks.send_voicemail_to_text = [](int message) REQUIRES(ctrl_run_mutex) {
        seen.push_back("text " + std::to_string(message));
        messages.remove(message);
    };
    const int row = seed_message(carl, "vmail", "true");
    messages.set(row, messages_col::when, str("send"), false);
    messages.set(row, messages_col::callid, str("abc@host"), false);
    written("", messages.get(row, messages_col::filename));
    EXPECT_EQ(seen, std::vector<std::string>{"text " + std::to_string(row)});
    EXPECT_FALSE(messages.exists(row));
    EXPECT_TRUE(messages.select(messages_col::user, str(carl, 1)).empty());
    EXPECT_EQ(notices(), 1);
}

// Copies for other mailboxes share the message's file: all become
// available when it is written, the message first in the table or not.
TEST_F(written_files, copies_sharing_the_file_become_available_with_it)
{
    const int row = seed_message(carl, "vmail", "true");
    const str file = messages.get(row, messages_col::filename);
    const int copy = messages.add(false);
    messages.set(copy, messages_col::user, str(anna, 1), false);
    messages.set(copy, messages_col::type, str("vmail"), false);
    messages.set(copy, messages_col::filename, file, false);
    written("", file);
    EXPECT_EQ(column(row, messages_col::avail), "true");
    EXPECT_EQ(column(copy, messages_col::avail), "true");
    EXPECT_EQ(column(copy, messages_col::user), std::to_string(anna));
}

TEST_F(written_files, durations_recordings_faxes_and_pages_finish_by_type)
{
    listen(2603);
    struct case_t {
        const char* type;
        const char* send_recording;
        const char* is_new;
        bool duration;
        std::vector<std::string> hooks;
        int notices;
    };
    const int age = 42;
    const case_t cases[] = {
        {"rec", "true", "false", true, {"text"}, 1},
        {"rec", "false", "false", true, {}, 1},
        {"msg", "true", "true", true, {}, 1},
        {"fax", "true", "true", false, {"fax"}, 1},
        {"page", "true", "to_be_played", true, {"page"}, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.send_recording);
        seen.clear();
        set_setting(setting::send_recording, c.send_recording);
        const int row = seed_message(carl, c.type, "true", "", true, age);
        const int before = notices();
        written("3", messages.get(row, messages_col::filename));
        std::vector<std::string> expected;
        for (const std::string& hook : c.hooks)
            expected.push_back(hook == "text"  ? "text " + std::to_string(row)
                               : hook == "fax" ? "fax " + std::to_string(row) + " 3"
                                               : "page " + std::to_string(carl) + " 0");
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(notices() - before, c.notices);
        if (std::string(c.type) == "fax") {
            EXPECT_FALSE(messages.exists(row)) << "the fax mail takes the row";
            continue;
        }
        EXPECT_EQ(column(row, messages_col::new_), c.is_new);
        const std::string duration = column(row, messages_col::duration);
        if (c.duration) {
            ASSERT_FALSE(duration.empty());
            EXPECT_NEAR(std::stoi(duration), age, 2);
        }
    }
}

TEST_F(written_files, appended_audio_is_joined_or_kept_as_a_message_of_its_own)
{
    const int row = seed_message(carl, "vmail", "false");
    const str target = messages.get(row, messages_col::filename);
    EXPECT_TRUE(write_whole_file(silence(wav_format::pcm, 1600), target));
    EXPECT_TRUE(write_whole_file(silence(wav_format::pcm, 800), str("recordings/comment7.wav")));
    messages.set(row, messages_col::comment, str("recordings/comment7.wav"), false);
    written("", str("recordings/comment7.wav"));
    EXPECT_EQ(column(row, messages_col::comment), "");
    EXPECT_FALSE(file_exists(str("recordings/comment7.wav")));
    EXPECT_EQ(file_size(target), int(wav_header(wav_format::pcm, 2400).length()) + 2400);
    const int rows_before = messages.size();

    // Another codec cannot be joined: the audio stays, as a new message.
    EXPECT_TRUE(write_whole_file(silence(wav_format::gsm, 650), str("recordings/comment8.wav")));
    messages.set(row, messages_col::comment, str("recordings/comment8.wav"), false);
    messages.set(row, messages_col::callid, str("c8@host"), false);
    written("", str("recordings/comment8.wav"));
    EXPECT_EQ(column(row, messages_col::comment), "");
    EXPECT_TRUE(file_exists(str("recordings/comment8.wav")));
    EXPECT_EQ(file_size(target), int(wav_header(wav_format::pcm, 2400).length()) + 2400);
    ASSERT_EQ(messages.size(), rows_before + 1);
    const int kept = messages.find(messages_col::filename, str("recordings/comment8.wav"));
    ASSERT_NE(kept, 0);
    EXPECT_EQ(column(kept, messages_col::user), std::to_string(carl));
    EXPECT_EQ(column(kept, messages_col::type), "vmail");
    EXPECT_EQ(column(kept, messages_col::new_), "true");
    EXPECT_EQ(column(kept, messages_col::callid), "c8@host");
    EXPECT_EQ(extension_column(carl, extensions_col::vm_indicator), "1/1 (0/0)");
}

TEST_F(written_files, a_finished_call_recording_is_announced_once)
{
    listen(2604);
    struct case_t {
        const char* context;
        bool announced;
    };
    for (const case_t& c : {case_t{"record", true}, case_t{"upload", false}}) {
        SCOPED_TRACE(c.context);
        system_log_capture log({log_category::EMAIL});
        const int wiper = wipers.add(false);
        wipers.set(wiper, wipers_col::name, str("recordings/rec-1.wav"), false);
        wipers.set(wiper, wipers_col::context, str(c.context), false);
        wipers.set(wiper, wipers_col::domain, str(domain, 1), false);
        wipers.set(wiper, wipers_col::info, str("call-9@host"), false);
        const int before = notices();
        written("", str("recordings/rec-1.wav"));
        EXPECT_EQ(wipers.exists(wiper), !c.announced);
        EXPECT_EQ(notices() - before, c.announced ? 1 : 0);
        EXPECT_EQ(log.has("Notice to the administrators (email_new_recording): Recording available\nThe call with "
                          "the Call-ID call-9@host has been recorded. The file was written to "
                          "recordings/rec-1.wav.\r\n"),
                  c.announced);
        wipers.clear();
    }
}

TEST_F(written_files, no_listener_no_notice)
{
    listen(2605);
    set_setting(setting::soap_mailbox_file, "");
    const int row = seed_message(carl, "msg", "true");
    written("", messages.get(row, messages_col::filename));
    EXPECT_EQ(notices(), 0);
    EXPECT_EQ(column(row, messages_col::avail), "true");
}

TEST_F(written_files, cell_phones_are_called_in_one_series_while_a_message_stays_new)
{
    add_cell(carl, "01701234");
    add_cell(carl, "01705678");
    set_extension(carl, extensions_col::cell_mwi, "30");
    const int row = seed_message(carl, "vmail", "true");
    schedule_cell_message_call(carl);
    // A second message within the delay starts no second series.
    schedule_cell_message_call(carl);
    int retries = 0;
    ASSERT_TRUE(cell_message_pending(carl, retries));
    EXPECT_EQ(retries, 3);
    EXPECT_TRUE(seen.empty());

    const std::vector<std::string> round = {"call " + std::to_string(carl) + " 01701234",
                                            "call " + std::to_string(carl) + " 01705678"};
    advance(29);
    EXPECT_TRUE(seen.empty());
    advance(1);
    EXPECT_EQ(seen, round);
    for (int left : {2, 1, 0}) {
        ASSERT_TRUE(cell_message_pending(carl, retries));
        EXPECT_EQ(retries, left);
        seen.clear();
        advance(60);
        EXPECT_EQ(seen, round);
    }
    EXPECT_FALSE(cell_message_pending(carl, retries)) << "four rounds in all";

    // Heard before the next firing: the series ends without a call.
    schedule_cell_message_call(carl);
    seen.clear();
    messages.set(row, messages_col::new_, str("false"), false);
    advance(30);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(cell_message_pending(carl, retries));
}

TEST_F(written_files, a_busy_account_is_tried_again_and_true_calls_at_once)
{
    add_cell(carl, "01701234");
    seed_message(carl, "vmail", "true");
    const int call = make_call("attendant");
    const int leg = make_leg(call, "k1", "connected", carl);
    set_extension(carl, extensions_col::cell_mwi, "true");
    system_log_capture log({log_category::APP});
    schedule_cell_message_call(carl);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(log.level_of("User 41 is busy at the moment, re-try delivering message to cell phone after 60 seconds"),
              5);
    int retries = 0;
    ASSERT_TRUE(cell_message_pending(carl, retries));
    EXPECT_EQ(retries, 2);

    legs.remove(leg);
    advance(60);
    EXPECT_EQ(seen, std::vector<std::string>{"call " + std::to_string(carl) + " 01701234"});

    // Without cell numbers nothing is called and the entry goes.
    cells.clear();
    advance(60);
    EXPECT_FALSE(cell_message_pending(carl, retries));

    // Anything but "true" or a number: never.
    add_cell(carl, "01701234");
    seen.clear();
    for (const char* value : {"", "false", "soon"}) {
        set_extension(carl, extensions_col::cell_mwi, value);
        schedule_cell_message_call(carl);
        EXPECT_FALSE(cell_message_pending(carl, retries)) << value;
    }
    EXPECT_TRUE(seen.empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
