// The helpers of a call leg's SDP handling that are not members of its
// call_port: how an m-line is relayed, where its media goes, the relayed
// description's address placeholders, and the SIP parts of the voice
// quality report. The call_port members live in remote_sdp.cpp,
// offer_answer.cpp, srtp_keys.cpp and voice_quality_report.cpp.
#pragma once
#include "core/string/str.h"
#include "sip/message/sdp.h"

class call_port;

// The key of the relay socket an m-line's media passes through unchanged:
// T.38 (image over udptl), video over RTP/AVP or RTP/SAVP, or 0 for media
// the port handles itself or cannot relay.
constexpr int relay_t38 = 1;
constexpr int relay_video = 2;
int media_relay_kind(const m_line& media);
// The binary address of an SDP address word; empty for no word and for
// names, which a description may carry but the port cannot send to. A
// multicast "/ttl" suffix is not part of the address.
str sdp_address(const str& word);
// The binary address of the m-line's own c= line (the last one when there
// are several); the given session address when it has none.
str media_connection_address(const m_line& media, const str& session_address);
// A T.38 offer the port takes itself: an image stream over udptl offered in
// the leg's dialog (its first INVITE already handled) while the port is
// joined with no other leg and does not receive a fax yet.
bool port_takes_t38_offer(const call_port& port, const sdp& offer);
// Puts address placeholders where the transport writes the local address,
// its family and the leg's RTP port when the message is sent.
void localize_sdp(sdp& description);

// The values of the x-SIPmetrics and x-SIPterm lines of the report.
str vq_sip_metrics(const call_port& port);
str vq_sip_term(const call_port& port);
