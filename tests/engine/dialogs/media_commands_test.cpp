// The play, music, recording, conference and file commands through the
// engine's dispatcher, with what each element does to the named ports.
#include "engine/dialogs/media_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "media/codecs/audio_thread.h"
#include "media/ports/conference_mixer.h"
#include "tests/engine/dialogs/dialog_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace dialog_test;

class media_commands_test : public port_table_test {
protected:
    void SetUp() override
    {
        port_table_test::SetUp();
        work = std::make_unique<working_folder>();
        folder = work->folder.string();
        a = new_port(str("a@test"), str("ta")).index;
        b = new_port(str("b@test"), str("tb")).index;
    }
    void TearDown() override
    {
        port_table_test::TearDown();
        run_audio_requests();
        wav_cache_mutex.lock();
        wav_cache.clear();
        wav_cache_mutex.unlock();
        work.reset();
    }
    static call_port& port(int slot) { return call_ports()[slot]; }

    std::unique_ptr<working_folder> work;
    std::string folder;
    call_id_keys keys;
    int a = -1, b = -1;
};

TEST_F(media_commands_test, set_playfile_starts_a_list_once_for_every_named_port)
{
    send_command("SetPlayfile", element("CallID", "a@test") + element("CallID", "b@test") +
                                    element("PlayFile", "x.wav y.wav") + element("PlayLoop", "TRUE") +
                                    element("Speed", "2"));
    for (int slot : {a, b}) {
        EXPECT_EQ(port(slot).play_list_text, "x.wav y.wav");
        EXPECT_TRUE(port(slot).play_loop);
        EXPECT_EQ(port(slot).player.speed, 2);
    }
    // The same list again: not restarted, but the flags follow.
    port(a).player.position = 480;
    send_command("SetPlayfile", element("CallID", "a@test") + element("PlayFile", "x.wav y.wav") +
                                    element("PlayAlert", "true"));
    EXPECT_EQ(port(a).player.position, 480);
    EXPECT_FALSE(port(a).play_loop);
    EXPECT_TRUE(port(a).play_alert);
    send_command("SetPlaybackSpeed", element("CallID", "a@test") + element("Speed", "0"));
    EXPECT_EQ(port(a).player.speed, 0);
}

TEST_F(media_commands_test, set_moh_file_sets_source_gain_and_ramp)
{
    send_command("SetMohFile", element("CallID", "a@test") + element("MOHFile", "moh.wav") +
                                   element("MOHVolume", "65536") + element("MOHDelta", "-16") +
                                   element("MOHDestination", "0"));
    EXPECT_TRUE(port(a).moh.is_open());
    EXPECT_EQ(port(a).moh_vol_val, 65536);
    EXPECT_EQ(port(a).moh_vol_delta, -16);
    EXPECT_EQ(port(a).moh_vol_dst, 0);
    // An empty source without a volume stops the music and its gain.
    send_command("SetMohFile", element("CallID", "a@test") + element("MOHFile", ""));
    EXPECT_FALSE(port(a).moh.is_open());
    EXPECT_EQ(port(a).moh_vol_val, 0);
}

TEST_F(media_commands_test, recordings_start_rename_and_stop_by_id)
{
    send_command("SetRecording", element("CallID", "a@test") + element("ID", "r1") +
                                     element("RecordFile", "rec/a.wav") + element("RecordCompress", "true") +
                                     element("Duration", "30"));
    ASSERT_EQ(port(a).records.count(str("r1")), 1u);
    const call_port::record_entry& entry = port(a).records.at(str("r1"));
    EXPECT_TRUE(entry.record_compress);
    EXPECT_EQ(entry.record_writer.limit, 3000);
    send_command("ChangeRecordFilename", element("CallID", "a@test") + element("ID", "r1") +
                                             element("RecordFile", "rec/b.wav"));
    EXPECT_EQ(port(a).records.at(str("r1")).record_writer.new_file, "rec/b.wav");
    send_command("SetMuteRecording", element("CallID", "a@test") + element("Mute", "true"));
    EXPECT_TRUE(port(a).mute_recording);
    send_command("SetRecording", element("CallID", "a@test") + element("ID", "r1") + element("RecordFile", ""));
    EXPECT_TRUE(port(a).records.empty());
    run_audio_requests();
    EXPECT_TRUE(std::filesystem::exists("rec/b.wav"));
}

TEST_F(media_commands_test, recording_announcement_reaches_both_sides_and_odd_targets_start_nothing)
{
    port(a).add_destination(b);
    send_command("SetRecording", element("CallID", "a@test") + element("ID", "tape") +
                                     element("RecordFile", "rec/c.wav") + element("PlayFile", "rec-on.wav"));
    for (int slot : {a, b}) {
        EXPECT_EQ(port(slot).play_list_text, "rec-on.wav") << slot;
        EXPECT_FALSE(port(slot).play_cache) << slot;
    }
    EXPECT_EQ(port(a).records.count(str("tape")), 1u);

    // A SIP recorder is no file: nothing is written under its address (it
    // is called on a leg of its own).
    send_command("SetRecording", element("CallID", "a@test") + element("ID", "sip") +
                                     element("RecordFile", "::sips:recorder@192.0.2.1"));
    EXPECT_EQ(port(a).records.count(str("sip")), 0u);

    // A free slot holds no call to record.
    system_log_capture log({log_category::GENERAL});
    int free_slot = b + 1;
    while (!port(free_slot).empty()) free_slot++;
    send_command("SetRecording", element("CallID", std::to_string(free_slot)) + element("ID", "tape") +
                                     element("RecordFile", "rec/d.wav"));
    EXPECT_TRUE(port(free_slot).records.empty());
    EXPECT_EQ(log.level_of("Call port is empty for call_id " + std::to_string(free_slot)), 8);
    run_audio_requests();
    EXPECT_FALSE(std::filesystem::exists("rec/d.wav"));
}

TEST_F(media_commands_test, recordings_stay_in_the_working_folder)
{
    const std::string outside = std::filesystem::path(folder).filename().string() + "-outside.wav";
    const std::string absolute = (std::filesystem::path(folder).parent_path() / ("abs-" + outside)).string();
    for (const std::string& name : {"../" + outside, absolute}) {
        send_command("SetRecording", element("CallID", "a@test") + element("ID", "r") + element("RecordFile", name));
        send_command("SetRecording", element("CallID", "a@test") + element("ID", "r") + element("RecordFile", ""));
    }
    // A rename may not carry a recording out either: it keeps its name.
    send_command("SetRecording", element("CallID", "a@test") + element("ID", "r") + element("RecordFile", "in.wav"));
    send_command("ChangeRecordFilename", element("CallID", "a@test") + element("ID", "r") +
                                             element("RecordFile", "../moved-" + outside));
    send_command("SetRecording", element("CallID", "a@test") + element("ID", "r") + element("RecordFile", ""));
    run_audio_requests();
    const std::filesystem::path parent = std::filesystem::path(folder).parent_path();
    EXPECT_FALSE(std::filesystem::exists(parent / outside));
    EXPECT_FALSE(std::filesystem::exists(absolute));
    EXPECT_FALSE(std::filesystem::exists(parent / ("moved-" + outside)));
    EXPECT_TRUE(std::filesystem::exists("in.wav"));
}

TEST_F(media_commands_test, fax_detection_only_for_exact_true)
{
    for (const char* value : {"true", "TRUE", "", "yes"}) {
        send_command("FaxDetection", element("CallID", "a@test") + element("Fax", value));
        EXPECT_EQ(port(a).fax_detection, std::string(value) == "true") << value;
    }
}

TEST_F(media_commands_test, delete_file_removes_or_only_forgets)
{
    std::ofstream("kept.wav") << "x";
    std::ofstream("gone.wav") << "x";
    send_command("DeleteFile", element("Name", "kept.wav") + element("Cache", "true"));
    send_command("DeleteFile", element("Name", "gone.wav"));
    send_command("DeleteFile", element("Name", "../" + std::filesystem::path(folder).filename().string()));
    run_audio_requests();
    EXPECT_TRUE(std::filesystem::exists("kept.wav"));
    EXPECT_FALSE(std::filesystem::exists("gone.wav"));
    EXPECT_TRUE(std::filesystem::exists(folder));
}

TEST_F(media_commands_test, conference_commands_reach_the_mixer)
{
    port(a).set_conference(4);
    send_command("ConfMute", element("Conference", "4") + element("Mute", "true"));
    EXPECT_TRUE(confmixs().at(4).muted());
    send_command("PlayConferenceAnnoucement", element("Conference", "4") + element("Name", "one.wav two.wav"));
    EXPECT_EQ(confmixs().at(4).announcement.file, "one.wav");
    EXPECT_EQ(confmixs().at(4).announcement_queue, "two.wav");
    // A conference without a mixer: nothing happens.
    send_command("ConfMute", element("Conference", "5") + element("Mute", "true"));
    EXPECT_EQ(confmixs().count(5), 0u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
