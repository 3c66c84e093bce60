// tone_detection: hears a hang-up tone in the decoded audio a media port
// receives, for trunk calls whose far end has gone but whose network keeps
// the line up with a busy, reorder or endless tone. Each port owns one; the
// RTP and engine threads use it with srv_run_mutex held, and the receive
// path and the media audit end the call once disconnected() answers true.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/thread_annotations.h"

// Seven Goertzel filters over blocks of 640 samples (80 ms), each block
// reduced to one character, and a state machine over those characters that
// recognises an on/off cadence of 160 to 640 ms steps or a tone that does not
// change for 3.04 s.
class tone_detection {
public:
    static constexpr int block_samples = 640;
    static constexpr int filter_count = 7;
    // A tone unchanged for more blocks than this is a hang-up tone.
    static constexpr int constant_tone_blocks = 37;
    // Steps of a cadence last from 2 to 8 blocks (160 to 640 ms).
    static constexpr int shortest_step = 2;
    static constexpr int longest_step = 8;

    tone_detection();

    // The state of a new call: no tone heard, min energy 50, repeat limit 5.
    void reset();
    // min_energy: below it a block is silence; repeat_limit: cadence changes
    // above it are a hang-up tone. The port's set-up passes settings
    // tone_thres and tone_repeat.
    void set_parameters(int min_energy, int repeat_limit);
    // 16-bit host-order linear samples at 8 kHz; every completed block moves
    // the state machine. Reads setting tone_gain until it has given a
    // non-zero value. Does nothing once a hang-up tone was heard.
    void feed(const str& linear) REQUIRES(srv_run_mutex);
    bool disconnected() const { return disconnect; }

    // The per-block steps: the filter energies, then the block's character:
    // 's' silence, '0'-'4' one of 350, 400, 425, 440, 450 Hz alone, 'd' 480
    // and 620 Hz together, 'n' anything else.
    void analyse_block();
    char classify();

    int cadence_changes() const { return cadence; }
    int run_length() const { return run; }
    const int* filter_energies() const { return energy; }

private:
    void take_result(char r);

    int samples[block_samples] = {};
    int count = 0;
    int energy[filter_count] = {};
    char last = 'n';
    int run = 0;
    int cadence = 0;
    bool disconnect = false;
    int repeat_limit = 5;
    int min_energy = 50;
};

// Tests only: the kept tone_gain is forgotten, so that the next feed reads
// the setting again.
void forget_tone_gain();
