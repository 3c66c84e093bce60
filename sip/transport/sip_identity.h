// The local side of a SIP packet: which local address and port a peer sees
// through a named socket (the source of the address placeholders), which UDP
// socket to send from, writing a text on a named socket or connection, the
// Contact template of a socket, and the received/rport marking of the top
// Via of every request that arrives.
#pragma once
#include <cstdint>
#include <map>
#include <set>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/half_mutexes.h"

class sip_message;
class sip_uri;

// Domain number to the address bytes among the domain's names (IPv4 and
// IPv6 any-addresses left out); filled by the ReplicateDomains command.
extern std::map<int, std::set<str>>& srv_domain_addresses;
// SIP packets handed to a socket or connection.
extern uint64_t sip_transmit;

// The local address and port the peer (4 or 16 address bytes, or empty)
// sees through the socket or connection of that name; an empty or unknown
// name falls back to the first socket of the transport and the peer's
// family and to the host's route towards the peer.
// Installed as sip_identity_source for the message writer.
void sip_identity(ip_port& result, const str& socket_name, transport_type transport, const str& peer_address)
    REQUIRES(srv_run_mutex);
// The UDP socket to send from: the first with the local port (above 0), else
// the first with an address of the domain (above 0), else the first of the
// peer's family. Empty when none fits; the families never cross over.
str find_sip_socket(const str& peer_address, int domain, int local_port);
// Writes the text on the UDP socket of that name (to the destination) or on
// the connection of that name. A UDP destination without a port is dropped
// silently. False when nothing was handed over.
bool send_on_interface(const str& socket_name, const ip_port& destination, const str& text,
                       transport_type transport) REQUIRES(srv_run_mutex);
// "sip:{x-pre-adr}:{x-pre-port}" for the socket, with ";transport=tcp" or
// ";transport=tls" for a connection; only the scheme for an unknown name.
sip_uri sip_get_contact(const str& socket_name);
// Marks the request's top Via with the source it really came from (RFC 3261
// §18.2.1, RFC 3581): rport gets its value, received is added when the
// sent-by host differs from the source address.
void set_via_received(sip_message& request, const ip_port& source);
