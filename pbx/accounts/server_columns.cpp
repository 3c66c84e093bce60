// The server-naming columns and the reading of their values.
#include "pbx/accounts/server_columns.h"

#include "core/json/json.h"
#include "core/text/string_list.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/own_ports.h"
#include "runtime/net/server_address.h"

namespace {

enum class server_kind {
    // A JSON description whose "url" member is the request's URL.
    action,
    // Blank-separated items, each an http or https URL or something else.
    url_list,
    // "host:port" with a port.
    host_port,
    // Call record destinations.
    record_list,
    // A SIP server: "host[:port]" with parameters, "sip:" or "sips:" in
    // front or not.
    sip_server,
};

struct server_column {
    const char* table;
    const char* column;
    server_kind kind;
};

const server_column server_columns[] = {
    {"domains", "acturl_call", server_kind::action},
    {"domains", "acturl_wakeupcall", server_kind::action},
    {"domains", "acturl_clearwakeup", server_kind::action},
    {"domains", "acturl_missedwakeup", server_kind::action},
    {"domains", "acturl_dnd", server_kind::action},
    {"domains", "acturl_cleardnd", server_kind::action},
    {"domains", "acturl_roomcleaned", server_kind::action},
    {"domains", "acturl_emergency", server_kind::action},
    {"domains", "notification_url", server_kind::url_list},
    {"domains", "uhll_adr", server_kind::host_port},
    {"domains", "cdr_adr", server_kind::record_list},
    {"ivrnodes", "acturl_settings", server_kind::action},
    {"ivrnodes", "soap_uri", server_kind::url_list},
    {"trunks", "reg_registrar", server_kind::sip_server},
    {"trunks", "outbound_proxy", server_kind::sip_server},
};

const char* verdict(const str& refusal, bool port_fault)
{
    if (refusal.empty()) return nullptr;
    return port_fault ? server_port_refusal : server_host_refusal;
}

const char* url_verdict(const str& url)
{
    bool port_fault = false;
    const str refusal = url_refusal(url, &port_fault);
    return verdict(refusal, port_fault);
}

const char* url_list_refusal(const str& list)
{
    for (const str& item : split_vector(list.trim(str(" \t\r\n")), ' '))
        if (const char* refusal = url_verdict(item)) return refusal;
    return nullptr;
}

const char* host_port_refusal(const str& text)
{
    if (text.trim(str(" \t\r\n")).empty()) return nullptr;
    server_address server;
    bool port_fault = false;
    const str refusal = read_server_address(text, 0, server, &port_fault);
    return verdict(refusal, port_fault);
}

// The host and port of a SIP server as a trunk names it; the engine reads
// the same part of the URI, and a port that is no port there is refused
// rather than taken for 5060.
const char* sip_server_refusal(const str& text)
{
    str server = text.trim(str(" \t\r\n"));
    if (server.empty() || server == "sip:loopback") return nullptr;
    const str lower = server.to_lower();
    if (lower.leftstr(4) == "sip:") server = server.midstr(4);
    else if (lower.leftstr(5) == "sips:") server = server.midstr(5);
    const int semicolon = server.find(";");
    if (semicolon >= 0) server = server.leftstr(semicolon);
    server_address read;
    bool port_fault = false;
    const str refusal = read_server_address(server, 5060, read, &port_fault);
    if (!refusal.empty()) return verdict(refusal, port_fault);
    // The trunk's requests would arrive at one of this server's own
    // services as requests from this host.
    const str address = host_literal_address(read.host);
    if (address.length() == 4 || address.length() == 16) {
        const ip_port target(address, read.port);
        if (own_stream_port_refusal(target, true) != nullptr || own_datagram_port_refusal(target) != nullptr)
            return server_own_port_refusal;
    }
    return nullptr;
}

}  // namespace

const char* const server_port_refusal =
    "it names a server port that is not a number from 1 to 65535; nothing would be sent there";
const char* const server_host_refusal =
    "it names a server that is no host name or address with an optional port; nothing would be sent there";
const char* const server_own_port_refusal =
    "it names a port of this server that speaks no SIP; nothing would be sent there";

const char* record_destinations_refusal(const str& list)
{
    for (const str& item : split_vector(list.trim(str(" \t\r\n")), ' ')) {
        const int colon = item.find(":");
        if (colon < 0) continue;
        const str scheme = item.leftstr(colon).to_lower();
        str address = item.midstr(colon + 1);
        while (!address.empty() && address[0] == '/') address = address.midstr(1);
        const char* refusal = nullptr;
        if (scheme == "http" || scheme == "soap" || scheme == "json") {
            refusal = url_verdict(str("http://") + address);
        } else if (scheme == "https" || scheme == "soaps" || scheme == "jsons") {
            refusal = url_verdict(str("https://") + address);
        } else if (scheme == "cdr" || scheme == "trunk" || scheme == "trunkout" || scheme == "trunkin") {
            refusal = host_port_refusal(address);
            if (refusal == nullptr && address.trim(str(" \t")).empty()) refusal = server_host_refusal;
        }
        if (refusal != nullptr) return refusal;
    }
    return nullptr;
}

const char* server_column_refusal(const str& table, const str& column, const str& value)
{
    for (const server_column& entry : server_columns) {
        if (table != entry.table || column != entry.column) continue;
        switch (entry.kind) {
        case server_kind::action: {
            const json description(value);
            if (description.get_type() != json::type_object) return url_verdict(value);
            return url_verdict(description.member_string(str("url")));
        }
        case server_kind::url_list:
            return url_list_refusal(value);
        case server_kind::host_port:
            return host_port_refusal(value);
        case server_kind::record_list:
            return record_destinations_refusal(value);
        case server_kind::sip_server:
            return sip_server_refusal(value);
        }
    }
    return nullptr;
}
