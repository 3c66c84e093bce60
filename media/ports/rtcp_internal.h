// Byte helpers of the RTCP units (rtcp, rtcp_xr, voice_quality,
// rtp_capture): big-endian fields written into and read out of a str, with
// bytes beyond the end reading as 0, as a truncated packet must.
#pragma once
#include <cstdint>

#include "core/string/str.h"

namespace rtcp_bytes {

inline void put8(str& out, unsigned value)
{
    out.append(static_cast<char>(value & 0xFF));
}

inline void put16(str& out, unsigned value)
{
    put8(out, value >> 8);
    put8(out, value);
}

inline void put32(str& out, uint32_t value)
{
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

inline unsigned get8(const str& in, int at)
{
    return at >= 0 && at < in.length() ? static_cast<unsigned char>(in[at]) : 0;
}

inline unsigned get16(const str& in, int at)
{
    return get8(in, at) << 8 | get8(in, at + 1);
}

inline uint32_t get32(const str& in, int at)
{
    return uint32_t(get16(in, at)) << 16 | get16(in, at + 2);
}

// An SSRC field: four zero bytes for anything that is not four bytes long.
inline str ssrc_field(const str& ssrc)
{
    return ssrc.length() == 4 ? ssrc : str(static_cast<char>(0), 4);
}

// The middle 32 bits of the NTP time of a wall-clock instant (RFC 3550 4).
inline uint32_t ntp_middle(unsigned seconds_since_1970, int ms)
{
    const uint32_t seconds = uint32_t(seconds_since_1970) + 2208988800u;
    const uint32_t fraction = uint32_t(ms) * 4294967u;
    return (seconds << 16) | (fraction >> 16);
}

// 32-bit difference of two wrapping 8 kHz arrival times.
inline int32_t ticks_between(int later, int earlier)
{
    return int32_t(uint32_t(later) - uint32_t(earlier));
}

}  // namespace rtcp_bytes
