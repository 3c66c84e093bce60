// The call legs' answers to the routers, sending, retransmission and the
// Digest client, on the port table.
#include "sip/legs/leg_routes.h"

#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/media_sockets.h"
#include "sip/message/sip_message.h"
#include "sip/registration/digest_answer.h"
#include "sip/routing/request_router.h"
#include "sip/transaction/response_router.h"
#include "sip/transaction/send_packet.h"

str leg_local_tag(int slot)
{
    const call_port* port = port_in_use(slot);
    return port == nullptr ? str() : port->from.tag();
}

int leg_domain_id(int slot)
{
    const call_port* port = port_in_use(slot);
    return port == nullptr ? 0 : port->domain;
}

void prepare_incoming_leg(int slot, const sip_message& request, const str& packet, const incoming_call& call)
{
    if (!valid_port_slot(slot)) return;
    call_port& port = call_ports()[slot];
    port.init(request.call_id);
    // Our side of the dialog is the To (with the tag the router gave it),
    // the peer's the From.
    port.to = request.from;
    port.from = request.to;
    port.learn_route_set(request);
    port.incoming = true;
    // Answers and requests of a leg that came over a connection leave by it.
    if (request.transport.is_reliable()) port.connection_key = request.socket_name;
    port.set_trunk(call.trunk);
    port.trunk_proven = call.trunk_proven;
    port.webrtc = call.browser_link;
    port.add_sip_log(packet, str("Rx"), call.peer, true);
}

void get_leg_ice(int slot, port_ice_credentials& ice)
{
    const call_port* port = port_in_use(slot);
    if (port == nullptr) return;
    ice.remote_ufrag = port->ice_remote_ufrag;
    ice.remote_pwd = port->ice_remote_pwd;
    ice.local_ufrag = port->ice_local_ufrag;
    ice.local_pwd = port->ice_local_pwd;
}

void set_leg_ice(int slot, const port_ice_credentials& ice)
{
    call_port* port = port_in_use(slot);
    if (port == nullptr) return;
    port->ice_remote_ufrag = ice.remote_ufrag;
    port->ice_remote_pwd = ice.remote_pwd;
    port->ice_local_ufrag = ice.local_ufrag;
    port->ice_local_pwd = ice.local_pwd;
}

void set_leg_outbound_proxy(int slot, const str& proxy)
{
    call_port* port = port_in_use(slot);
    if (port != nullptr) port->outbound_proxy = proxy;
}

void leg_handle_request(int slot, sip_message& request)
{
    call_port* port = port_in_use(slot);
    if (port == nullptr) return;
    // Each request the router hands over may be answered with one 100
    // "Trying"; replayed requests are not.
    port->trying_sent = false;
    port->handle_request(request);
}

int leg_state_code(int slot)
{
    const call_port* port = port_in_use(slot);
    return port == nullptr ? 0 : port->get_state_code();
}

str leg_vq_report(int slot)
{
    const call_port* port = port_in_use(slot);
    return port == nullptr ? str() : port->get_vq_report();
}

void leg_handle_response(int slot, sip_message& response)
{
    call_port* port = port_in_use(slot);
    if (port != nullptr) port->handle_response(response);
}

void set_leg_browser_links(int slot)
{
    call_port* port = port_in_use(slot);
    if (port == nullptr) return;
    port->webrtc = true;
    port->dtls_started = true;
}

bool leg_answered(int slot)
{
    const call_port* port = port_in_use(slot);
    return port != nullptr && !port->connect_time.empty();
}

void leg_note_response_delay(int slot)
{
    call_port* port = port_in_use(slot);
    if (port != nullptr) port->note_response_delay();
}

str leg_disconnect_reason(int slot)
{
    const call_port* port = port_in_use(slot);
    return port == nullptr ? str() : port->get_disconnect_reason();
}

void leg_hangup(int slot, const str& reason)
{
    call_port* port = port_in_use(slot);
    if (port != nullptr) port->hangup(reason);
}

bool leg_view(int slot, call_leg_view& view)
{
    const call_port* port = port_in_use(slot);
    if (port == nullptr) return false;
    view.browser = port->webrtc;
    view.call_id = port->call_id;
    view.domain_id = port->domain;
    return true;
}

int leg_allocate_ports(int slot)
{
    call_port* port = port_in_use(slot);
    if (port == nullptr || !port->may_open_media()) return 0;
    allocate_ports(*port);
    return port->rtp_port;
}

bool prepare_leg_packet(int slot, int& domain_id, int& media_port)
{
    call_port* port = port_in_use(slot);
    if (port == nullptr) return false;
    if (port->may_open_media()) allocate_ports(*port);
    domain_id = port->domain;
    media_port = port->rtp_port;
    return true;
}

void store_leg_digest_answer(int slot, const digest_answer_state& state)
{
    call_port* port = port_in_use(slot);
    if (port == nullptr) return;
    port->auth_qop = state.qop;
    port->auth_nc = state.nc;
    port->auth_realm = state.realm;
    port->auth_nonce = state.nonce;
    port->auth_opaque = state.opaque;
    port->auth_header = state.auth_header_name;
}
