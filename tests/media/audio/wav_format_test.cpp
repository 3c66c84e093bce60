// Which uploaded images the system accepts as playable audio: mono 8 kHz
// PCM or GSM in RIFF/WAVE, whatever else the file carries.
#include "media/audio/wav_format.h"

#include <gtest/gtest.h>

#include <string>

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string le16(int v)
{
    return std::string{char(v & 0xff), char((v >> 8) & 0xff)};
}

std::string le32(uint32_t v)
{
    return le16(int(v & 0xffff)) + le16(int(v >> 16));
}

// A RIFF/WAVE image with one format chunk (none when tag is 0) and data.
std::string image(int tag, int channels, uint32_t rate, bool riff = true)
{
    std::string chunks;
    if (tag != 0)
        chunks += "fmt " + le32(16) + le16(tag) + le16(channels) + le32(rate) + le32(rate * 2) + le16(2) + le16(16);
    chunks += "data" + le32(4) + std::string(4, '\x11');
    return (riff ? "RIFF" : "RIFX") + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

TEST(playable_wav_image, is_mono_8khz_pcm_or_gsm_with_a_format_chunk)
{
    const struct {
        std::string bytes;
        bool playable;
    } cases[] = {
        {image(1, 1, 8000), true},
        {image(49, 1, 8000), true},
        {std::string(reinterpret_cast<const char*>(wav_header(wav_format::gsm, 65).get_bytes()), 60) +
             std::string(65, '\x22'),
         true},
        {image(1, 2, 8000), false},
        {image(1, 1, 16000), false},
        {image(7, 1, 8000), false},
        {image(0, 1, 8000), false},
        {image(1, 1, 8000, false), false},
        {"RIFF", false},
        {"", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index++);
        EXPECT_EQ(is_playable_wav_image(str(c.bytes.data(), int(c.bytes.size()))), c.playable);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
