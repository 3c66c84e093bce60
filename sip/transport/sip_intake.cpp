// The SIP intake: filters, keep-alive answers and hand-over of every received
// SIP packet, whatever carried it (UDP socket, stream connection, WebRTC).
// Installed as sip_packet_receiver; dropped traffic is never answered.

#include "sip/transport/sip_intake.h"

#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/boundary.h"
#include "sip/message/sip_message.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_packet_log.h"

std::map<str, int>& srv_domain_aliases = *new std::map<str, int>;
uint64_t sip_receive = 0;
std::map<int, uint64_t>& sip_receive_by_domain = *new std::map<int, uint64_t>;
sip_intake_functions sip_intake;
VANTREL_BOUNDARY(sip_intake, travel_forward, travel_backward, find_port, find_dialog, port_domain, find_trunk,
                 message_repetition)
sip_packet_function sip_packet_receiver = handle_sip_packet;

namespace {

// Built from the setting text remembered with it; rebuilt only when that
// text changes, never per packet.
std::set<str>& blocked_user_agents = *new std::set<str>;
str& blocked_user_agents_text = *new str;

void log_sip(int level, const str& text)
{
    log_add_message(log_category::SIP, level, 0, text, empty_str);
}

void log_drop(const char* format, const ip_port& source)
{
    if (!log_enabled(log_category::SIP, 9)) return;
    log_sip(9, str::sprintf(format, str::make_arg(ip_to_text(source.address, true))));
}

// The product token of the User-Agent: its first word, up to the first "/".
str product_token(const sip_message& request)
{
    str agent = request.get_header("User-Agent");
    int space = agent.find(" ");
    if (space >= 0) agent = agent.leftstr(space);
    int slash = agent.find("/");
    if (slash >= 0) agent = agent.leftstr(slash);
    return agent;
}

bool blocked_user_agent(const str& token) REQUIRES(srv_run_mutex)
{
    str setting = srv_read_registry(setting::blacklist_user_agent);
    if (setting != blocked_user_agents_text) {
        str display;
        parse_blocked_user_agents(setting, blocked_user_agents, display);
        blocked_user_agents_text = setting;
        if (log_enabled(log_category::SIP, 5)) {
            log_sip(5, str::sprintf("Ignored traffic from user-agents %s", str::make_arg(display)));
        }
    }
    return blocked_user_agents.count(token) > 0;
}

bool foreign_domain(const sip_message& request) REQUIRES(srv_run_mutex)
{
    if (srv_read_registry(setting::ignore_wrong_domain) != "true") return false;
    if (srv_domain_aliases.count(str("localhost")) > 0) return false;
    if (srv_domain_aliases.count(request.request_uri.get_host().to_lower()) > 0) return false;
    if (sip_intake.find_trunk != nullptr && !sip_intake.find_trunk(request).empty()) return false;
    return true;
}

bool keep_alive_request(const sip_message& request, const str& transport)
{
    if (request.vias.empty()) return false;
    if (request.method == "PING") return true;
    if (request.method != "NOTIFY" || !transport.equals_nocase("udp")) return false;
    str event = request.get_other_header("Event", "o");
    return event.equals_nocase("keep-alive");
}

void answer_keep_alive(const sip_message& request, const str& socket_name, const ip_port& source,
                       const str& transport) REQUIRES(srv_run_mutex)
{
    sip_message answer(200, str("Keep Alive"), request);
    transport_type over(transport);
    send_on_interface(socket_name, source, answer.serialize(source.address, over, 0), over);
}

}  // namespace

void parse_blocked_user_agents(const str& text, std::set<str>& agents, str& display)
{
    std::vector<str> pieces;
    int start = 0;
    for (int i = 0; i <= text.length(); i++) {
        if (i == text.length() || text[i] == ' ') {
            pieces.push_back(text.midstr(start, i - start));
            start = i + 1;
        }
    }
    agents.clear();
    std::set<str> shown;
    for (size_t i = 0; i < pieces.size(); i++) {
        str piece = pieces[i];
        if (piece.empty() || piece[0] != '"') {
            agents.insert(piece);
            shown.insert(str::sprintf("\"%s\"", str::make_arg(piece)));
            continue;
        }
        // A quoted entry runs over the following pieces up to its closing quote.
        str entry = piece.midstr(1);
        bool closed = !entry.empty() && entry[entry.length() - 1] == '"';
        while (!closed && i + 1 < pieces.size()) {
            entry += ' ';
            entry += pieces[++i];
            closed = !entry.empty() && entry[entry.length() - 1] == '"';
        }
        if (!closed) break;
        entry = entry.leftstr(entry.length() - 1);
        agents.insert(entry);
        shown.insert(str::sprintf("\"%s\"", str::make_arg(entry)));
    }
    display.clear();
    for (const str& item : shown) {
        if (!display.empty()) display += ' ';
        display += item;
    }
}

int request_weight(const sip_message& message)
{
    if (!message.is_request) return 1;
    int weight = (message.method == "REGISTER" || message.method == "INVITE") ? 4 : 1;
    str host = message.request_uri.get_host().to_lower();
    bool known_domain = host != "localhost" && srv_domain_aliases.count(host) > 0;
    return known_domain ? weight : weight * 4;
}

void handle_sip_packet(const str& socket_name, const str& packet, const ip_port& source, const str& transport,
                       bool webrtc)
{
    // CRLF keep-alives and empty datagrams.
    if (packet.length() <= 4) return;

    int access_kind = transport == "udp" ? bw_transport::sip_udp : bw_transport::sip_stream;
    int listed = bw_lookup(source, access_kind);
    if (listed < 0) {
        log_drop("Traffic from %s ignored", source);
        return;
    }

    sip_message message(packet, transport_type(transport));
    message.source = source;
    message.transport = transport_type(transport);
    message.socket_name = socket_name;

    if (message.is_request) {
        str token = product_token(message);
        if (!token.empty() && blocked_user_agent(token)) {
            log_drop("Traffic from %s ignored because of user-agent", source);
            return;
        }
        if (listed == 0 && foreign_domain(message)) {
            log_drop("Traffic from %s ignored because domain does not match", source);
            return;
        }
        const str& method = message.method;
        if (method != "SERVICE" && method != "OPTIONS" && method != "PING" && method != "ACK") {
            authentication_result(rtimestamp::now(), source, request_weight(message), access_kind, packet);
        }
    }

    sip_receive++;

    if (message.is_request && keep_alive_request(message, transport)) {
        answer_keep_alive(message, socket_name, source, transport);
        return;
    }

    const str& local_tag = message.is_request ? message.to.tag() : message.from.tag();
    const str& remote_tag = message.is_request ? message.from.tag() : message.to.tag();
    // A request that names a dialog by our tag is that dialog's only when
    // the peer's tag is the dialog's too; one without our tag (an INVITE's
    // repeat, a CANCEL) is known by the peer's tag, a response by ours.
    if (message.is_request && !local_tag.empty()) {
        message.port_slot =
            sip_intake.find_dialog != nullptr ? sip_intake.find_dialog(message.call_id, local_tag, remote_tag) : -1;
    } else {
        message.port_slot =
            sip_intake.find_port != nullptr ? sip_intake.find_port(message.call_id, local_tag, remote_tag) : -1;
    }

    // A request of a trunk's carrier outside any call names no domain of
    // ours, but it is the trunk's domain's: what its handling logs, from
    // the packet itself to the answer, is about that domain. A phone's
    // REGISTER or SUBSCRIBE is placed by its binding instead.
    if (message.is_request && message.port_slot < 0 && message.domain_id == 0 && message.method != "REGISTER" &&
        message.method != "SUBSCRIBE" && message.method != "PUBLISH" &&
        sip_packet_domain_hooks.peer_domain != nullptr)
        message.domain_id = sip_packet_domain_hooks.peer_domain(source);
    const log_domain_scope carrier_domain(message.domain_id);
    // The domain's traffic, as the usage charts show it to those who see
    // only some domains.
    const int counted_domain = message.domain_id > 0 ? message.domain_id
                               : message.port_slot >= 0 && sip_intake.port_domain != nullptr
                                   ? sip_intake.port_domain(message.port_slot)
                                   : sip_packet_domain(message);
    if (counted_domain > 0) sip_receive_by_domain[counted_domain]++;

    if (sip_packet_logged(message)) {
        ip_port local;
        sip_identity(local, message.socket_name, message.transport, source.address);
        log_sip_packet(message, transport_ip_port_to_text(message.transport, source), str("Rx"), packet, source,
                       local);
    }

    if (sip_intake.message_repetition != nullptr && sip_intake.message_repetition(message, transport)) {
        if (log_enabled(log_category::SIP, 9)) log_sip(9, str("Message repetition, packet dropped"));
        return;
    }

    if (message.is_request) {
        set_via_received(message, source);
        if (sip_intake.travel_forward == nullptr) {
            if (log_enabled(log_category::SIP, 9)) log_sip(9, str("No request router, request dropped"));
            return;
        }
        sip_intake.travel_forward(message, packet, webrtc);
    } else {
        if (sip_intake.travel_backward == nullptr) {
            if (log_enabled(log_category::SIP, 9)) log_sip(9, str("No response router, response dropped"));
            return;
        }
        sip_intake.travel_backward(message, webrtc);
    }
}

