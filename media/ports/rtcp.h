// RTCP of a media port (RFC 3550): what it takes from the RTCP the peer
// sends (sender reports, extended reports), the compound report it sends
// every 5 s (SR, SDES, XR) and the one BYE at the end of the call. The
// call_port members live in rtcp.cpp; they run under srv_run_mutex on the
// RTP thread, the SIP thread or the engine timer thread.
#pragma once
#include "core/string/str.h"

// Fills the length field of one RTCP packet whose 4-byte header has a zero
// length and pads it to a multiple of 4 bytes (P bit set, last pad byte the
// pad count). An empty packet stays empty.
str rtcp_set_length(const str& packet);
