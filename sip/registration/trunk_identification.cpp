// Identification of the trunk an incoming request came from.
#include "sip/registration/trunk_identification.h"

#include "runtime/locale/number_form.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/registration/digest_challenge.h"
#include "sip/registration/trunk.h"

namespace {

struct address_facts {
    bool address = false;
    bool address_port = false;
};

// The host of a trusted entry "transport:address:port" (brackets of an IPv6
// address removed) and its port.
void split_trusted(const str& entry, str& transport, str& host, int& port)
{
    transport = entry.field(0, ':');
    const str rest = entry.midstr(transport.length() + 1);
    int colon = rest.rfind(":");
    str host_text = colon < 0 ? rest : rest.leftstr(colon);
    port = colon < 0 ? 0 : rest.midstr(colon + 1).to_int();
    if (host_text.length() >= 2 && host_text[0] == '[' && host_text[host_text.length() - 1] == ']') {
        host_text = host_text.midstr(1, host_text.length() - 2);
    }
    host = host_text;
}

address_facts match_addresses(const trunk& record, const sip_message& request)
{
    address_facts facts;
    if (request.source.address.empty()) return facts;
    if (record.discover_list.empty()) {
        const str transport_text = request.transport.serialize();
        const str source = ip_to_text(request.source.address, false);
        for (const str& entry : record.trusted_addresses) {
            str transport, host;
            int port = 0;
            split_trusted(entry, transport, host, port);
            if (transport != transport_text || host != source) continue;
            facts.address = true;
            if (port == request.source.port || port == 0) {
                facts.address_port = true;
                break;
            }
        }
    } else {
        const str source = ip_to_text(request.source.address, true);
        const str with_port = str::sprintf("%s:%d", str::make_arg(source), str::make_arg(request.source.port));
        facts.address_port = record.inbound_addresses.count(with_port) > 0;
        facts.address = facts.address_port || record.inbound_addresses.count(source) > 0;
    }
    return facts;
}

}  // namespace

int trunk_domain_at(const ip_port& peer)
{
    if (peer.address.empty() || srvtrunks.empty()) return 0;
    const str plain = ip_to_text(peer.address, false);
    const str bracketed = ip_to_text(peer.address, true);
    const str with_port = str::sprintf("%s:%d", str::make_arg(bracketed), str::make_arg(peer.port));
    bool matched = false;
    int domain = 0;
    for (const auto& [name, record] : srvtrunks) {
        bool at = false;
        if (record.discover_list.empty()) {
            for (const str& entry : record.trusted_addresses) {
                str transport, host;
                int port = 0;
                split_trusted(entry, transport, host, port);
                if (host == plain && (port == 0 || port == peer.port)) at = true;
            }
        } else {
            at = record.inbound_addresses.count(with_port) > 0 || record.inbound_addresses.count(bracketed) > 0;
        }
        if (!at) continue;
        if (matched && domain != record.domain) return 0;
        matched = true;
        domain = record.domain;
    }
    return domain;
}

trunk* find_from_index(const std::map<str, str>& index, const str& key)
{
    srv_run_mutex.must_own();
    auto entry = index.find(key);
    if (entry == index.end()) return nullptr;
    return find_srvtrunk(entry->second);
}

bool source_belongs_to_trunk(const trunk& record, const sip_message& request)
{
    const address_facts facts = match_addresses(record, request);
    if (facts.address) return true;
    // A registrar that calls us back over the flow we registered on.
    return record.flow_transport.valid() && !request.source.address.empty() &&
           request.source.address == record.flow_destination.address;
}

str find_trunk(const sip_message& request, bool no_domain_only, bool* proven)
{
    srv_run_mutex.must_own();
    if (proven != nullptr) *proven = false;
    const sip_uri& uri = request.request_uri;
    const str line = uri.get_parameter(str("line"));
    if (!line.empty()) {
        const trunk* lined = find_from_index(trunk_line_index, line);
        if (lined != nullptr) {
            if (trunk_log_wanted(*lined, log_category::TRUNK, 8)) {
                trunk_log(*lined, log_category::TRUNK, 8,
                          str::sprintf("Identify trunk (line match) %s", str::make_arg(lined->name)));
            }
            if (lined->disabled) {
                if (trunk_log_wanted(*lined, log_category::TRUNK, 8)) {
                    trunk_log(*lined, log_category::TRUNK, 8,
                              str::sprintf("Trunk %s is disabled. Going to see if any other trunk matches the "
                                           "request...",
                                           str::make_arg(lined->name)));
                }
            } else if (source_belongs_to_trunk(*lined, request)) {
                if (proven != nullptr) *proven = true;
                return lined->name;
            }
            // Otherwise the line id alone proves nothing: the scan decides.
        }
    }

    const str uri_user = uri.get_user();
    const str uri_host = uri.get_host();
    const sip_uri& from = request.from.addr_spec();
    const str from_user = from.get_user();
    const str from_host = from.get_host();

    enum { classes = 8 };
    const trunk* candidates[classes + 1] = {};
    for (const auto& [name, record] : srvtrunks) {
        if (record.direction == "o" || record.disabled) continue;
        const bool user_match = !record.account.empty() && record.account == uri_user;
        const bool from_match = !record.account.empty() && !record.registrar.empty() &&
                                from_user == record.account && from_host == record.registrar;
        // "localhost" is a name like any other: a wildcard here would make
        // every request from anywhere a candidate of this trunk.
        const bool domain_match = record.domains.count(uri_host) > 0;
        // A trunk named by its domain alone must be proven by its
        // credentials; one without them can never be.
        const bool can_prove = !record.username.empty() && !record.password.empty();
        const address_facts facts = match_addresses(record, request);
        bool did_match = false;
        {
            // The number in the trunk's form: what its format logs is about
            // the trunk's domain.
            const log_domain_scope trunk_domain(record.domain);
            did_match =
                record.dids.count(convert_to_global_format(record.country_code, record.area_code, uri_user)) > 0;
        }

        if (facts.address && did_match) candidates[1] = &record;
        if (facts.address && from_match) candidates[2] = &record;
        if (facts.address && user_match) candidates[3] = &record;
        if (facts.address_port && domain_match) candidates[4] = &record;
        if (facts.address && domain_match) candidates[5] = &record;
        if (facts.address_port) candidates[6] = &record;
        if (facts.address) candidates[7] = &record;
        if (domain_match && can_prove && record.outbound_proxy.empty() && record.discover_list.empty()) {
            candidates[8] = &record;
        }
    }

    static const char* const texts[classes + 1] = {
        "",
        "Identify trunk (IP address and DID match) %s",
        "Identify trunk (IP address and from match) %s",
        "Identify trunk (IP address and user match) %s",
        "Identify trunk (IP address/port and domain match) %s",
        "Identify trunk (IP address and domain match) %s",
        "Identify trunk (IP address/port match) %s",
        "Identify trunk (IP address match) %s",
        "Identify trunk (domain name match) %s",
    };
    const int last = no_domain_only ? 7 : 8;
    for (int kind = 1; kind <= last; kind++) {
        if (candidates[kind] == nullptr) continue;
        system_log(log_category::TRUNK, 8, str::sprintf(texts[kind], str::make_arg(candidates[kind]->name)));
        if (proven != nullptr) *proven = kind < classes;
        return candidates[kind]->name;
    }
    system_log(log_category::TRUNK, 8,
               str::sprintf("Could not find a trunk (%d trunks)", str::make_arg(int(srvtrunks.size()))));
    return str();
}

bool authenticate_sip_request(const str& name, sip_message& request)
{
    srv_run_mutex.must_own();
    if (request.authenticated) return false;
    trunk* record = find_srvtrunk(name);
    if (record == nullptr) return false;
    return digest_challenge(request, record->auth_nonces, request.request_uri.get_host(), record->username,
                            record->password);
}
