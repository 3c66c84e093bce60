// Our G.729 Annex A coder against bcg729, an independent implementation,
// on speech that espeak-ng says and sox brings to 8000 samples/s: each side
// decodes what the other encodes, and the result must be as close to the
// input (segmental SNR) as bcg729 on both sides. A missing peer fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/codecs/g729a/g729a.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace VANTREL_TEST_FILE_ID {

namespace {

// The decoder's output lags its input by the encoder's 5 ms look-ahead.
constexpr int coder_delay = 40;

struct speech_sample {
    const char* voice;
    const char* text;
};

std::vector<int16_t> spoken(const speech_sample& sample)
{
    char pattern[] = "/tmp/vantrel_g729_XXXXXX";
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "no temporary folder";
        return {};
    }
    const std::string dir = pattern;
    const std::string wav = dir + "/speech.wav";
    const std::string raw = dir + "/speech.raw";
    const std::string say = std::string("espeak-ng -v ") + sample.voice + " -w " + wav + " \"" + sample.text + "\" 2>&1";
    const std::string convert = "sox " + wav + " -t raw -r 8000 -b 16 -c 1 -e signed-integer " + raw + " 2>&1";
    std::vector<int16_t> samples;
    if (std::system(say.c_str()) != 0) {
        ADD_FAILURE() << "espeak-ng failed: " << say;
    } else if (std::system(convert.c_str()) != 0) {
        ADD_FAILURE() << "sox failed: " << convert;
    } else {
        std::ifstream in(raw, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        samples.resize(bytes.size() / 2 / g729a_frame_samples * g729a_frame_samples);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    }
    std::filesystem::remove_all(dir);
    return samples;
}

// Mean SNR of the 10 ms segments that carry speech, each limited to
// -10..35 dB as segmental SNR is usually taken.
double segmental_snr(const std::vector<int16_t>& input, const std::vector<int16_t>& output)
{
    double total = 0;
    int segments = 0;
    for (size_t at = 0; at + g729a_frame_samples + coder_delay <= output.size(); at += g729a_frame_samples) {
        double signal = 0, error = 0;
        for (int i = 0; i < g729a_frame_samples; i++) {
            const double x = input[at + i];
            const double y = output[at + i + coder_delay];
            signal += x * x;
            error += (x - y) * (x - y);
        }
        if (signal < 100.0 * g729a_frame_samples) continue;  // silence
        total += std::min(35.0, std::max(-10.0, 10 * std::log10((signal + 1) / (error + 1))));
        segments++;
    }
    return segments ? total / segments : -100;
}

struct coded {
    std::vector<uint8_t> ours;
    std::vector<uint8_t> theirs;
};

coded encode_both(const std::vector<int16_t>& input)
{
    coded out;
    static g729a_state encoder;
    g729a_init_state(encoder);
    bcg729EncoderChannelContextStruct* peer = initBcg729EncoderChannel(0);
    for (size_t at = 0; at < input.size(); at += g729a_frame_samples) {
        uint8_t frame[g729a_frame_bytes];
        g729a_encode_frame(encoder, &input[at], frame);
        out.ours.insert(out.ours.end(), frame, frame + g729a_frame_bytes);
        uint8_t length = 0;
        bcg729Encoder(peer, &input[at], frame, &length);
        EXPECT_EQ(length, g729a_frame_bytes);
        out.theirs.insert(out.theirs.end(), frame, frame + g729a_frame_bytes);
    }
    closeBcg729EncoderChannel(peer);
    return out;
}

std::vector<int16_t> decode_ours(const std::vector<uint8_t>& frames)
{
    static g729a_state decoder;
    g729a_init_state(decoder);
    std::vector<int16_t> out(frames.size() / g729a_frame_bytes * g729a_frame_samples);
    for (size_t i = 0; i < frames.size() / g729a_frame_bytes; i++)
        g729a_decode_frame(decoder, &frames[i * g729a_frame_bytes], &out[i * g729a_frame_samples]);
    return out;
}

std::vector<int16_t> decode_theirs(const std::vector<uint8_t>& frames)
{
    bcg729DecoderChannelContextStruct* peer = initBcg729DecoderChannel();
    std::vector<int16_t> out(frames.size() / g729a_frame_bytes * g729a_frame_samples);
    for (size_t i = 0; i < frames.size() / g729a_frame_bytes; i++)
        bcg729Decoder(peer, &frames[i * g729a_frame_bytes], g729a_frame_bytes, 0, 0, 0, &out[i * g729a_frame_samples]);
    closeBcg729DecoderChannel(peer);
    return out;
}

}  // namespace

TEST(g729a_bcg729, each_decodes_the_other_as_well_as_bcg729_itself)
{
    const speech_sample samples[] = {
        {"en", "The quick brown fox jumps over the lazy dog, and a rainbow appears after the storm."},
        {"en+f3", "Please hold the line while we connect your call to the next available agent."},
        {"de", "Guten Morgen, hier ist die Zentrale, wie kann ich Ihnen heute helfen?"},
    };
    for (const speech_sample& sample : samples) {
        const std::vector<int16_t> input = spoken(sample);
        ASSERT_GT(input.size(), 8000u) << sample.voice;
        const coded frames = encode_both(input);
        const double theirs_to_theirs = segmental_snr(input, decode_theirs(frames.theirs));
        const double ours_to_theirs = segmental_snr(input, decode_theirs(frames.ours));
        const double theirs_to_ours = segmental_snr(input, decode_ours(frames.theirs));
        const double ours_to_ours = segmental_snr(input, decode_ours(frames.ours));
        std::printf("%s: segmental SNR bcg729->bcg729 %.2f dB, ours->bcg729 %.2f dB, bcg729->ours %.2f dB, "
                    "ours->ours %.2f dB\n",
                    sample.voice, theirs_to_theirs, ours_to_theirs, theirs_to_ours, ours_to_ours);
        // Decoded speech that resembles its input at all (unrelated audio
        // stays at or below 0 dB).
        EXPECT_GT(theirs_to_theirs, 1.5) << sample.voice;
        EXPECT_NEAR(ours_to_theirs, theirs_to_theirs, 1.0) << sample.voice;
        EXPECT_NEAR(theirs_to_ours, theirs_to_theirs, 1.0) << sample.voice;
        EXPECT_NEAR(ours_to_ours, theirs_to_theirs, 1.0) << sample.voice;
    }
}

}  // namespace VANTREL_TEST_FILE_ID
