// Puts one pending packet on the wire: the real transport goes into our top
// Via, a UDP socket or a stream connection is chosen (a connection is opened
// for a request when there is none), the text is written for that socket and
// sent, and the packet goes to the packet log. Routing, retransmission and
// the repetition handling all send through here.
#include "sip/transaction/send_a_packet.h"

#include <map>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/leg_slot.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_status.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_packet_log.h"
#include "sip/transport/call_leg_slots.h"

send_a_packet_functions send_a_packet_hooks;
VANTREL_BOUNDARY(send_a_packet_hooks, prepare_call_leg, trunk_sip_port)

namespace {

// Seconds a connection we opened may go without received data.
constexpr int opened_drop_timeout = 60;

const str blanks_set(" \t\r\n");

void log_sip(int level, int domain, const str& text)
{
    log_add_message(log_category::SIP, level, domain, text, empty_str);
}

// Our own top Via leaves send_packet with a stand-in protocol, since the
// transport is known only once routing has chosen a destination; the rest of
// the value (sent-by and parameters) stays as it is. A response's top Via is
// the peer's and goes back exactly as it came (RFC 3261 §8.2.6.2).
void write_via_protocol(sip_message& message, const char* protocol)
{
    if (!message.is_request || message.vias.empty()) return;
    message.vias[0] = str(protocol) + message.vias[0].words_from(1, blanks_set);
}

void log_packet(const pending_packet& packet, const str& direction, const str& text) REQUIRES(srv_run_mutex)
{
    if (!sip_packet_logged(packet.message)) return;
    ip_port sender;
    sip_identity(sender, packet.socket_key, packet.transport, packet.destination.address);
    log_sip_packet(packet.message, transport_ip_port_to_text(packet.transport, packet.destination), direction, text,
                   sender, packet.destination);
}

// A socket key from an earlier step may name a stream connection (the packet
// went over TCP before routing moved it to UDP) or a socket of the other
// family; sending there would put the datagram on the wrong path.
bool usable_udp_socket(const str& name, const ip_port& destination)
{
    if (name.empty()) return false;
    auto found = sip_sockets.find(name);
    return found != sip_sockets.end() && found->second.ipv6() == destination.is_ipv6();
}

void send_over_udp(pending_packet& packet, const str& direction, int media_port) REQUIRES(srv_run_mutex)
{
    if (sip_sockets.empty()) return;
    sip_message& message = packet.message;
    write_via_protocol(message, "SIP/2.0/UDP ");

    str socket = packet.socket_key;
    if (!usable_udp_socket(socket, packet.destination)) {
        // A trunk set up with its own SIP port registers and calls from it,
        // so that the provider sees one address.
        int trunk_port = 0;
        if (!message.trunk_key.empty() && send_a_packet_hooks.trunk_sip_port) {
            trunk_port = send_a_packet_hooks.trunk_sip_port(message.trunk_key);
        }
        socket = find_sip_socket(packet.destination.address, message.domain_id, trunk_port);
    }
    // The placeholders name the socket the datagram really leaves by.
    message.socket_name = socket;
    const str text = message.serialize(packet.destination.address, transport_type::udp, media_port);
    packet.socket_key = socket;
    if (text.empty()) return;
    // Counted by send_on_interface; a packet that was not handed over is not
    // shown as sent.
    if (send_on_interface(socket, packet.destination, text, packet.transport)) log_packet(packet, direction, text);
    // Kept whether or not it left: a repeat is answered with these bytes.
    packet.sent_text = text;
}

// Connects that failed at once, waiting to be reported as refused. The report
// is a job of its own: the failure turns up while routing is in the middle of
// the very packet that the refusal moves on to its next target.
std::map<str, timeout>& failed_connects = *new std::map<str, timeout>;

void report_failed_connect(const str& transport_text, const str& address, const str& port) REQUIRES(srv_run_mutex)
{
    // The arguments live in the handle erased here.
    const str transport = transport_text;
    const ip_port peer(address, port.to_int());
    failed_connects.erase(transport + " " + ip_port_to_text(peer));
    on_connection_refused(transport, peer);
}

void queue_failed_connect(const str& transport, const ip_port& destination, const str& key)
{
    failed_connects[transport + " " + key].callback(
        sip_thread_queue, int64_t(0),
        callback_argument(report_failed_connect, transport, destination.address, str(destination.port, 0)));
}

bool tls_client_available()
{
    return sip_tls.create != nullptr && sip_tls.start_client != nullptr && sip_tls.send != nullptr;
}

void send_over_stream(pending_packet& packet, const str& direction, int media_port) REQUIRES(srv_run_mutex)
{
    sip_message& message = packet.message;
    const bool tls = packet.transport.is_tls();
    write_via_protocol(message, tls ? "SIP/2.0/TLS " : "SIP/2.0/TCP ");
    if (packet.destination.port <= 0) return;

    // The connection's key is also its socket name, so the placeholders are
    // filled from that connection's local end.
    const str key = ip_port_to_text(packet.destination);
    packet.socket_key = key;
    message.socket_name = key;

    srv_run_mutex.must_own();
    if (sip_connection* connection = find_sip_connection(key)) {
        // Also a connection whose connect is still in progress: it keeps the
        // text until the socket can take it.
        const str text = message.serialize(packet.destination.address, packet.transport, media_port);
        log_packet(packet, direction, text);
        connection->send(text);
        sip_transmit++;
        return;
    }
    if (!message.is_request) {
        if (log_enabled(log_category::SIP, 6)) {
            log_sip(6, message.domain_id,
                    str::sprintf("Response to %s must be sent over existing connection", str::make_arg(key)));
        }
        return;
    }
    if (tls && !tls_client_available()) {
        if (log_enabled(log_category::SIP, 1)) {
            log_sip(1, message.domain_id, str::sprintf("No TLS client for %s", str::make_arg(key)));
        }
        return;
    }

    sip_connection opened(tcp::connection(packet.destination, true));
    opened.key = key;
    if (tls) {
        opened.start_tls(false);
        if (!opened.tls_endpoint) {
            if (log_enabled(log_category::SIP, 1)) {
                log_sip(1, message.domain_id, str::sprintf("No TLS client for %s", str::make_arg(key)));
            }
            return;
        }
    }
    // A handle whose connect failed at once has no socket and is not entered:
    // an entry without a socket would swallow every later message to the
    // peer. The failure moves the packet on like a refusal.
    sip_connection* entry = insert_sip_connection(opened);
    if (entry == nullptr) {
        queue_failed_connect(packet.transport.serialize(), packet.destination, key);
        return;
    }
    if (log_enabled(log_category::SIP, 8)) {
        log_sip(8, message.domain_id, str::sprintf("Create SIP connection to %s", str::make_arg(key)));
    }
    entry->drop_timeout = opened_drop_timeout;
    entry->schedule_drop();

    const str text = message.serialize(packet.destination.address, packet.transport, media_port);
    log_packet(packet, direction, text);
    if (tls) {
        // The TLS layer keeps the text until the handshake is complete and
        // gives the ClientHello to write now.
        sip_tls.start_client(entry->tls_endpoint.get(), message.request_uri.get_host(), packet.peer_name,
                             str::sprintf("SIP %s", str::make_arg(key)));
        entry->append_raw(sip_tls.send(entry->tls_endpoint.get(), text));
    } else {
        // Written by the SIP thread once the connect completes.
        entry->append_raw(text);
    }
    sip_transmit++;
}

}  // namespace

void send_a_packet(pending_packet& packet, const str& direction)
{
    srv_run_mutex.must_own();
    sip_message& message = packet.message;

    // A repeat after its leg has gone (an INVITE still out when the ring
    // time ended the leg) keeps the media port it named: the slot may hold
    // another call by now, whose sockets are not this message's.
    int media_port = packet.media_port;
    const int slot = proven_leg_slot(message, leg_message::sent);
    if (slot >= 0 && send_a_packet_hooks.prepare_call_leg) {
        int domain = message.domain_id;
        int port = 0;
        if (send_a_packet_hooks.prepare_call_leg(slot, domain, port)) {
            message.domain_id = domain;
            media_port = port;
            packet.media_port = port;
        }
    }

    // Sending a request says nothing about the peer's credentials, so the
    // access list hears nothing here: only a successful authentication ends
    // a destination's failed-login record.

    switch (packet.transport.get()) {
    case transport_type::udp:
        send_over_udp(packet, direction, media_port);
        break;
    case transport_type::tcp:
    case transport_type::tls:
        send_over_stream(packet, direction, media_port);
        break;
    default:
        if (log_enabled(log_category::SIP, 0)) {
            log_sip(0, message.domain_id,
                    str::sprintf("send_a_packet: Transport %s not supported", str::make_arg(packet.transport.serialize())));
        }
        break;
    }
}
