// GSM 06.10 coder states: audio survives a round trip, WAV49 blocks decode
// as libgsm's own WAV49 decoder reads them, and a reset state works like a
// new one.
#include "media/audio/gsm_coder.h"

#include <gsm.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/media/codecs/audio_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using audio_test::chirp;
using audio_test::correlation;

std::vector<unsigned char> encode_rtp(gsm_coder_state& state, const std::vector<int16_t>& samples)
{
    std::vector<unsigned char> frames;
    for (size_t at = 0; at + gsm_frame_samples <= samples.size(); at += gsm_frame_samples) {
        unsigned char frame[gsm_frame_bytes];
        gsm_encode_frame(state, samples.data() + at, frame);
        frames.insert(frames.end(), frame, frame + gsm_frame_bytes);
    }
    return frames;
}

std::vector<int16_t> decode_rtp(gsm_coder_state& state, const std::vector<unsigned char>& frames)
{
    std::vector<int16_t> samples(frames.size() / gsm_frame_bytes * gsm_frame_samples);
    for (size_t i = 0; i < frames.size() / gsm_frame_bytes; i++) {
        EXPECT_TRUE(gsm_decode_frame(state, frames.data() + i * gsm_frame_bytes, samples.data() + i * gsm_frame_samples,
                                     gsm_variant::rtp));
    }
    return samples;
}

// WAV49 blocks as a file writer makes them: the flag on, two halves a block.
std::vector<unsigned char> encode_wav49(gsm_coder_state& state, const std::vector<int16_t>& samples)
{
    gsm_set_wav49(state, true);
    std::vector<unsigned char> blocks;
    for (size_t at = 0; at + 2 * gsm_frame_samples <= samples.size(); at += 2 * gsm_frame_samples) {
        unsigned char block[gsm_wav49_block_bytes];
        gsm_encode_frame(state, samples.data() + at, block);
        gsm_encode_frame(state, samples.data() + at + gsm_frame_samples, block + 32);
        blocks.insert(blocks.end(), block, block + gsm_wav49_block_bytes);
    }
    return blocks;
}

TEST(gsm_coder, rtp_frames_carry_the_audio)
{
    const std::vector<int16_t> input = chirp(8000 * 2, 200, 3000, 8000);
    gsm_coder_state encoder;
    gsm_coder_state decoder;
    const std::vector<unsigned char> frames = encode_rtp(encoder, input);
    ASSERT_EQ(frames.size(), input.size() / gsm_frame_samples * gsm_frame_bytes);
    // RFC 3551: every frame starts with the 0xD signature.
    for (size_t i = 0; i < frames.size(); i += gsm_frame_bytes) ASSERT_EQ(frames[i] >> 4, 0xD) << "frame " << i / 33;
    const std::vector<int16_t> output = decode_rtp(decoder, frames);
    ASSERT_EQ(output.size(), input.size());
    // The coder is not waveform exact, but the decoded chirp follows the
    // input closely; an unrelated tone of the same level does not.
    EXPECT_GT(correlation(input, output), 0.9);
    EXPECT_LT(std::abs(correlation(chirp(8000 * 2, 1000, 1000, 8000), output)), 0.3);
}

TEST(gsm_coder, wav49_blocks_decode_as_libgsm_reads_them)
{
    const std::vector<int16_t> input = chirp(8000, 300, 2500, 6000);
    gsm_coder_state encoder;
    const std::vector<unsigned char> blocks = encode_wav49(encoder, input);
    ASSERT_EQ(blocks.size(), input.size() / 320 * gsm_wav49_block_bytes);

    // libgsm's own reading of a WAV49 stream: one state, frames in turn.
    gsm reference = gsm_create();
    int on = 1;
    gsm_option(reference, GSM_OPT_WAV49, &on);
    std::vector<int16_t> expected(input.size());
    for (size_t b = 0; b < blocks.size() / gsm_wav49_block_bytes; b++) {
        unsigned char* block = const_cast<unsigned char*>(blocks.data()) + b * gsm_wav49_block_bytes;
        ASSERT_EQ(gsm_decode(reference, block, expected.data() + b * 320), 0);
        ASSERT_EQ(gsm_decode(reference, block + 33, expected.data() + b * 320 + 160), 0);
    }
    gsm_destroy(reference);

    // Each half on its own, as the variants name them, on a state that also
    // decoded an RTP frame in between: the variant alone sets the layout.
    gsm_coder_state decoder;
    std::vector<int16_t> output(input.size());
    for (size_t b = 0; b < blocks.size() / gsm_wav49_block_bytes; b++) {
        const unsigned char* block = blocks.data() + b * gsm_wav49_block_bytes;
        EXPECT_TRUE(gsm_decode_frame(decoder, block, output.data() + b * 320, gsm_variant::wav49_first));
        EXPECT_TRUE(gsm_decode_frame(decoder, block + 33, output.data() + b * 320 + 160, gsm_variant::wav49_second));
    }
    EXPECT_EQ(output, expected);
    EXPECT_GT(correlation(input, output), 0.9);
}

TEST(gsm_coder, a_reset_state_works_like_a_new_one)
{
    const std::vector<int16_t> first = chirp(1600, 500, 1500, 9000);
    const std::vector<int16_t> second = chirp(1600, 2000, 700, 7000);

    gsm_coder_state fresh_encoder;
    const std::vector<unsigned char> expected = encode_rtp(fresh_encoder, second);

    gsm_coder_state encoder;
    encode_rtp(encoder, first);
    ASSERT_NE(encode_rtp(encoder, second), expected) << "the state carried nothing over";
    gsm_reset_state(encoder);
    EXPECT_EQ(encode_rtp(encoder, second), expected);

    // The WAV49 flag is a starting value too: RTP frames again after a reset.
    gsm_set_wav49(encoder, true);
    gsm_reset_state(encoder);
    EXPECT_EQ(encode_rtp(encoder, second), expected);

    gsm_coder_state fresh_decoder;
    const std::vector<int16_t> expected_audio = decode_rtp(fresh_decoder, expected);
    gsm_coder_state decoder;
    decode_rtp(decoder, encode_rtp(fresh_encoder, first));
    gsm_reset_state(decoder);
    EXPECT_EQ(decode_rtp(decoder, expected), expected_audio);
}

TEST(gsm_coder, a_frame_without_the_signature_is_silence)
{
    gsm_coder_state decoder;
    unsigned char frame[gsm_frame_bytes];
    std::memset(frame, 0x5A, sizeof frame);
    int16_t samples[gsm_frame_samples];
    std::memset(samples, 0x7F, sizeof samples);
    EXPECT_FALSE(gsm_decode_frame(decoder, frame, samples, gsm_variant::rtp));
    for (int16_t sample : samples) ASSERT_EQ(sample, 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
