// The transport words as they appear in Via headers, URI parameters, routing
// targets and logs.
#include "runtime/net/transport_type.h"

#include "core/text/string_constants.h"

transport_type::transport_type(const str& text)
{
    if (text.equals_nocase(s_udp))
        value = udp;
    else if (text.equals_nocase(s_tcp))
        value = tcp;
    else if (text.equals_nocase(s_tls))
        value = tls;
}

str transport_type::serialize() const
{
    switch (value) {
    case udp: return s_udp;
    case tcp: return s_tcp;
    case tls: return s_tls;
    default: return str();
    }
}
