// Received instant messages: the receiver is found from the To's URI (its
// host names the domain, its user the enabled account there), the sender
// from the registration that sent it.
#include "pbx/calls/received_messages.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/instant_messages.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

namespace {

int account_of_uri(const str& address) REQUIRES(ctrl_run_mutex)
{
    const from_to_spec named(address);
    const sip_uri& uri = named.addr_spec();
    const int domain = find_domain(uri.get_host());
    if (domain == 0) return 0;
    return find_account(domain, uri.get_user());
}

}  // namespace

int deliver_received_message(int registration, const str& /*from*/, const str& to, const str& content_type,
                             const str& body, const str& subject)
{
    // Anyone can write any From; only a registration proves who sends.
    if (registration == 0 || !registrations.exists(registration)) return 0;
    const int sender = registrations.get(registration, str("fuser")).to_int();
    if (sender == 0 || account_disabled(sender)) return 0;
    const int receiver = account_of_uri(to);
    if (receiver == 0) return 0;
    return send_instant_message(sender, receiver, 0, body, content_type, subject, 0);
}
