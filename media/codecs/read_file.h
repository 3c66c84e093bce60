// read_file: plays one audio file as 16-bit linear samples at 8000/s. It
// never reads the disk: opening queues a load to the audio file thread, and
// the reader takes the cached image once it is there, producing silence
// until then, so the RTP thread never waits for a file. GSM 06.10 (WAV49)
// and G.711 µ-law data are decoded as they are read; "space" followed by n
// plays n tenths of a second of silence without a file. check_wav_header is
// the test uploads of audio files must pass. A reader belongs to one port,
// conference or music source and is used under srv_run_mutex.
#pragma once
#include "core/string/str.h"
#include "media/audio/gsm_coder.h"

class read_file {
public:
    // Generated silence.
    static constexpr unsigned int format_silence = 255;

    read_file();
    ~read_file();
    // A copy shares the image, duplicates the decoder state and takes no
    // cache reference of its own (a port's playback moving to another port).
    read_file(const read_file& other);
    read_file& operator=(const read_file& other);

    // keep: the cache holds the file after its last close.
    void open(const str& name, bool keep);
    void close();
    bool is_open() const { return !file.empty(); }
    bool is_available() const { return is_open() && loaded; }
    // len bytes of samples in host order; len zero bytes while the file is
    // loading or the speed is 0; empty at the end of the data.
    str read(int len);
    // 1 normal, 0 pause, 2 and up skip ahead, negative backwards.
    void set_speed(int value) { speed = value; }
    void rewind();
    int length_ms() const;
    void skip(int ms);

    str file;
    str image;
    bool loaded = false;
    int data_length = 0;
    unsigned int data_offset = 0;
    int position = 0;
    int speed = 1;
    unsigned int format = 0;
    str decoded;
    bool swap = false;
    gsm_coder_state gsm;

private:
    void clear();
    void read_header();
    void reset_gsm();
    void move(int bytes);
};

// Whether an uploaded WAV image is acceptable: mono, 8000 samples per
// second, linear PCM or GSM 06.10.
bool check_wav_header(const str& image);
