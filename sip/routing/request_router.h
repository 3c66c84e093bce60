// travel_forward: where every received SIP request goes once the intake let
// it through: to the call leg of its dialog, to a new call leg, to the
// registrar with its source, to the plug-and-play answers or the control
// half, or answered here. Also the registration bindings the router and the
// registrar share. Everything here runs with srv_run_mutex held.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/half_mutexes.h"
#include "sip/message/from_to_spec.h"

class sip_message;
struct port_ice_credentials;

// Settings read by the router.
struct request_router_setting {
    enum : int { email_address_change = 47, multicast = 173, loop_detection = 174, out_of_dialog_options = 261 };
};

// One registration binding, keyed by the Call-ID of the REGISTER or
// SUBSCRIBE that made it. The router creates it and keeps its source; the
// registrar accepts, refreshes and ends it.
struct reg_in {
    str key;                      // the Call-ID
    bool active = false;          // the registrar accepted it
    from_to_spec address_of_record;
    // Kept by the registrar; 1 or more lets TLS requests from the binding's
    // connection authenticate by transport.
    int trusted_refresh = 0;
    int domain_id = 0;
    transport_type transport;
    ip_port source;
    // Creation number, so that the bound on unanswered bindings never drops
    // an entry made again under a Call-ID it dropped before.
    uint64_t serial = 0;
};
// Call-ID to binding.
extern std::map<str, reg_in>& reg_ins;
// Source text ("udp:a.b.c.d:port", "tls:[v6]:port") to Call-IDs; one entry
// per binding and source.
extern std::multimap<str, str>& ipadr2regs;
// A binding the registrar has not accepted (a REGISTER answered with a
// challenge leaves one) is dropped once this many newer bindings were made,
// so a flood of unanswered REGISTERs cannot grow the table without end. The
// REGISTER that answers the challenge makes it again.
constexpr int max_pending_bindings = 4096;

// Called by the registrar once it has authenticated and accepted a REGISTER
// or SUBSCRIBE, before it marks a new binding active: a binding that was
// active moves to the request's source only now (logged, and for a REGISTER
// reported to the administrator), so an unauthenticated request never moves
// it. The old source's entry and stream connection let go of the Call-ID.
void accept_binding_source(reg_in& binding, const sip_message& request, const str& packet) REQUIRES(srv_run_mutex);
// Removes a binding, its source entries and its Call-ID from the stream
// connection of its source.
void erase_binding(const str& call_id) REQUIRES(srv_run_mutex);

// What the router needs of the facts a new incoming call starts with.
struct incoming_call {
    str trunk;            // the trunk it came from; "lo" for a loop let through
    ip_port local;        // our side of the packet, for the capture
    str peer;             // the source as "udp:a.b.c.d:port", for the SIP log
    bool browser_link = false;
};

// What the router hands requests to. Each is set by the part that owns it;
// a null lookup finds nothing and a null action does nothing. Port functions
// take the call-leg slot (0 to 511); the call legs' find_port is the
// intake's (sip_intake.find_port).
struct request_router_functions {
    // Call legs.
    str (*port_local_tag)(int slot) = nullptr;
    int (*port_domain_id)(int slot) = nullptr;
    // The next free slot registered under the Call-ID; -1 when all are busy.
    int (*allocate_call_port)(const str& call_id, const str& to_tag) = nullptr;
    // Readies a new slot for the received INVITE, in this order: codec
    // preference, init, remote side from the From, local side from the To,
    // route set, incoming flag, trunk, socket name, capture (packet, source,
    // local), SIP log ("Rx", quiet), browser link.
    void (*prepare_incoming_call)(int slot, const sip_message& request, const str& packet,
                                  const incoming_call& call) = nullptr;
    void (*get_ice_credentials)(int slot, port_ice_credentials& ice) = nullptr;
    void (*set_ice_credentials)(int slot, const port_ice_credentials& ice) = nullptr;
    // The fixed outbound proxy of the leg.
    void (*set_outbound_proxy)(int slot, const str& proxy) = nullptr;
    // Clears the port's provisional-sent flag, then hands it the request.
    void (*handle_request)(int slot, sip_message& request) = nullptr;
    int (*port_state_code)(int slot) = nullptr;
    str (*get_vq_report)(int slot) = nullptr;
    void (*erase_call_port)(int slot) = nullptr;

    // Trunks: the trunk a request belongs to (empty for none); the trunk's
    // digest check, true when it answered the request itself (false also
    // when no trunk has that name).
    str (*find_trunk)(const sip_message& request) = nullptr;
    bool (*authenticate_sip_request)(const str& trunk, sip_message& request) = nullptr;

    // Registrar. While handle_register_request is null a REGISTER or
    // SUBSCRIBE that would make or refresh a binding is answered 501.
    void (*handle_register_request)(reg_in& binding, sip_message& request) = nullptr;
    // The Call-ID of the one binding whose source and user match; empty
    // when none or several do.
    str (*find_registration_by_source)(const sip_message& request) = nullptr;

    // Control half.
    void (*post_dialog_hangup)(int slot, const str& reason, const str& report) = nullptr;
    void (*post_admin_email)(int domain, const str& kind, const str& subject, const str& body,
                             const str& attachment) = nullptr;
    void (*post_message)(const str& from, const str& to, const str& type, const str& body, const str& subject,
                         const str& id) = nullptr;
};
extern request_router_functions request_router_hooks;

// control_half: the request came down from the control half (the browser
// link) instead of from a socket. Any answer of the router's own leaves by
// send_packet.
void travel_forward(sip_message& request, const str& packet, bool control_half) REQUIRES(srv_run_mutex);
// The decision itself: hands the request over, or gives back the answer the
// router sends itself (an empty message, status 0, for none).
sip_message route_request(sip_message& request, const str& packet, bool control_half) REQUIRES(srv_run_mutex);
