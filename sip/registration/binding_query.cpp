// The answer to a query of the bindings: the engine keeps every binding it
// accepted, with its contact and its timer, so it lists them itself.
#include "sip/registration/binding_query.h"

#include "runtime/clock/timestamp.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"
#include "sip/registration/reg_in.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/user_agent.h"

namespace {

// The seconds a binding's contact has left: its timer runs
// binding_grace_seconds past the granted expiry, waiting for the refresh.
int seconds_left(const reg_in& binding)
{
    rtimestamp due;
    if (!binding.timer.due_time(due)) return 0;
    const int left = due.seconds_since(rtimestamp::now()) - binding_grace_seconds;
    return left < 1 ? 1 : left;
}

}  // namespace

void send_binding_list(const sip_message& request)
{
    srv_run_mutex.must_own();
    sip_uri asked = request.to.addr_spec();
    const str aor = asked.serialize();
    sip_message ok(200, str("Ok"), request);
    for (const auto& [key, binding] : reg_ins) {
        // Subscriptions and bindings the registrar has not accepted are no
        // registrations of the address.
        if (!binding.answered || !binding.event.empty() || binding.route_set.empty() || binding.aor != aor) continue;
        from_to_spec contact = binding.route_set.back();
        contact.clear_other_parameters();
        contact.set_parameter(str("expires"), str(seconds_left(binding), 1));
        ok.contacts.push_back(contact);
    }
    ok.add_other_header(str("Server"), get_user_agent());
    send_packet(ok);
}
