// DTMF recognition over 20 ms blocks and the two-table DTMF generator.
#include "media/codecs/dtmf.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "media/codecs/goertzel.h"
#include "runtime/settings/engine_settings.h"

namespace {

// Rows 697, 770, 852, 941 Hz; the fax calling tone 1100 Hz; columns 1209,
// 1336, 1477, 1633 Hz. 2^16 * cos(2 pi f / 8000).
constexpr int32_t coefficients[dtmf_recognition::filter_count] = {55959, 53913, 51403, 48438, 42562,
                                                                  38145, 32649, 26169, 18630};
constexpr int fax_filter = 4;
constexpr int first_column = 5;

constexpr char keypad[4][4] = {
    {'1', '2', '3', 'A'},
    {'4', '5', '6', 'B'},
    {'7', '8', '9', 'C'},
    {'*', '0', '#', 'D'},
};

// Kept for the whole process once the setting gave a non-zero value: the
// setting is read again on each feed until then, so a detector fed before the
// settings arrived does not keep a gain of 0 for good. Written under
// srv_run_mutex, like every use.
int dtmf_gain = 0;

int kept_dtmf_gain() REQUIRES(srv_run_mutex)
{
    if (dtmf_gain == 0) dtmf_gain = srv_read_registry(setting::dtmf_gain).to_int();
    return dtmf_gain;
}

// The generator's tables: each holds k whole cycles in N entries, so that it
// loops without a jump; the generated frequency is 8000 * k / N, within 3 Hz
// of the nominal one and well inside any receiver's tolerance.
struct tone_table {
    int length;
    short values[65];
};

constexpr int low_group = 4;
constexpr int high_group = 3;

struct generator_tables {
    tone_table low[low_group];
    tone_table high[high_group];
};

tone_table make_table(int length, int cycles)
{
    tone_table table{length, {}};
    for (int n = 0; n < length; n++) {
        table.values[n] = short(2000.0 * std::sin(2.0 * M_PI * cycles * n / length));
    }
    return table;
}

generator_tables make_tables()
{
    generator_tables tables{
        {make_table(23, 2), make_table(52, 5), make_table(47, 5), make_table(17, 2)},
        {make_table(53, 8), make_table(6, 1), make_table(65, 12)},
    };
    // The two crests of the 770 Hz table fall exactly on +1 and -1 of the
    // sine, where the truncated value hangs on the last bit the platform's
    // sine rounds to; fixed at 1999 so the sound is the same everywhere.
    tables.low[1].values[13] = 1999;
    tables.low[1].values[39] = -1999;
    return tables;
}

const generator_tables& tables()
{
    static const generator_tables built = make_tables();
    return built;
}

// Row and column table of each digit index 0-11 ('0'-'9', '*', '#').
constexpr int digit_row[12] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3};
constexpr int digit_column[12] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2};

}  // namespace

dtmf_recognition::dtmf_recognition()
{
    reset();
}

void dtmf_recognition::reset()
{
    history[0] = history[1] = history[2] = '?';
    count = 0;
    digits.clear();
}

void dtmf_recognition::feed(const str& linear)
{
    const int64_t gain = kept_dtmf_gain();
    const unsigned char* bytes = linear.peek_bytes();
    const int sample_count = linear.length() / 2;
    for (int i = 0; i < sample_count; i++) {
        int16_t sample;
        std::memcpy(&sample, bytes + 2 * i, 2);
        samples[count++] = int(sample * gain / 256);
        if (count < block_samples) continue;
        const char result = classify();
        count = 0;
        history[0] = history[1];
        history[1] = history[2];
        history[2] = result;
        if (history[1] == history[2] && history[0] != history[2]) digits += result;
    }
}

str dtmf_recognition::get_dtmf_nums()
{
    str result = digits;
    digits.clear();
    return result;
}

char dtmf_recognition::stable_digit() const
{
    return history[0] == history[1] && history[1] == history[2] ? history[0] : '?';
}

int dtmf_recognition::count_history(char c) const
{
    return (history[0] == c) + (history[1] == c) + (history[2] == c);
}

void dtmf_recognition::analyse_block()
{
    goertzel::energies(samples, block_samples, coefficients, energy);
}

char dtmf_recognition::classify()
{
    analyse_block();
    int largest = 0;
    for (int f = 0; f < filter_count; f++) {
        if (energy[f] > largest) largest = energy[f];
    }
    if (largest < silence_energy) return ' ';
    // A filter counts when it holds more than a tenth of the strongest: the
    // two tones of a digit may differ by up to 10 dB (twist).
    const int floor = largest / 10;
    int present = 0;
    for (int f = 0; f < filter_count; f++) present += energy[f] > floor;
    if (present == 1) return energy[fax_filter] > floor ? 'F' : '?';
    if (present != 2) return '?';
    for (int row = 0; row < 4; row++) {
        if (energy[row] <= floor) continue;
        for (int column = 0; column < 4; column++) {
            if (energy[first_column + column] > floor) return keypad[row][column];
        }
        return '?';
    }
    return '?';
}

void dtmf_generator::reset()
{
    low_pos = 0;
    high_pos = 0;
}

str dtmf_generator::get_10ms(int d)
{
    str result(char(0), frame_samples * 2);
    if (d < 0 || d > 11) return result;
    if (d != digit) {
        low_pos = 0;
        high_pos = 0;
        digit = d;
    }
    const tone_table& low = tables().low[digit_row[d]];
    const tone_table& high = tables().high[digit_column[d]];
    unsigned char* out = result.get_writable_bytes();
    for (int i = 0; i < frame_samples; i++) {
        const int16_t sample = int16_t(low.values[low_pos] + high.values[high_pos]);
        std::memcpy(out + 2 * i, &sample, 2);
        if (++low_pos == low.length) low_pos = 0;
        if (++high_pos == high.length) high_pos = 0;
    }
    return result;
}

int dtmf_digit_index(char key)
{
    if (key >= '0' && key <= '9') return key - '0';
    if (key == '*') return 10;
    if (key == '#') return 11;
    return -1;
}

void forget_dtmf_gain()
{
    dtmf_gain = 0;
}
