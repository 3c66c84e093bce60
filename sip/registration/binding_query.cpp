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

void add_bound_contacts(sip_message& answer, const str& aor, const str& skip_key)
{
    srv_run_mutex.must_own();
    const auto range = aor_bindings.equal_range(aor.to_lower());
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second == skip_key) continue;
        const auto found = reg_ins.find(entry->second);
        if (found == reg_ins.end()) continue;
        const reg_in& binding = found->second;
        // The index groups addresses of record ignoring case; the user part
        // is compared as written. Bindings the registrar has not accepted
        // are no registrations of the address.
        if (!binding.answered || !binding.event.empty() || binding.route_set.empty() || binding.aor != aor) continue;
        const str& text = binding.route_set.back().value_text();
        const str left(seconds_left(binding), 1);
        // A contact that carries no parameters of its own (the text ends
        // with its URI's '>') takes the expiry as it is, without a parse:
        // every 200 lists all of the address's bindings.
        if (!text.empty() && text[text.length() - 1] == '>') {
            answer.contacts.push_back(from_to_spec(text + str(";expires=") + left));
            continue;
        }
        from_to_spec contact = binding.route_set.back();
        contact.clear_other_parameters();
        contact.set_parameter(str("expires"), left);
        answer.contacts.push_back(contact);
    }
}

void send_binding_list(const sip_message& request)
{
    srv_run_mutex.must_own();
    sip_uri asked = request.to.addr_spec();
    sip_message ok(200, str("Ok"), request);
    add_bound_contacts(ok, asked.serialize(), str());
    ok.add_other_header(str("Server"), get_user_agent());
    send_packet(ok);
}
