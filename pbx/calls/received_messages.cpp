// Received instant messages: the receiver is found from the To's URI (its
// host names the domain, its user the enabled account there), the sender
// from the registration that sent it.
#include "pbx/calls/received_messages.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/instant_messages.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

namespace {

// The domain the To's host names and the account its user names there.
struct addressed_account {
    int domain = 0;
    int account = 0;
};

addressed_account account_of_uri(const str& address) REQUIRES(ctrl_run_mutex)
{
    const from_to_spec named(address);
    const sip_uri& uri = named.addr_spec();
    addressed_account found;
    found.domain = find_domain(uri.get_host());
    if (found.domain != 0) found.account = find_account(found.domain, uri.get_user());
    return found;
}

void not_delivered(int domain, const str& to, const char* why) REQUIRES(ctrl_run_mutex)
{
    call_log(log_category::SIP, 5, domain,
             str::sprintf("Message to %s not delivered: %s", str::make_arg(to), str::make_arg(str(why))));
}

}  // namespace

int deliver_received_message(int registration, const str& /*from*/, const str& to, const str& content_type,
                             const str& body, const str& subject)
{
    // Anyone can write any From; only a registration proves who sends.
    const int sender = registration != 0 && registrations.exists(registration)
                           ? registrations.get(registration, registrations_col::fuser).to_int()
                           : 0;
    if (sender == 0 || account_disabled(sender)) {
        not_delivered(0, to, "the sender has no registration");
        return 403;
    }
    const addressed_account addressed = account_of_uri(to);
    // The wall a SUBSCRIBE meets: the same answer whether or not the other
    // domain has such an account.
    if (!within_tenant_wall(account_domain(sender), addressed.domain)) {
        not_delivered(account_domain(sender), to, "the receiver is of another domain");
        return 403;
    }
    const int receiver = addressed.account;
    if (receiver == 0) {
        not_delivered(account_domain(sender), to, "no such account");
        return 404;
    }
    if (account_registrations(receiver, str()).empty()) {
        // An extension takes messages while it is away: they wait for its
        // next registration (RFC 3428 7: 202 for a message accepted for
        // later delivery). Any other account has no phone to wait for.
        if (is_extension(receiver) && !account_disabled(receiver) &&
            store_instant_message(sender, receiver, body, content_type, subject))
            return 202;
        not_delivered(account_domain(sender), to, "no registration");
        return 480;
    }
    // A message the full queue would drop is not taken: its sender hears so
    // instead of a 200 for a message nobody gets.
    if (!instant_message_room(sender, receiver)) {
        not_delivered(account_domain(sender), to, "too many messages wait for delivery");
        return 503;
    }
    send_instant_message(sender, receiver, 0, body, content_type, subject, 0);
    return 200;
}
