// The ports this process listens on, noted by its sockets as they bind and
// let go of them, and the end points of the stream connections it opened
// itself. Every outgoing stream connection asks here before it connects
// (tcp::connection::connect), and so does every SIP datagram before it
// leaves: nothing the server sends on anybody's behalf arrives at one of its
// own services, which would take it for a request from this host. Any
// thread.
#pragma once
#include <cstdint>

#include "runtime/net/ip_port.h"

// A listening socket's port: a stream listener (SIP or not) or a datagram
// service that is no SIP port (TFTP, SNMP, SNTP, DHCP). key tells the socket
// from any other; noting a key again replaces what it had.
void note_own_port(uint64_t key, bool stream, bool sip, int port);
void forget_own_port(uint64_t key);

// Whether a packet to the address (4 or 16 bytes) ends on this host: the
// loopback net, the any address (which reaches this host), or an address of
// one of its interfaces. An IPv4 address written as IPv6 ("::ffff:a.b.c.d")
// is its IPv4 form.
bool host_address(const str& address);

// Why a stream connection to the target must not be opened: one of this
// server's own listening ports on this host, unless both it and the
// connection are SIP's; a port outside 1 to 65535, which a socket would cut
// to its low 16 bits. Null when it may be opened.
const char* own_stream_port_refusal(const ip_port& target, bool sip);
// The same for a SIP datagram: one of the server's own datagram services
// that is no SIP port, on this host.
const char* own_datagram_port_refusal(const ip_port& target);

// The local end points of the stream connections this process opened and
// has not closed: a connection accepted from one of them is the process
// talking to itself, and is trusted for no address.
void note_opened_connection(const ip_port& local);
void forget_opened_connection(const ip_port& local);
bool opened_by_this_process(const ip_port& peer);
