// The call-progress tone detector: 80 ms blocks of seven Goertzel filters and
// the cadence state machine over their results.
#include "media/codecs/tone_detection.h"

#include <cstdint>
#include <cstring>

#include "media/codecs/goertzel.h"
#include "runtime/log/log.h"
#include "runtime/settings/engine_settings.h"

namespace {

// 350, 400, 425, 440, 450, 480 and 620 Hz: 2^16 * cos(2 pi f / 8000). The
// first five are single-frequency busy and congestion tones of national
// plans; 480 with 620 Hz is the North American busy and reorder tone.
constexpr int32_t coefficients[tone_detection::filter_count] = {63075, 62328, 61919, 61662, 61485, 60934, 57918};
constexpr int filter_480 = 5;
constexpr int filter_620 = 6;

// Kept for the whole process once the setting gave a non-zero value; read
// again on each feed until then. Written under srv_run_mutex.
int tone_gain = 0;

int kept_tone_gain() REQUIRES(srv_run_mutex)
{
    if (tone_gain == 0) tone_gain = srv_read_registry(setting::tone_gain).to_int();
    return tone_gain;
}

}  // namespace

tone_detection::tone_detection()
{
    reset();
}

void tone_detection::reset()
{
    count = 0;
    last = 'n';
    run = 0;
    cadence = 0;
    disconnect = false;
    min_energy = 50;
    repeat_limit = 5;
}

void tone_detection::set_parameters(int min_energy_value, int repeat_limit_value)
{
    min_energy = min_energy_value;
    repeat_limit = repeat_limit_value;
}

void tone_detection::feed(const str& linear)
{
    const int64_t gain = kept_tone_gain();
    if (disconnect) return;
    const unsigned char* bytes = linear.peek_bytes();
    const int sample_count = linear.length() / 2;
    for (int i = 0; i < sample_count; i++) {
        int16_t sample;
        std::memcpy(&sample, bytes + 2 * i, 2);
        samples[count++] = int(sample * gain / 256);
        if (count < block_samples) continue;
        count = 0;
        take_result(classify());
    }
}

void tone_detection::take_result(char r)
{
    if (r == 'n') {
        // Two unclear blocks in a row end whatever was being counted; a
        // single one (a click, a block astride a tone edge) leaves the run
        // to be judged when the next clear result arrives.
        if (last == 'n') {
            run = 0;
            cadence = 0;
        }
    } else if (r == last) {
        run++;
        if (last != 's' && run > constant_tone_blocks) {
            if (log_enabled(log_category::MEDIA, 8)) {
                log_add_message(log_category::MEDIA, 8, 0, str("Media: Constant tone detected"), empty_str);
            }
            disconnect = true;
        }
    } else {
        if (run >= shortest_step && run <= longest_step) {
            // One change per return of the tone: the step into silence only
            // closes the tone's run.
            if (r != 's') cadence++;
            if (cadence > repeat_limit) disconnect = true;
        } else {
            cadence = 0;
        }
        run = 1;
    }
    last = r;
}

void tone_detection::analyse_block()
{
    goertzel::energies(samples, block_samples, coefficients, energy);
}

char tone_detection::classify()
{
    analyse_block();
    int largest = 0;
    for (int f = 0; f < filter_count; f++) {
        if (energy[f] > largest) largest = energy[f];
    }
    if (get_log_level(log_category::MEDIA) >= 9) {
        char shares[filter_count];
        for (int f = 0; f < filter_count; f++) {
            const int share = largest > 0 && energy[f] > 0 ? int(int64_t(energy[f]) * 9 / largest) : 0;
            shares[f] = char('0' + share);
        }
        const str share_text(shares, filter_count);
        if (log_enabled(log_category::MEDIA, 9)) {
            log_add_message(log_category::MEDIA, 9, 0,
                            str::sprintf("Media: Tone %s %d %d %d", str::make_arg(share_text), str::make_arg(largest),
                                         str::make_arg(run), str::make_arg(cadence)),
                            empty_str);
        }
    }
    if (largest < min_energy) return 's';
    // A quarter of the strongest: one tone leaks about a twentieth of its
    // energy into a filter 10 Hz away over an 80 ms block, well below it.
    const int floor = largest / 4;
    int present = 0;
    int first_present = -1;
    for (int f = 0; f < filter_count; f++) {
        if (energy[f] <= floor) continue;
        if (first_present < 0) first_present = f;
        present++;
    }
    if (present == 1) return first_present >= filter_480 ? 'n' : char('0' + first_present);
    if (present == 2 && energy[filter_480] > floor && energy[filter_620] > floor) return 'd';
    return 'n';
}

void forget_tone_gain()
{
    tone_gain = 0;
}
