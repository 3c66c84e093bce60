// Recording writers: the trimmed start and end, the three formats as sox
// and ffmpeg read them, the length limit and the longest recording (also of
// a file appended to), batches, appending to a message, renaming at the
// end, and joining two recordings.
#include "media/codecs/write_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>

#include "media/audio/wav_format.h"
#include "tests/media/codecs/audio_files_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using write_file_test = audio_files_test;

// 10 ms frame number n of a 1 kHz tone at half scale.
str tone_frame(int n)
{
    str frame;
    for (int i = 0; i < 80; i++) {
        const int16_t value = int16_t(16000 * std::sin(2 * M_PI * 1000 * (n * 80 + i) / 8000.0));
        frame.append(&value, 2);
    }
    return frame;
}

void record(write_file& writer, int frames)
{
    for (int n = 0; n < frames; n++) writer.write(tone_frame(n));
}

size_t ffmpeg_samples(const std::string& path)
{
    const std::string raw = path + ".ffmpeg.raw";
    if (!run_sox("ffmpeg -loglevel error -y -i " + path + " -f s16le -ac 1 -ar 8000 " + raw)) return 0;
    const size_t samples = file_bytes(raw).size() / 2;
    std::remove(raw.c_str());
    return samples;
}

TEST_F(write_file_test, a_second_of_recording_in_each_format_reads_back_with_sox_and_ffmpeg)
{
    // 100 frames: the first two are trimmed (480 > 410 is the first kept)
    // and the last twelve stay in the delay line.
    struct format_case {
        int format;
        size_t data_bytes;
        size_t samples;
    };
    for (const format_case& c : {format_case{wav_format::ulaw, 86 * 80, 86 * 80},
                                 format_case{wav_format::pcm, 86 * 160, 86 * 80},
                                 format_case{wav_format::gsm, 21 * 65, 21 * 320}}) {
        SCOPED_TRACE(c.format);
        write_file writer;
        writer.open(str("rec.wav"), c.format, 0, false);
        record(writer, 100);
        writer.close();
        EXPECT_FALSE(writer.is_open());
        run_audio_requests();
        const std::string file = file_bytes("rec.wav");
        EXPECT_EQ(le32_at(file, wav_header_bytes(c.format) - 4), c.data_bytes);
        const std::vector<int16_t> decoded = sox_decode("rec.wav");
        EXPECT_EQ(decoded.size(), c.samples);
        EXPECT_EQ(ffmpeg_samples("rec.wav"), c.samples);
        // The first sample kept is that of the third frame, through the
        // codec's error.
        const double expected = 16000 * std::sin(2 * M_PI * 1000 * (2 * 80 + 10) / 8000.0);
        if (c.format != wav_format::gsm) {
            EXPECT_NEAR(decoded.at(10), expected, 600);
        }
        EXPECT_EQ(files_written(), std::vector<std::string>{"rec.wav"});
        clear_ctrl_queue();
    }
}

TEST_F(write_file_test, the_limit_stops_the_file_and_batches_go_out_while_recording)
{
    write_file writer;
    writer.open(str("limited.wav"), wav_format::ulaw, 1, false);
    record(writer, 300);
    writer.close();
    run_audio_requests();
    EXPECT_EQ(le32_at(file_bytes("limited.wav"), 40), 8000u);
    clear_ctrl_queue();

    // 10 s of µ-law is more than one batch: the file grows while recording.
    writer.open(str("long.wav"), wav_format::ulaw, 0, false);
    record(writer, 1000);
    run_audio_requests();
    EXPECT_GT(file_bytes("long.wav").size(), size_t(record_batch_bytes));
    EXPECT_TRUE(files_written().empty());
    writer.close();
    run_audio_requests();
    EXPECT_EQ(sox_decode("long.wav").size(), size_t(986 * 80));
}

TEST(recording_limit, asked_seconds_within_the_longest_less_what_the_file_holds)
{
    const int longest = longest_recording_seconds * 100;
    const int ulaw_header = wav_header_bytes(wav_format::ulaw);
    const int gsm_header = wav_header_bytes(wav_format::gsm);
    const int pcm_header = wav_header_bytes(wav_format::pcm);
    const struct {
        int seconds;
        int format;
        int64_t existing;
        int ticks;
    } cases[] = {
        {60, wav_format::ulaw, 0, 6000},
        // None asked, none that a setting could give, or more than a day.
        {0, wav_format::ulaw, 0, longest},
        {-5, wav_format::gsm, 0, longest},
        {longest_recording_seconds + 1, wav_format::pcm, 0, longest},
        {INT_MAX, wav_format::ulaw, 0, longest},
        // An appended file counts what it holds, in its format's bytes.
        {60, wav_format::ulaw, ulaw_header + 80 * 100, 6000},
        {0, wav_format::ulaw, ulaw_header + int64_t(80) * (longest - 50), 50},
        {0, wav_format::gsm, gsm_header + 65 * 10, longest - 40},
        {0, wav_format::pcm, pcm_header + int64_t(160) * (longest - 1), 1},
        {0, wav_format::pcm, pcm_header + int64_t(160) * longest, 0},
        {30, wav_format::ulaw, int64_t(80) * longest * 3, 0},
        // A file shorter than a header holds no audio.
        {10, wav_format::gsm, 10, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s, format " + std::to_string(c.format) + ", " +
                     std::to_string(c.existing) + " bytes held");
        EXPECT_EQ(recording_limit_ticks(c.seconds, c.format, c.existing), c.ticks);
    }
}

TEST_F(write_file_test, a_recording_at_its_limit_is_whole_on_disk_before_it_is_closed)
{
    // The call goes on after the limit: the file's header already tells
    // what it holds, further frames add nothing, the log says why, and the
    // close reports the file unchanged. A GSM file's odd data size gets its
    // pad byte only then.
    const struct {
        int format;
        uint32_t data_bytes;
        size_t samples;
    } cases[] = {{wav_format::ulaw, 8000, 8000}, {wav_format::pcm, 16000, 8000}, {wav_format::gsm, 25 * 65, 25 * 320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        system_log_capture log({log_category::MEDIA});
        write_file writer;
        writer.open(str("limited.wav"), c.format, 1, false);
        record(writer, 300);
        run_audio_requests();
        EXPECT_TRUE(writer.full);
        std::string file = file_bytes("limited.wav");
        EXPECT_EQ(file.size(), size_t(wav_header_bytes(c.format)) + c.data_bytes);
        EXPECT_EQ(le32_at(file, 4), uint32_t(file.size() - 8));
        EXPECT_EQ(le32_at(file, wav_header_bytes(c.format) - 4), c.data_bytes);
        EXPECT_EQ(sox_decode("limited.wav").size(), c.samples);
        EXPECT_TRUE(files_written().empty()) << "the recording is still open";
        EXPECT_EQ(log.count_containing("Media: Recording limited.wav stopped at its longest length, 1 s; the call goes on"),
                  1);
        record(writer, 300);
        writer.close();
        run_audio_requests();
        file = file_bytes("limited.wav");
        EXPECT_EQ(le32_at(file, wav_header_bytes(c.format) - 4), c.data_bytes);
        EXPECT_EQ(sox_decode("limited.wav").size(), c.samples);
        EXPECT_EQ(files_written(), std::vector<std::string>{"limited.wav"});
        EXPECT_EQ(log.count_containing("longest length"), 1);
        clear_ctrl_queue();
    }
}

TEST_F(write_file_test, a_file_appended_to_again_and_again_ends_at_the_longest_recording)
{
    // A file that holds half a second less than the longest recording (a
    // sparse file, so the test writes no day of audio) takes half a second
    // more; one that holds the longest takes nothing, and says so.
    const int header = wav_header_bytes(wav_format::ulaw);
    const uintmax_t longest_bytes = uintmax_t(80) * 100 * longest_recording_seconds;
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full" : "half a second left");
        system_log_capture log({log_category::MEDIA});
        write_file writer;
        writer.open(str("conference.wav"), wav_format::ulaw, 0, false);
        writer.close();
        run_audio_requests();
        const uintmax_t held = header + longest_bytes - (full ? 0 : 50 * 80);
        std::filesystem::resize_file("conference.wav", held);
        writer.open(str("conference.wav"), wav_format::ulaw, 0, true);
        EXPECT_FALSE(writer.init);
        record(writer, 300);
        writer.close();
        run_audio_requests();
        EXPECT_EQ(std::filesystem::file_size("conference.wav"), header + longest_bytes);
        std::ifstream in("conference.wav", std::ios::binary);
        std::string head(size_t(header), '\0');
        in.read(head.data(), header);
        EXPECT_EQ(le32_at(head, header - 4), uint32_t(longest_bytes));
        EXPECT_EQ(le32_at(head, 4), uint32_t(header + longest_bytes - 8));
        EXPECT_EQ(log.count_containing("Media: conference.wav holds the longest recording already"), full ? 1 : 0);
        EXPECT_EQ(log.count_containing("stopped at its longest length"), full ? 0 : 1);
        EXPECT_EQ(files_written().size(), 2u) << "every recording is reported, also one that added nothing";
        clear_ctrl_queue();
        std::filesystem::remove("conference.wav");
    }
}

TEST_F(write_file_test, an_empty_recording_is_a_bare_header)
{
    for (int format : {wav_format::ulaw, wav_format::pcm, wav_format::gsm}) {
        write_file writer;
        writer.open(str("empty.wav"), format, 0, false);
        writer.close();
        run_audio_requests();
        const std::string file = file_bytes("empty.wav");
        EXPECT_EQ(file.size(), size_t(wav_header_bytes(format)));
        EXPECT_EQ(le32_at(file, 4), uint32_t(format == wav_format::gsm ? 52 : 36));
    }
    EXPECT_EQ(files_written().size(), 3u);
}

TEST_F(write_file_test, appending_to_a_message_continues_it_under_one_header)
{
    write_file writer;
    writer.open(str("message.wav"), wav_format::ulaw, 0, true);
    EXPECT_TRUE(writer.init);
    record(writer, 50);
    writer.close();
    run_audio_requests();
    writer.open(str("message.wav"), wav_format::ulaw, 0, true);
    EXPECT_FALSE(writer.init);
    record(writer, 50);
    writer.close();
    run_audio_requests();
    EXPECT_EQ(sox_decode("message.wav").size(), size_t(2 * 36 * 80));
}

TEST_F(write_file_test, a_new_name_is_taken_after_the_file_is_finished)
{
    write_file writer;
    writer.open(str("first.wav"), wav_format::ulaw, 0, false);
    record(writer, 30);
    writer.set_new_file(str("done/second.wav"));
    writer.close();
    run_audio_requests();
    EXPECT_EQ(files_written(), std::vector<std::string>{"first.wav"});
    EXPECT_FALSE(std::filesystem::exists("first.wav"));
    EXPECT_EQ(sox_decode("done/second.wav").size(), size_t(16 * 80));
}

TEST_F(write_file_test, two_recordings_of_one_format_are_joined)
{
    system_log_capture log({log_category::MEDIA});
    ASSERT_TRUE(run_sox("sox -n -r 8000 -c 1 -e u-law a.wav synth 0.25 sine 440"));
    ASSERT_TRUE(run_sox("sox -n -r 8000 -c 1 -e u-law b.wav synth 0.5 sine 660"));
    ASSERT_TRUE(run_sox("sox -n -r 8000 -c 1 -e gsm-full-rate g.wav synth 0.5 sine 660"));
    EXPECT_TRUE(concat_wav_files(str("b.wav"), str("a.wav"), str("b.wav")));
    const std::vector<int16_t> joined = sox_decode("b.wav");
    EXPECT_EQ(joined.size(), 6000u);
    EXPECT_EQ(le32_at(file_bytes("b.wav"), 40), 6000u);

    const std::string before = file_bytes("g.wav");
    EXPECT_FALSE(concat_wav_files(str("g.wav"), str("a.wav"), str("g.wav")));
    EXPECT_TRUE(log.has("Media: Cannot append a.wav to g.wav: Different codec"));
    EXPECT_EQ(file_bytes("g.wav"), before);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
