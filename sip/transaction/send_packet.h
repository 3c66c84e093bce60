// send_packet, the single exit of the engine for SIP, what it asks of its
// neighbours (the call legs, the Lync clients, the engine link) and its
// target computation, which the routing of the record then consumes.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class ip_port;
class sip_message;
class pending_packet;

// The outbound proxy that sends a request to the system's own SIP port
// (over UDP on the loopback address), where it arrives as a new call.
extern const char* const loopback_proxy;
// The address a request sent through that proxy arrives from: 127.0.0.1 or
// ::1, the two destinations the loopback target uses.
bool from_loopback_address(const ip_port& source);

// Hands browser-leg messages to the control half, writes on an existing
// stream connection, or queues the message as a pending packet and routes
// it. The caller keeps its message.
void send_packet(const sip_message& message) REQUIRES(srv_run_mutex);
// A response that changes no state, sent once and not kept (RFC 3261
// 8.2.7): a repeat of its request is answered again rather than from a
// record, so answers to any number of requests hold no memory. For the
// answers the request router gives itself.
void send_stateless_response(const sip_message& response) REQUIRES(srv_run_mutex);

// Splits a Via value into its sent-protocol, written without blanks, and
// the rest (sent-by and parameters); the result is the transport token.
str split_sent_protocol(const str& via, str& protocol, str& rest);

// What send_packet needs to know of the call leg in one slot.
struct call_leg_view {
    // The leg talks to a browser through the control half.
    bool browser = false;
    str call_id;
    // Our tag in the leg's dialog: the From tag of what the leg sends, the To
    // tag of its answers to the peer.
    str local_tag;
    int domain_id = 0;
};

// Set by the owners of the call legs, the Lync clients and the engine link.
// Null answers "no such object" or does nothing.
struct send_packet_functions {
    // Fills view for the call leg in the slot (0 to 511); false when the slot
    // holds none.
    bool (*call_leg)(int slot, call_leg_view& view) = nullptr;
    // Binds the leg's RTP and RTCP sockets unless it has them; its RTP port
    // number (0 when it has none).
    int (*allocate_ports)(int slot) = nullptr;
    // A Lync client with that key exists.
    bool (*find_lync_client)(const str& key) = nullptr;
    // Adds the Authorization header of the client's NTLM context.
    void (*add_ntlm_signature)(const str& key, sip_message& message) = nullptr;
};
extern send_packet_functions send_packet_hooks;

// The first routing targets of a request going out without a connection:
// the sender's route steps, else the path of the INVITE a CANCEL belongs to
// (whose branch the CANCEL then takes), then the next hop (ENUM, the local
// loopback socket, the outbound proxy, the first Route or the request-URI).
// Appends to packet.targets and raises packet.max_steps for route steps.
void request_targets(pending_packet& packet, sip_message& request) REQUIRES(srv_run_mutex);
// The targets of a response from its top Via (RFC 3261 §18.2.2, RFC 3581):
// the stream it came over, else received and rport, maddr, or the sent-by.
void response_targets(pending_packet& packet, const sip_message& response) REQUIRES(srv_run_mutex);
