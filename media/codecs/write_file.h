// write_file: one recording of a port as a WAV file (GSM 06.10 in WAV49
// blocks, G.711 µ-law or 16-bit linear PCM). It encodes the 10 ms frames in
// memory and hands the data to the audio file thread in batches of about
// 64 kB; the last batch makes the thread patch the header and report
// FileWritten. The first 410 bytes of samples and the newest ~130 ms (held
// in a delay line) are left out, which drops the clicks of keys pressed to
// start and stop a recording. Used under srv_run_mutex on the RTP thread and
// in the engine's command jobs. The joining of two recordings is wav_join's.
// Every recording has a longest length; one that reaches it stops growing,
// is whole on disk and says so in the log, while its call goes on.
#pragma once
#include <list>

#include "core/string/str.h"
#include "media/audio/gsm_coder.h"
#include "media/audio/wav_join.h"

class write_file {
public:
    write_file();
    ~write_file();
    // Every field is copied, the encoder state included.
    write_file(const write_file& other);
    write_file& operator=(const write_file& other);

    // format 49 compresses, 7 writes µ-law, anything else linear PCM;
    // seconds 0 (or less) asks for no length of its own, which leaves the
    // longest recording; append continues an existing non-empty file.
    void open(const str& name, int format, int seconds, bool append);
    void write(const str& samples);
    // The file is renamed to name once it is closed.
    void set_new_file(const str& name) { new_file = name; }
    void close();
    bool is_open() const { return !file.empty(); }

    int offered = 0;
    int total = 0;
    int limit = 0;
    int ticks = 0;
    str file;
    str new_file;
    str pending;
    std::list<str> delay;
    int format = 0;
    bool init = true;
    // The recording reached its limit: nothing more is encoded.
    bool full = false;
    bool swap = false;
    str gsm_samples;
    gsm_coder_state gsm;

private:
    void clear();
    void write_block(const str& samples);
    void stop_growing();
};

// The longest a recording runs, whatever was asked: a day of audio. One
// asked for without a length (the installation's longest recording set to
// 0) or a longer one stops here, and so does a file that recordings are
// appended to, counting what it holds. A day of 16-bit linear audio
// (1.4 GB) stays within the 32-bit sizes of a WAV header and the writer's
// counters, in every format.
constexpr int longest_recording_seconds = 24 * 3600;

// The 10 ms ticks a recording may add to its file: the seconds asked (0 or
// less: none), within the longest recording less what the file already
// holds (its size in bytes, header included; 0 for a new file).
int recording_limit_ticks(int seconds, int format, int64_t existing_bytes);

// Samples a recording drops at its start, and what its delay line holds.
constexpr int record_start_trim_bytes = 410;
constexpr int record_delay_bytes = 2050;
// A batch goes to the audio file thread once more than this waits.
constexpr int record_batch_bytes = 64000;
