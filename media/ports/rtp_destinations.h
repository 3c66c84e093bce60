// The wiring of the media engine: which ports a port sends its received
// audio into (destinations) and which listen to it (listeners), with the
// frame queues kept attached to match; whether a port can relay packets
// unchanged (RTP pass-through mode); where its RTP goes on the network; and
// the process-wide multicast sockets. srv_run_mutex held by every caller.
#pragma once
#include <set>
#include <vector>

#include "runtime/net/ip_port.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"

class call_port;

// The sockets every port in multicast mode sends through.
extern std::vector<udp> mcast_sockets4 GUARDED_BY(srv_run_mutex);
extern std::vector<udp> mcast_sockets6 GUARDED_BY(srv_run_mutex);

// A port number, an address, and not the IPv4 any-address.
bool usable_rtp_address(const ip_port& address);
// Replaces the port's destinations as a whole (ConnectCalls); a slot outside
// 0 to 511 in the set is logged and changes nothing.
void set_rtp_dest(call_port& port, const std::set<int>& slots) REQUIRES(srv_run_mutex);
// Chooses RTP pass-through (1) or media-aware (0) mode for the port after a
// change of what it sends, plays, records or is connected to.
void determine_pt_mode(call_port& port) REQUIRES(srv_run_mutex);
// Rebuilds the multicast socket lists from the settings.
void setup_multicast_ports() REQUIRES(srv_run_mutex);
