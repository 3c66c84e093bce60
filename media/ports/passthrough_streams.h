// Pass-through streams: the further media streams of a call (video, T.38
// towards a leg that handles it) that are relayed unchanged from one leg to
// the other. Each stream is locked onto its peer as a port's audio is
// (stream_lock.h): it first sends where the SDP says, latches to its first
// source within the window or to the signalled address, and later follows
// only a continuation of its stream (RTP streams: the locked SSRC just after
// its last number) or the signalled address. An address that has not shown
// itself gets only the short burst. srv_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "media/ports/call_port.h"
#include "media/ports/stream_lock.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/half_mutexes.h"

// The peer's SDP named this address for the stream (shown: the peer's
// signalling showed it). The stream sends there until it has latched; a
// later SDP does not move a latched stream.
void signal_passthrough_address(call_port::transparent_port& stream, const ip_port& address, bool shown);
// The lock's verdict on a datagram from source. On a stream that carries
// RTP, only an RTP packet may latch it; anything else is taken only from
// the latched source or the signalled address.
stream_verdict judge_passthrough(const call_port::transparent_port& stream, const str& datagram,
                                 const ip_port& source, const rtimestamp& arrival);
// Relays a datagram that came on the port's stream with that key: when the
// stream's lock takes it, counts it, learns its source and sends it
// unchanged from the same stream of every destination port that still
// holds the call it was connected to.
void relay_passthrough(call_port& port, int key, const str& datagram, const ip_port& source,
                       const rtimestamp& arrival) REQUIRES(srv_run_mutex);
