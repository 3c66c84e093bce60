// Contacts made of address placeholders.
#include "sip/message/placeholder_contact.h"

#include "sip/message/sip_uri.h"

namespace {

sip_uri placeholder_uri()
{
    return sip_uri(str("sip"), str(), str("{x-pre-adr}"), str("{x-pre-port}"));
}

}  // namespace

from_to_spec placeholder_contact()
{
    return from_to_spec(placeholder_uri());
}

from_to_spec placeholder_transport_contact()
{
    sip_uri address = placeholder_uri();
    address.set_parameter(str("transport"), str("{x-pre-trans}"));
    return from_to_spec(address);
}
