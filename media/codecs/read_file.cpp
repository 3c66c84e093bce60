// Playback of audio files from the WAV cache, and the upload check.
#include "media/codecs/read_file.h"

#include <cstring>

#include "media/codecs/audio_thread.h"
#include "media/audio/g711.h"
#include "media/audio/wav_format.h"
#include "runtime/log/log.h"

namespace {

constexpr int silence_bytes_per_tenth = 1600;

void log_media(int level, const str& text)
{
    if (log_enabled(log_category::MEDIA, level)) log_add_message(log_category::MEDIA, level, 0, text, empty_str);
}

// The number after "space": leading blanks, a sign, digits.
int silence_tenths(const str& rest)
{
    int i = 0;
    while (i < rest.length() && rest[i] == ' ') i++;
    bool negative = false;
    if (i < rest.length() && (rest[i] == '-' || rest[i] == '+')) negative = rest[i++] == '-';
    int64_t value = 0;
    while (i < rest.length() && rest[i] >= '0' && rest[i] <= '9' && value < 100000000) value = value * 10 + (rest[i++] - '0');
    return int(negative ? -value : value);
}

}  // namespace

read_file::read_file() : swap(host_is_big_endian()) {}

read_file::~read_file()
{
    close();
}

read_file::read_file(const read_file& other) : swap(other.swap)
{
    *this = other;
}

read_file& read_file::operator=(const read_file& other)
{
    if (this == &other) return *this;
    file = other.file;
    image = other.image;
    loaded = other.loaded;
    data_length = other.data_length;
    data_offset = other.data_offset;
    position = other.position;
    speed = other.speed;
    format = other.format;
    decoded = other.decoded;
    swap = other.swap;
    gsm_copy_state(gsm, other.gsm);
    return *this;
}

void read_file::clear()
{
    file.clear();
    image.clear();
    decoded.clear();
    loaded = false;
    data_length = 0;
    data_offset = 0;
    position = 0;
    format = 0;
    speed = 1;
}

void read_file::reset_gsm()
{
    gsm_reset_state(gsm);
    gsm_set_wav49(gsm, true);
}

void read_file::open(const str& name, bool keep)
{
    close();
    if (name.empty()) {
        log_media(1, str("Media: Trying to open file without filename"));
        return;
    }
    if (name.leftstr(5) == "space") {
        const int tenths = silence_tenths(name.midstr(5));
        if (tenths > 0) {
            file = "space";
            loaded = true;
            format = format_silence;
            data_length = tenths * silence_bytes_per_tenth;
            return;
        }
    }
    file = name;
    read_open(name, keep);
}

void read_file::close()
{
    if (!file.empty() && file != "space") read_close(file);
    clear();
}

void read_file::read_header()
{
    if (!loaded) {
        if (!cached_audio(file, image)) return;
        loaded = true;
    }
    if (!is_riff_wave(image)) return;
    bool fmt_seen = false;
    bool data_seen = false;
    for (const wav_chunk& chunk : wav_image_chunks(image)) {
        if (chunk.id == "fmt ") {
            fmt_seen = true;
            if (chunk.size > 5) {
                const str content = image.midstr(int(chunk.content), int(chunk.size));
                format = static_cast<unsigned char>(content[0]);
                if (format == wav_format::gsm) reset_gsm();
                const int channels = static_cast<unsigned char>(content[2]);
                if (channels != 1)
                    log_media(2, str::sprintf("Media: File %s has %d channels (should be 1)", str::make_arg(file),
                                              str::make_arg(channels)));
                const int rate = wav_le16(content, 4);
                if (rate != 8000)
                    log_media(2, str::sprintf("Media: File %s has a sampling rate of %d (should be 8000)",
                                              str::make_arg(file), str::make_arg(rate)));
            }
        } else if (chunk.id == "data") {
            data_offset = unsigned(chunk.content);
            data_length = int(chunk.size);
            speed = 1;
            data_seen = true;
        }
        if (fmt_seen && data_seen) break;
    }
}

void read_file::move(int bytes)
{
    position += bytes;
    if (position < 0) {
        position = 0;
        speed = 0;
    }
}

str read_file::read(int len)
{
    if (speed == 0) return str(char(0), len);
    if (!loaded) {
        read_header();
        if (!loaded) return str(char(0), len);
    }
    if (format == wav_format::gsm) {
        if (!is_open()) return str();
        while (decoded.length() < len) {
            const int64_t at = int64_t(data_offset) + position;
            if (at + gsm_wav49_block_bytes > image.length()) return str();
            const unsigned char* block = image.get_bytes() + at;
            move(speed * gsm_wav49_block_bytes);
            int16_t samples[2 * gsm_frame_samples];
            gsm_decode_frame(gsm, block, samples, gsm_variant::wav49_first);
            gsm_decode_frame(gsm, block + 33, samples + gsm_frame_samples, gsm_variant::wav49_second);
            decoded.append(samples, int(sizeof samples));
        }
        const str piece = decoded.leftstr(len);
        decoded = decoded.midstr(len);
        return piece;
    }
    if (format == wav_format::ulaw) {
        const int half = len / 2;
        if (!is_open() || position + half > data_length || len == 0) return str();
        const str codes = image.midstr(int(data_offset) + position, half);
        if (codes.length() != half) return str();
        move(half * speed);
        return ulaw_decode(codes);
    }
    if (format == format_silence) {
        if (position + len > data_length) return str();
        position += len;
        return str(char(0), len);
    }
    if (!is_open() || position + len > data_length || len == 0) return str();
    str samples = image.midstr(int(data_offset) + position, len);
    if (samples.length() != len) return str();
    if (swap) {
        unsigned char* bytes = samples.get_writable_bytes();
        for (int i = 0; i + 1 < len; i += 2) std::swap(bytes[i], bytes[i + 1]);
    }
    move(len * speed);
    return samples;
}

void read_file::rewind()
{
    if (!is_open()) return;
    if (format == wav_format::gsm) reset_gsm();
    position = 0;
}

int read_file::length_ms() const
{
    if (!is_open()) return 0;
    if (format == wav_format::gsm) return data_length / gsm_wav49_block_bytes * 40;
    if (format == wav_format::ulaw) return data_length / 80 * 10;
    return data_length / 160 * 10;
}

void read_file::skip(int ms)
{
    if (!is_open()) return;
    int bytes = 0;
    if (format == wav_format::gsm) bytes = ms / 40 * gsm_wav49_block_bytes;
    else if (format == wav_format::ulaw) bytes = ms / 10 * 80;
    else bytes = ms / 10 * 160;
    if (bytes < 1) return;
    const int64_t target = int64_t(position) + bytes;
    position = int(target > data_length ? data_length : target);
}

bool check_wav_header(const str& image)
{
    if (!is_riff_wave(image)) return false;
    for (const wav_chunk& chunk : wav_image_chunks(image)) {
        if (chunk.id != "fmt ") continue;
        const str content = image.midstr(int(chunk.content), int(chunk.size));
        const int tag = content.length() > 0 ? static_cast<unsigned char>(content[0]) : 0;
        const int channels = content.length() > 2 ? static_cast<unsigned char>(content[2]) : 0;
        if ((tag != wav_format::pcm && tag != wav_format::gsm) || channels != 1 || wav_le16(content, 4) != 8000)
            return false;
    }
    return true;
}
