// The play, record, fax and file commands as the engine receives them, the
// longest recording that goes with a started recording, and FileWritten
// handed to the owner of written files.
#include "ctrl/media_file_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ctrl/engine_link.h"
#include "tests/ctrl/ctrl_rows.h"
#include "tests/support/link_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::pair<std::string, std::string>> written;

class media_file_commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear_call_rows();
        written.clear();
        written_file_hooks.handle_written_file = [](const str& message, const str& file) {
            written.emplace_back(text_of(message), text_of(file));
        };
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear_call_rows();
        for (setting which : {setting::language_audio, setting::language_tones, setting::max_rec_duration})
            set_registry_value(which, "");
        written_file_hooks = written_file_duties();
    }
    static std::vector<std::string> queued()
    {
        std::vector<std::string> commands;
        for (int i = 0; i < srv_queue_size(); i++) commands.push_back(queued_command(i));
        clear_srv_queue();
        return commands;
    }
};

TEST_F(media_file_commands, commands_in_order_and_escaped)
{
    mutex_guard control(ctrl_run_mutex);
    add_leg(add_call_object(0, "de"), "7", "connected");
    set_registry_value(setting::language_audio, "sv");
    set_registry_value(setting::language_tones, "da");
    set_registry_value(setting::max_rec_duration, "3600");
    send_set_recording(str("7"), str("tape"), str("rec/a&b.wav"), true, false, str("$a/rec-on.wav"));
    send_set_recording(str("7"), str("tape"), str(), false, true, str());
    send_set_mute_recording(str("7"), true);
    send_change_record_filename(str("7"), str("tape"), str("rec/<new>.wav"));
    send_fax_detection(str("7"), false);
    send_set_playfile(str("7"), str("$a/menu.wav  $t/beep.wav"), true, false, str("2"));
    send_set_playfile(str("7"), str(), false, true, str());
    // The list form names no one leg: the system's languages, whatever the
    // legs' own.
    send_set_playfile_list({str("7"), str("8")}, str("$a/page.wav $t/beep.wav"), false, false, true);
    send_set_playback_speed(str("7"), -2);
    send_start_t38(str("7"), str("fax/in.tif"));
    send_delete_file(str("rec/a&b.wav"), true);
    const std::vector<std::string> expected = {
        "<sns:SetRecording><CallID>7</CallID><ID>tape</ID><RecordCompress>true</RecordCompress>"
        "<RecordFile>rec/a&amp;b.wav</RecordFile><Duration>3600</Duration><Append>false</Append>"
        "<PlayFile>audio_de/rec-on.wav</PlayFile></sns:SetRecording>",
        // Stopping a recording carries no length.
        "<sns:SetRecording><CallID>7</CallID><ID>tape</ID><RecordCompress>false</RecordCompress>"
        "<RecordFile></RecordFile><Append>true</Append></sns:SetRecording>",
        "<sns:SetMuteRecording><CallID>7</CallID><Mute>true</Mute></sns:SetMuteRecording>",
        "<sns:ChangeRecordFilename><CallID>7</CallID><ID>tape</ID><RecordFile>rec/&lt;new&gt;.wav</RecordFile>"
        "</sns:ChangeRecordFilename>",
        "<sns:FaxDetection><CallID>7</CallID><Fax>false</Fax></sns:FaxDetection>",
        "<sns:SetPlayfile><CallID>7</CallID><PlayLoop>false</PlayLoop><Cache>true</Cache>"
        "<PlayFile>audio_de/menu.wav audio_da/beep.wav</PlayFile><Speed>2</Speed><PlayAlert>true</PlayAlert>"
        "</sns:SetPlayfile>",
        "<sns:SetPlayfile><CallID>7</CallID><PlayLoop>true</PlayLoop><Cache>false</Cache><PlayFile></PlayFile>"
        "<PlayAlert>true</PlayAlert></sns:SetPlayfile>",
        "<sns:SetPlayfile><CallID>7</CallID><CallID>8</CallID><PlayLoop>false</PlayLoop>"
        "<PlayFile>audio_sv/page.wav audio_da/beep.wav</PlayFile><PlayAlert>true</PlayAlert><Cache>false</Cache>"
        "</sns:SetPlayfile>",
        "<sns:SetPlaybackSpeed><CallID>7</CallID><Speed>-2</Speed></sns:SetPlaybackSpeed>",
        "<sns:StartT38><CallID>7</CallID><RecordFile>fax/in.tif</RecordFile></sns:StartT38>",
        "<sns:DeleteFile><Name>rec/a&amp;b.wav</Name><Cache>true</Cache></sns:DeleteFile>",
    };
    EXPECT_EQ(queued(), expected);
}

TEST_F(media_file_commands, duration_only_for_a_positive_limit)
{
    mutex_guard control(ctrl_run_mutex);
    for (const char* limit : {"", "0", "-5", "abc"}) {
        set_registry_value(setting::max_rec_duration, limit);
        send_set_recording(str("7"), str("record"), str("rec/x.wav"), false, false, str());
        const std::vector<std::string> commands = queued();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].find("<Duration>"), std::string::npos) << limit;
    }
}

TEST_F(media_file_commands, file_written_in_either_order)
{
    mutex_guard control(ctrl_run_mutex);
    take_message_text<soap_file_written>(str("<sns:Message>3</sns:Message><sns:File>fax/in&amp;out.tif</sns:File>"));
    take_message_text<soap_file_written>(str("<File>rec/a.wav</File><Message></Message>"));
    {
        // A report without its file names none: dropped, and said so.
        system_log_capture log({log_category::SOAP});
        take_message_text<soap_file_written>(str("<Other>x</Other><Message/>"));
        EXPECT_TRUE(log.has("SOAP: FileWritten without File, message dropped"));
    }
    const std::vector<std::pair<std::string, std::string>> expected = {{"3", "fax/in&out.tif"}, {"", "rec/a.wav"}};
    EXPECT_EQ(written, expected);

    // Without an owner the report is logged, not lost silently.
    written_file_hooks = written_file_duties();
    system_log_capture log({log_category::MEDIA});
    take_message_text<soap_file_written>(str("<File>rec/b.wav</File><Message/>"));
    EXPECT_EQ(log.level_of("No owner for the written file rec/b.wav"), 5);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
