// Streaming of stored WAV files as linear PCM WAV.
#include "media/audio/wav_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include "media/audio/audio_files.h"
#include "media/audio/g711.h"
#include "media/audio/wav_format.h"

wav_stream::~wav_stream()
{
    close();
}

void wav_stream::close()
{
    if (fd >= 0) ::close(fd);
    fd = -1;
    file.clear();
    header.clear();
    remaining = data_size = format = 0;
    gsm.reset();
}

str wav_stream::read_bytes(int count)
{
    str bytes(char(0), count);
    int done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, bytes.get_writable_bytes() + done, size_t(count - done));
        if (n <= 0) break;
        done += int(n);
    }
    return done == count ? bytes : str();
}

void wav_stream::open(const str& path)
{
    close();
    for (int i = 0; i < path.length(); i++) {
        if (path[i] == '\\') file += '/';
        else if (path[i] != 0) file += path[i];
    }
    fd = open_audio_file(file);
    if (fd < 0) return;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !is_riff_wave(read_bytes(12))) {
        close();
        return;
    }
    // The walk goes by what the file really holds, not by the sizes it
    // claims: a crafted header can neither loop nor run past the end.
    int64_t data_start = 0;
    for (const wav_chunk& chunk : wav_chunks(&fd, wav_fd_read, info.st_size)) {
        if (chunk.id == "fmt ") {
            const str content = wav_fd_read(&fd, chunk.content, int(chunk.size < 16 ? chunk.size : 16));
            if (content.length() == chunk.size || content.length() == 16) {
                format = content.empty() ? 0 : static_cast<unsigned char>(content[0]);
                if (format == wav_format::gsm) {
                    gsm = std::make_unique<gsm_coder_state>();
                    gsm_reset_state(*gsm);
                    gsm_set_wav49(*gsm, true);
                }
            }
        } else if (chunk.id == "data") {
            data_start = chunk.content;
            remaining = int(chunk.size);
        }
    }
    ::lseek(fd, off_t(data_start), SEEK_SET);
    if (format == wav_format::gsm) data_size = remaining / gsm_wav49_block_bytes * 640;
    else if (format == wav_format::ulaw) data_size = remaining * 2;
    else if (format == wav_format::pcm) data_size = remaining / 2 * 2;
    else data_size = 0;
    header = wav_header(wav_format::pcm, data_size);
}

str wav_stream::next_chunk()
{
    str piece = header;
    header.clear();
    if (format == wav_format::gsm) {
        while (piece.length() <= piece_bytes - 640 && remaining > 64) {
            const str block = read_bytes(gsm_wav49_block_bytes);
            remaining -= gsm_wav49_block_bytes;
            if (block.empty()) break;
            int16_t samples[2 * gsm_frame_samples];
            gsm_decode_frame(*gsm, block.get_bytes(), samples, gsm_variant::wav49_first);
            gsm_decode_frame(*gsm, block.get_bytes() + 33, samples + gsm_frame_samples, gsm_variant::wav49_second);
            piece.append(samples, int(sizeof samples));
        }
        if (remaining <= 64) close();
    } else if (format == wav_format::ulaw) {
        const int n = remaining < piece_bytes / 2 ? remaining : piece_bytes / 2;
        const str codes = read_bytes(n);
        remaining -= n;
        piece += ulaw_decode(codes);
        if (remaining <= 0) close();
    } else if (format == wav_format::pcm) {
        // Whole samples only: the announced size counts no odd byte.
        const int n = (remaining < piece_bytes ? remaining : piece_bytes) & ~1;
        piece += read_bytes(n);
        remaining -= n;
        if (remaining < 2) close();
    } else {
        return str();
    }
    return piece;
}
