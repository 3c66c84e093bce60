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
#include "runtime/sync/boundary.h"
#include "sip/legs/leg_state.h"
#include "sip/registration/contact_requests.h"
#include "sip/registration/register_handling.h"
#include "sip/registration/router_duties.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_addresses.h"
#include "sip/registration/trunk_identification.h"
#include "sip/transaction/retransmission.h"
#include "sip/transaction/send_a_packet.h"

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

bool leg_calls_loopback(int slot)
{
    const call_port* port = port_in_use(slot);
    return port != nullptr && port->outbound_proxy == loopback_proxy;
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
    // Whoever sent the INVITE is the peer its dialog answers.
    port.note_peer(request);
    port.peer_registration = find_registration_by_source(request);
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
    call_port* port = port_in_use(slot);
    return port == nullptr ? str() : port->get_hangup_report();
}

bool leg_admit_request(int slot, sip_message& request, bool from_control_half)
{
    call_port* port = port_in_use(slot);
    return port != nullptr && port->admit_request(request, from_control_half);
}

void leg_handle_response(int slot, sip_message& response)
{
    call_port* port = port_in_use(slot);
    if (port != nullptr) port->handle_response(response);
}

void leg_provisional_answer(int slot)
{
    call_port* port = port_in_use(slot);
    if (port != nullptr) port->note_provisional_answer();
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
    view.local_tag = port->from.tag();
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

void register_leg_routes()
{
    // New incoming calls take a port and every request of a leg's dialog
    // goes to its port; trunk requests are identified and checked; the
    // registrar takes REGISTER and SUBSCRIBE and names the registration a
    // request came from.
    install_boundary(request_router_hooks, {
        .port_local_tag = leg_local_tag,
        .port_domain_id = leg_domain_id,
        .port_calls_loopback = leg_calls_loopback,
        .allocate_call_port = allocate_call_port,
        .prepare_incoming_call = prepare_incoming_leg,
        .get_ice_credentials = get_leg_ice,
        .set_ice_credentials = set_leg_ice,
        .set_outbound_proxy = set_leg_outbound_proxy,
        .admit_request = leg_admit_request,
        .handle_request = leg_handle_request,
        .port_state_code = leg_state_code,
        .get_vq_report = leg_vq_report,
        .erase_call_port = erase_call_port,
        .find_trunk = routed_trunk_of,
        .authenticate_sip_request = authenticate_sip_request,
        .handle_register_request = handle_register_request,
        .find_registration_by_source = find_registration_by_source,
    });
    // Answers of the trunks' and Lync clients' REGISTER go to them, those of
    // a leg's own requests to the leg.
    install_boundary(response_router_hooks, {
        .find_from_index = trunk_of_register_call_id,
        .trunk_register_response = trunk_register_answer,
        .next_lync_client = next_lync_client,
        .lync_register_response = lync_register_answer,
        .lync_fault = lync_client_fault,
        .port_domain_id = leg_domain_id,
        .handle_response = leg_handle_response,
        .provisional_answer = leg_provisional_answer,
        .set_browser_links = set_leg_browser_links,
        .get_ice_credentials = get_leg_ice,
        .set_ice_credentials = set_leg_ice,
        .answered = leg_answered,
        .note_response_delay = leg_note_response_delay,
        .get_vq_report = leg_vq_report,
        .get_disconnect_reason = leg_disconnect_reason,
        .erase_call_port = erase_call_port,
    });
    // A leg's message binds its media sockets before it is written, so that
    // its SDP names the real RTP port; a Lync client signs its messages; a
    // trunk's messages leave from its own SIP port.
    install_boundary(send_packet_hooks, {
        .call_leg = leg_view,
        .allocate_ports = leg_allocate_ports,
        .find_lync_client = lync_client_exists,
        .add_ntlm_signature = sign_for_lync_client,
    });
    install_boundary(send_a_packet_hooks, {
        .prepare_call_leg = prepare_leg_packet,
        .trunk_sip_port = trunk_sip_port_of,
    });
    // An unacknowledged answer ends the leg (hung up once answered, else
    // dropped); a trunk's discovery learns its trusted addresses and a
    // failed one registers again.
    install_boundary(retransmission_hooks, {
        .call_answered = leg_answered,
        .drop_call_port = drop_call_port,
        .hangup = leg_hangup,
        .add_to_trusted = add_to_trusted,
        .set_trunk_state = set_trunk_state,
    });
    install_boundary(digest_answer_hooks, {.store_port_answer = store_leg_digest_answer});
}
