// The check of SIP addresses against the server's own ports. The host and
// port are read as every client reads a server's before it connects
// (runtime/net/server_address.h), and judged by the same own-port checks the
// connect and the datagram send make.
#include "sip/transport/own_port_targets.h"

#include <vector>

#include "runtime/dns/dns_message.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/own_ports.h"
#include "runtime/net/server_address.h"

namespace {

// The addresses a name already leads to: the hosts table and the answers
// the resolver holds, which the send would take without asking anyone.
std::vector<str> known_addresses(const str& name)
{
    std::vector<str> found;
    for (const int type : {int(dns_code_a), int(dns_code_aaaa)}) {
        str answer;
        if (!resolver.cache_lookup(name, type, answer)) continue;
        for (int n = 0;; n++) {
            const str word = answer.word(n, str(" "));
            if (word.empty()) break;
            const str address = is_host_name(word) ? str() : parse_ip_address(word);
            if (address.length() == 4 || address.length() == 16) found.push_back(address);
        }
    }
    return found;
}

}  // namespace

const char* own_port_uri_refusal(const sip_uri& uri)
{
    str host = uri.get_parameter(str("maddr"));
    if (host.empty()) host = uri.get_host();
    if (host.length() > 2 && host[0] == '[' && host[host.length() - 1] == ']') host = host.midstr(1, host.length() - 2);
    const str port_text = uri.get_port();
    const str authority = (host.contains(':') ? str("[") + host + "]" : host) +
                          (port_text.empty() ? str() : str(":") + port_text);
    server_address server;
    bool port_fault = false;
    if (!read_server_address(authority, uri.get_scheme().to_lower() == "sips" ? 5061 : 5060, server, &port_fault)
             .empty())
        return port_fault ? "its port is no port" : nullptr;
    std::vector<str> addresses;
    const str literal = host_literal_address(server.host);
    if (!literal.empty()) addresses.push_back(literal);
    else addresses = known_addresses(server.host);
    for (const str& address : addresses) {
        const ip_port target(address, server.port);
        if (const char* refusal = own_stream_port_refusal(target, true)) return refusal;
        if (const char* refusal = own_datagram_port_refusal(target)) return refusal;
    }
    return nullptr;
}
