// The check of a received session description before a call leg takes it:
// the parser is lenient and keeps whatever it reads, so a description whose
// addresses or media lines cannot mean anything is found here and refused
// with 488 instead of half taken.
#pragma once
#include "core/string/str.h"
#include "sip/message/sdp.h"

// RTP payload types are 7 bits: a media line listing more formats than that
// lists some twice or lists nonsense.
constexpr int max_rtp_formats = 128;

// Empty when the description can be taken; otherwise what is wrong with it,
// for the log: no media line, a "c=" line that does not parse or whose
// address is not of the family it names, a media port outside 0 to 65535,
// or an RTP media line with formats that are no payload types.
str sdp_fault(const sdp& description);
