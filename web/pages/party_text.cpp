// The display text and the dialable form of a party.
#include "web/pages/party_text.h"

#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/accounts.h"
#include "sip/message/from_to_spec.h"
#include "web/server/dictionary.h"

namespace {

// A telephone number, or a user of the domain itself (by one of its names).
bool local_party(const sip_uri& address, int domain) REQUIRES(ctrl_run_mutex)
{
    const str host = address.get_host();
    return address.get_parameter(str("user")).equals_nocase("phone") || host.empty() ||
           find_domain_exact(host) == domain;
}

}  // namespace

str party_to_dial(const str& party, int domain)
{
    const from_to_spec parsed(party);
    const sip_uri& address = parsed.addr_spec();
    const str user = address.get_user();
    if (user.empty()) return str();
    // A host of another domain, even one this system serves, keeps the
    // party apart from the same number in the caller's own domain.
    return local_party(address, domain) ? to_local_format(domain, user) : user + "@" + address.get_host();
}

str party_number(const str& party, int domain)
{
    const from_to_spec parsed(party);
    const sip_uri& address = parsed.addr_spec();
    return local_party(address, domain) ? address.get_user() : str();
}

str format_party(const str& party, int domain, const str& extra)
{
    const from_to_spec parsed(party);
    const sip_uri& address = parsed.addr_spec();
    const str user = address.get_user();
    str text;
    if (user.empty()) {
        text = translate_or_empty(str(), str("anonymous"), get_domain_web_language(domain));
        if (text.empty()) text = "Unknown";
    } else {
        str number = format_phone_number(domain, user);
        if (!local_party(address, domain)) number += str("@") + address.get_host();
        const str& display = parsed.display_name();
        // The extra name stands in for a display name the party lacks; with
        // one of its own the party already reads "name (number)".
        if (!display.empty()) return display == number ? number : display + " (" + number + ")";
        text = number;
    }
    if (!extra.empty()) text += str(" (") + extra + ")";
    return text;
}
