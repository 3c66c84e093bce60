// The coder against the ITU-T's own G.729 Annex A test vectors
// (tests/data/g729a): the encoder must give the published bit streams from
// the published inputs, and the decoder with its post-filter the published
// output samples from the bit streams, frame erasures and parity errors
// included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/codecs/g729a/g729a.h"
#include "media/codecs/g729a/g729a_decoder.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

constexpr int words_per_frame = 82;
constexpr int parameter_bits[g729a_parameter_count] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};

std::vector<int16_t> read_words(const std::string& name)
{
    std::ifstream in(tests_source() / "data/g729a" / name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> words(bytes.size() / 2);
    std::memcpy(words.data(), bytes.data(), words.size() * 2);
    return words;
}

// The parameters of one frame of a bit stream file, and whether the frame
// is marked erased (a bit word of 0).
bool frame_parameters(const std::vector<int16_t>& bits, int frame, int16_t* params)
{
    const int16_t* word = &bits[frame * words_per_frame + 2];
    bool erased = false;
    for (int i = 0; i < 80; i++) erased |= word[i] == 0;
    for (int k = 0; k < g729a_parameter_count; k++) {
        int value = 0;
        for (int b = 0; b < parameter_bits[k]; b++) value = value << 1 | (*word++ == 0x0081);
        params[k] = int16_t(value);
    }
    return erased;
}

// Frames whose parameters differ from the bit stream's, encoding the input
// frame by frame as the codec does.
std::vector<int> encoder_mismatches(const std::string& name)
{
    const std::vector<int16_t> input = read_words(name + ".in");
    const std::vector<int16_t> bits = read_words(name + ".bit");
    EXPECT_FALSE(input.empty()) << name;
    EXPECT_EQ(bits.size() / words_per_frame, input.size() / g729a_frame_samples) << name;
    static g729a_state state;
    g729a_init_state(state);
    std::vector<int> mismatches;
    const int frames = int(bits.size() / words_per_frame);
    for (int i = 0; i < frames; i++) {
        uint8_t frame[g729a_frame_bytes];
        g729a_encode_frame(state, &input[i * g729a_frame_samples], frame);
        int16_t ours[g729a_parameter_count], expected[g729a_parameter_count];
        g729a_unpack(frame, ours);
        frame_parameters(bits, i, expected);
        if (std::memcmp(ours, expected, sizeof ours) != 0) mismatches.push_back(i);
    }
    return mismatches;
}

// Frames whose decoded samples differ from the published output. The
// decoder is driven as the Recommendation's: the bad-frame flag from the
// stream and the parity tested.
std::vector<int> decoder_mismatches(const std::string& name)
{
    const std::vector<int16_t> bits = read_words(name + ".bit");
    const std::vector<int16_t> output = read_words(name + ".pst");
    EXPECT_FALSE(bits.empty()) << name;
    EXPECT_EQ(bits.size() / words_per_frame, output.size() / g729a_frame_samples) << name;
    static g729a_state state;
    g729a_init_state(state);
    // Each published output starts from a fresh process: the erasure
    // generator's seed as at program start.
    g729a_seed = 21845;
    std::vector<int> mismatches;
    const int frames = int(bits.size() / words_per_frame);
    for (int i = 0; i < frames; i++) {
        int16_t* parms = state.decoder_parameters;
        parms[0] = frame_parameters(bits, i, parms + 1) ? 1 : 0;
        parms[4] = g729a_parity_error(parms[3], parms[4]);
        g729a_current = &state;
        int16_t* synth = state.output + 10;
        g729a_decode(parms, synth, state.decoded_filters, state.decoded_lags);
        g729a_postfilter(synth, state.decoded_filters, state.decoded_lags);
        g729a_postprocess(synth, g729a_frame_samples);
        if (std::memcmp(synth, &output[i * g729a_frame_samples], 2 * g729a_frame_samples) != 0)
            mismatches.push_back(i);
    }
    return mismatches;
}

}  // namespace

TEST(g729a_vectors, encoder_gives_the_published_bit_streams)
{
    for (const char* name : {"algthm", "fixed", "lsp", "tame", "test"})
        EXPECT_EQ(encoder_mismatches(name), std::vector<int>()) << name;
}

TEST(g729a_vectors, decoder_gives_the_published_output)
{
    for (const char* name : {"algthm", "fixed", "lsp", "tame", "test", "erasure", "overflow", "parity"})
        EXPECT_EQ(decoder_mismatches(name), std::vector<int>()) << name;
}

}  // namespace VANTREL_TEST_FILE_ID
