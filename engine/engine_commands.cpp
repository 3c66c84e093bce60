// Dispatch of the control half's commands by the name of their element.
#include "engine/engine_commands.h"

#include <set>

#include "core/string/str.h"
#include "core/xml/xml_tree.h"
#include "engine/dns_commands.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_intake.h"

namespace {

// Cuts the next child element off the front of a raw body; false when no
// element is left. Text between elements is skipped.
bool next_child(str& rest, xml_tree& child)
{
    while (!rest.empty()) {
        const str piece = xml_cut_element(rest).trim(whitespace_str);
        if (piece.empty() || piece[0] != '<') continue;
        child = xml_tree(piece, false);
        if (!child.get_name().empty()) return true;
    }
    return false;
}

bool all_zero(const str& bytes)
{
    const unsigned char* p = bytes.peek_bytes();
    for (int i = 0; i < bytes.length(); i++)
        if (p[i] != 0) return false;
    return true;
}

void dispatch_command(const xml_tree& command) REQUIRES(srv_run_mutex)
{
    const str kind = xml_local_name(command.get_name());
    if (kind == "Setting") {
        soap_setting(command.get_body());
    } else if (kind == "ReplicateDomains") {
        soap_replicate_domains(command.get_body());
    } else if (kind == "DNSRequest") {
        soap_dns_request(command.get_body());
    } else if (log_enabled(log_category::SOAP, 7)) {
        log_add_message(log_category::SOAP, 7, 0,
                        str::sprintf("SOAP: No engine handler for %s, dropped", str::make_arg(kind)), empty_str);
    }
}

}  // namespace

void morvek_soap_dispatch(const str& text)
{
    if (text.empty()) return;
    const xml_tree first(text, true);
    const str first_name = xml_local_name(first.get_name());
    if (first_name.empty()) {
        if (log_enabled(log_category::SOAP, 5))
            log_add_message(log_category::SOAP, 5, 0, str("SOAP: Unrecognized type, expect envelope"), text);
        return;
    }
    if (first_name != "Envelope") {
        // The control half's builders post the command element itself.
        dispatch_command(first);
        return;
    }
    str envelope_children = first.get_body();
    xml_tree body(false);
    while (next_child(envelope_children, body)) {
        if (xml_local_name(body.get_name()) != "Body") continue;
        str commands = body.get_body();
        xml_tree command(false);
        while (next_child(commands, command)) dispatch_command(command);
    }
}

void soap_replicate_domains(const str& inner_text)
{
    srv_run_mutex.must_own();
    srv_domain_aliases.clear();
    srv_domain_addresses.clear();
    str domains_text = inner_text;
    xml_tree domain(false);
    while (next_child(domains_text, domain)) {
        if (xml_local_name(domain.get_name()) != "Domain") continue;
        int id = 0;
        std::set<str> names;
        std::set<str> addresses;
        str fields = domain.get_body();
        xml_tree field(false);
        while (next_child(fields, field)) {
            const str field_name = xml_local_name(field.get_name());
            if (field_name == "ID") {
                id = field.get_value().to_int();
            } else if (field_name == "Alias") {
                const str alias = field.get_value();
                // The intake looks request hosts up in lower case.
                names.insert(alias.to_lower());
                const str address = parse_ip_address(alias);
                if ((address.length() == 4 || address.length() == 16) && !all_zero(address))
                    addresses.insert(address);
            }
        }
        if (id == 0) continue;
        srv_domain_addresses[id] = addresses;
        for (const str& name : names) srv_domain_aliases[name] = id;
    }
}
