// Fuzz target for WAV images from outside (uploads, stored messages): the
// chunk walk stays inside the image and ends, the upload check and the data
// finder of joined recordings take any bytes, and a streamed copy of the
// file announces a size it keeps to.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_check.h"
#include "media/codecs/read_file.h"
#include "media/audio/wav_format.h"
#include "media/audio/wav_stream.h"
#include "media/codecs/write_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const str image(data, int(size));
    const std::vector<wav_chunk> chunks = wav_image_chunks(image);
    check(chunks.size() <= size_t(max_wav_chunks));
    for (const wav_chunk& chunk : chunks) {
        check(chunk.content >= 20 && chunk.size >= 0);
        check(chunk.content + chunk.size <= int64_t(size));
    }
    check_wav_header(image);
    const wav_data found = read_wav_data(image);
    check(found.data.length() <= int(size));

    // The stream reads a file of its own in the working folder.
    static char name[64];
    if (name[0] == 0) std::snprintf(name, sizeof name, "wav_fuzz_%d.wav", int(getpid()));
    FILE* file = std::fopen(name, "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    wav_stream stream;
    stream.open(str(name));
    int64_t delivered = 0;
    const int announced = stream.is_open() ? stream.size() : 0;
    for (str piece = stream.next_chunk(); !piece.empty(); piece = stream.next_chunk()) {
        check(piece.length() <= wav_stream::piece_bytes + 44);
        delivered += piece.length();
        check(delivered <= announced);
    }
    std::remove(name);
    return 0;
}
