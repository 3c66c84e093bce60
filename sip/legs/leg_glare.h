// Offers that cross on a call leg's dialog (RFC 3261 14, RFC 3311 5.2): the
// peer's re-INVITE or UPDATE that meets one of ours is refused 491 and
// changes nothing; a 491 to our own re-INVITE leaves the session as it was
// and sends the re-INVITE once more after a random wait, then gives up.
// The members are the port's (media/ports/call_port.h); srv_run_mutex held.
#pragma once
#include <cstdint>

#include "runtime/sync/half_mutexes.h"

class call_port;
class sip_message;

// Whether the peer's request offers a session change that crosses an
// INVITE or offer of ours still open on the dialog.
bool crosses_own_offer(const call_port& port, const sip_message& request);
// 491 "Request Pending" to that request.
void refuse_crossing_offer(call_port& port, const sip_message& request) REQUIRES(srv_run_mutex);

// Our re-INVITE carrying the leg's description leaves now; offer_state is
// the offer/answer state it started from, to which a refusal returns.
void note_own_reinvite(call_port& port, int offer_state);
// The final response to the leg's INVITE, seen before anything else reads
// it. True when it was a 491 to our re-INVITE and is dealt with here: the
// ACK sent, the offer/answer state put back, the retry armed (or, after
// the retry, the re-INVITE given up), nothing reported to the call logic,
// for which the call goes on as before.
bool take_reinvite_refusal(call_port& port, const sip_message& response) REQUIRES(srv_run_mutex);

// The wait before the retry, in milliseconds (RFC 3261 14.1): 2100 to 4000
// where this side chose the Call-ID, 0 to 2000 where the peer did, in steps
// of 10 ms, from the system's random source.
int glare_retry_delay_ms(bool owns_call_id);
// The retry timer's expiry: the leg in the slot sends its re-INVITE again.
// Runs on the SIP thread's timer queue with srv_run_mutex held.
void glare_retry_due(int32_t slot);
