// The stream lock and the burst to unproven addresses.
#include "media/ports/stream_lock.h"

stream_verdict judge_stream(const stream_lock_state& lock, const ip_port& source, const str& packet_ssrc,
                            int sequence16, const rtimestamp& arrival, bool can_latch)
{
    // The peer's signalling named this address: it may always take the stream.
    const bool signalled = !lock.signalled.empty() && source == lock.signalled;
    if (lock.latched.empty()) {
        const bool window_open = lock.first_sent.empty() || arrival.ms_since(lock.first_sent) < latch_window_ms;
        return (can_latch && window_open) || signalled ? stream_verdict::latch : stream_verdict::ignore;
    }
    const bool same_stream = !lock.ssrc.empty() && packet_ssrc == lock.ssrc;
    if (source == lock.latched) return same_stream ? stream_verdict::accept : stream_verdict::retune;
    if (signalled) return same_stream ? stream_verdict::follow : stream_verdict::retune;
    if (!same_stream) return stream_verdict::ignore;
    // The locked stream from elsewhere: a packet whose tag proved it came
    // from the key's holder, or one that goes on just after the last number,
    // which nobody off the path can know.
    if (lock.authenticated) return stream_verdict::follow;
    const int ahead = extend_sequence(lock.sequence, sequence16) - lock.sequence;
    return ahead > 0 && ahead <= follow_window ? stream_verdict::follow : stream_verdict::ignore;
}

int extend_sequence(int previous, int sequence16)
{
    const uint32_t before = static_cast<uint32_t>(previous);
    const uint32_t cycle = before & 0xFFFF0000u;
    uint32_t extended = cycle | (static_cast<uint32_t>(sequence16) & 0xFFFFu);
    const int32_t difference = static_cast<int32_t>(extended - before);
    if (difference < -0x8000) extended += 0x10000u;
    else if (difference > 0x8000 && cycle != 0) extended -= 0x10000u;
    return static_cast<int>(extended);
}

bool within_unproven_burst(bool shown, int& unproven_sent)
{
    if (shown) return true;
    if (unproven_sent >= unproven_burst) return false;
    unproven_sent++;
    return true;
}

bool is_rtp_datagram(const str& datagram)
{
    if (datagram.length() < 12) return false;
    const unsigned char* bytes = datagram.get_bytes();
    if ((bytes[0] & 0xC0) != 0x80) return false;
    return bytes[1] < 200 || bytes[1] > 204;
}
