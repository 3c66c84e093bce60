// The trunks' and Lync clients' answers to the SIP layers below them.
#include "sip/registration/router_duties.h"

#include "sip/message/sip_message.h"
#include "sip/registration/lync_client.h"
#include "sip/registration/ntlm_authorization.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_identification.h"
#include "sip/registration/trunk_registration.h"
#include "runtime/sync/boundary.h"
#include "sip/registration/digest_answer.h"
#include "sip/registration/trunk_addresses.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/pending_routing.h"

str intake_trunk_of(const sip_message& request)
{
    return find_trunk(request, true);
}

str routed_trunk_of(const sip_message& request, bool& proven)
{
    return find_trunk(request, false, &proven);
}

str trunk_of_register_call_id(const str& call_id)
{
    const trunk* found = find_from_index(trunk_callid_index, call_id);
    return found == nullptr ? str() : found->name;
}

void trunk_register_answer(const str& name, sip_message& response)
{
    trunk* found = find_srvtrunk(name);
    if (found != nullptr) handle_register_response(*found, response);
}

int trunk_sip_port_of(const str& name)
{
    const trunk* found = find_srvtrunk(name);
    return found == nullptr ? 0 : found->sip_port;
}

bool next_lync_client(str& key, str& register_call_id, str& service_call_id)
{
    auto next = key.empty() ? lync_clients.begin() : lync_clients.upper_bound(key);
    if (next == lync_clients.end()) return false;
    key = next->first;
    register_call_id = next->second.register_request.call_id;
    service_call_id = next->second.service_request.call_id;
    return true;
}

bool lync_client_exists(const str& key)
{
    return find_lync_client(key) != nullptr;
}

void sign_for_lync_client(const str& key, sip_message& message)
{
    lync_client* client = find_lync_client(key);
    if (client != nullptr) add_ntlm_signature(*client, message);
}

void lync_register_answer(const str& key, sip_message& response)
{
    lync_client* client = find_lync_client(key);
    if (client != nullptr) handle_register_response(*client, response);
}

void lync_client_fault(const str& key, sip_message& response)
{
    lync_client* client = find_lync_client(key);
    if (client != nullptr) handle_fault(*client, response);
}

void register_trunk_discovery()
{
    // Challenges to the engine's own requests are answered with the
    // request's credentials, kept on the leg for its next requests; a
    // trunk's REGISTER keeps the challenge.
    install_boundary(message_repetition_hooks, {.answer_challenge = answer_challenge});
    // A trunk's discovery fills its address lists instead of sending.
    install_boundary(pending_routing_hooks, {
        .add_to_trusted = add_to_trusted,
        .add_to_inbound = add_to_inbound,
        .finish_trusted_address = finish_trusted_address,
    });
}
