// The G.726 coder against spandsp's, an independent coder that passes the
// ITU test sequences: the same codes for the same samples and the same
// samples for the same codes at every rate, speech surviving both ways, and
// the edges of the interface (the code mask, the 14-bit input, the output
// range).
#include "media/codecs/g726.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/media/codecs/audio_test_util.h"
#include "tests/media/codecs/speech_sample.h"
#include "tests/support/network_namespace.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using audio_test::chirp;
using audio_test::snr_db;

// spandsp's linear coder at a rate, one code per byte.
struct peer_coder {
    explicit peer_coder(int bits) : state(g726_init(nullptr, 8000 * bits, G726_ENCODING_LINEAR, G726_PACKING_NONE)) {}
    ~peer_coder() { g726_free(state); }
    peer_coder(const peer_coder&) = delete;
    peer_coder& operator=(const peer_coder&) = delete;

    std::vector<uint8_t> encode(const std::vector<int16_t>& samples)
    {
        std::vector<uint8_t> codes(samples.size());
        codes.resize(g726_encode(state, codes.data(), samples.data(), int(samples.size())));
        return codes;
    }
    std::vector<int16_t> decode(const std::vector<uint8_t>& codes)
    {
        std::vector<int16_t> samples(codes.size());
        samples.resize(g726_decode(state, samples.data(), codes.data(), int(codes.size())));
        return samples;
    }

    g726_state_t* state;
};

std::vector<uint8_t> encode(g726& coder, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> codes;
    for (int16_t sample : samples) codes.push_back(uint8_t(coder.encode(sample)));
    return codes;
}

std::vector<int16_t> decode(g726& coder, const std::vector<uint8_t>& codes)
{
    std::vector<int16_t> samples;
    for (uint8_t code : codes) samples.push_back(int16_t(coder.decode(code)));
    return samples;
}

// Speech, then a chirp and a tone that holds (the tone detector and its
// transitions).
std::vector<int16_t> test_signal()
{
    std::vector<int16_t> signal = speech_sample::at_rate(8000);
    for (int16_t sample : chirp(8000, 100, 3900, 16000)) signal.push_back(sample);
    for (int16_t sample : chirp(8000, 1000, 1000, 12000)) signal.push_back(sample);
    return signal;
}

// Full-scale square steps and a loud chirp: the decoded signal overshoots
// the 14-bit range.
std::vector<int16_t> overload_signal()
{
    std::vector<int16_t> signal = chirp(8000, 100, 3900, 32000);
    for (int i = 0; i < 4000; i++) signal.push_back(int16_t((i / 20) % 2 ? 32767 : -32768));
    return signal;
}

TEST(g726, codes_and_samples_match_the_peer_at_every_rate)
{
    REQUIRE_PEER("espeak-ng");
    const std::vector<int16_t> signal = test_signal();
    ASSERT_GT(signal.size(), 20000u);
    for (int bits = 2; bits <= 5; bits++) {
        g726 encoder;
        encoder.set_bits(bits);
        ASSERT_EQ(encoder.bits(), bits);
        peer_coder peer_encoder(bits);
        const std::vector<uint8_t> codes = encode(encoder, signal);
        EXPECT_EQ(codes, peer_encoder.encode(signal)) << bits << " bits per code";

        // Both decoders on the same codes, both at 16-bit scale.
        g726 decoder;
        decoder.set_bits(bits);
        peer_coder peer_decoder(bits);
        EXPECT_EQ(decode(decoder, codes), peer_decoder.decode(codes)) << bits << " bits per code";

        // In overload the codes still agree. The decoders do not: ours limits
        // the reconstructed signal to 14 bits, the peer's linear output lets
        // it wrap around, so full scale comes out at the other end.
        g726 loud_encoder;
        loud_encoder.set_bits(bits);
        peer_coder loud_peer(bits);
        EXPECT_EQ(encode(loud_encoder, overload_signal()), loud_peer.encode(overload_signal()))
            << bits << " bits per code";
    }
}

TEST(g726, speech_crosses_to_the_peer_and_back_at_32_kbits)
{
    REQUIRE_PEER("espeak-ng");
    const std::vector<int16_t>& speech = speech_sample::at_rate(8000);
    ASSERT_FALSE(speech.empty());

    g726 encoder;
    peer_coder peer_decoder(4);
    const double ours_to_peer = snr_db(speech, peer_decoder.decode(encode(encoder, speech)));

    peer_coder peer_encoder(4);
    g726 decoder;
    const double peer_to_ours = snr_db(speech, decode(decoder, peer_encoder.encode(speech)));

    // 4-bit ADPCM with its adaptive predictor is quoted at about 20 dB
    // signal-to-noise on speech.
    EXPECT_GT(ours_to_peer, 20.0);
    EXPECT_GT(peer_to_ours, 20.0);
    std::printf("G.726-32 speech SNR: ours to spandsp %.2f dB, spandsp to ours %.2f dB\n", ours_to_peer, peer_to_ours);
}

TEST(g726, interface_edges)
{
    // Bits above the code width are ignored, and the state moves alike.
    g726 masked;
    g726 plain;
    for (int i = 0; i < 200; i++) {
        const int code = (i * 7) % 16;
        ASSERT_EQ(masked.decode(code | 0x10 | (i % 3) << 5), plain.decode(code)) << "code " << i;
    }

    // The input keeps 14 bits: 0 to 3 code like 0, -1 to -4 like -4.
    const std::vector<int16_t> signal = chirp(2000, 200, 3000, 9000);
    std::vector<int16_t> coarse;
    std::vector<int16_t> with_low_bits;
    for (size_t i = 0; i < signal.size(); i++) {
        const int16_t base = int16_t(signal[i] & ~3);
        coarse.push_back(base);
        with_low_bits.push_back(int16_t(base + i % 4));
    }
    g726 coarse_encoder;
    g726 fine_encoder;
    EXPECT_EQ(encode(coarse_encoder, coarse), encode(fine_encoder, with_low_bits));

    // Every output, over every code from a loud start, is a multiple of 4
    // within the 16-bit range; the extremes are reached.
    g726 decoder;
    int lowest = 0;
    int highest = 0;
    for (int round = 0; round < 400; round++) {
        for (int code : {7, 7, 7, 7, 8, 8, 8, 8, 1, 14, 15, 0, round % 16}) {
            const int sample = decoder.decode(code);
            ASSERT_EQ(sample % 4, 0);
            ASSERT_GE(sample, -32768);
            ASSERT_LE(sample, 32764);
            lowest = std::min(lowest, sample);
            highest = std::max(highest, sample);
        }
    }
    EXPECT_EQ(lowest, -32768);
    EXPECT_EQ(highest, 32764);

    // Widths outside 2 to 5 leave the width as it was.
    g726 coder;
    coder.set_bits(6);
    coder.set_bits(1);
    EXPECT_EQ(coder.bits(), 4);
}

TEST(g726, reset_restarts_the_adaptation)
{
    const std::vector<int16_t> signal = chirp(1600, 300, 2500, 12000);
    g726 fresh;
    const std::vector<uint8_t> first = encode(fresh, signal);
    ASSERT_NE(encode(fresh, signal), first) << "the coder adapted nothing";
    fresh.reset();
    EXPECT_EQ(encode(fresh, signal), first);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
