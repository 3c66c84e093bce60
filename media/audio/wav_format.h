// The RIFF/WAVE layout the audio files share: the header templates the
// system writes (mono, 8000 samples per second, GSM 06.10 in WAV49 blocks,
// 16-bit linear PCM or G.711 µ-law), little-endian field access and one walk
// over the chunks of a file or image that every reader uses. The walk is
// bounded by the bytes that really exist, whatever the sizes in the file
// claim, so a crafted file cannot send a reader past its end or round in
// circles. No state, no lock.
#pragma once
#include <cstdint>
#include <vector>

#include "core/string/str.h"

// WAV format codes the system writes and reads.
struct wav_format {
    enum : int {
        pcm = 1,
        ulaw = 7,
        gsm = 49,
    };
};

// 60 bytes of header for GSM, 44 for the two others.
constexpr int wav_gsm_header_bytes = 60;
constexpr int wav_plain_header_bytes = 44;
// Samples in one 65-byte WAV49 block.
constexpr int wav49_block_samples = 320;
// Chunks a walk looks at before it gives up: real files have a handful.
constexpr int max_wav_chunks = 4096;

// True for the three formats whose header the system writes.
bool wav_header_format(int format);
int wav_header_bytes(int format);
// The header template of the format with data_size bytes of data: the RIFF
// size counts the pad byte an odd data chunk is followed by, the data size
// does not, and GSM's fact chunk counts 320 samples per whole block. Formats
// other than GSM and µ-law get the linear PCM template.
str wav_header(int format, int64_t data_size);

uint32_t wav_le32(const str& bytes, int offset);
uint16_t wav_le16(const str& bytes, int offset);
void wav_put_le32(str& bytes, uint32_t value);

// Begins with "RIFF" and has "WAVE" at offset 8.
bool is_riff_wave(const str& head);

// One chunk: its identifier, where its content starts and how many bytes of
// content exist (the declared size cut at the end of the source).
struct wav_chunk {
    str id;
    int64_t content = 0;
    int64_t size = 0;
};

// Reads length bytes at offset of a source; fewer at its end.
using wav_source_reader = str (*)(void* context, int64_t offset, int length);
// The chunks from offset 12 up to source_size: a chunk whose header does not
// fit ends the walk, one whose content runs past the end is cut there and is
// the last, an odd chunk is followed by its pad byte (RIFF's rule).
std::vector<wav_chunk> wav_chunks(void* context, wav_source_reader read, int64_t source_size);
// The same over a file image held in memory.
std::vector<wav_chunk> wav_image_chunks(const str& image);
// An image the system can play as uploaded prompt or music: RIFF/WAVE whose
// format chunks all say PCM or GSM, one channel, 8000 samples a second. An
// image without a format chunk says nothing of how to play it: refused.
bool is_playable_wav_image(const str& image);
// The reader over an open descriptor (the context points at it): pread, so
// the walk does not move the file position.
str wav_fd_read(void* context, int64_t offset, int length);

// WAV data are little-endian; a big-endian host swaps each sample's bytes.
bool host_is_big_endian();
