// Joining WAV recordings.
#include "media/audio/wav_join.h"

#include "core/string/file_helpers.h"
#include "media/audio/audio_files.h"
#include "media/audio/wav_format.h"
#include "runtime/log/log.h"

wav_data read_wav_data(const str& image)
{
    wav_data result;
    if (!is_riff_wave(image)) return result;
    bool fmt_seen = false;
    bool data_seen = false;
    for (const wav_chunk& chunk : wav_image_chunks(image)) {
        if (chunk.id == "fmt ") {
            fmt_seen = true;
            if (chunk.size > 0) result.format = static_cast<unsigned char>(image[int(chunk.content)]);
        } else if (chunk.id == "data") {
            data_seen = true;
            result.data = image.midstr(int(chunk.content), int(chunk.size));
        }
        if (fmt_seen && data_seen) break;
    }
    return result;
}

bool concat_wav_files(const str& target, const str& first, const str& second)
{
    if (!audio_path_allowed(target)) {
        if (log_enabled(log_category::MEDIA, 2))
            log_add_message(log_category::MEDIA, 2, 0,
                            str::sprintf("Media: Refused audio file name %s", str::make_arg(target)), empty_str);
        return false;
    }
    const wav_data head = read_wav_data(read_audio_file(first));
    const wav_data tail = read_wav_data(read_audio_file(second));
    if (head.format != tail.format) {
        if (log_enabled(log_category::MEDIA, 3))
            log_add_message(log_category::MEDIA, 3, 0,
                            str::sprintf("Media: Cannot append %s to %s: Different codec", str::make_arg(first),
                                         str::make_arg(second)),
                            empty_str);
        return false;
    }
    const int64_t size = int64_t(head.data.length()) + tail.data.length();
    str content = wav_header(head.format, size);
    content += head.data;
    content += tail.data;
    // The pad byte RIFF asks for after odd data; the RIFF size counts it.
    if (size & 1) content += char(0);
    return write_whole_file(content, target);
}
