// Address placeholders ("{x-pre-adr}", "{x-pre-port}", ...) that the engine
// writes into Contact, Via and SDP texts before it knows which local socket
// will carry them, filled in by the message writer for one packet; and the IP
// representation list that shows another text in place of a local IPv4 address.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/half_mutexes.h"

// Where the local side of a packet comes from. The SIP transport installs its
// socket lookup (the local address and port a peer sees through a named
// socket; an empty name means the host's routing) and the media ports their
// configured bind address per family when they start. Until then nothing
// local is known: addresses write as 0.0.0.0 and ports as 0.
using sip_identity_function = void (*)(ip_port& result, const str& socket_name, transport_type transport,
                                       const str& peer_address);
using media_bind_function = str (*)(bool ipv6);
extern sip_identity_function sip_identity_source;
extern media_bind_function media_bind_source;

// Browser legs are written as if for a public IPv4 peer (8.8.8.8), so that
// their texts carry public-facing addresses; an entry of setting
// ip_routing_list for it names the media address browsers are given.
str browser_leg_destination();

// The placeholders of one packet: the message's socket, the packet's
// transport, the destination (4 or 16 address bytes) and the call leg's media
// port. The local identity is looked up once, on first need, for all the
// texts of the packet.
class placeholder_filler {
public:
    placeholder_filler(const str& socket_name, transport_type transport, const str& destination,
                       int media_port);
    // The text with its placeholders replaced, in one forward pass: a value
    // is never scanned again. An unknown placeholder name stops the
    // expansion there; it and the rest stay as they are.
    str expand(const str& text) REQUIRES(srv_run_mutex);

private:
    const ip_port& identity();
    str value_of(int kind) REQUIRES(srv_run_mutex);

    str socket;
    transport_type packet_transport;
    str peer;
    int media_port_number;
    bool identity_known = false;
    ip_port local;
};

str expand_address_placeholders(const str& text, const str& socket_name, transport_type transport,
                                const str& destination, int media_port) REQUIRES(srv_run_mutex);

// The list's "address/representation" items (blank, tab or line end
// between them) by IPv4 address text; items of another form are left out.
// The control half reads the list from its own copy of the settings.
std::map<str, str> parse_ip_representations(const str& list);
// The text that messages show for a local address: its entry in the
// representation list, else the address text itself.
str get_ip_representation(const str& address_text) REQUIRES(srv_run_mutex);
// (Re)reads the representation list from its setting. The first
// get_ip_representation runs it; the list is otherwise read once per run.
void load_ip_replacement_list() REQUIRES(srv_run_mutex);
