// Stands in for the registrar until it lands: accepts requests with an
// Authorization header, challenges the rest, and finds a binding by source
// and user the way the registrar's lookup does.
#include "tests/support/registrar_stub.h"

#include "runtime/net/ip_address.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/routing/request_router.h"
#include "sip/transaction/send_packet.h"
#include "sip/transport/sip_connection.h"
#include "tests/support/str_test_util.h"

registrar_stub_state& registrar = *new registrar_stub_state;

namespace {

void handle_register_request(reg_in& binding, sip_message& request) REQUIRES(srv_run_mutex)
{
    bool accepted = request.get_header("Authorization").word(0, str(" ")).equals_nocase("Digest");
    registrar.requests.push_back({text_of(request.call_id), accepted ? "accepted" : "challenged"});
    sip_message response(accepted ? 200 : 401, str(accepted ? "OK" : "Unauthorized"), request);
    if (accepted) {
        // A new binding takes the domain before it is accepted; a binding
        // that was active reports its move with the domain it has.
        if (!binding.answered) binding.domain = registrar.domain_id;
        accept_binding_source(binding, request);
        binding.answered = true;
        binding.from = request.to;
        binding.auth_countdown++;
        if (request.transport.is_reliable()) {
            if (sip_connection* connection = find_sip_connection(request.socket_name)) {
                connection->registrations.insert(binding.call_id);
            }
        }
        response.add_contact(request.contacts.front().name_addr() + ";expires=3600");
    } else {
        response.add_other_header(str("WWW-Authenticate"), str("Digest realm=\"example.org\", nonce=\"1\""));
    }
    if (registrar.send_answers) send_packet(response);
}

str find_registration_by_source(const sip_message& request)
{
    str found;
    int matches = 0;
    for (const auto& [call_id, binding] : reg_ins) {
        if (!binding.answered || binding.source != request.source || binding.transport != request.transport) continue;
        if (binding.from.addr_spec().get_user() != request.from.addr_spec().get_user()) continue;
        found = call_id;
        matches++;
    }
    return matches == 1 ? found : str();
}

}  // namespace

void install_registrar_stub()
{
    registrar = registrar_stub_state();
    request_router_hooks.handle_register_request = handle_register_request;
    request_router_hooks.find_registration_by_source = find_registration_by_source;
}
