// Ties messages to the engine's SIP sockets: the local identity behind the
// address placeholders, the choice of the UDP socket to send from, writing on
// a named socket, the Contact template and the Via marking at intake.
#include "sip/transport/sip_identity.h"

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/own_ports.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/address_placeholders.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_listening_ports.h"

std::map<int, std::set<str>>& srv_domain_addresses = *new std::map<int, std::set<str>>;
uint64_t sip_transmit = 0;

namespace {

// The message writer asks here for the local side of every packet; linked in
// with the SIP transport, so it is in place before the first packet.
[[maybe_unused]] const bool identity_installed = (sip_identity_source = sip_identity, true);

bool is_any_address(const str& address)
{
    if (address.length() != 4 && address.length() != 16) return false;
    const unsigned char* bytes = address.peek_bytes();
    for (int i = 0; i < address.length(); i++) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const str blanks_set(" \t\r\n");

// The parameters of a Via value after its sent-by: split at ";" outside
// double quotes, each trimmed. Empty items (";;") are skipped.
template <typename visit_t>
void walk_via_parameters(const str& text, visit_t visit)
{
    int start = 0;
    bool quoted = false;
    for (int i = 0; i <= text.length(); i++) {
        char c = i < text.length() ? text[i] : ';';
        if (c == '"') quoted = !quoted;
        if (c != ';' || (quoted && i < text.length())) continue;
        str item = text.midstr(start, i - start).trim(blanks_set);
        if (!item.empty()) visit(item);
        start = i + 1;
    }
}

}  // namespace

void sip_identity(ip_port& result, const str& socket_name, transport_type transport, const str& peer_address)
{
    srv_run_mutex.must_own();
    result = ip_port();
    if (!socket_name.empty()) {
        if (transport.is_udp()) {
            auto found = sip_sockets.find(socket_name);
            if (found != sip_sockets.end()) {
                const ip_port& local = found->second.get_local();
                result.address = get_ip_replacement(peer_address, local.address);
                result.port = local.port;
            }
        } else if (sip_connection* connection = find_sip_connection(socket_name)) {
            ip_port local = connection->connection.get_local();
            result.address = get_ip_replacement(peer_address, local.address);
            result.port = local.port;
        }
    }
    if (result.port == 0) {
        if (transport.is_udp()) {
            bool ipv6 = peer_address.length() == 16;
            for (auto& [name, socket] : sip_sockets) {
                if (socket.ipv6() == ipv6) {
                    result.port = socket.get_port();
                    break;
                }
            }
        } else if (transport.is_reliable()) {
            // The last matching listener in name order decides.
            for (auto& [name, listener] : sip_listeners) {
                if (listener.tls == transport.is_tls()) result.port = listener.listener.get_port();
            }
        }
    }
    if (result.address.empty() || is_any_address(result.address)) result.address = get_ip_adr(peer_address);
}

str find_sip_socket(const str& peer_address, int domain, int local_port)
{
    if (local_port > 0) {
        for (auto& [name, socket] : sip_sockets) {
            if (socket.get_port() == local_port) return name;
        }
    }
    if (domain > 0) {
        auto addresses = srv_domain_addresses.find(domain);
        if (addresses != srv_domain_addresses.end()) {
            for (auto& [name, socket] : sip_sockets) {
                if (addresses->second.count(socket.get_local().address) > 0) return name;
            }
        }
    }
    bool ipv6 = peer_address.length() == 16;
    for (auto& [name, socket] : sip_sockets) {
        if (socket.ipv6() == ipv6) return name;
    }
    return str();
}

bool send_on_interface(const str& socket_name, const ip_port& destination, const str& text,
                       transport_type /*transport: the name alone decides*/)
{
    auto found = sip_sockets.find(socket_name);
    if (found != sip_sockets.end()) {
        if (destination.port <= 0) return false;
        // A datagram to one of the server's own services that speak no SIP
        // (TFTP, SNMP, SNTP, DHCP) would be read there as a request from
        // this host.
        if (const char* refusal = own_datagram_port_refusal(destination)) {
            if (log_enabled(log_category::SIP, 2))
                log_add_message(log_category::SIP, 2, 0,
                                str::sprintf("Dropping a SIP datagram to %s: %s",
                                             str::make_arg(ip_port_to_text(destination)), str::make_arg(str(refusal))),
                                empty_str);
            return false;
        }
        found->second.set(destination);
        found->second.send(text);
        sip_transmit++;
        return true;
    }
    srv_run_mutex.must_own();
    if (sip_connection* connection = find_sip_connection(socket_name)) {
        connection->send(text);
        sip_transmit++;
        return true;
    }
    if (log_enabled(log_category::SIP, 3)) {
        log_add_message(log_category::SIP, 3, 0,
                        str::sprintf("Could not send on socket %s", str::make_arg(socket_name)), empty_str);
    }
    return false;
}

sip_uri sip_get_contact(const str& socket_name)
{
    sip_uri contact;
    contact.set_scheme("sip");
    if (sip_sockets.count(socket_name) > 0) {
        contact.set_host("{x-pre-adr}");
        contact.set_port("{x-pre-port}");
        return contact;
    }
    srv_run_mutex.must_own();
    if (sip_connection* connection = find_sip_connection(socket_name)) {
        contact.set_host("{x-pre-adr}");
        contact.set_port("{x-pre-port}");
        contact.set_parameter("transport", connection->tls_flag ? "tls" : "tcp");
        return contact;
    }
    if (log_enabled(log_category::SIP, 4)) {
        log_add_message(log_category::SIP, 4, 0, str::sprintf("Socket %s not found", str::make_arg(socket_name)),
                        empty_str);
    }
    return contact;
}

void set_via_received(sip_message& request, const ip_port& source)
{
    if (request.vias.empty()) return;
    const str value = request.vias[0];
    const int n = value.length();

    // "SIP/2.0/UDP" (blanks around the slashes allowed), then the sent-by
    // and its parameters.
    int i = 0;
    for (int slashes = 0; i < n && slashes < 2; i++) {
        if (value[i] == '/') slashes++;
    }
    while (i < n && is_blank(value[i])) i++;
    while (i < n && !is_blank(value[i])) i++;
    const str protocol = value.leftstr(i);
    const str tail = value.midstr(i).trim(blanks_set);
    const int semicolon = tail.find(";");
    const str sent_by = (semicolon < 0 ? tail : tail.leftstr(semicolon)).trim(blanks_set);
    const str parameters = semicolon < 0 ? str() : tail.midstr(semicolon + 1);

    const str source_text = ip_to_text(source.address, false);
    bool received_needed;
    if (sent_by[0] == '[') {
        // IPv6 texts of one address differ in case and zero compression.
        str host = get_host_part(sent_by);
        str host_bytes = parse_ip_address(host);
        received_needed = host_bytes.empty() ? !host.equals_nocase(source_text) : host_bytes != source.address;
    } else {
        int colon = sent_by.find(":");
        received_needed = (colon < 0 ? sent_by : sent_by.leftstr(colon)) != source_text;
    }

    const str port_text(source.port, 0);
    bool rport_seen = false;
    str rebuilt;
    walk_via_parameters(parameters, [&](const str& parameter) {
        int equals = parameter.find("=");
        str name = equals < 0 ? parameter : parameter.leftstr(equals);
        if (name == "rport") {
            rebuilt += str(";rport=") + port_text;
            rport_seen = true;
        } else if (received_needed && name.trim(blanks_set).equals_nocase("received")) {
            // Ours replaces whatever received the peer wrote itself.
        } else {
            rebuilt += str(";") + parameter;
        }
    });
    if (!rport_seen && !received_needed) return;

    str marked = protocol + " " + sent_by + rebuilt;
    if (!rport_seen && source.address.length() == 4) marked += str(";rport=") + port_text;
    if (received_needed) {
        marked += str(";received=") + source_text;
        request.received = source_text;
    }
    request.vias[0] = marked;
}
