// The audio file thread: the WAV cache's reader counts, the append request's
// headers and size patches (sox must read every file it finishes), FileWritten,
// deletes and renames, the order of queued work, and the confinement of file
// names to the working folder.
#include "media/codecs/audio_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "media/audio/wav_format.h"
#include "server/command_line.h"
#include "tests/media/codecs/audio_files_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using audio_thread_test = audio_files_test;

str cached(const char* name)
{
    str content;
    EXPECT_TRUE(cached_audio(str(name), content)) << name;
    return content;
}

bool in_cache(const char* name)
{
    str content;
    return cached_audio(str(name), content);
}

TEST_F(audio_thread_test, the_cache_counts_readers_and_keeps_what_it_is_told_to)
{
    system_log_capture log({log_category::MEDIA});
    write_bytes("a.wav", "first");
    read_open(str("a.wav"), false);
    read_open(str("missing.wav"), false);
    run_audio_requests();
    EXPECT_EQ(cached("a.wav"), "first");
    // A missing file is cached empty: its readers end at once.
    EXPECT_EQ(cached("missing.wav"), "");
    EXPECT_EQ(get_audio_stat(), "WAV cache: 2");
    EXPECT_EQ(get_cache_filenames(), "a.wav, missing.wav");

    // A second reader counts up without reading the disk again; the entry
    // goes only with the last reader.
    write_bytes("a.wav", "second");
    read_open(str("a.wav"), false);
    read_close(str("a.wav"));
    run_audio_requests();
    EXPECT_EQ(cached("a.wav"), "first");
    read_close(str("a.wav"));
    read_close(str("missing.wav"));
    run_audio_requests();
    EXPECT_FALSE(in_cache("a.wav"));
    EXPECT_EQ(get_cache_filenames(), "");

    // Kept entries, and every entry under --flash, outlive their readers.
    read_open(str("a.wav"), true);
    read_close(str("a.wav"));
    slow_file_system = true;
    read_open(str("b.wav"), false);
    read_close(str("b.wav"));
    run_audio_requests();
    slow_file_system = false;
    EXPECT_EQ(get_cache_filenames(), "a.wav, b.wav");

    read_close(str("never-opened.wav"));
    run_audio_requests();
    EXPECT_TRUE(log.has("Media: File never-opened.wav not found in the cache for closing"));
}

TEST_F(audio_thread_test, a_final_append_patches_the_header_so_that_sox_reads_the_file)
{
    struct append_case {
        int codec;
        int first;
        int second;
        int header;
    };
    for (const append_case& c : {append_case{wav_format::ulaw, 400, 300, 44}, append_case{wav_format::ulaw, 400, 301, 44},
                                 append_case{wav_format::pcm, 800, 640, 44}, append_case{wav_format::gsm, 650, 650, 60}}) {
        SCOPED_TRACE(c.codec * 10000 + c.second);
        str first(char(0x55), c.first);
        str second(char(0x55), c.second);
        append_something(str(), str("rec/out.wav"), first, c.codec, true, false, c.first);
        append_something(str(), str("rec/out.wav"), second, c.codec, false, true, c.first + c.second);
        run_audio_requests();
        const std::string file = file_bytes("rec/out.wav");
        const uint32_t data = c.first + c.second;
        const uint32_t padded = data + (data & 1);
        ASSERT_EQ(file.size(), c.header + padded);
        EXPECT_EQ(le32_at(file, 4), c.header - 8 + padded);
        EXPECT_EQ(le32_at(file, c.header - 4), data);
        if (c.codec == wav_format::gsm) {
            EXPECT_EQ(le32_at(file, 48), data / 65 * 320);
        }
        if (data & 1) {
            EXPECT_EQ(file.back(), '\0');
        }
        const size_t samples = c.codec == wav_format::pcm ? data / 2 : c.codec == wav_format::ulaw ? data : data / 65 * 320;
        EXPECT_EQ(sox_decode("rec/out.wav").size(), samples);
        EXPECT_EQ(files_written(), std::vector<std::string>{"rec/out.wav"});
        clear_ctrl_queue();
    }

    // Without a WAV format the bytes go as they are.
    append_something(str("3"), str("fax.pdf"), str("%PDF"), 0, true, true, 0);
    run_audio_requests();
    EXPECT_EQ(file_bytes("fax.pdf"), "%PDF");
    EXPECT_NE(text_of(ctrl_queue_text(0)).find("<Message>3</Message><File>fax.pdf</File>"), std::string::npos);
}

// A recording appended to an earlier one: the header must describe all the
// data in the file, not only this recording's, or players stop at the end
// of the first part.
TEST_F(audio_thread_test, a_recording_appended_to_a_file_counts_all_its_data)
{
    append_something(str(), str("msg.wav"), str(char(0x10), 800), wav_format::ulaw, true, true, 800);
    append_something(str(), str("msg.wav"), str(char(0x20), 400), wav_format::ulaw, false, true, 400);
    run_audio_requests();
    const std::string file = file_bytes("msg.wav");
    EXPECT_EQ(le32_at(file, 40), 1200u);
    EXPECT_EQ(le32_at(file, 4), 1236u);
    EXPECT_EQ(sox_decode("msg.wav").size(), 1200u);
}

TEST_F(audio_thread_test, a_failed_append_is_logged_and_still_reported)
{
    system_log_capture log({log_category::MEDIA});
    read_open(str("gone.wav"), true);
    run_audio_requests();
    append_something(str(), str("gone.wav"), str("data"), wav_format::ulaw, false, true, 4);
    run_audio_requests();
    EXPECT_TRUE(log.has("Media: Could not append media to file gone.wav"));
    EXPECT_FALSE(std::filesystem::exists("gone.wav"));
    EXPECT_EQ(files_written(), std::vector<std::string>{"gone.wav"});
    // The next open reads the file as it is now.
    EXPECT_FALSE(in_cache("gone.wav"));
}

TEST_F(audio_thread_test, names_outside_the_working_folder_and_links_are_refused)
{
    const std::string outside = folder + "-outside.wav";
    write_bytes(outside, "secret");
    std::filesystem::create_directory("sub");
    for (const std::string& name : {std::string("../x.wav"), std::string("sub/../../x.wav"), outside,
                                    std::string("a\\b.wav"), std::string()}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(audio_path_allowed(str(name.c_str())));
        append_something(str(), str(name.c_str()), str("data"), wav_format::ulaw, true, true, 4);
        delete_something(str(name.c_str()), false);
        read_open(str(name.c_str()), false);
        run_audio_requests();
        str content;
        EXPECT_TRUE(!cached_audio(str(name.c_str()), content) || content.empty());
    }
    EXPECT_EQ(file_bytes(outside), "secret");
    EXPECT_FALSE(std::filesystem::exists(folder + "/../x.wav"));
    for (const char* name : {"a.wav", "sub/b.wav", "..name.wav", "sub/./c.wav"}) EXPECT_TRUE(audio_path_allowed(str(name)));

    // A link planted under a recording's name is neither written through
    // nor read.
    std::filesystem::create_symlink(outside, "link.wav");
    append_something(str(), str("link.wav"), str("data"), wav_format::ulaw, true, true, 4);
    read_open(str("link.wav"), false);
    run_audio_requests();
    EXPECT_EQ(file_bytes(outside), "secret");
    EXPECT_EQ(cached("link.wav"), "");
    std::remove(outside.c_str());

    // What the thread creates is not for everybody to read.
    append_something(str(), str("private.wav"), str("data"), 0, true, true, 0);
    run_audio_requests();
    struct stat info;
    ASSERT_EQ(stat("private.wav", &info), 0);
    EXPECT_EQ(info.st_mode & 0007, 0u);
}

TEST_F(audio_thread_test, deletes_and_renames_drop_the_cache_entry)
{
    write_bytes("keep.wav", "keep");
    write_bytes("drop.wav", "drop");
    read_open(str("keep.wav"), true);
    read_open(str("drop.wav"), true);
    run_audio_requests();
    delete_something(str("keep.wav"), true);
    delete_something(str("drop.wav"), false);
    rename_something(str("old.wav"), str("new/place.wav"));
    run_audio_requests();
    EXPECT_TRUE(std::filesystem::exists("keep.wav"));
    EXPECT_FALSE(std::filesystem::exists("drop.wav"));
    EXPECT_EQ(get_cache_filenames(), "");

    write_bytes("old.wav", "moved");
    read_open(str("old.wav"), true);
    run_audio_requests();
    rename_something(str("old.wav"), str("new/place.wav"));
    run_audio_requests();
    EXPECT_EQ(file_bytes("new/place.wav"), "moved");
    EXPECT_FALSE(in_cache("old.wav"));
}

TEST_F(audio_thread_test, one_wake_up_runs_every_queued_request_in_order)
{
    append_something(str(), str("order.raw"), str("0"), 0, true, false, 0);
    for (char c = '1'; c <= '8'; c++) append_something(str(), str("order.raw"), str(c, 1), 0, false, false, 0);
    append_something(str(), str("order.raw"), str("9"), 0, false, true, 0);
    run_audio_requests();
    EXPECT_EQ(file_bytes("order.raw"), "0123456789");
    audio_requests_mutex.lock();
    EXPECT_TRUE(audio_requests.empty());
    audio_requests_mutex.unlock();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
