// travel_forward: where every received SIP request goes once the intake let
// it through: to the call leg of its dialog, to a new call leg, to the
// registrar with its source, to the plug-and-play answers or the control
// half, or answered here. Everything here runs with srv_run_mutex held.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/half_mutexes.h"
#include "sip/message/from_to_spec.h"
#include "sip/registration/reg_in.h"

class sip_message;
struct port_ice_credentials;

// What the router needs of the facts a new incoming call starts with.
struct incoming_call {
    str trunk;            // the trunk it came from; "lo" for a loop let through
    // The source itself showed the trunk (its addresses, flow or line); a
    // trunk named by the domain alone must still prove its credentials.
    bool trunk_proven = false;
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
    // The leg sends its requests through the loopback proxy: the system
    // called itself on purpose.
    bool (*port_calls_loopback)(int slot) = nullptr;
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
    // Whether the leg takes a request of its dialog from where it came (its
    // own peer, the control half's link, or with the leg's credentials);
    // false when the leg answered or dropped it and nothing may act on it.
    bool (*admit_request)(int slot, sip_message& request, bool from_control_half) = nullptr;
    // Clears the port's provisional-sent flag, then hands it the request.
    void (*handle_request)(int slot, sip_message& request) = nullptr;
    int (*port_state_code)(int slot) = nullptr;
    str (*get_vq_report)(int slot) = nullptr;
    void (*erase_call_port)(int slot) = nullptr;

    // Trunks: the trunk a request belongs to (empty for none) and whether
    // its source proved it (false for a match by domain alone); the trunk's
    // digest check, true when it answered the request itself (false also
    // when no trunk has that name).
    str (*find_trunk)(const sip_message& request, bool& proven) = nullptr;
    bool (*authenticate_sip_request)(const str& trunk, sip_message& request) = nullptr;

    // Registrar. While handle_register_request is null a REGISTER or
    // SUBSCRIBE that would make or refresh a binding is answered 501. The
    // router finds or makes the binding first (find_or_make_binding).
    void (*handle_register_request)(reg_in& binding, sip_message& request) = nullptr;
    // The Call-ID of the one binding whose source and user match; empty
    // when none or several do.
    str (*find_registration_by_source)(const sip_message& request) = nullptr;
};
extern request_router_functions request_router_hooks;

// What a new INVITE is whose Call-ID and From tag are those of a leg this
// system sends on (own_leg): such a request is our own INVITE come back. A
// leg that the dial plan sent through the loopback proxy is meant to come
// back, from the loopback address, and is a call from the loopback trunk
// "lo"; any other leg's INVITE went somewhere that sent it back to us, a
// loop, unless loop detection (its setting text) is "false".
enum class returning_invite {
    new_call,       // not ours: an ordinary new call
    loopback_call,  // a new call from the loopback trunk "lo"
    loop,           // answered 482 "Loop Detected"
};
returning_invite classify_returning_invite(bool own_leg, bool leg_calls_loopback, bool from_loopback_address,
                                           const str& loop_detection);

// control_half: the request came down from the control half (the browser
// link) instead of from a socket. Any answer of the router's own leaves by
// send_packet.
void travel_forward(sip_message& request, const str& packet, bool control_half) REQUIRES(srv_run_mutex);
// The decision itself: hands the request over, or gives back the answer the
// router sends itself (an empty message, status 0, for none).
sip_message route_request(sip_message& request, const str& packet, bool control_half) REQUIRES(srv_run_mutex);
