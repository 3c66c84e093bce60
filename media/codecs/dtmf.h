// In-band DTMF: dtmf_recognition hears digits (and the 1100 Hz fax calling
// tone) in the decoded audio a media port receives; dtmf_generator makes the
// sound of a digit, 10 ms at a time, for a port that must hear digits as
// audio. Each port owns one of each; the RTP and engine threads use them with
// srv_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/thread_annotations.h"

// Nine Goertzel filters over blocks of 160 samples (20 ms): each block is
// reduced to one character, and a character is reported once it has filled
// two blocks in a row after a different one, so a digit needs 40 ms.
class dtmf_recognition {
public:
    static constexpr int block_samples = 160;
    static constexpr int filter_count = 9;
    // Below this largest filter energy a block is silence (' ').
    static constexpr int silence_energy = 50;

    dtmf_recognition();

    // Back to a fresh detector, for the port's clearing: the partial block
    // and what was heard are dropped.
    void reset();
    // 16-bit host-order linear samples at 8 kHz; every completed block is
    // analysed. Reads setting dtmf_gain until it has given a non-zero
    // value.
    void feed(const str& linear) REQUIRES(srv_run_mutex);
    // The reported characters since the last call, oldest first: keypad
    // characters, 'F' for the fax calling tone, and the ' ' (silence) and '?'
    // (no clean digit) that came between them. Empties them.
    str get_dtmf_nums();
    // The oldest of the last three block results when all three agree,
    // otherwise '?'.
    char stable_digit() const;
    // How many of the last three block results equal c.
    int count_history(char c) const;

    // The per-block steps: the filter energies, then the block's character.
    void analyse_block();
    char classify();

    const int* filter_energies() const { return energy; }

private:
    int samples[block_samples] = {};
    int count = 0;
    str digits;
    int energy[filter_count] = {};
    // Oldest first.
    char history[3] = {'?', '?', '?'};
};

// The sound of the digits 0-9, '*' (10) and '#' (11): two looping sine
// tables of whole cycles, 2000 peak each, so that consecutive 10 ms steps of
// one digit join without a phase jump. A-D are not generated.
class dtmf_generator {
public:
    static constexpr int frame_samples = 80;

    dtmf_generator() = default;

    // Both tables from their start, for the start of a tone; the digit stays.
    void reset();
    // The next 10 ms of digit index d: 80 samples, 160 bytes in host order.
    // An index outside 0-11 gives silence and leaves the generator as it is;
    // a change of index starts both tables from the beginning.
    str get_10ms(int d);

private:
    int low_pos = 0;
    int high_pos = 0;
    int digit = 0;
};

// The index get_10ms takes for a keypad character, -1 for one it does not
// generate.
int dtmf_digit_index(char key);

// Tests only: the kept dtmf_gain is forgotten, so that the next feed reads
// the setting again.
void forget_dtmf_gain();
