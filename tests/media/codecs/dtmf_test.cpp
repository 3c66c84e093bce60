// DTMF recognition of sox-made digits (levels, twist, timing, gaps, noise),
// the block rules on exact samples, the gain setting, and the generator on
// its own and heard by the detector.
#include "media/codecs/dtmf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/media/codecs/audio_test_util.h"
#include "tests/media/codecs/sox_audio.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

using namespace sox_audio;

namespace {

const char* const keys = "123A456B789C*0#D";
constexpr double rows[4] = {697, 770, 852, 941};
constexpr double columns[4] = {1209, 1336, 1477, 1633};

// The two sines of a key, at their own levels.
segment key(char c, int ms, double low_dbfs = -12, double high_dbfs = -12, double noise_dbfs = no_noise)
{
    const int position = int(std::string(keys).find(c));
    return {ms, {{rows[position / 4], low_dbfs}, {columns[position % 4], high_dbfs}}, noise_dbfs};
}

void use_gain(const char* gain)
{
    set_engine_setting(setting::dtmf_gain, str(gain));
    forget_dtmf_gain();
}

// Feeds the bytes in 10 ms frames, collecting after each as the receive
// path does; the whole collected text, separators included.
std::string hear(dtmf_recognition& detector, const std::string& bytes)
{
    std::string heard;
    mutex_guard engine(srv_run_mutex);
    for (size_t at = 0; at < bytes.size(); at += 160) {
        const size_t n = std::min<size_t>(160, bytes.size() - at);
        detector.feed(str(bytes.data() + at, int(n)));
        const str got = detector.get_dtmf_nums();
        heard.append(got.get_chars(), got.length());
    }
    engine.unlock();
    return heard;
}

// Only what was recognised: keypad characters and 'F'.
std::string recognised(const std::string& heard)
{
    std::string out;
    for (char c : heard) {
        if (c != ' ' && c != '?') out += c;
    }
    return out;
}

using audio_test::samples_of;

class dtmf_test : public ::testing::Test {
protected:
    void SetUp() override { use_gain("512"); }
};

struct heard_case {
    const char* name;
    std::vector<segment> audio;
    const char* expected;
};

TEST_F(dtmf_test, every_key_is_recognised)
{
    for (const char* c = keys; *c; c++) {
        dtmf_recognition detector;
        const std::string bytes = render({silence(100), key(*c, 80), silence(100)});
        EXPECT_EQ(recognised(hear(detector, bytes)), std::string(1, *c)) << "key " << *c;
    }
}

// Tones at -12 dBFS each unless a row says otherwise. A digit needs 40 ms of
// two whole 20 ms blocks, both tones within 10 dB of each other (a tenth of
// the energy) and the stronger above energy 50, -24 dBFS with the default
// gain of 2.
TEST_F(dtmf_test, recognition_of_sox_files)
{
    const std::vector<heard_case> cases = {
        // Edges fall inside blocks: 60 ms tones after a 10 ms offset, 40 ms
        // gaps, so every gap holds one whole silent block.
        {"sequence with short gaps",
         {silence(10), key('1', 60), silence(40), key('1', 60), silence(40), key('9', 60), silence(40),
          key('#', 60), silence(40)},
         "119#"},
        {"different keys back to back", {silence(40), key('1', 60), key('2', 60), key('3', 60), silence(40)}, "123"},
        {"same key after one silent block", {silence(40), key('7', 40), silence(20), key('7', 40), silence(40)}, "77"},
        {"same key without a gap is one digit", {silence(40), key('7', 40), key('7', 40), silence(40)}, "7"},
        {"40 ms tone, two blocks", {silence(100), key('5', 40), silence(100)}, "5"},
        {"20 ms tone, one block", {silence(100), key('5', 20), silence(100)}, ""},
        {"each tone -9 dBFS", {silence(100), key('8', 80, -9, -9), silence(100)}, "8"},
        {"each tone -23.4 dBFS", {silence(100), key('8', 80, -23.4, -23.4), silence(100)}, "8"},
        {"each tone -24.6 dBFS is silence", {silence(100), key('8', 80, -24.6, -24.6), silence(100)}, ""},
        {"high tone 9.5 dB weaker", {silence(100), key('6', 80, -8, -17.5), silence(100)}, "6"},
        {"high tone 10.5 dB weaker", {silence(100), key('6', 80, -8, -18.5), silence(100)}, ""},
        {"low tone 9.5 dB weaker", {silence(100), key('6', 80, -17.5, -8), silence(100)}, "6"},
        {"low tone 10.5 dB weaker", {silence(100), key('6', 80, -18.5, -8), silence(100)}, ""},
        {"digits in noise 30 dB down",
         {silence(100), key('4', 80, -12, -12, -42), noise(60, -42), key('2', 80, -12, -12, -42), noise(100, -42)},
         "42"},
        {"noise alone", {noise(1000, -15)}, ""},
        {"fax calling tone", {silence(100), tones(500, {{1100, -12}}), silence(100)}, "F"},
        {"fax tone with a row tone", {silence(100), tones(500, {{1100, -12}, {697, -12}}), silence(100)}, ""},
        {"a row tone alone", {silence(100), tones(500, {{852, -12}}), silence(100)}, ""},
        {"two rows and a column", {silence(100), tones(200, {{697, -12}, {770, -12}, {1209, -12}}), silence(100)}, ""},
        {"two columns", {silence(100), tones(200, {{1209, -12}, {1477, -12}}), silence(100)}, ""},
    };
    for (const heard_case& c : cases) {
        dtmf_recognition detector;
        EXPECT_EQ(recognised(hear(detector, render(c.audio))), c.expected) << c.name;
    }
}

// The exact text of a detector's reports: each result once, after two
// blocks that agree and follow a different one.
TEST_F(dtmf_test, reports_each_result_once_after_two_agreeing_blocks)
{
    dtmf_recognition detector;
    const std::string silent(320 * 2, '\0');
    EXPECT_EQ(hear(detector, silent), " ");
    // Two aligned blocks of '5' then silence: the '5' and a new ' '.
    EXPECT_EQ(hear(detector, render({key('5', 40), silence(60)})), "5 ");
    EXPECT_EQ(detector.stable_digit(), ' ');

    dtmf_recognition history;
    hear(history, render({key('5', 60)}));
    EXPECT_EQ(history.stable_digit(), '5');
    EXPECT_EQ(history.count_history('5'), 3);
    hear(history, silent.substr(0, 320));
    EXPECT_EQ(history.stable_digit(), '?');
    EXPECT_EQ(history.count_history('5'), 2);
    EXPECT_EQ(history.count_history(' '), 1);

    // A copy carries the partial block and the history on.
    dtmf_recognition partial;
    hear(partial, render({silence(40), key('3', 30)}));
    dtmf_recognition copy(partial);
    EXPECT_EQ(hear(copy, render({key('3', 10)})), "3");

    // Reset drops the partial block, the history and the unread reports:
    // the 10 ms of tone left over would make the next block no silence.
    dtmf_recognition cleared;
    const std::string before = render({silence(40), key('3', 10)});
    mutex_guard engine(srv_run_mutex);
    cleared.feed(str(before.data(), int(before.size())));
    engine.unlock();
    cleared.reset();
    EXPECT_EQ(cleared.get_dtmf_nums(), str(""));
    EXPECT_EQ(cleared.count_history('?'), 3);
    EXPECT_EQ(hear(cleared, silent), " ");
}

// The gain scales the samples before the filters: what is above the
// silence threshold at gain 2 falls below it at gain 1. The setting is kept
// once it gave a non-zero value, and read again while it gives 0.
TEST_F(dtmf_test, gain_setting_scales_before_the_threshold)
{
    const std::string bytes = render({silence(40), key('8', 80, -21, -21), silence(40)});
    dtmf_recognition doubled;
    EXPECT_EQ(recognised(hear(doubled, bytes)), "8");

    use_gain("256");
    dtmf_recognition unscaled;
    EXPECT_EQ(recognised(hear(unscaled, bytes)), "");
    // Kept: a later change of the setting does not reach the detector.
    set_engine_setting(setting::dtmf_gain, str("512"));
    dtmf_recognition still_unscaled;
    EXPECT_EQ(recognised(hear(still_unscaled, bytes)), "");

    // Unset reads as 0: every sample scales to 0 and the setting is read
    // again on the next feed.
    use_gain("");
    dtmf_recognition unset;
    EXPECT_EQ(hear(unset, bytes), " ");
    set_engine_setting(setting::dtmf_gain, str("512"));
    EXPECT_EQ(recognised(hear(unset, bytes)), "8");
}

// Energies of exact blocks: what each filter holds decides the character.
TEST_F(dtmf_test, block_characters_on_exact_energies)
{
    dtmf_recognition detector;
    hear(detector, std::string(640, '\0'));
    for (int f = 0; f < dtmf_recognition::filter_count; f++) EXPECT_EQ(detector.filter_energies()[f], 0);
    EXPECT_EQ(detector.stable_digit(), '?');  // the third block is still the reset '?'
    EXPECT_EQ(detector.count_history(' '), 2);

    // A 697 + 1336 Hz block ('2'): both its filters far above the tenth of
    // the largest, the others below it.
    hear(detector, render({key('2', 20)}));
    const int* energy = detector.filter_energies();
    int largest = 0;
    for (int f = 0; f < dtmf_recognition::filter_count; f++) largest = std::max(largest, energy[f]);
    EXPECT_GT(energy[0], largest / 10);
    EXPECT_GT(energy[6], largest / 10);
    for (int f : {1, 2, 3, 4, 5, 7, 8}) EXPECT_LE(energy[f], largest / 10) << "filter " << f;
}

TEST_F(dtmf_test, generator_frames)
{
    dtmf_generator generator;
    for (int index : {-1, 12, 100}) {
        const str frame = generator.get_10ms(index);
        EXPECT_EQ(frame, str(char(0), 160)) << "index " << index;
    }

    const std::vector<int16_t> one = samples_of(generator.get_10ms(1));
    ASSERT_EQ(one.size(), 80u);
    EXPECT_EQ(one[0], 0);
    int peak = 0;
    for (int16_t s : one) peak = std::max(peak, std::abs(int(s)));
    EXPECT_LE(peak, 4000);
    EXPECT_GT(peak, 3000);
    // 2000 sin(2 pi 2/23) + 2000 sin(2 pi 8/53), each truncated.
    EXPECT_EQ(one[1], 1039 + 1624);

    // The crests of the 770 Hz table are 1999, not the 2000 of the formula;
    // with 1336 Hz (6 entries) at 1732 and 0 there.
    const std::vector<int16_t> five_start = samples_of(dtmf_generator().get_10ms(5));
    EXPECT_EQ(five_start[13], 1999 + 1732);
    EXPECT_EQ(five_start[39], -1999 + 0);

    // '5' is 770 Hz (52 entries) with 1336 Hz (6 entries): its samples
    // repeat every 156. Two calls continue the tone, so the second frame
    // continues that period; a silent index in between leaves it as it is.
    dtmf_generator five;
    std::vector<int16_t> joined = samples_of(five.get_10ms(5));
    five.get_10ms(-1);
    const std::vector<int16_t> second = samples_of(five.get_10ms(5));
    joined.insert(joined.end(), second.begin(), second.end());
    for (int n = 0; n + 156 < 160; n++) EXPECT_EQ(joined[n], joined[n + 156]) << "sample " << n;
    EXPECT_NE(samples_of(five.get_10ms(5)), samples_of(dtmf_generator().get_10ms(5)));

    // Another index in between starts both tables again, as does reset.
    five.get_10ms(6);
    EXPECT_EQ(samples_of(five.get_10ms(5)), samples_of(dtmf_generator().get_10ms(5)));
    five.reset();
    EXPECT_EQ(samples_of(five.get_10ms(5)), samples_of(dtmf_generator().get_10ms(5)));
}

// Every digit the generator makes, 60 ms of it between silences, is heard as
// that digit. The generator's 2000 peak per tone is at the silence
// threshold of the default gain, so the detector hears it with gain 4.
TEST_F(dtmf_test, generated_digits_are_recognised)
{
    use_gain("1024");
    const char* const generated = "0123456789*#";
    const std::string silent(160 * 8, '\0');
    std::string bytes = silent;
    dtmf_generator generator;
    for (const char* c = generated; *c; c++) {
        ASSERT_EQ(dtmf_digit_index(*c), int(c - generated));
        generator.reset();
        for (int frame = 0; frame < 6; frame++) {
            const str tone = generator.get_10ms(dtmf_digit_index(*c));
            bytes.append(tone.get_chars(), tone.length());
        }
        bytes += silent;
    }
    dtmf_recognition detector;
    EXPECT_EQ(recognised(hear(detector, bytes)), generated);
    EXPECT_EQ(dtmf_digit_index('A'), -1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
