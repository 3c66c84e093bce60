// What became of pending packets: failover when a destination refuses, and
// the list of pending packets for the admin pages. srv_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;
class ip_port;
class sip_message;

// A destination refused a packet ("udp") or a stream connection ended with
// data unsent ("tcp", "tls"): the records sent there, found through the
// destination index, leave it. One with a target left moves on to it; one
// without ends what it was sent for (pending_packet_unreachable), so that a
// request fails to its owner at once and an answer is repeated no more.
// Refusals are logged once per interval with their count, and each record
// ended once, so a refusal that concerns no record costs a look-up.
void on_connection_refused(const str& transport, const ip_port& address) REQUIRES(srv_run_mutex);
// Forgets the refusals counted and not yet said and when the last line was
// written, so that the next refusal is said at once.
void clear_refusal_tally() REQUIRES(srv_run_mutex);
// One line per pending packet, HTML-escaped for the admin pages.
str get_pending_packets() REQUIRES(srv_run_mutex);
// Records of either form.
int pending_packets_size() REQUIRES(srv_run_mutex);
// A record's line on that list: method and request URI, or status and reason.
str describe_pending_message(const sip_message& message);
