// What the SIP layers below the call legs ask of a leg on its media port:
// the request and response routers (sip/routing/request_router.h,
// sip/transaction/response_router.h), sending (send_packet.h,
// send_a_packet.h), retransmission and the Digest client. Each takes the
// leg's slot; a slot without a port in use finds nothing and changes
// nothing. All run with srv_run_mutex held. register_leg_routes puts them
// into those boundaries beside the trunks' and the registrar's parts.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class sip_message;
struct call_leg_view;
struct digest_answer_state;
struct incoming_call;
struct port_ice_credentials;

// Our tag of the dialog (the From of the port); empty for no port.
str leg_local_tag(int slot) REQUIRES(srv_run_mutex);
// The leg's domain; 0 for no port.
int leg_domain_id(int slot) REQUIRES(srv_run_mutex);
// The leg sends through the loopback proxy; false for no port.
bool leg_calls_loopback(int slot) REQUIRES(srv_run_mutex);
// Readies a new slot for the received INVITE: our side of the dialog is the
// To (with the tag the router gave it), the peer's the From; a request that
// came over a connection binds the leg to it.
void prepare_incoming_leg(int slot, const sip_message& request, const str& packet, const incoming_call& call)
    REQUIRES(srv_run_mutex);
void get_leg_ice(int slot, port_ice_credentials& ice) REQUIRES(srv_run_mutex);
void set_leg_ice(int slot, const port_ice_credentials& ice) REQUIRES(srv_run_mutex);
void set_leg_outbound_proxy(int slot, const str& proxy) REQUIRES(srv_run_mutex);
// Whether the leg takes the request of its dialog from where it came
// (call_port::admit_request); false for a slot not in use.
bool leg_admit_request(int slot, sip_message& request, bool from_control_half) REQUIRES(srv_run_mutex);
// Hands the leg a request of its dialog; the request may be answered with
// one 100 "Trying" while the leg waits.
void leg_handle_request(int slot, sip_message& request) REQUIRES(srv_run_mutex);
// The leg's state code; 0 for no port.
int leg_state_code(int slot) REQUIRES(srv_run_mutex);
str leg_vq_report(int slot) REQUIRES(srv_run_mutex);

// Responses of the leg's own requests.
void leg_handle_response(int slot, sip_message& response) REQUIRES(srv_run_mutex);
// A 100 to the leg's INVITE.
void leg_provisional_answer(int slot) REQUIRES(srv_run_mutex);
// The browser answered our offer: the leg talks to a browser and the
// browser opens the DTLS handshake itself.
void set_leg_browser_links(int slot) REQUIRES(srv_run_mutex);
// True once the leg's call was answered.
bool leg_answered(int slot) REQUIRES(srv_run_mutex);
void leg_note_response_delay(int slot) REQUIRES(srv_run_mutex);
str leg_disconnect_reason(int slot) REQUIRES(srv_run_mutex);
void leg_hangup(int slot, const str& reason) REQUIRES(srv_run_mutex);

// Sending: what a message of the leg names (browser link, Call-ID, domain);
// false for no port.
bool leg_view(int slot, call_leg_view& view) REQUIRES(srv_run_mutex);
// Binds the leg's media sockets before its message is written, so that its
// SDP names the real RTP port; 0 when the port may not open media.
int leg_allocate_ports(int slot) REQUIRES(srv_run_mutex);
// The same for send_a_packet: the domain and RTP port of the leg; false for
// no port.
bool prepare_leg_packet(int slot, int& domain_id, int& media_port) REQUIRES(srv_run_mutex);

// The Digest client keeps the challenge a leg's request answered, for the
// leg's next requests.
void store_leg_digest_answer(int slot, const digest_answer_state& state) REQUIRES(srv_run_mutex);

// Puts the functions above into the routers', sending's, retransmission's
// and the Digest client's boundaries, beside the trunks' and the
// registrar's parts. Once, at start-up.
void register_leg_routes();
