// Recording writers and the joining of two recordings.
#include "media/codecs/write_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/string/file_helpers.h"
#include "media/codecs/audio_thread.h"
#include "media/audio/g711.h"
#include "media/audio/wav_format.h"
#include "runtime/log/log.h"

namespace {

// The size of a regular file a recording may append to; 0 for none.
int64_t existing_size(const str& name)
{
    if (!audio_path_allowed(name)) return 0;
    str path = name;
    path += char(0);
    struct stat info;
    if (::lstat(path.get_chars(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return int64_t(info.st_size);
}

void log_recording(const str& text)
{
    if (log_enabled(log_category::MEDIA, 4)) log_add_message(log_category::MEDIA, 4, 0, text, empty_str);
}

}  // namespace

int recording_limit_ticks(int seconds, int format, int64_t existing_bytes)
{
    const int64_t longest = int64_t(longest_recording_seconds) * 100;
    int64_t asked = seconds > 0 ? int64_t(seconds) * 100 : longest;
    const int64_t data = std::max<int64_t>(0, existing_bytes - wav_header_bytes(format));
    int64_t held = 0;
    if (format == wav_format::gsm) held = data / gsm_wav49_block_bytes * 4;
    else if (format == wav_format::ulaw) held = data / 80;
    else held = data / 160;
    return int(std::clamp<int64_t>(std::min(asked, longest - held), 0, longest));
}

write_file::write_file() : swap(host_is_big_endian()) {}

write_file::~write_file()
{
    close();
}

write_file::write_file(const write_file& other) : swap(other.swap)
{
    *this = other;
}

write_file& write_file::operator=(const write_file& other)
{
    if (this == &other) return *this;
    offered = other.offered;
    total = other.total;
    limit = other.limit;
    ticks = other.ticks;
    file = other.file;
    new_file = other.new_file;
    pending = other.pending;
    delay = other.delay;
    format = other.format;
    init = other.init;
    full = other.full;
    swap = other.swap;
    gsm_samples = other.gsm_samples;
    gsm_copy_state(gsm, other.gsm);
    return *this;
}

void write_file::clear()
{
    offered = total = limit = ticks = 0;
    full = false;
    file.clear();
    new_file.clear();
    pending.clear();
    delay.clear();
    format = 0;
    init = true;
    gsm_samples.clear();
}

void write_file::open(const str& name, int new_format, int seconds, bool append)
{
    close();
    file = name;
    format = new_format;
    const int64_t existing = append ? existing_size(name) : 0;
    init = existing == 0;
    limit = recording_limit_ticks(seconds, format, existing);
    if (limit == 0) {
        full = true;
        log_recording(str::sprintf("Media: %s holds the longest recording already, nothing is added to it",
                                   str::make_arg(name)));
    }
    if (format == wav_format::gsm) {
        gsm_reset_state(gsm);
        gsm_set_wav49(gsm, true);
    }
}

void write_file::write(const str& samples)
{
    if (!is_open()) return;
    offered += samples.length();
    if (offered <= record_start_trim_bytes) return;
    delay.push_back(samples);
    if (int64_t(delay.size()) * samples.length() > record_delay_bytes) {
        const str oldest = delay.front();
        delay.pop_front();
        write_block(oldest);
    }
}

void write_file::write_block(const str& samples)
{
    if (full) return;
    const int len = samples.length();
    if (format == wav_format::gsm) {
        gsm_samples += samples;
        if (gsm_samples.length() < 2 * gsm_frame_samples * 2) return;
        int16_t input[2 * gsm_frame_samples];
        std::memcpy(input, gsm_samples.get_bytes(), sizeof input);
        gsm_samples = gsm_samples.midstr(int(sizeof input));
        unsigned char block[gsm_wav49_block_bytes];
        gsm_encode_frame(gsm, input, block);
        gsm_encode_frame(gsm, input + gsm_frame_samples, block + 32);
        ticks += 4;
        pending.append(block, gsm_wav49_block_bytes);
        total += gsm_wav49_block_bytes;
    } else if (format == wav_format::ulaw) {
        pending += ulaw_encode(samples);
        total += len / 2;
        ticks += len / 160;
    } else {
        ticks += len / 160;
        if (swap) {
            str swapped = samples;
            unsigned char* bytes = swapped.get_writable_bytes();
            for (int i = 0; i + 1 < len; i += 2) std::swap(bytes[i], bytes[i + 1]);
            pending += swapped;
        } else {
            pending += samples;
        }
        total += len;
    }
    if (ticks >= limit) return stop_growing();
    if (pending.length() > record_batch_bytes) {
        append_something(str(), file, pending, format, init, false, total);
        init = false;
        pending.clear();
    }
}

// The file is complete on disk at once, header sizes included: the call
// may go on for long, and the final append at the close adds nothing.
void write_file::stop_growing()
{
    full = true;
    append_something(str(), file, pending, format, init, false, total);
    init = false;
    pending.clear();
    settle_wav_file(file, format);
    log_recording(str::sprintf("Media: Recording %s stopped at its longest length, %d s; the call goes on",
                               str::make_arg(file), str::make_arg(ticks / 100)));
}

void write_file::close()
{
    if (is_open()) {
        append_something(str(), file, pending, format, init, true, total);
        init = false;
        pending.clear();
        if (!new_file.empty() && new_file != file) rename_something(file, new_file);
    }
    clear();
}
