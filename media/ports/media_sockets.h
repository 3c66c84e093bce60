// The RTP and RTCP sockets of a media port: an even UDP port for RTP and the
// next one for RTCP, drawn at random from the configured range and bound to
// the configured address, for IPv4, IPv6 or both. They are opened only when
// the port first sends a SIP message, so that its SDP can name the port, and
// stay open until the port is cleared. srv_run_mutex held.
//
// The sockets are ordinary descriptors of any number: whoever waits on them
// uses the poller (runtime/net/poller.h), never select(), since two per call
// soon pass 1024.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class call_port;

// The range used when the settings give none, or an empty one.
constexpr int default_rtp_port_begin = 49152;
constexpr int default_rtp_port_end = 57344;
// Random draws before a port gives up on its sockets until its next message.
constexpr int socket_attempts = 10;

// An even port number of [begin, end - 1] (begin - 1 for an odd begin); 0
// for either takes the setting, and a range still empty or reversed the
// default one.
int random_rtp_port(int begin, int end) REQUIRES(srv_run_mutex);
// Binds the port's sockets unless it has them (rtp_port is set); rtp_port
// stays 0 when ten draws all failed.
void allocate_ports(call_port& port) REQUIRES(srv_run_mutex);

// The addresses the media sockets bind to: 4 and 16 bytes, the wildcard
// when the setting is empty or no address of that family. Read once, at the
// first allocation of the process.
const str& rtp_bind_address4() REQUIRES(srv_run_mutex);
const str& rtp_bind_address6() REQUIRES(srv_run_mutex);
// Reads settings port_bind4 and port_bind6 again at the next allocation; for tests, since
// the process otherwise takes them at its start only.
void forget_rtp_bind_addresses() REQUIRES(srv_run_mutex);
