#include "sip/registration/kept_address.h"

kept_address::kept_address(const from_to_spec& value)
{
    *this = value;
}

kept_address& kept_address::operator=(const from_to_spec& value)
{
    from_to_spec copy = value;
    const str written = copy.serialize();
    // A copy of its own: a text sharing the packet would keep the whole
    // packet's buffer for the binding's life.
    text = str(written.peek_bytes(), written.length());
    return *this;
}

kept_address& kept_address::operator=(const str& value)
{
    text = str(value.peek_bytes(), value.length());
    return *this;
}

sip_uri kept_address::addr_spec() const
{
    return value().addr_spec();
}

str kept_address::tag() const
{
    return value().tag();
}
