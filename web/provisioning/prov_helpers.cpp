// Addresses, ports, proxies and paging groups for provisioning files.
#include "web/provisioning/prov_helpers.h"

#include <vector>

#include "core/string/xml_escape.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/conference/account_lists.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"

namespace {

std::vector<str> blank_separated(const str& text)
{
    std::vector<str> items;
    int start = -1;
    for (int i = 0; i <= text.length(); i++) {
        const bool blank = i == text.length() || text[i] == ' ';
        if (!blank && start < 0) start = i;
        if (blank && start >= 0) {
            items.push_back(text.midstr(start, i - start));
            start = -1;
        }
    }
    return items;
}

bool wildcard(const str& address)
{
    if (address.length() != 4 && address.length() != 16) return false;
    for (int i = 0; i < address.length(); i++)
        if (address[i] != 0) return false;
    return true;
}

}  // namespace

str prov_encode(const str& value, const str& encoding)
{
    return encoding == "xml" ? xml_escape(value) : value;
}

ip_port get_listen_address(setting which, const str& phone_address)
{
    std::vector<ip_port> candidates;
    for (const str& item : blank_separated(ctrl_read_registry(which))) {
        const str host = get_host_part(item);
        const str port = get_port_part(item);
        if (port.empty()) {
            // A bare port listens on every address of the families in use.
            if (ipv4_enabled) candidates.emplace_back(str('\0', 4), item.to_int());
            if (ipv6_enabled) candidates.emplace_back(str('\0', 16), item.to_int());
        } else {
            candidates.emplace_back(parse_ip_address(host), port.to_int());
        }
    }
    const str local = get_ip_adr(phone_address);
    for (const ip_port& candidate : candidates)
        if (!wildcard(candidate.address) && !local.empty() && candidate.address == local) return candidate;
    for (const ip_port& candidate : candidates)
        if (wildcard(candidate.address) && !local.empty() && candidate.address.length() == local.length())
            return ip_port(local, candidate.port);
    return ip_port();
}

ip_port get_sip_listen_address(const str& transport, const str& phone_address)
{
    if (transport == "tls") return get_listen_address(setting::ip_sip_tls_port, phone_address);
    if (transport == "tcp") return get_listen_address(setting::ip_sip_tcp_port, phone_address);
    return get_listen_address(setting::ip_sip_udp_port, phone_address);
}

bool get_prov_proxy(int domain, const str& phone_address, str& host, str& port, str& transport)
{
    if (domain <= 0 || !domains.exists(domain)) return false;
    const str list = domains.get(domain, domains_col::prov_proxy).trim(str(" \t\r\n"));
    for (const str& item : blank_separated(list)) {
        std::vector<str> fields;
        int start = 0;
        for (int i = 0; i <= item.length(); i++) {
            if (i < item.length() && item[i] != '/') continue;
            fields.push_back(item.midstr(start, i - start));
            start = i + 1;
        }
        if (fields.size() < 3) continue;
        if (!ip_in_list(phone_address, fields[0] + "/" + fields[1])) continue;
        host = get_host_part(fields[2]);
        port = get_port_part(fields[2]);
        transport = fields.size() > 3 ? fields[3].to_lower() : str();
        return true;
    }
    return false;
}

str get_hoot_multicast_value(int account, int index, int kind)
{
    const int domain = account_domain(account);
    for (int group : users.select(users_col::domain, str(domain, 1), users_col::type, str("hoots"))) {
        const int row = users.get(group, users_col::id).to_int();
        if (row <= 0 || !hoots.exists(row) || hoots.get(row, hoots_col::mode) != "multicast") continue;
        if (index-- > 0) continue;
        const str members = hoots.get(row, hoots_col::ext);
        if (!members.empty() && !account_in_list(account, members, false)) return str();
        const str ip = hoots.get(row, hoots_col::ip);
        // Runs of ':' count as one separator; a leading one is skipped.
        std::vector<str> parts;
        int start = -1;
        for (int i = 0; i <= ip.length() && parts.size() < 2; i++) {
            const bool colon = i == ip.length() || ip[i] == ':';
            if (!colon && start < 0) start = i;
            if (colon && start >= 0) {
                parts.push_back(ip.midstr(start, i - start));
                start = -1;
            }
        }
        const str address = parts.empty() ? str() : parts[0];
        const str port = parts.size() < 2 ? str() : parts[1];
        switch (kind) {
        case 0: return address;
        case 1: return port;
        case 2: return ip;
        case 3: return ctrl_read_registry(setting::packet_size);
        case 4: return hoots.get(row, hoots_col::display);
        default: return str();
        }
    }
    return str();
}
