// A capture file (pcap) of G.711 RTP packets, 20 ms each, carrying a steady
// tone: what sipp's play_pcap_audio sends into a call as the caller's
// voice. PCMU unless the call speaks PCMA.
#pragma once
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/prompt_finder.h"

namespace tone_capture_detail {

inline void put16(std::string& out, int value, bool big_endian)
{
    if (big_endian) {
        out += char((value >> 8) & 0xff);
        out += char(value & 0xff);
    } else {
        out += char(value & 0xff);
        out += char((value >> 8) & 0xff);
    }
}

inline void put32(std::string& out, uint32_t value, bool big_endian)
{
    put16(out, big_endian ? int(value >> 16) : int(value & 0xffff), big_endian);
    put16(out, big_endian ? int(value & 0xffff) : int(value >> 16), big_endian);
}

}  // namespace tone_capture_detail

inline bool write_tone_capture(const std::filesystem::path& file, double frequency, int milliseconds,
                               bool alaw = false)
{
    using tone_capture_detail::put16;
    using tone_capture_detail::put32;
    std::string out;
    put32(out, 0xa1b2c3d4u, false);
    put16(out, 2, false);
    put16(out, 4, false);
    put32(out, 0, false);
    put32(out, 0, false);
    put32(out, 65535, false);
    put32(out, 1, false);  // Ethernet
    const int packets = milliseconds / 20;
    for (int n = 0; n < packets; n++) {
        std::string rtp;
        rtp += char(0x80);
        rtp += char(alaw ? 8 : 0);
        put16(rtp, n & 0xffff, true);
        put32(rtp, uint32_t(n * 160), true);
        put32(rtp, 0x440440u, true);
        for (int i = 0; i < 160; i++) {
            const double t = double(n * 160 + i) / 8000.0;
            const auto sample = int16_t(8000.0 * std::sin(2.0 * M_PI * frequency * t));
            rtp += char(alaw ? prompt_finder::linear_to_alaw(sample) : prompt_finder::linear_to_ulaw(sample));
        }
        std::string frame(12, '\0');
        put16(frame, 0x0800, true);
        // IPv4 and UDP headers; sipp takes the payload and the timing only.
        frame += char(0x45);
        frame += char(0);
        put16(frame, int(20 + 8 + rtp.size()), true);
        put32(frame, 0, true);
        frame += char(64);
        frame += char(17);
        put16(frame, 0, true);
        put32(frame, 0x7f000001u, true);
        put32(frame, 0x7f000001u, true);
        put16(frame, 7000, true);
        put16(frame, 7002, true);
        put16(frame, int(8 + rtp.size()), true);
        put16(frame, 0, true);
        frame += rtp;
        put32(out, uint32_t(n / 50), false);
        put32(out, uint32_t((n % 50) * 20000), false);
        put32(out, uint32_t(frame.size()), false);
        put32(out, uint32_t(frame.size()), false);
        out += frame;
    }
    std::ofstream stream(file, std::ios::binary);
    stream << out;
    return bool(stream);
}
