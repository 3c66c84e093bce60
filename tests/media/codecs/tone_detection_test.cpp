// Call-progress tone detection of sox-made busy, reorder, ring and constant
// tones and of what must not end a call, the cadence limits on both sides,
// the parameters and gain, and the two log lines.
#include "media/codecs/tone_detection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/media/codecs/sox_audio.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

using namespace sox_audio;

namespace {

// Per-tone level of the signals below: loud enough to be clear of the
// silence threshold (about -31 dBFS), quiet enough that the filters' 32-bit
// sums do not wrap (above about -10 dBFS).
constexpr double level = -20;

segment busy(int ms, double dbfs = level)
{
    return tones(ms, {{480, dbfs}, {620, dbfs}});
}

segment single(int ms, double hz)
{
    return tones(ms, {{hz, level}});
}

// More than 8 blocks of silence first, so that the first tone is no return.
std::vector<segment> after_pause(std::vector<segment> signal)
{
    signal.insert(signal.begin(), silence(1040));
    return signal;
}

void use_gain(const char* gain)
{
    set_engine_setting(setting::tone_gain, str(gain));
    forget_tone_gain();
}

// Feeds the bytes in 10 ms frames.
void hear(tone_detection& detector, const std::string& bytes)
{
    mutex_guard engine(srv_run_mutex);
    for (size_t at = 0; at < bytes.size(); at += 160) {
        const size_t n = std::min<size_t>(160, bytes.size() - at);
        detector.feed(str(bytes.data() + at, int(n)));
    }
}

std::vector<std::string> kept_lines()
{
    std::vector<std::string> lines;
    mutex_guard logs(log_mutex);
    for (const log_domain::log_entry& entry : get_system_log().entries) {
        lines.emplace_back(entry.text.get_chars(), entry.text.length());
    }
    return lines;
}

class tone_detection_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        use_gain("256");
        logging_active = true;
        set_log_length(-1);
        set_log_level(log_category::MEDIA, str("0"));
        clear_log();
    }
    void TearDown() override
    {
        set_log_level(log_category::MEDIA, str("0"));
        clear_log();
    }
};

struct tone_case {
    const char* name;
    std::vector<segment> audio;
    bool disconnect;
    int min_energy = 50;
    int repeat_limit = 5;
};

TEST_F(tone_detection_test, hang_up_tones_in_sox_files)
{
    const std::vector<tone_case> cases = {
        // Cadences of whole 80 ms blocks: a step of 2 to 8 blocks counts,
        // and the sixth return of the tone passes the limit of 5.
        {"480+620 Hz, 6 blocks on and off, 7 bursts", after_pause(cadence(busy(480), 480, 7)), true},
        {"480+620 Hz, 6 blocks on and off, 6 bursts", after_pause(cadence(busy(480), 480, 6)), false},
        {"steps of 2 blocks", after_pause(cadence(busy(160), 160, 7)), true},
        {"steps of 1 block", after_pause(cadence(busy(80), 80, 30)), false},
        {"steps of 8 blocks", after_pause(cadence(busy(640), 640, 7)), true},
        {"steps of 9 blocks", after_pause(cadence(busy(720), 720, 7)), false},
        {"steps of 10 blocks", after_pause(cadence(busy(800), 800, 7)), false},
        {"pauses of 10 blocks", after_pause(cadence(busy(480), 800, 10)), false},
        {"repeat limit 2: 3 bursts after the first", after_pause(cadence(busy(480), 480, 4)), true, 50, 2},
        {"repeat limit 2: 2 bursts after the first", after_pause(cadence(busy(480), 480, 3)), false, 50, 2},
        // National busy and reorder tones, steps not on block edges.
        {"North American busy 500/500 ms", after_pause(cadence(busy(500), 500, 7)), true},
        {"North American reorder 250/250 ms", after_pause(cadence(busy(250), 250, 7)), true},
        {"European busy 425 Hz 500/500 ms", after_pause(cadence(single(500, 425), 500, 7)), true},
        {"UK busy 400 Hz 375/375 ms", after_pause(cadence(single(375, 400), 375, 7)), true},
        {"busy 450 Hz 350/350 ms", after_pause(cadence(single(350, 450), 350, 7)), true},
        {"European busy in noise 25 dB down",
         after_pause(cadence(tones(500, {{425, level}}, level - 25), 500, 7)), true},
        // Level against the silence threshold of 50.
        {"busy at -28 dBFS", after_pause(cadence(busy(480, -28), 480, 7)), true},
        {"busy at -34 dBFS is silence", after_pause(cadence(busy(480, -34), 480, 7)), false},
        {"busy at -34 dBFS, threshold 10", after_pause(cadence(busy(480, -34), 480, 7)), true, 10},
        // A tone unchanged for more than 37 blocks (3.04 s).
        {"425 Hz for 38 blocks", {silence(1040), single(3040, 425), silence(400)}, true},
        {"425 Hz for 37 blocks", {silence(1040), single(2960, 425), silence(400)}, false},
        {"480+620 Hz for 4 s", {silence(1040), busy(4000)}, true},
        // What a live call may carry.
        {"European ringing 425 Hz 1/4 s", after_pause(cadence(single(1000, 425), 4000, 3)), false},
        {"North American ringing 440+480 Hz 2/4 s",
         after_pause(cadence(tones(2000, {{440, level}, {480, level}}), 4000, 2)), false},
        {"dial tone 350+440 Hz", {silence(400), tones(6000, {{350, level}, {440, level}})}, false},
        {"a 1000 Hz tone", {silence(400), single(6000, 1000)}, false},
        {"a 620 Hz tone alone", {silence(400), single(6000, 620)}, false},
        {"white noise", {noise(6000, -15)}, false},
        {"silence", {silence(10000)}, false},
        {"speech-like bursts 1 s apart", after_pause(cadence(tones(300, {{425, level}}, -30), 1000, 7)), false},
    };
    for (const tone_case& c : cases) {
        tone_detection detector;
        detector.set_parameters(c.min_energy, c.repeat_limit);
        hear(detector, render(c.audio));
        EXPECT_EQ(detector.disconnected(), c.disconnect) << c.name;
    }
}

// The count of returns on exact blocks, and that a heard tone stops the
// detector until it is reset.
TEST_F(tone_detection_test, cadence_count_and_the_end_of_listening)
{
    const std::string bursts = render(after_pause(cadence(busy(480), 480, 7)));
    tone_detection detector;
    // Everything up to the seventh burst: five returns counted.
    hear(detector, bursts.substr(0, (1040 + 6 * 960) * 16));
    EXPECT_EQ(detector.cadence_changes(), 5);
    EXPECT_FALSE(detector.disconnected());
    // The first block of the sixth return passes the limit.
    hear(detector, bursts.substr((1040 + 6 * 960) * 16, 640 * 2));
    EXPECT_EQ(detector.cadence_changes(), 6);
    EXPECT_TRUE(detector.disconnected());
    EXPECT_EQ(detector.run_length(), 1);

    // Deaf from here on: the rest moves nothing.
    hear(detector, bursts.substr((1040 + 6 * 960) * 16 + 640 * 2));
    EXPECT_EQ(detector.run_length(), 1);
    EXPECT_EQ(detector.cadence_changes(), 6);

    // Reset clears the flag and the counts, and takes back the defaults.
    detector.set_parameters(0, 0);
    detector.reset();
    EXPECT_FALSE(detector.disconnected());
    EXPECT_EQ(detector.cadence_changes(), 0);
    EXPECT_EQ(detector.run_length(), 0);
    hear(detector, std::string(640 * 2 * 20, '\0'));
    EXPECT_FALSE(detector.disconnected());
    EXPECT_EQ(detector.run_length(), 20);
}

// One unclear block inside a tone leaves the run to be judged by the next
// clear block; two in a row start the count again.
TEST_F(tone_detection_test, unclear_blocks)
{
    const segment unclear = tones(80, {{350, level}, {440, level}});
    tone_detection one;
    hear(one, render({silence(1040), busy(240), unclear, busy(240)}));
    // The second half of the tone counts as a return of the first half's
    // 3-block run.
    EXPECT_EQ(one.cadence_changes(), 1);
    EXPECT_EQ(one.run_length(), 3);

    tone_detection two;
    hear(two, render(after_pause({busy(480), silence(480), busy(480), silence(480), unclear, unclear, busy(480)})));
    EXPECT_EQ(two.cadence_changes(), 0);

    // Digital silence with a threshold of 0 is unclear, not silence: no
    // energy is below 0, and none above it.
    tone_detection zero;
    EXPECT_EQ(zero.classify(), 's');
    zero.set_parameters(0, 5);
    EXPECT_EQ(zero.classify(), 'n');
}

// Block characters: which filters pass a quarter of the strongest.
TEST_F(tone_detection_test, block_characters)
{
    struct {
        std::vector<sine> sines;
        char expected;
    } cases[] = {
        {{{350, level}}, '0'}, {{{400, level}}, '1'}, {{{425, level}}, '2'}, {{{440, level}}, '3'},
        {{{450, level}}, '4'}, {{{480, level}}, 'n'}, {{{620, level}}, 'n'}, {{{480, level}, {620, level}}, 'd'},
        {{{350, level}, {440, level}}, 'n'}, {{{440, level}, {480, level}}, 'n'},
        {{{425, level}, {480, level}, {620, level}}, 'n'},
        // The weaker tone of a pair below a quarter (6 dB) of the energy
        // drops out: 480 Hz alone is no busy tone.
        {{{480, level}, {620, level - 5}}, 'd'}, {{{480, level}, {620, level - 7}}, 'n'},
        {{{425, level}, {620, level - 7}}, '2'},
    };
    for (const auto& c : cases) {
        tone_detection detector;
        hear(detector, render({{80, c.sines}}));
        EXPECT_EQ(detector.classify(), c.expected) << c.sines[0].hz << " Hz and " << c.sines.size() - 1 << " more";
    }
}

// The gain scales samples before the silence threshold; the setting is kept
// once non-zero.
TEST_F(tone_detection_test, gain_setting)
{
    const std::string quiet = render({busy(80, -28)});
    use_gain("64");
    tone_detection quarter;
    hear(quarter, quiet);
    EXPECT_EQ(quarter.classify(), 's');
    set_engine_setting(setting::tone_gain, str("256"));
    tone_detection kept;
    hear(kept, quiet);
    EXPECT_EQ(kept.classify(), 's');

    use_gain("");
    tone_detection unset;
    hear(unset, quiet);
    EXPECT_EQ(unset.classify(), 's');
    set_engine_setting(setting::tone_gain, str("256"));
    hear(unset, quiet);
    EXPECT_EQ(unset.classify(), 'd');
}

TEST_F(tone_detection_test, log_lines)
{
    set_log_level(log_category::MEDIA, str("8"));
    tone_detection detector;
    hear(detector, render({silence(1040), single(3040, 425), silence(2000)}));
    ASSERT_TRUE(detector.disconnected());
    EXPECT_EQ(kept_lines(), std::vector<std::string>{"Media: Constant tone detected"});

    // At level 9 every block is described: each filter's share of the
    // strongest in ninths, the strongest energy, and run and cadence before
    // the block. Equal lines collapse into a repeat count.
    clear_log();
    set_log_level(log_category::MEDIA, str("9"));
    tone_detection described;
    hear(described, render({silence(80), single(240, 425)}));
    const std::vector<std::string> lines = kept_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Media: Tone 0000000 0 0 0");
    EXPECT_EQ(lines[1].substr(0, 20), "Media: Tone 0090000 ");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 4), " 1 0");
    EXPECT_EQ(lines.back().substr(0, 20), "Media: Tone 0090000 ");
    EXPECT_EQ(lines.back().substr(lines.back().size() - 4), " 2 0");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
