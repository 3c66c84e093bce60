// The SIP packet log: every packet received or sent goes to its call leg's
// message log and capture, or (category PACKETS) to the system log and to
// the log of the domain it belongs to when the log setting of its kind of
// transaction is on or its peer is watched. A packet outside a call leg
// belongs to the domain it was sent for, else to the domain its To names,
// else to the one its request-URI names.
// Credentials and SDP keys are shown as "***", and keyed digits in INFO
// bodies as "*", wherever a packet is shown.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class ip_port;
class sip_message;

// Where the packets of a call leg go, as they went on the wire: the leg's
// capture and its own SIP message log, which writes the PACKETS line under
// its own rules and hides the secrets wherever it shows a packet. The media
// ports register it (register_port_packet_log of
// media/ports/port_packet_log.h); until then such packets are not shown
// anywhere.
using call_leg_packet_function = void (*)(int port_slot, const str& packet, const str& direction, const str& peer,
                                          const ip_port& sender, const ip_port& receiver);
struct sip_packet_log_duties {
    call_leg_packet_function call_leg = nullptr;
};
extern sip_packet_log_duties sip_packet_log_hooks;
// Whose packets a peer's are, when the message names no domain: the
// trunks know their carriers' addresses (trunk_domain_at of
// sip/registration/trunk_identification.h).
struct sip_packet_domain_duties {
    int (*peer_domain)(const ip_port& peer) = nullptr;
};
extern sip_packet_domain_duties sip_packet_domain_hooks;

// The tenant a packet outside any call leg belongs to: the one it was sent
// for, else the domain its To names (a REGISTER's address of record, the
// resource a SUBSCRIBE watches), else the one its request-URI names; 0 for
// none. A request and its answers carry the same To, so they land in the
// same log.
int sip_packet_domain(const sip_message& message) REQUIRES(srv_run_mutex);

// True when log_sip_packet would record the message anywhere (its call leg's
// log, or the PACKETS category at level 5 of the system log or of the log of
// the domain the message belongs to): callers skip working out the two ends
// of a packet nobody records, on every packet.
bool sip_packet_logged(const sip_message& message) REQUIRES(srv_run_mutex);
// The same for a packet kept as text: its call leg slot (-1 for none).
bool sip_packet_logged(int port_slot);
// One packet: peer is "transport:address:port" ("tls:[v6]:port"), direction
// "Rx" or "Tx", sender and receiver the packet's two ends.
void log_sip_packet(const sip_message& message, const str& peer, const str& direction, const str& packet,
                    const ip_port& sender, const ip_port& receiver) REQUIRES(srv_run_mutex);
// The same for a packet kept as text, by what the log asks of its message:
// the call leg slot and the CSeq method.
void log_sip_packet(int port_slot, const str& cseq_method, const str& peer, const str& direction, const str& packet,
                    const ip_port& sender, const ip_port& receiver) REQUIRES(srv_run_mutex);
// The peer's host (the peer text without its transport) is on the watch list
// of setting log_sip_watchlist; an IPv6 entry is written in brackets, a port is ignored.
bool in_sip_watchlist(const str& peer);
// The packet with the values of Authorization and Proxy-Authorization
// headers (and their continuation lines) and the keys of SDP crypto lines
// replaced by "***", and the digit of an application/dtmf-relay "Signal="
// line or an application/dtmf body by "*" (one for one: the length stays).
str hide_sip_secrets(const str& packet);
