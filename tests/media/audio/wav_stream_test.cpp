// WAV streaming: stored files of the three formats come out as linear PCM
// WAV in pieces of at most 8 kB, with the size announced at open, and the
// joined pieces decode with sox to what sox makes of the stored file.
#include "media/audio/wav_stream.h"

#include <gtest/gtest.h>

#include "media/audio/wav_format.h"
#include "tests/media/codecs/audio_files_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using wav_stream_test = audio_files_test;

std::vector<int> piece_sizes(wav_stream& stream, std::string& all)
{
    std::vector<int> sizes;
    for (int i = 0; i < 10000; i++) {
        const str piece = stream.next_chunk();
        if (piece.empty()) break;
        sizes.push_back(piece.length());
        all += text_of(piece);
    }
    return sizes;
}

std::string with_data(int format, const std::string& data)
{
    return text_of(wav_header(format, int(data.size()))) + data;
}

TEST_F(wav_stream_test, stored_files_stream_as_linear_pcm_in_bounded_pieces)
{
    struct stream_case {
        const char* name;
        std::string file;
        int size;
        std::vector<int> pieces;
    };
    const stream_case cases[] = {
        {"gsm of 100 blocks", with_data(wav_format::gsm, std::string(100 * 65, '\x55')), 100 * 640 + 44,
         {7724, 7680, 7680, 7680, 7680, 7680, 7680, 7680, 2560}},
        {"ulaw of 5000 bytes", with_data(wav_format::ulaw, std::string(5000, '\x12')), 10044, {44 + 8192, 1808}},
        {"pcm of 8193 bytes", with_data(wav_format::pcm, std::string(8193, '\x01')), 8236, {44 + 8192}},
        {"no data chunk", with_data(wav_format::pcm, "").substr(0, 36), 44, {44}},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes("stored.wav", c.file);
        wav_stream stream;
        stream.open(str("stored.wav"));
        ASSERT_TRUE(stream.is_open());
        EXPECT_EQ(stream.size(), c.size);
        std::string all;
        EXPECT_EQ(piece_sizes(stream, all), c.pieces);
        EXPECT_FALSE(stream.is_open());
        EXPECT_EQ(int(all.size()), c.size);
    }
}

TEST_F(wav_stream_test, what_the_browser_gets_decodes_like_the_stored_file)
{
    std::filesystem::create_directories("sub");
    for (const char* encoding : {"-e gsm-full-rate", "-e u-law", "-e signed-integer -b 16"}) {
        SCOPED_TRACE(encoding);
        ASSERT_TRUE(run_sox(std::string("sox -n -r 8000 -c 1 ") + encoding + " sub/stored.wav synth 3 sine 200-2000 vol 0.6"));
        wav_stream stream;
        stream.open(str("sub\\stored.wav"));
        ASSERT_TRUE(stream.is_open());
        EXPECT_EQ(stream.file, "sub/stored.wav");
        std::string all;
        piece_sizes(stream, all);
        write_bytes("streamed.wav", all);
        std::vector<int16_t> expected = sox_decode("sub/stored.wav");
        const std::vector<int16_t> streamed = sox_decode("streamed.wav");
        // GSM goes by whole blocks of 320 samples.
        ASSERT_LE(streamed.size(), expected.size());
        ASSERT_GT(streamed.size() + 320, expected.size());
        expected.resize(streamed.size());
        EXPECT_EQ(streamed, expected);
    }
}

TEST_F(wav_stream_test, files_it_cannot_stream_leave_it_closed)
{
    write_bytes("text.wav", "not a wave file at all");
    write_bytes(folder + "-outside.wav", with_data(wav_format::pcm, "abcd"));
    for (const std::string& name : {std::string("text.wav"), std::string("missing.wav"), folder + "-outside.wav",
                                    std::string("../") + std::filesystem::path(folder).filename().string() + "-outside.wav"}) {
        wav_stream stream;
        stream.open(str(name.c_str()));
        EXPECT_FALSE(stream.is_open()) << name;
        EXPECT_TRUE(stream.next_chunk().empty());
    }
    std::remove((folder + "-outside.wav").c_str());

    // A format it cannot decode announces the bare header and delivers
    // nothing.
    std::string alaw = with_data(wav_format::pcm, std::string(100, 'a'));
    alaw[20] = 6;
    write_bytes("alaw.wav", alaw);
    wav_stream stream;
    stream.open(str("alaw.wav"));
    EXPECT_EQ(stream.size(), 44);
    EXPECT_TRUE(stream.next_chunk().empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
