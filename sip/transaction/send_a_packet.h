// send_a_packet: puts one pending packet on the wire towards its current
// destination and transport, through the right local socket or a stream
// connection (opened when there is none), with the address placeholders
// filled in for that socket. srv_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;
class pending_packet;

// direction is the packet log's label: "Tx" for a first transmission, "Tr"
// for a retransmission.
void send_a_packet(pending_packet& packet, const str& direction) REQUIRES(srv_run_mutex);

// What sending asks of the call legs and the trunks. Set by their owners; a
// null entry means there is no such object: no call leg (media port 0, the
// message's domain kept), no trunk port (0).
struct send_a_packet_functions {
    // The call leg in that slot (0 to 511): binds its media sockets when it
    // has none yet, then gives its domain and its local RTP port. False when
    // the slot holds no call leg.
    bool (*prepare_call_leg)(int port_slot, int& domain_id, int& media_port) = nullptr;
    // The SIP port the engine trunk of that key was set up with; 0 when it
    // was set up without one or there is no such trunk.
    int (*trunk_sip_port)(const str& trunk_key) = nullptr;
};
extern send_a_packet_functions send_a_packet_hooks;
