// The dialable form of a party.
#include "web/pages/party_text.h"

#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/accounts.h"
#include "sip/message/from_to_spec.h"

str party_to_dial(const str& party, int domain)
{
    const from_to_spec parsed(party);
    const sip_uri& address = parsed.addr_spec();
    const str user = address.get_user();
    if (user.empty()) return str();
    const str host = address.get_host();
    // A host of another domain, even one this system serves, keeps the
    // party apart from the same number in the caller's own domain.
    const bool local = address.get_parameter(str("user")).equals_nocase("phone") || host.empty() ||
                       find_domain_exact(host) == domain;
    return local ? to_local_format(domain, user) : user + "@" + host;
}
