// The receive path of a media port's RTP socket (call_port::receive_rtp):
// tells STUN, DTLS, ZRTP and RTP apart, keeps the port locked onto one
// stream, counts, reports DTMF, feeds the detectors and hands the media to
// every port this one sends into. Runs on the RTP thread with srv_run_mutex
// held. The helpers below are the decisions of the path that stand alone.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "media/ports/stream_lock.h"
#include "runtime/net/ip_port.h"

class call_port;

// Ignored foreign packets between two log lines about them.
constexpr int foreign_log_every = 100;

// The audio stream lock of the port (stream_lock.h) on an RTP packet.
stream_verdict judge_stream_packet(const call_port& port, const ip_port& source, const str& packet_ssrc,
                                   int sequence16, const rtimestamp& arrival);

// The Binding Success Response a port answers a Binding Request with: the
// request's transaction id and the source as MAPPED-ADDRESS. Empty for a
// datagram that is no Binding Request.
str stun_plain_answer(const str& request, const ip_port& source);

// A STUN message the port may act on: from the locked source (any source
// before one is locked) and signed with one of the two ICE passwords. A
// port without ICE passwords takes none, so that nobody unknown can keep a
// call alive or make the port send.
bool stun_accepted(const call_port& port, const str& data, const ip_port& source);

// The frame queue entries of one received payload for a destination: the
// frame size, the step of the RTP clock per frame and the entries each
// frame makes (the frame, then empty ones 80 samples apart). False for a
// codec whose payload is not framed for the queues.
struct frame_layout {
    int bytes = 0;
    int step = 0;
    int entries = 0;
};
bool frame_layout_of(int codec_number, int payload_length, frame_layout& layout);
