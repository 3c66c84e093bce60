// WAV header templates and the bounded chunk walk.
#include "media/audio/wav_format.h"

#include <unistd.h>

#include <cstring>

namespace {

void put_le16(str& bytes, uint16_t value)
{
    bytes += char(value & 0xFF);
    bytes += char(value >> 8);
}

str image_read(void* context, int64_t offset, int length)
{
    const str& image = *static_cast<const str*>(context);
    if (offset < 0 || offset >= image.length()) return str();
    return image.midstr(int(offset), length);
}

}  // namespace

bool wav_header_format(int format)
{
    return format == wav_format::gsm || format == wav_format::pcm || format == wav_format::ulaw;
}

int wav_header_bytes(int format)
{
    return format == wav_format::gsm ? wav_gsm_header_bytes : wav_plain_header_bytes;
}

uint32_t wav_le32(const str& bytes, int offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--) {
        const int at = offset + i;
        value = (value << 8) | (at >= 0 && at < bytes.length() ? static_cast<unsigned char>(bytes[at]) : 0u);
    }
    return value;
}

uint16_t wav_le16(const str& bytes, int offset)
{
    uint16_t value = 0;
    for (int i = 1; i >= 0; i--) {
        const int at = offset + i;
        value = uint16_t((value << 8) | (at >= 0 && at < bytes.length() ? static_cast<unsigned char>(bytes[at]) : 0u));
    }
    return value;
}

void wav_put_le32(str& bytes, uint32_t value)
{
    put_le16(bytes, uint16_t(value & 0xFFFF));
    put_le16(bytes, uint16_t(value >> 16));
}

str wav_header(int format, int64_t data_size)
{
    const int64_t padded = data_size + (data_size & 1);
    str header("RIFF");
    if (format == wav_format::gsm) {
        wav_put_le32(header, uint32_t(padded + wav_gsm_header_bytes - 8));
        header += "WAVEfmt ";
        wav_put_le32(header, 20);
        put_le16(header, wav_format::gsm);
        put_le16(header, 1);
        wav_put_le32(header, 8000);
        wav_put_le32(header, 1625);
        put_le16(header, 65);
        put_le16(header, 0);
        put_le16(header, 2);
        put_le16(header, wav49_block_samples);
        header += "fact";
        wav_put_le32(header, 4);
        wav_put_le32(header, uint32_t(data_size / 65 * wav49_block_samples));
    } else {
        const bool ulaw = format == wav_format::ulaw;
        wav_put_le32(header, uint32_t(padded + wav_plain_header_bytes - 8));
        header += "WAVEfmt ";
        wav_put_le32(header, 16);
        put_le16(header, ulaw ? wav_format::ulaw : wav_format::pcm);
        put_le16(header, 1);
        wav_put_le32(header, 8000);
        wav_put_le32(header, ulaw ? 8000 : 16000);
        put_le16(header, ulaw ? 1 : 2);
        put_le16(header, ulaw ? 8 : 16);
    }
    header += "data";
    wav_put_le32(header, uint32_t(data_size));
    return header;
}

bool is_riff_wave(const str& head)
{
    return head.length() >= 12 && head.leftstr(4) == "RIFF" && head.midstr(8, 4) == "WAVE";
}

std::vector<wav_chunk> wav_chunks(void* context, wav_source_reader read, int64_t source_size)
{
    std::vector<wav_chunk> chunks;
    int64_t offset = 12;
    while (offset + 8 <= source_size && int(chunks.size()) < max_wav_chunks) {
        const str head = read(context, offset, 8);
        if (head.length() < 8) break;
        wav_chunk chunk;
        chunk.id = head.leftstr(4);
        chunk.content = offset + 8;
        const int64_t declared = wav_le32(head, 4);
        const int64_t available = source_size - chunk.content;
        chunk.size = declared < available ? declared : available;
        chunks.push_back(chunk);
        if (declared >= available) break;
        offset = chunk.content + declared + (declared & 1);
    }
    return chunks;
}

std::vector<wav_chunk> wav_image_chunks(const str& image)
{
    return wav_chunks(const_cast<str*>(&image), image_read, image.length());
}

bool is_playable_wav_image(const str& image)
{
    if (image.empty() || !is_riff_wave(image)) return false;
    bool format_seen = false;
    for (const wav_chunk& chunk : wav_image_chunks(image)) {
        if (chunk.id != "fmt ") continue;
        const str content = image.midstr(int(chunk.content), int(chunk.size));
        if (content.length() < 8) return false;
        const int tag = wav_le16(content, 0);
        if ((tag != wav_format::pcm && tag != wav_format::gsm) || wav_le16(content, 2) != 1 ||
            wav_le32(content, 4) != 8000)
            return false;
        format_seen = true;
    }
    return format_seen;
}

str wav_fd_read(void* context, int64_t offset, int length)
{
    const int fd = *static_cast<int*>(context);
    str bytes(char(0), length);
    const ssize_t n = ::pread(fd, bytes.get_writable_bytes(), size_t(length), off_t(offset));
    return n > 0 ? bytes.leftstr(int(n)) : str();
}

bool host_is_big_endian()
{
    const uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}
