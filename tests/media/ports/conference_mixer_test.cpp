// Conference mixers: three callers speaking PCMU hear each other through
// their ports within G.711's error; the mix less one's own voice, clipping,
// the input ring, the level gate, announcements, the clock and the end of a
// conference.
#include "media/ports/conference_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/codecs/audio_thread.h"
#include "media/codecs/codec_table.h"
#include "media/audio/g711.h"
#include "media/audio/wav_format.h"
#include "media/ports/media_sockets.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/media/ports/rtp_receive_util.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

constexpr int conference = 7;

str linear(const std::vector<int16_t>& samples)
{
    return str(samples.data(), int(samples.size() * 2));
}

std::vector<int16_t> samples_of(const str& bytes)
{
    std::vector<int16_t> samples(bytes.length() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.get_bytes(), samples.size() * 2);
    return samples;
}

str flat(int16_t value)
{
    return linear(std::vector<int16_t>(80, value));
}

// The frame the mixer left in the port's conference queue.
str conference_frame(call_port& port)
{
    const int queue = port.find_obuf(port.index, obuf_kind::conference);
    EXPECT_GE(queue, 0);
    if (queue < 0 || port.obuf[queue].out_size() == 0) return str();
    outgoing_buffer& buffer = port.obuf[queue];
    const str frame = buffer.frames[buffer.read_index];
    buffer.read_index = (buffer.read_index + 1) % frame_ring_slots;
    return frame;
}

class conference_mixer_test : public port_table_test {
protected:
    call_port& member(const char* call_id) REQUIRES(srv_run_mutex)
    {
        call_port& port = new_port(str(call_id));
        allocate_ports(port);
        port.payload_map.add(0, codec_id::pcmu);
        port.set_conference(conference);
        return port;
    }
    confmix& mixer() REQUIRES(srv_run_mutex) { return confmixs().at(conference); }
};

TEST_F(conference_mixer_test, three_callers_hear_the_two_others_within_the_g711_error)
{
    init_codec_names();
    call_port* ports[3] = {&member("a"), &member("b"), &member("c")};
    const double hz[3] = {350, 620, 1100};
    rtp_peer peers[3];
    std::vector<int16_t> heard_in[3];
    for (int p = 0; p < 3; p++) {
        // 20 ms of each caller's tone as its phone sends it.
        std::vector<int16_t> tone;
        for (int i = 0; i < 160; i++) tone.push_back(int16_t(9000 * std::sin(2 * M_PI * hz[p] * i / 8000)));
        const str payload = ulaw_encode(linear(tone));
        heard_in[p] = samples_of(ulaw_decode(payload));
        peers[p].send_to(*ports[p], rtp_packet_bytes(0, 1, 160, 0x100 + p, payload));
        ASSERT_TRUE(deliver_one(*ports[p]));
    }
    mixer().mix_pass();
    mixer().mix_pass();
    for (int p = 0; p < 3; p++) {
        SCOPED_TRACE(p);
        std::vector<int16_t> got;
        for (int frame = 0; frame < 2; frame++) {
            const std::vector<int16_t> decoded = samples_of(ulaw_decode(ports[p]->get_10ms(codec_id::pcmu)));
            got.insert(got.end(), decoded.begin(), decoded.end());
        }
        ASSERT_EQ(got.size(), 160u);
        for (int i = 0; i < 160; i++) {
            const int expected = heard_in[(p + 1) % 3][i] + heard_in[(p + 2) % 3][i];
            // µ-law keeps about 1/32 of the value plus its smallest step.
            ASSERT_NEAR(got[i], expected, std::abs(expected) / 32 + 8) << "sample " << i;
        }
    }
}

TEST_F(conference_mixer_test, the_mix_leaves_out_ones_own_voice_and_clips)
{
    call_port& a = member("a");
    call_port& b = member("b");
    call_port& c = member("c");
    struct mix_case {
        const char* name;
        int16_t a;
        int16_t b;
        int16_t c;
        bool c_speaks;
        int16_t heard_by_a;
        int16_t heard_by_c;
    };
    for (const mix_case& m : {mix_case{"sum of the others", 1000, 2000, 3000, true, 5000, 3000},
                              mix_case{"silent part hears all", 1000, 2000, 0, false, 2000, 3000},
                              mix_case{"clipped above", 100, 30000, 30000, true, 32767, 30100},
                              mix_case{"clipped below", -100, -30000, -30000, true, -32768, -30100}}) {
        SCOPED_TRACE(m.name);
        mixer().feed(a.index, flat(m.a));
        mixer().feed(b.index, flat(m.b));
        if (m.c_speaks) mixer().feed(c.index, flat(m.c));
        mixer().mix_pass();
        EXPECT_EQ(conference_frame(a), flat(m.heard_by_a));
        conference_frame(b);
        EXPECT_EQ(conference_frame(c), flat(m.heard_by_c));
        // Loud output must not gate the next case's quiet input.
        for (auto& [slot, part] : mixer().parts) part.out_level = part.in_level = 0;
    }
}

TEST_F(conference_mixer_test, the_ring_holds_six_frames_and_a_digit_clears_it)
{
    call_port& a = member("a");
    confmix::part& part = mixer().parts.at(a.index);
    for (int i = 0; i < 7; i++) mixer().feed(a.index, flat(int16_t(2000 + i)));
    EXPECT_EQ(part.out_size(), 6);
    mixer().feed(a.index, str());
    mixer().feed(99, flat(5000));
    EXPECT_EQ(part.out_size(), 6);
    mixer().reset_part(a.index);
    EXPECT_EQ(part.out_size(), 0);
    EXPECT_EQ(part.in_level, 0);
}

TEST_F(conference_mixer_test, a_quiet_caller_is_gated_while_the_others_are_loud)
{
    call_port& a = member("a");
    confmix::part& part = mixer().parts.at(a.index);
    part.out_level = 8000;
    part.gate_threshold = 3000;
    for (int i = 0; i < 500; i++) mixer().feed(a.index, flat(200));
    EXPECT_EQ(part.out_size(), 0);
    EXPECT_LT(part.gate_threshold, 3000);
    EXPECT_GE(part.gate_threshold, confmix::initial_gate_threshold);
    // Speaking up opens the gate.
    mixer().feed(a.index, flat(6000));
    EXPECT_EQ(part.out_size(), 1);
}

TEST_F(conference_mixer_test, announcements_play_in_turn_into_the_conference)
{
    working_folder work;
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
        // 20 ms of the value 100, 200 or 300.
        const int16_t value = int16_t(100 * (name[1] == 'n' ? 1 : name[1] == 'w' ? 2 : 3));
        str file = wav_header(wav_format::pcm, 320);
        for (int i = 0; i < 160; i++) file.append(&value, 2);
        FILE* out = std::fopen(name, "wb");
        std::fwrite(file.get_bytes(), 1, size_t(file.length()), out);
        std::fclose(out);
    }
    call_port& a = member("a");
    mixer().play_announcement(str("one.wav two.wav"));
    mixer().play_announcement(str("three.wav"));
    EXPECT_EQ(mixer().announcement_queue, "two.wav three.wav");
    run_audio_requests();
    std::vector<int16_t> heard;
    for (int pass = 0; pass < 9; pass++) {
        mixer().mix_pass();
        heard.push_back(samples_of(conference_frame(a)).at(0));
        run_audio_requests();
    }
    // Each file is heard for 20 ms; the next starts on the pass after.
    EXPECT_EQ(heard, (std::vector<int16_t>{100, 100, 0, 200, 200, 0, 300, 300, 0}));
}

TEST_F(conference_mixer_test, a_late_clock_restarts_and_the_last_leave_ends_the_mixer)
{
    call_port& a = member("a");
    call_port& b = member("b");
    rtimestamp due;
    ASSERT_TRUE(mixer().mix_timer.due_time(due));
    mixer().next_tick = rtimestamp::now();
    mixer().next_tick += -rtimestamp::ms2ticks(50);
    const rtimestamp before = rtimestamp::now();
    confmix_tick(conference);
    // Two passes, then the next tick at once rather than a string of
    // catching-up passes.
    EXPECT_EQ(a.obuf[a.find_obuf(a.index, obuf_kind::conference)].out_size(), 2);
    EXPECT_FALSE(mixer().next_tick < before);
    ASSERT_TRUE(mixer().mix_timer.due_time(due));
    EXPECT_FALSE(rtimestamp::now() < due);

    a.set_conference(0);
    EXPECT_EQ(a.find_obuf(a.index, obuf_kind::conference), -1);
    EXPECT_EQ(confmixs_size(), 1);
    b.set_conference(0);
    EXPECT_EQ(confmixs().count(conference), 0u);
    EXPECT_EQ(confmixs_size(), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
