// Playback readers: prompts made by sox in the three formats play as sox
// itself decodes them, generated silence, speeds, rewinding and skipping,
// files that are still loading, crafted headers that must neither hang nor
// read past the image, and the upload check.
#include "media/codecs/read_file.h"

#include <gtest/gtest.h>

#include "media/audio/wav_format.h"
#include "tests/media/codecs/audio_files_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using read_file_test = audio_files_test;

// Every 160-byte piece until the end of the data.
std::vector<int16_t> play_all(read_file& reader)
{
    std::vector<int16_t> out;
    for (int i = 0; i < 100000; i++) {
        const str piece = reader.read(160);
        if (piece.empty()) break;
        EXPECT_EQ(piece.length(), 160);
        const std::vector<int16_t> samples = samples_of(piece);
        out.insert(out.end(), samples.begin(), samples.end());
    }
    return out;
}

void open_loaded(read_file& reader, const char* name, bool keep = false)
{
    reader.open(str(name), keep);
    // Until the audio file thread has loaded it, the reader gives silence.
    EXPECT_EQ(reader.read(160), str(char(0), 160));
    EXPECT_FALSE(reader.is_available());
    run_audio_requests();
}

TEST_F(read_file_test, prompts_made_by_sox_play_as_sox_decodes_them)
{
    struct format_case {
        const char* encoding;
        unsigned int format;
        int length_ms;
    };
    for (const format_case& c : {format_case{"-e signed-integer -b 16", wav_format::pcm, 1000},
                                 format_case{"-e u-law", wav_format::ulaw, 1000},
                                 format_case{"-e gsm-full-rate", wav_format::gsm, 1000}}) {
        SCOPED_TRACE(c.encoding);
        ASSERT_TRUE(run_sox(std::string("sox -n -r 8000 -c 1 ") + c.encoding +
                            " prompt.wav synth 1 sine 300-3000 vol 0.7"));
        read_file reader;
        open_loaded(reader, "prompt.wav");
        const std::vector<int16_t> played = play_all(reader);
        EXPECT_EQ(reader.format, c.format);
        EXPECT_EQ(reader.length_ms(), c.length_ms);
        std::vector<int16_t> expected = sox_decode("prompt.wav");
        // Playback works in whole 10 ms pieces; GSM decodes whole blocks.
        ASSERT_GE(expected.size(), played.size());
        ASSERT_GE(played.size(), expected.size() - 80);
        expected.resize(played.size());
        EXPECT_EQ(played, expected);
        reader.close();
        run_audio_requests();
        EXPECT_EQ(get_cache_filenames(), "");
    }
}

TEST_F(read_file_test, space_plays_tenths_of_a_second_of_silence_without_a_file)
{
    read_file reader;
    reader.open(str("space10"), false);
    EXPECT_TRUE(reader.is_available());
    int pieces = 0;
    for (str piece = reader.read(160); !piece.empty(); piece = reader.read(160)) {
        EXPECT_EQ(piece, str(char(0), 160));
        pieces++;
    }
    EXPECT_EQ(pieces, 100);
    for (const char* name : {"space0", "space", "spacex"}) {
        reader.open(str(name), false);
        EXPECT_EQ(reader.file, name);
        EXPECT_FALSE(reader.is_available());
    }
}

TEST_F(read_file_test, speed_rewind_and_skip_move_through_the_data)
{
    // 100 ms of a ramp: sample i has the value i.
    std::string data;
    for (int16_t i = 0; i < 800; i++) data.append(reinterpret_cast<const char*>(&i), 2);
    write_bytes("ramp.wav", text_of(wav_header(wav_format::pcm, int(data.size()))) + data);
    read_file reader;
    open_loaded(reader, "ramp.wav");
    EXPECT_EQ(samples_of(reader.read(160))[0], 0);
    reader.set_speed(2);
    EXPECT_EQ(samples_of(reader.read(160))[0], 80);
    EXPECT_EQ(samples_of(reader.read(160))[0], 240);
    reader.set_speed(0);
    EXPECT_EQ(reader.read(160), str(char(0), 160));
    EXPECT_EQ(reader.position, 800);
    reader.set_speed(-1);
    EXPECT_EQ(samples_of(reader.read(160))[0], 400);
    EXPECT_EQ(samples_of(reader.read(160))[0], 320);
    reader.read(160);
    reader.read(160);
    reader.read(160);
    reader.read(160);
    // The start is reached: position 0 and a pause.
    EXPECT_EQ(reader.position, 0);
    EXPECT_EQ(reader.speed, 0);
    EXPECT_EQ(reader.read(160), str(char(0), 160));

    reader.set_speed(1);
    reader.skip(30);
    EXPECT_EQ(samples_of(reader.read(160))[0], 240);
    reader.skip(5);
    EXPECT_EQ(samples_of(reader.read(160))[0], 320);
    reader.skip(10000);
    EXPECT_TRUE(reader.read(160).empty());
    reader.rewind();
    EXPECT_EQ(samples_of(reader.read(160))[0], 0);
}

TEST_F(read_file_test, a_copy_goes_on_from_the_same_place)
{
    ASSERT_TRUE(run_sox("sox -n -r 8000 -c 1 -e gsm-full-rate gsm.wav synth 0.5 sine 440 vol 0.5"));
    read_file reader;
    open_loaded(reader, "gsm.wav");
    reader.read(160);
    read_file copy(reader);
    EXPECT_EQ(copy.read(160), reader.read(160));
    EXPECT_EQ(copy.read(160), reader.read(160));
    EXPECT_EQ(copy.read(160), reader.read(160));
    copy.file.clear();
}

std::string chunk(const std::string& id, const std::string& content, uint32_t declared)
{
    std::string out = id;
    for (int i = 0; i < 4; i++) out += char((declared >> (8 * i)) & 0xFF);
    return out + content;
}

std::string fmt(int tag, int channels, int rate)
{
    std::string content(16, '\0');
    content[0] = char(tag);
    content[2] = char(channels);
    content[4] = char(rate & 0xFF);
    content[5] = char(rate >> 8);
    content[14] = 16;
    return chunk("fmt ", content, 16);
}

std::string riff(const std::string& chunks, uint32_t size)
{
    return chunk("RIFF", "WAVE" + chunks, size);
}

// Headers written by other tools or by someone who wants to hurt: odd
// chunks are padded, sizes are cut at the end of the image, the walk ends.
TEST_F(read_file_test, crafted_headers_play_what_is_really_there)
{
    const std::string samples(320, '\x01');
    struct crafted_case {
        const char* name;
        std::string image;
        int data_length;
    };
    const crafted_case cases[] = {
        {"odd chunk before the data", riff(fmt(1, 1, 8000) + chunk("LIST", "abc", 3) + std::string(1, '\0') + chunk("data", samples, 320), 0), 320},
        {"data larger than the file", riff(fmt(1, 1, 8000) + chunk("data", samples, 0x7FFFFFF0u), 0xFFFFFFFFu), 320},
        {"negative size", riff(fmt(1, 1, 8000) + chunk("data", samples, 0xFFFFFFFFu), 100), 320},
        {"chunk header cut off", riff(fmt(1, 1, 8000) + "dat", 30), 0},
    };
    for (const crafted_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes("crafted.wav", c.image);
        read_file reader;
        open_loaded(reader, "crafted.wav");
        const std::vector<int16_t> played = play_all(reader);
        EXPECT_EQ(reader.data_length, c.data_length);
        EXPECT_EQ(played.size(), size_t(c.data_length / 160 * 80));
        reader.close();
        run_audio_requests();
    }
    // Thousands of empty chunks end the walk instead of the thread.
    std::string many;
    for (int i = 0; i < 100000; i++) many += chunk("junk", "", 0);
    const std::string image = riff(many, 0xFFFFFFF0u);
    EXPECT_EQ(wav_image_chunks(str(image.data(), int(image.size()))).size(), size_t(max_wav_chunks));
}

TEST_F(read_file_test, other_layouts_are_logged_and_played_all_the_same)
{
    system_log_capture log({log_category::MEDIA});
    write_bytes("wide.wav", riff(fmt(1, 2, 16000) + chunk("data", std::string(160, '\0'), 160), 0));
    read_file reader;
    open_loaded(reader, "wide.wav");
    EXPECT_EQ(reader.read(160).length(), 160);
    EXPECT_TRUE(log.has("Media: File wide.wav has 2 channels (should be 1)"));
    EXPECT_TRUE(log.has("Media: File wide.wav has a sampling rate of 16000 (should be 8000)"));
}

TEST_F(read_file_test, uploads_must_be_mono_8000_hz_pcm_or_gsm)
{
    struct upload_case {
        std::string image;
        bool accepted;
    };
    const upload_case cases[] = {
        {riff(fmt(1, 1, 8000) + chunk("data", "", 0), 0), true},
        {riff(fmt(49, 1, 8000), 0), true},
        {riff(chunk("data", "", 0), 0), true},
        {riff(fmt(7, 1, 8000), 0), false},
        {riff(fmt(1, 2, 8000), 0), false},
        {riff(fmt(1, 1, 16000), 0), false},
        {"RIFX" + riff(fmt(1, 1, 8000), 0).substr(4), false},
        {"RIFF", false},
    };
    for (const upload_case& c : cases) {
        const str image(c.image.data(), int(c.image.size()));
        EXPECT_EQ(check_wav_header(image), c.accepted) << c.image.substr(12, 12);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
