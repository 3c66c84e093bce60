// G.722 against spandsp's coder, which passes the ITU test sequences, at
// 16 kHz on its side: our 8 kHz bridge (two interpolated samples in, the
// average of two out) around a band coder that gives the peer's codes and
// samples bit for bit, speech crossing both ways, and the state that
// carries across calls of encode and decode.
#include "media/codecs/g722.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <cstdio>
#include <vector>

#include "tests/media/codecs/audio_test_util.h"
#include "tests/media/codecs/speech_sample.h"
#include "tests/support/network_namespace.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using audio_test::chirp;
using audio_test::snr_db;

// Delay of the two quadrature mirror filters together, in 16 kHz samples,
// as their input and output pairs line up: each decoded pair is an input
// pair 11 pairs back.
constexpr int qmf_delay = 22;

std::vector<uint8_t> peer_encode(const std::vector<int16_t>& wideband)
{
    g722_encode_state_t* state = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> codes(wideband.size() / 2);
    codes.resize(g722_encode(state, codes.data(), wideband.data(), int(wideband.size())));
    g722_encode_free(state);
    return codes;
}

std::vector<int16_t> peer_decode(const std::vector<uint8_t>& codes)
{
    g722_decode_state_t* state = g722_decode_init(nullptr, 64000, 0);
    std::vector<int16_t> wideband(2 * codes.size());
    wideband.resize(g722_decode(state, wideband.data(), codes.data(), int(codes.size())));
    g722_decode_free(state);
    return wideband;
}

std::vector<uint8_t> encode(g722& coder, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> codes(samples.size());
    coder.encode(int(samples.size()), samples.data(), codes.data());
    return codes;
}

std::vector<int16_t> decode(g722& coder, const std::vector<uint8_t>& codes)
{
    std::vector<int16_t> samples(codes.size());
    coder.decode(int(codes.size()), codes.data(), samples.data());
    return samples;
}

// What the encoder hands the filters, on the 16-bit scale: each sample cut
// to 14 bits (toward zero), preceded by its mean with the one before.
std::vector<int16_t> interpolated(const std::vector<int16_t>& samples)
{
    std::vector<int16_t> wideband;
    int previous = 0;
    for (int16_t sample : samples) {
        const int x = sample / 4;
        wideband.push_back(int16_t(4 * ((previous + x) / 2)));
        wideband.push_back(int16_t(4 * x));
        previous = x;
    }
    return wideband;
}

// What the decoder makes of the two samples of each code: both cut to 14
// bits, their mean (toward zero) back on the 16-bit scale.
std::vector<int16_t> averaged(const std::vector<int16_t>& wideband)
{
    std::vector<int16_t> samples;
    for (size_t i = 0; i + 1 < wideband.size(); i += 2) {
        samples.push_back(int16_t(4 * (((wideband[i] >> 2) + (wideband[i + 1] >> 2)) / 2)));
    }
    return samples;
}

// Speech and a loud chirp over the whole band. Full-scale square waves are
// left out: there the peer's filters neither limit the band signals nor
// saturate their output as the Recommendation's fixed point does, so it
// parts from any conforming coder.
std::vector<int16_t> test_signal()
{
    std::vector<int16_t> signal = speech_sample::at_rate(8000);
    for (int16_t sample : chirp(8000, 50, 3950, 30000)) signal.push_back(sample);
    return signal;
}

TEST(g722, codes_and_samples_match_the_peer)
{
    REQUIRE_PEER("espeak-ng");
    const std::vector<int16_t> signal = test_signal();
    ASSERT_GT(signal.size(), 20000u);

    g722 ours;
    const std::vector<uint8_t> codes = encode(ours, signal);
    EXPECT_EQ(codes, peer_encode(interpolated(signal)));
    EXPECT_EQ(decode(ours, codes), averaged(peer_decode(codes)));
}

TEST(g722, speech_crosses_to_the_peer_and_back)
{
    REQUIRE_PEER("espeak-ng");
    // Ours to the peer: the peer's 16 kHz output against the 16 kHz signal
    // our encoder coded, behind it by the filters' delay.
    const std::vector<int16_t>& narrow = speech_sample::at_rate(8000);
    ASSERT_FALSE(narrow.empty());
    g722 encoder;
    const double ours_to_peer = snr_db(interpolated(narrow), peer_decode(encode(encoder, narrow)), qmf_delay);

    // The peer to ours: 16 kHz speech coded by the peer; our output against
    // the mean of each pair of input samples, as many pairs behind.
    const std::vector<int16_t>& wide = speech_sample::at_rate(16000);
    ASSERT_FALSE(wide.empty());
    g722 decoder;
    const std::vector<int16_t> decoded = decode(decoder, peer_encode(wide));
    std::vector<int16_t> pair_means;
    for (size_t i = 0; i + 1 < wide.size(); i += 2) pair_means.push_back(int16_t((wide[i] + wide[i + 1]) / 2));
    const double peer_to_ours = snr_db(pair_means, decoded, qmf_delay / 2);

    // Wideband ADPCM at 64 kbit/s keeps speech above 25 dB, some 5 dB
    // better than G.726 at 32 kbit/s.
    EXPECT_GT(ours_to_peer, 25.0);
    EXPECT_GT(peer_to_ours, 25.0);
    std::printf("G.722 speech SNR: ours to spandsp %.2f dB, spandsp to ours %.2f dB\n", ours_to_peer, peer_to_ours);
}

TEST(g722, split_calls_join_into_the_whole)
{
    const std::vector<int16_t> signal = chirp(800, 200, 3500, 20000);
    g722 whole;
    const std::vector<uint8_t> codes = encode(whole, signal);
    const std::vector<int16_t> samples = decode(whole, codes);

    // The same in uneven chunks: filters, predictors and the last sample
    // carry over between calls.
    g722 split;
    std::vector<uint8_t> split_codes(signal.size());
    std::vector<int16_t> split_samples(signal.size());
    for (size_t at = 0, size = 1; at < signal.size(); at += size, size = size % 97 + 13) {
        const int count = int(std::min(size, signal.size() - at));
        split.encode(count, signal.data() + at, split_codes.data() + at);
        split.decode(count, codes.data() + at, split_samples.data() + at);
    }
    EXPECT_EQ(split_codes, codes);
    EXPECT_EQ(split_samples, samples);

    // Back to the start: the same codes and samples again.
    whole.reset();
    EXPECT_EQ(encode(whole, signal), codes);
    EXPECT_EQ(decode(whole, codes), samples);
}

TEST(g722, input_below_14_bits_is_silence)
{
    const std::vector<int16_t> small = {-1, -2, -3, 0, 1, 2, 3, -3, -1, 2, 0, 0, 1, -2, 3, -1};
    g722 quiet;
    g722 silent;
    EXPECT_EQ(encode(quiet, small), encode(silent, std::vector<int16_t>(small.size(), 0)));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
