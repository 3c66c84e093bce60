// wav_stream: a stored WAV file (GSM 06.10, G.711 µ-law or linear PCM)
// delivered to a browser as 16-bit linear PCM WAV in pieces of about 8 kB,
// decoded as it is read, so that a long recording is never decoded or held
// whole. The size of the converted file is known at open, for the
// Content-Length. It reads the file through its own descriptor, not the WAV
// cache, and belongs to one web connection.
#pragma once
#include <memory>

#include "core/string/str.h"
#include "media/audio/gsm_coder.h"

class wav_stream {
public:
    // Largest piece of samples next_chunk delivers.
    static constexpr int piece_bytes = 8192;

    wav_stream() = default;
    ~wav_stream();
    wav_stream(const wav_stream&) = delete;
    wav_stream& operator=(const wav_stream&) = delete;

    // Backslashes are taken as '/', NUL bytes dropped; a name outside the
    // working directory's folders is not opened.
    void open(const str& path);
    bool is_open() const { return fd >= 0; }
    // The length of the whole converted file, header included.
    int size() const { return data_size + 44; }
    // The next piece; empty when nothing is left.
    str next_chunk();
    void close();

    int fd = -1;
    str file;
    int remaining = 0;
    int data_size = 0;
    int format = 0;
    str header;
    std::unique_ptr<gsm_coder_state> gsm;

private:
    str read_bytes(int count);
};
