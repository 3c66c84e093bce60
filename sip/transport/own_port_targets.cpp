// The check of SIP addresses against the server's own ports.
#include "sip/transport/own_port_targets.h"

#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/own_ports.h"

const char* own_port_uri_refusal(const sip_uri& uri)
{
    str host = uri.get_parameter(str("maddr"));
    if (host.empty()) host = uri.get_host();
    if (host.length() > 2 && host[0] == '[' && host[host.length() - 1] == ']') host = host.midstr(1, host.length() - 2);
    str address;
    if (host.equals_nocase("localhost")) address = str("\x7f\x00\x00\x01", 4);
    else if (is_ipv4_text(host) || host.contains(':')) address = parse_ip_address(host);
    if (address.length() != 4 && address.length() != 16) return nullptr;
    const str port_text = uri.get_port();
    int port = uri.get_scheme().to_lower() == "sips" ? 5061 : 5060;
    if (!port_text.empty()) {
        if (!port_text.is_number() || port_text.length() > 5) return "its port is no port";
        port = port_text.to_int();
    }
    const ip_port target(address, port);
    if (const char* refusal = own_stream_port_refusal(target, true)) return refusal;
    return own_datagram_port_refusal(target);
}
