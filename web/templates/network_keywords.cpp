// The network view keywords; see network_keywords.h.
#include "web/templates/network_keywords.h"

#include <cstdint>

#include "core/string/html_text.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/presence/performance_mail.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/queue_call_keywords.h"
#include "web/templates/ssi_frame.h"

namespace {

void write(http_request& request, const str& text)
{
    if (!text.empty()) request.page_parts.push_back(text);
}

// A counter as the page prints it: its low 32 bits as a signed number.
int low_bits(uint64_t (*counter)())
{
    return counter ? int(int32_t(uint32_t(counter()))) : 0;
}

}  // namespace

str own_address_list(const std::map<str, str>& interface_addresses)
{
    // Keyed by the raw bytes, so that the order is that of the addresses
    // and an address two interfaces share is listed once.
    std::map<str, str> by_bytes;
    for (const auto& [name, address] : interface_addresses) by_bytes.emplace(parse_ip_address(address), address);
    str list;
    for (const auto& [bytes, address] : by_bytes) {
        if (!list.empty()) list += ' ';
        list += address;
    }
    return list;
}

int ssi_dns_servers(http_request& request, const str&, const str&)
{
    if (!check_admin_session(request)) return ssi_fell_through;
    str list;
    for (const str& server : get_dns_servers()) {
        if (!list.empty()) list += ' ';
        list += ip_to_text(server, false);
    }
    write(request, list.empty() ? str("No DNS Servers available") : list);
    return 0;
}

int ssi_pbx_server_ip(http_request& request, const str&, const str&)
{
    const str list = own_address_list(get_system_ip_addresses());
    write(request, list.empty() ? str("No IP address available in the routing table yet...") : html_escape(list));
    return 0;
}

int ssi_packet_stat(http_request& request, const str&, const str&)
{
    if (!check_admin_session(request)) return ssi_fell_through;
    write(request, str::sprintf("Tx: %d Rx: %d", str::make_arg(low_bits(performance_figure_hooks.sip_sent)),
                                str::make_arg(low_bits(performance_figure_hooks.sip_received))));
    return 0;
}

int ssi_reset_ip_cache(http_request& request, const str&, const str&)
{
    if (!check_admin_session(request)) return ssi_fell_through;
    reset_ip_adr_cache();
    return 0;
}

int ssi_dns_cache(http_request& request, const str&, const str& page_name)
{
    if (!check_admin_session(request)) return ssi_fell_through;
    // The names only a domain out of the session's reach uses are left out.
    write(request, dns_cache_html(page_name,
                                  domain_reader(get_session(request.session_id).role()).host_names_out_of_reach()));
    return 0;
}
