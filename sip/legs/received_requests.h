// The requests of a call leg's peer (received_requests.cpp): call_port::
// handle_request holds an incoming leg's requests until the control half has
// given its dialog policy and then its state, and dispatches them by method
// once the leg is decided. srv_run_mutex held throughout.
#pragma once
#include "core/string/str.h"

class sip_message;

// Requests waiting for the dialog policy of an incoming leg; the oldest goes
// when one more arrives, so that a peer cannot grow the queue.
constexpr int max_policy_queue = 10;

// Same CSeq number, CSeq method and From tag.
bool same_request(const sip_message& a, const sip_message& b);
// The Privacy header asks to hide the caller's identity: one blank-separated
// item, up to its first ";", is "id".
bool asks_privacy(const sip_message& request);
// The INVITE asks to be answered at once (Alert-Info, Call-Info or
// Answer-Mode): "true", else empty.
str auto_answer_text(const sip_message& request);
