// Keep-alives of a registered trunk: after every successful registration
// the trunk decides how it keeps the path to its registrar open (CRLF or
// STUN packets on the registration flow, or a shorter registration
// refresh), and its keep-alive timer sends the packets. Engine timer thread
// and SIP thread, under srv_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class trunk;

// The kinds of keep-alive packets.
enum : int { keepalive_none = 0, keepalive_stun = 2, keepalive_crlf = 3 };

// After a 2xx that granted an interval, with the flow known: the kind and
// interval from the outbound proxy's "keepalive" and "interval" parameters,
// else CRLF every 30 s on a reliable flow; arms the timer unless it is
// already pending, so refreshes do not shift the rhythm.
void setup_keep_alive(trunk& record) REQUIRES(srv_run_mutex);
// The keep-alive timer's action.
void send_keep_alive(const str& name) REQUIRES(srv_run_mutex);
// A STUN binding response received on a SIP UDP port: every trunk whose
// last binding request has the response's transaction id takes the mapped
// address as its public address and port.
void trunk_stun_response(const str& datagram) REQUIRES(srv_run_mutex);
