// The lock of one received media stream onto its peer, shared by a port's
// audio and by the streams relayed unchanged (video, T.38): the stream
// latches once to its first source within a short window, or to the address
// the peer's SDP named; after that a new source is taken only when it goes
// on with the locked stream or is that signalled address. And the short
// burst every address gets that has not shown itself. Pure decisions: the
// callers keep the state and act on the verdict.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_port.h"

// Milliseconds after the stream first sent during which an unlatched stream
// latches to whichever valid source comes first; later only the address the
// peer's SDP signalled may take it (a peer that sends nothing, such as a
// receive-only device, must not leave its port open to anyone).
constexpr int latch_window_ms = 10000;
// A packet of the locked SSRC from a new address moves the stream (a NAT
// rebinding) only when its sequence number is this close after the last.
constexpr int follow_window = 64;
// Packets an address that has not shown itself gets (enough for a NAT to
// open towards the peer) before the port sends it nothing more.
constexpr int unproven_burst = 5;

// What the stream lock makes of a packet that passed its checks (an SRTP
// packet has passed its tag and replay check before it is judged). The
// stream latches once: silence, hold and mute never reopen it.
enum class stream_verdict {
    accept,  // the locked stream from its locked source
    latch,   // the first source of the stream
    retune,  // a new SSRC from the locked source or the signalled address
    follow,  // the locked stream from a new address
    ignore,  // anyone else
};

// What the lock of one stream knows when a packet comes.
struct stream_lock_state {
    // The source the stream latched to; empty before.
    ip_port latched;
    // The address the peer's SDP named for the stream.
    ip_port signalled;
    // The locked SSRC (4 bytes); empty for a stream without one.
    str ssrc;
    // The extended sequence number of the last packet taken.
    int sequence = 0;
    // When the stream first sent; empty while it has not.
    rtimestamp first_sent;
    // The stream's packets carry a tag that proved their sender.
    bool authenticated = false;
};

// The verdict on a packet from source with that SSRC (empty for a packet
// that carries none) and 16-bit sequence number. can_latch is false for a
// packet that may not open the stream by itself (not the stream's own kind
// of packet): such a packet is taken only from the latched source or the
// signalled address.
stream_verdict judge_stream(const stream_lock_state& lock, const ip_port& source, const str& packet_ssrc,
                            int sequence16, const rtimestamp& arrival, bool can_latch = true);

// Whether the verdict lets the packet through.
inline bool stream_taken(stream_verdict verdict)
{
    return verdict != stream_verdict::ignore;
}

// The extended sequence number of a packet's 16-bit number, near the
// previous extended number: forward across a wrap it counts on, and a late
// packet from before a wrap keeps the older cycle.
int extend_sequence(int previous, int sequence16);

// Whether one more packet may go to a destination: freely once it has
// shown itself, else while the count of packets it got unproven is below
// the burst (the count goes up with each one let through).
bool within_unproven_burst(bool shown, int& unproven_sent);

// A datagram shaped as RTP: version 2 and at least the 12-byte header, and
// not RTCP sharing the port (types 200 to 204 in the second byte).
bool is_rtp_datagram(const str& datagram);
