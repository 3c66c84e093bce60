// The transcoder: framing of each codec number, the GSM buffering that lets
// 10 ms callers use 20 ms frames, and what copies and resets keep.
#include "media/codecs/codec.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <vector>

#include "media/codecs/codec_table.h"
#include "media/audio/g711.h"
#include "media/codecs/g722.h"
#include "media/codecs/g726.h"
#include "tests/media/codecs/audio_test_util.h"
#include "tests/media/codecs/speech_sample.h"
#include "tests/support/network_namespace.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using audio_test::as_str;
using audio_test::chirp;
using audio_test::correlation;
using audio_test::samples_of;
using audio_test::snr_db;

// Two RTP frames of a chirp, made by the codec's own encoder.
str two_gsm_frames()
{
    codec encoder;
    return encoder.encode(codec_id::gsm, as_str(chirp(320, 400, 900, 8000)));
}

TEST(codec, valid_media_types)
{
    const std::vector<int> valid = {codec_id::linear, codec_id::pcmu, codec_id::pcma, codec_id::gsm, codec_id::g726_32,
                                    codec_id::g722,   codec_id::l16,  codec_id::l16l, codec_id::l16b, codec_id::g729};
    for (int number = -1; number < 20; number++) {
        const bool expected = std::find(valid.begin(), valid.end(), number) != valid.end();
        EXPECT_EQ(codec::valid_media_type(number), expected) << "codec " << number;
    }
}

TEST(codec, linear_and_l16_forms)
{
    codec c;
    const unsigned char bytes[] = {0x01, 0x02, 0xFF, 0xFE, 0x7F};
    const str payload(bytes, 5);
    EXPECT_EQ(samples_of(c.decode(codec_id::l16, payload, true)), (std::vector<int16_t>{258, -2}));
    EXPECT_EQ(samples_of(c.decode(codec_id::l16b, payload, true)), (std::vector<int16_t>{258, -2}));
    EXPECT_EQ(samples_of(c.decode(codec_id::l16l, payload, true)), (std::vector<int16_t>{513, -257}));
    EXPECT_TRUE(c.decode(codec_id::l16, str(), true).empty());

    const str samples = as_str({258, -2});
    const unsigned char big[] = {0x01, 0x02, 0xFF, 0xFE};
    const unsigned char little[] = {0x02, 0x01, 0xFE, 0xFF};
    EXPECT_EQ(c.encode(codec_id::l16, samples), str(big, 4));
    EXPECT_EQ(c.encode(codec_id::l16b, samples), str(big, 4));
    EXPECT_EQ(c.encode(codec_id::l16l, samples), str(little, 4));

    EXPECT_EQ(c.decode(codec_id::linear, payload, false), payload);
    EXPECT_EQ(c.encode(codec_id::linear, payload), payload);
}

TEST(codec, g711_and_the_numbers_without_a_rule_of_their_own)
{
    codec c;
    const str samples = as_str(chirp(160, 300, 3000, 20000));
    const str ulaw = ulaw_encode(samples);
    EXPECT_EQ(c.encode(codec_id::pcmu, samples), ulaw);
    EXPECT_EQ(c.encode(codec_id::pcma, samples), ulaw_to_alaw(ulaw));
    EXPECT_EQ(c.decode(codec_id::pcmu, ulaw, true), ulaw_decode(ulaw));
    EXPECT_EQ(c.decode(codec_id::pcma, ulaw_to_alaw(ulaw), true), ulaw_decode(alaw_to_ulaw(ulaw_to_alaw(ulaw))));
    // Telephone events and learned formats are taken as µ-law.
    EXPECT_EQ(c.decode(codec_id::telephone_event, ulaw, true), ulaw_decode(ulaw));
    EXPECT_EQ(c.decode(codec_id::first_learned, ulaw, true), ulaw_decode(ulaw));
    EXPECT_EQ(c.encode(codec_id::first_learned + 3, samples), ulaw);
    // Comfort noise carries no audio either way.
    EXPECT_TRUE(c.decode(codec_id::cn, ulaw, true).empty());
    EXPECT_TRUE(c.encode(codec_id::cn, samples).empty());
}

TEST(codec, gsm_decode_in_10ms_steps)
{
    const str frames = two_gsm_frames();
    ASSERT_EQ(frames.length(), 66);
    struct step {
        str payload;
        bool all;
        int bytes;
    };
    const std::vector<step> steps = {
        // A packet of two frames, then the rest of it 10 ms at a time.
        {frames, false, 160},
        {str(), false, 160},
        {str(), false, 160},
        {str(), false, 160},
        {str(), false, 0},
        // A new packet drops what is still pending of the last.
        {frames, false, 160},
        {frames.leftstr(33), true, 320},
        {str(), true, 0},
        // A WAV49 block gives two frames at once.
        {str((unsigned char)0, 65), true, 640},
        {str((unsigned char)0, 131), true, 1280},
        // Neither whole RTP frames nor a block: nothing, and nothing pending.
        {frames, false, 160},
        {frames.leftstr(20), false, 0},
        {str(), true, 0},
    };
    codec c;
    for (size_t i = 0; i < steps.size(); i++) {
        EXPECT_EQ(c.decode(codec_id::gsm, steps[i].payload, steps[i].all).length(), steps[i].bytes) << "step " << i;
    }
}

TEST(codec, gsm_pieces_join_into_the_whole)
{
    const str frames = two_gsm_frames();
    codec whole;
    const str all = whole.decode(codec_id::gsm, frames, true);
    ASSERT_EQ(all.length(), 640);
    codec stepwise;
    str joined = stepwise.decode(codec_id::gsm, frames, false);
    for (int i = 0; i < 3; i++) joined += stepwise.decode(codec_id::gsm, str(), false);
    EXPECT_EQ(joined, all);
}

TEST(codec, gsm_encode_waits_for_whole_frames)
{
    codec c;
    const str ten_ms = as_str(chirp(80, 500, 500, 6000));
    EXPECT_TRUE(c.encode(codec_id::gsm, ten_ms).empty());
    const str frame = c.encode(codec_id::gsm, ten_ms);
    ASSERT_EQ(frame.length(), 33);
    EXPECT_EQ(frame[0] >> 4 & 0x0F, 0xD);
    // 50 ms in one call: two frames, 10 ms kept for the next.
    EXPECT_EQ(c.encode(codec_id::gsm, as_str(chirp(400, 500, 500, 6000))).length(), 66);
    EXPECT_EQ(c.encode(codec_id::gsm, ten_ms).length(), 33);

    // Other codecs in between drop the pending input, except G.722's path.
    EXPECT_TRUE(c.encode(codec_id::gsm, ten_ms).empty());
    c.encode(codec_id::g722, ten_ms);
    EXPECT_EQ(c.encode(codec_id::gsm, ten_ms).length(), 33);
    for (int number : {codec_id::linear, codec_id::pcmu, codec_id::pcma, codec_id::l16, codec_id::cn,
                       codec_id::g729, codec_id::g726_32}) {
        EXPECT_TRUE(c.encode(codec_id::gsm, ten_ms).empty());
        c.encode(number, ten_ms);
        EXPECT_TRUE(c.encode(codec_id::gsm, ten_ms).empty()) << "after codec " << number;
        c.encode(codec_id::pcmu, ten_ms);
    }
    // An empty L16 input leaves it.
    EXPECT_TRUE(c.encode(codec_id::gsm, ten_ms).empty());
    c.encode(codec_id::l16, str());
    EXPECT_EQ(c.encode(codec_id::gsm, ten_ms).length(), 33);
}

TEST(codec, gsm_round_trip_in_10ms_steps)
{
    const std::vector<int16_t> input = chirp(8000, 250, 2500, 9000);
    codec sender;
    codec receiver;
    str received;
    for (size_t at = 0; at < input.size(); at += 80) {
        const str payload = sender.encode(codec_id::gsm, as_str({input.begin() + at, input.begin() + at + 80}));
        received += receiver.decode(codec_id::gsm, payload, true);
    }
    ASSERT_EQ(received.length(), 2 * int(input.size()));
    EXPECT_GT(correlation(input, samples_of(received)), 0.9);
}

TEST(codec, copies_are_new_and_resets_restart_the_coders)
{
    const str frames = two_gsm_frames();
    codec fresh;
    const str first_decode = fresh.decode(codec_id::gsm, frames, true);

    codec used;
    used.decode(codec_id::gsm, frames, true);
    ASSERT_NE(used.decode(codec_id::gsm, frames, true), first_decode) << "the decoder carried nothing over";
    used.decode(codec_id::gsm, frames, false);

    // A copy takes neither the coder state nor the pending audio.
    codec copy(used);
    EXPECT_TRUE(copy.decode(codec_id::gsm, str(), true).empty());
    EXPECT_EQ(copy.decode(codec_id::gsm, frames, true), first_decode);
    codec assigned;
    assigned.decode(codec_id::gsm, frames, false);
    assigned = used;
    EXPECT_TRUE(assigned.decode(codec_id::gsm, str(), true).empty());
    EXPECT_EQ(assigned.decode(codec_id::gsm, frames, true), first_decode);

    // A reset restarts both coders but keeps what is pending.
    used.reset();
    EXPECT_EQ(used.decode(codec_id::gsm, str(), true).length(), 480);
    EXPECT_EQ(used.decode(codec_id::gsm, frames, true), first_decode);

    const str input = as_str(chirp(320, 800, 300, 7000));
    codec encoder;
    const str first_encode = encoder.encode(codec_id::gsm, input);
    ASSERT_NE(encoder.encode(codec_id::gsm, input), first_encode);
    encoder.reset_state(codec_id::pcmu);
    EXPECT_NE(encoder.encode(codec_id::gsm, input), first_encode);
    encoder.reset_state(codec_id::gsm);
    EXPECT_EQ(encoder.encode(codec_id::gsm, input), first_encode);
    encoder.encode(codec_id::gsm, input);
    encoder.reset();
    EXPECT_EQ(encoder.encode(codec_id::gsm, input), first_encode);
}

TEST(codec, g726_32_bytes_carry_the_first_sample_in_the_low_nibble)
{
    const std::vector<int16_t> input = chirp(161, 300, 3000, 12000);
    g726 reference_encoder;
    std::vector<int> codes;
    for (int16_t sample : input) codes.push_back(reference_encoder.encode(sample));

    codec c;
    const str payload = c.encode(codec_id::g726_32, as_str(input));
    // 161 samples: 80 bytes, the odd last sample not coded.
    ASSERT_EQ(payload.length(), 80);
    for (int k = 0; k < 80; k++) {
        ASSERT_EQ((unsigned char)payload[k], codes[2 * k] | codes[2 * k + 1] << 4) << "byte " << k;
    }
    // The dropped sample moved nothing: the next call codes on from sample
    // 160.
    g726 continuing;
    for (int i = 0; i < 160; i++) continuing.encode(input[i]);
    const str next = c.encode(codec_id::g726_32, as_str({1000, -1000}));
    ASSERT_EQ(next.length(), 1);
    EXPECT_EQ((unsigned char)next[0], continuing.encode(1000) | continuing.encode(-1000) << 4);

    // One byte decodes to two samples, the low nibble's first.
    g726 reference_decoder;
    const int first = reference_decoder.decode(0xA);
    const int second = reference_decoder.decode(0x3);
    EXPECT_EQ(samples_of(c.decode(codec_id::g726_32, str((unsigned char)0x3A, 1), true)),
              (std::vector<int16_t>{int16_t(first), int16_t(second)}));
}

// spandsp's RFC 3551 packing (least significant bits first) reads our
// payloads and writes ones we read; its AAL2 packing (most significant bits
// first), the order some older gateways use, hears noise in ours.
TEST(codec, g726_32_payloads_interwork_with_the_peer)
{
    REQUIRE_PEER("espeak-ng");
    const std::vector<int16_t>& speech = speech_sample::at_rate(8000);
    ASSERT_GT(speech.size(), 8000u);
    const auto peer_decode = [](const str& payload, int packing) {
        g726_state_t* state = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, packing);
        std::vector<int16_t> samples(2 * payload.length());
        samples.resize(g726_decode(state, samples.data(), payload.peek_bytes(), payload.length()));
        g726_free(state);
        return samples;
    };

    // Sent in 10 ms packets as the ports send.
    codec sender;
    str payload;
    for (size_t at = 0; at + 80 <= speech.size(); at += 80) {
        payload += sender.encode(codec_id::g726_32, as_str({speech.begin() + at, speech.begin() + at + 80}));
    }
    codec own_receiver;
    EXPECT_EQ(peer_decode(payload, G726_PACKING_RIGHT), samples_of(own_receiver.decode(codec_id::g726_32, payload, true)));
    EXPECT_GT(snr_db(speech, peer_decode(payload, G726_PACKING_RIGHT)), 20.0);
    EXPECT_LT(snr_db(speech, peer_decode(payload, G726_PACKING_LEFT)), 5.0);

    g726_state_t* peer_encoder = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    std::vector<uint8_t> peer_payload(speech.size() / 2);
    peer_payload.resize(g726_encode(peer_encoder, peer_payload.data(), speech.data(), int(speech.size())));
    g726_free(peer_encoder);
    // The same coder and the same packing: the same bytes.
    ASSERT_GE(int(peer_payload.size()), payload.length());
    EXPECT_EQ(str(peer_payload.data(), payload.length()), payload);
    codec receiver;
    str received;
    for (size_t at = 0; at + 40 <= peer_payload.size(); at += 40) {
        received += receiver.decode(codec_id::g726_32, str(peer_payload.data() + at, 40), true);
    }
    EXPECT_GT(snr_db(speech, samples_of(received)), 20.0);
}

TEST(codec, g722_in_10ms_steps_is_one_run)
{
    const std::vector<int16_t> input = chirp(800, 200, 3800, 15000);
    codec whole;
    const str payload = whole.encode(codec_id::g722, as_str(input));
    ASSERT_EQ(payload.length(), 800);
    const str decoded = whole.decode(codec_id::g722, payload, true);
    ASSERT_EQ(decoded.length(), 1600);

    codec steps;
    str step_payload;
    str step_decoded;
    for (int at = 0; at < 800; at += 80) {
        const str ten_ms = steps.encode(codec_id::g722, as_str({input.begin() + at, input.begin() + at + 80}));
        ASSERT_EQ(ten_ms.length(), 80);
        step_payload += ten_ms;
        step_decoded += steps.decode(codec_id::g722, ten_ms, false);
    }
    EXPECT_EQ(step_payload, payload);
    EXPECT_EQ(step_decoded, decoded);
    EXPECT_GT(correlation({input.begin(), input.end() - 11}, samples_of(decoded.midstr(22))), 0.9);
}

// Each call starts the ADPCM coders from their reset state, as the peer's
// new decoder does; a copy or an assignment starts afresh too.
TEST(codec, g726_and_g722_start_afresh_with_each_call)
{
    const str input = as_str(chirp(400, 300, 3000, 14000));
    for (int number : {codec_id::g726_32, codec_id::g722}) {
        codec fresh;
        const str first_payload = fresh.encode(number, input);
        const str first_decoded = fresh.decode(number, first_payload, true);

        codec used;
        used.encode(number, input);
        used.decode(number, first_payload, true);
        ASSERT_NE(used.encode(number, input), first_payload) << "codec " << number << " adapted nothing";
        ASSERT_NE(used.decode(number, first_payload, true), first_decoded) << "codec " << number;

        codec copy(used);
        EXPECT_EQ(copy.encode(number, input), first_payload) << "codec " << number;
        codec assigned;
        assigned.encode(number, input);
        assigned = used;
        EXPECT_EQ(assigned.encode(number, input), first_payload) << "codec " << number;

        used.reset();
        EXPECT_EQ(used.encode(number, input), first_payload) << "codec " << number;
        EXPECT_EQ(used.decode(number, first_payload, true), first_decoded) << "codec " << number;
    }
}

}  // namespace

TEST(codec, g729_works_in_whole_frames)
{
    const std::vector<int16_t> input = chirp(800, 200, 1200, 12000);
    codec c;
    struct framing {
        int samples;
        int payload_bytes;
    };
    // Samples beyond the last whole 10 ms frame are dropped.
    for (const framing& f : std::vector<framing>{{200, 20}, {159, 10}, {79, 0}, {0, 0}}) {
        c.reset_state(codec_id::g729);
        const str payload = c.encode(codec_id::g729, as_str({input.begin(), input.begin() + f.samples}));
        EXPECT_EQ(payload.length(), f.payload_bytes) << f.samples << " samples";
    }
    // Whole 10-byte frames decode; a trailing rest and a 2-byte comfort
    // noise frame give nothing.
    const str frames = c.encode(codec_id::g729, as_str({input.begin(), input.begin() + 160}));
    ASSERT_EQ(frames.length(), 20);
    const unsigned char noise[] = {0x12, 0x34};
    for (const framing& f : std::vector<framing>{{22, 320}, {20, 320}, {12, 160}, {2, 0}}) {
        c.reset();
        const str payload = f.samples == 2 ? str(noise, 2) : (frames + frames).leftstr(f.samples);
        EXPECT_EQ(c.decode(codec_id::g729, payload, false).length(), f.payload_bytes) << f.samples << " bytes";
    }
}

TEST(codec, g729_state_belongs_to_the_call)
{
    const std::vector<int16_t> first = chirp(400, 300, 900, 10000);
    const std::vector<int16_t> second = chirp(400, 700, 2000, 8000);
    codec fresh;
    const str expected = fresh.encode(codec_id::g729, as_str(second));

    // A new encoding run starts the encoder afresh; so does a whole reset,
    // which also restarts the decoder.
    codec used;
    const str payload = used.encode(codec_id::g729, as_str(first));
    used.reset_state(codec_id::g729);
    EXPECT_EQ(used.encode(codec_id::g729, as_str(second)), expected);

    codec decoder;
    const str decoded = decoder.decode(codec_id::g729, expected, true);
    decoder.decode(codec_id::g729, payload, true);
    decoder.reset();
    EXPECT_EQ(decoder.decode(codec_id::g729, expected, true), decoded);
    used.encode(codec_id::g729, as_str(first));
    used.reset();
    EXPECT_EQ(used.encode(codec_id::g729, as_str(second)), expected);

    // A 159-sample call loses its last 79 samples: the next call starts a
    // frame of its own.
    codec split;
    split.encode(codec_id::g729, as_str({first.begin(), first.begin() + 159}));
    codec whole;
    whole.encode(codec_id::g729, as_str({first.begin(), first.begin() + 80}));
    EXPECT_EQ(split.encode(codec_id::g729, as_str(second)), whole.encode(codec_id::g729, as_str(second)));

    // Speech survives the round trip.
    codec receiver;
    const std::vector<int16_t> output = samples_of(receiver.decode(codec_id::g729, expected, true));
    ASSERT_EQ(output.size(), second.size());
    EXPECT_GT(correlation(std::vector<int16_t>(second.begin(), second.end() - 40),
                          std::vector<int16_t>(output.begin() + 40, output.end())),
              0.5);
}

}  // namespace VANTREL_TEST_FILE_ID
