// send_packet: the single exit of the engine half for SIP. Browser-leg
// messages go up to the control half as text; a message for an open stream
// connection is written at once; every other one becomes a pending packet
// with routing targets and is handed to routing. srv_run_mutex held.
#include "sip/transaction/send_packet.h"

#include <cstdint>

#include "core/pattern/regex.h"
#include "core/string/str.h"
#include "core/text/string_constants.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/server_address.h"
#include "runtime/net/transport_type.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "server/engine_messages.h"
#include "sip/message/address_placeholders.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"
#include "sip/transaction/branch_tag.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transaction/leg_slot.h"
#include "sip/transaction/pending_destinations.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_routing.h"
#include "sip/transaction/retransmission.h"
#include "sip/transaction/settled_packet.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_packet_log.h"
#include "sip/transport/call_leg_slots.h"

send_packet_functions send_packet_hooks;
VANTREL_BOUNDARY(send_packet_hooks, call_leg, allocate_ports, find_lync_client, add_ntlm_signature)

namespace {

// What a transaction lasts when its sender set no time (64 x T1).
constexpr int64_t default_transaction_ms = 32000;
// max_steps grows for explicit route steps only while below this.
constexpr int32_t max_steps_growth_limit = 100;

const str via_blanks(" \t\r\n");

void log_sip(int level, const str& text)
{
    log_add_message(log_category::SIP, level, 0, text, empty_str);
}

// The view of the leg that sends the message, if the slot still holds it.
bool call_leg(const sip_message& message, call_leg_view& view) REQUIRES(srv_run_mutex)
{
    const int slot = proven_leg_slot(message, leg_message::sent);
    if (slot < 0 || send_packet_hooks.call_leg == nullptr) return false;
    return send_packet_hooks.call_leg(slot, view);
}

// An ACK or CANCEL repeats its INVITE's number. Without the dialog's counter
// (its leg has gone) the number it carries is the INVITE's, where a drawn
// one would give it another transaction's branch.
bool keeps_invite_number(const sip_message& request) REQUIRES(srv_run_mutex)
{
    if (request.method != "ACK" && request.method != "CANCEL") return false;
    return request.cseq != 0 && get_dialog_cseq(request.method, request.call_id, request.from.tag()) == 0;
}

int allocate_ports(int slot)
{
    if (send_packet_hooks.allocate_ports == nullptr) return 0;
    return send_packet_hooks.allocate_ports(slot);
}

void arm_transaction_timer(pending_packet& packet, int32_t number, uint32_t timeout_seconds)
{
    const int64_t ms = timeout_seconds < 1 ? default_transaction_ms : int64_t(timeout_seconds) * 1000;
    packet.transaction_timer.callback(sip_thread_queue, ms * 1000000,
                                      callback_argument(pending_packet_timeout, number));
}

// The protocol text (with its trailing space) is replaced with the real
// transport when the packet is sent; the address placeholders are filled in
// for the socket it leaves by.
void push_via(sip_message& request, const char* protocol) REQUIRES(srv_run_mutex)
{
    str via(protocol);
    via += "{x-pre-adr}:{x-pre-port}";
    via += request.branch;
    if (srv_read_registry(setting::no_rport) != "true") via += ";rport";
    request.vias.insert(request.vias.begin(), via);
}

// A request for a browser goes up its WebSocket and nowhere else: the
// browser's address speaks no SIP. It is numbered and gets our Via like any
// request, since the browser's answers carry both back, and it keeps a
// record that takes those answers or times out into a 408. The WebSocket is
// a reliable transport, so nothing repeats the request (RFC 3261 17.1.1.2,
// 17.1.2.2: timers A and E run over unreliable transports only); an ACK
// keeps no record, as over a stream. A call offered to a browser goes up
// as SipRequest, everything in a browser's dialog as SipResponse.
void send_over_browser_socket(sip_message& copy, bool offer, int rtp_port) REQUIRES(srv_run_mutex)
{
    copy.cseq = next_cseq(copy.method, copy.call_id, copy.from.tag());
    copy.branch = request_branch(copy);
    push_via(copy, "SIP/2.0/TLS ");
    sip_transmit++;
    if (offer) {
        post_sip_request(copy.serialize(browser_leg_destination(), transport_type::tls, rtp_port));
    } else {
        post_sip_response(copy.serialize(browser_leg_destination(), transport_type::udp, rtp_port));
    }
    if (copy.method == "ACK") return;
    const int32_t number = create_pending_packet(copy.call_id);
    pending_packet& packet = *find_pending_packet(number);
    packet.retransmit = false;
    arm_transaction_timer(packet, number, copy.timeout_seconds);
    packet.message = std::move(copy);
}

// True when the message is done with here: handed to the control half for a
// browser, or meant for one and therefore kept off the network.
bool hand_to_browser(const sip_message& message) REQUIRES(srv_run_mutex)
{
    call_leg_view leg;
    const bool has_leg = call_leg(message, leg);
    if (has_leg && leg.browser) {
        if (!message.is_request) {
            int rtp_port = allocate_ports(message.port_slot);
            sip_message copy(message);
            copy.domain_id = leg.domain_id;
            post_sip_response(copy.serialize(browser_leg_destination(), transport_type::udp, rtp_port));
            return true;
        }
        if (leg.call_id == message.call_id) {
            sip_message copy(message);
            copy.domain_id = leg.domain_id;
            send_over_browser_socket(copy, false, 0);
            return true;
        }
    } else if (message.is_request && message.method == "INVITE" &&
               message.request_uri.get_parameter(str("wrtc")) == "true") {
        int rtp_port = has_leg ? allocate_ports(message.port_slot) : 0;
        sip_message copy(message);
        send_over_browser_socket(copy, true, rtp_port);
        return true;
    }
    // A registrar's 200 names the registering device first and then every
    // other binding of its address of record: only the device's own
    // contact says whether the answer is a browser's.
    const bool registrar_answer = !message.is_request && message.cseq_method == "REGISTER";
    for (const from_to_spec& contact : message.contacts) {
        if (contact.addr_spec().get_parameter(str("wrtc")) == "true") return true;
        if (registrar_answer) break;
    }
    return false;
}

// A new response replaces the pending one of its transaction (a 200 the 180
// before it), which stops the older one's repetitions.
void replace_pending_response(const sip_message& response) REQUIRES(srv_run_mutex)
{
    auto range = pending_packets_by_callid.equal_range(response.call_id);
    for (auto entry = range.first; entry != range.second; ++entry) {
        const int32_t number = entry->second;
        if (const pending_packet* full = find_pending_packet(number)) {
            const sip_message& pending = full->message;
            if (pending.is_request || pending.cseq != response.cseq || pending.cseq_method != response.cseq_method ||
                pending.from.tag() != response.from.tag()) {
                continue;
            }
        } else if (const settled_packet* settled = find_settled_packet(number)) {
            if (settled->is_request || settled->cseq != response.cseq ||
                settled->cseq_method() != response.cseq_method || settled->from_tag() != response.from.tag()) {
                continue;
            }
        } else {
            continue;
        }
        pending_packets_by_callid.erase(entry);
        pending_packets.erase(number);
        erase_settled_packet(number);
        forget_pending_destination(number);
        return;
    }
}

// A caller that wants a request signed adds "Authorization: NTLM <client
// key>"; that placeholder is replaced by the client's real signature.
void sign_ntlm(sip_message& request)
{
    if (send_packet_hooks.find_lync_client == nullptr) return;
    for (const str& value : request.get_other_headers("Authorization", "", true, ',')) {
        const str words = value.trim(via_blanks);
        if (words.word(0, space_str) != "NTLM") continue;
        const str key = words.word(1, space_str);
        if (!send_packet_hooks.find_lync_client(key)) continue;
        request.remove_other_header(str("Authorization"), str());
        request.auth_attempts = 0;
        if (send_packet_hooks.add_ntlm_signature != nullptr) send_packet_hooks.add_ntlm_signature(key, request);
        return;
    }
}

str port_text(int port)
{
    return str(port, 1);
}

// A target is split into words at blanks, so a host or address taken from a
// peer's Via must be one word, or it would shift the port.
bool single_word(const str& text)
{
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return false;
    }
    return true;
}

// The received parameter holds the address a request came from, never a
// name (RFC 3261 §18.2.1).
bool is_address_literal(const str& text)
{
    return is_ipv4_text(text) || parse_ip_address(text).length() == 16;
}

bool is_via_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

const char* const loopback_proxy = "sip:loopback";

bool from_loopback_address(const ip_port& source)
{
    return source.address == ipv4_loopback_bytes || source.address == ipv6_loopback_bytes;
}

// Splits a Via value into its sent-protocol, written without blanks, and
// the rest (sent-by and parameters); the result is the transport token.
// Blanks around the slashes are allowed (RFC 3261 §25.1: SLASH = SWS "/"
// SWS), and any protocol name and version is accepted, so that the 505 to a
// request of another SIP version can still be sent back.
str split_sent_protocol(const str& via, str& protocol, str& rest)
{
    const int n = via.length();
    int i = 0;
    while (i < n && is_via_blank(via[i])) i++;
    str fields[3];
    for (int field = 0; field < 3; field++) {
        if (field > 0) {
            while (i < n && is_via_blank(via[i])) i++;
            if (i >= n || via[i] != '/') break;
            i++;
            while (i < n && is_via_blank(via[i])) i++;
        }
        const int start = i;
        while (i < n && !is_via_blank(via[i]) && via[i] != '/' && via[i] != ';') i++;
        fields[field] = via.midstr(start, i - start);
        protocol += (field > 0 ? str("/") : str()) + fields[field];
    }
    rest = via.midstr(i).trim(via_blanks);
    return fields[2];
}

namespace {

// "aaaa" and "a" lookups of one host, IPv6 first.
void add_address_lookups(pending_packet& packet, const str& transport, const str& host, int port)
{
    const str rest = str(" ") + transport + " " + host + " " + port_text(port);
    packet.targets.push_back(str("aaaa") + rest);
    packet.targets.push_back(str("a") + rest);
}

void add_direct_target(pending_packet& packet, const str& transport, const str& address, int port)
{
    packet.targets.push_back(transport + " " + address + " " + port_text(port));
}

// Appends the sender's route steps; CR, LF, CRLF and LFCR each end a line.
void add_route_steps(pending_packet& packet, const str& steps)
{
    const int n = steps.length();
    for (int start = 0; start < n;) {
        int end = start;
        while (end < n && steps[end] != '\r' && steps[end] != '\n') end++;
        if (end > start) {
            packet.targets.push_back(steps.midstr(start, end - start));
            if (packet.max_steps < max_steps_growth_limit) packet.max_steps += 4;
        }
        int next = end;
        if (next < n) {
            char first = steps[next++];
            if (next < n && (steps[next] == '\r' || steps[next] == '\n') && steps[next] != first) next++;
        }
        start = next;
    }
}

// A CANCEL follows its INVITE: same destination, same branch (RFC 3261
// §9.1). The newest matching record that has a destination decides; false
// when none has.
bool add_cancel_target(pending_packet& packet, sip_message& cancel)
{
    // The newest match of either form: both maps run newest first.
    auto full = pending_packets.begin();
    for (; full != pending_packets.end(); ++full) {
        const pending_packet& record = full->second;
        const sip_message& pending = record.message;
        if (pending.is_request && pending.call_id == cancel.call_id && pending.cseq == cancel.cseq &&
            pending.from.tag() == cancel.from.tag() && record.transport.valid()) {
            break;
        }
    }
    auto settled = settled_packets.begin();
    for (; settled != settled_packets.end(); ++settled) {
        const settled_packet& record = settled->second;
        if (record.is_request && record.call_id == cancel.call_id && record.cseq == cancel.cseq &&
            record.from_tag() == cancel.from.tag() && record.transport.valid()) {
            break;
        }
    }
    const bool from_full = full != pending_packets.end();
    const bool from_settled = settled != settled_packets.end();
    if (!from_full && !from_settled) return false;
    if (from_full && (!from_settled || full->first < settled->first)) {
        const pending_packet& record = full->second;
        add_direct_target(packet, record.transport.serialize(), ip_to_text(record.destination.address, true),
                          record.destination.port);
        cancel.branch = record.message.branch;
        return true;
    }
    const settled_packet& record = settled->second;
    const ip_port destination = record.destination();
    add_direct_target(packet, record.transport.serialize(), ip_to_text(destination.address, true), destination.port);
    cancel.branch = record.branch();
    return true;
}

// The loopback socket for the loopback proxy: the first SIP UDP socket bound
// to a wildcard or loopback address. False when there is none.
bool add_loopback_target(pending_packet& packet)
{
    for (auto& [name, socket] : sip_sockets) {
        const ip_port& local = socket.get_local();
        if (local.address == ipv4_any_bytes || local.address == ipv4_loopback_bytes) {
            add_direct_target(packet, str("udp"), str("127.0.0.1"), local.port);
            return true;
        }
        if (local.address == ipv6_any_bytes || local.address == ipv6_loopback_bytes) {
            add_direct_target(packet, str("udp"), str("::1"), local.port);
            return true;
        }
    }
    return false;
}

// The port of a URI or sent-by: its number when it is one, else the default
// of the transport.
int port_or_default(const str& text, const str& transport)
{
    int port = port_number(text);
    if (port > 0) return port;
    return transport == "tls" ? 5061 : 5060;
}

void add_next_hop(pending_packet& packet, sip_message& request)
{
    sip_uri next_hop;
    if (request.strict_route || request.routes.empty()) {
        const str& proxy = request.outbound_proxy;
        if (proxy.empty()) {
            if (request.request_uri.get_parameter(str("enum")).equals_nocase("true")) {
                const str user = request.request_uri.get_user();
                const str domain = enum_domain(user, request.request_uri.get_host());
                if (!domain.empty()) {
                    if (log_enabled(log_category::SIP, 8)) {
                        log_sip(8, str::sprintf("Converting phone %s into %s", str::make_arg(user),
                                                str::make_arg(domain)));
                    }
                    packet.targets.push_back(str("enum ") + domain);
                    return;
                }
            }
            next_hop = request.request_uri;
        } else if (proxy == loopback_proxy) {
            if (add_loopback_target(packet)) return;
        } else {
            next_hop = sip_uri(proxy);
            if (next_hop.get_scheme().empty()) next_hop.set_scheme(str("sip"));
        }
    } else {
        next_hop = request.routes.front().addr_spec();
    }
    const str maddr = next_hop.get_parameter(str("maddr"));
    if (maddr.empty()) {
        packet.targets.push_back(str("url ") + next_hop.serialize());
        return;
    }
    str transport = next_hop.get_parameter(str("transport")).to_lower();
    if (transport.empty()) transport = "udp";
    add_address_lookups(packet, transport, maddr, port_or_default(next_hop.get_port(), transport));
}

// Serializes the message for the connection's peer (placeholders and the
// leg's media port filled in), logs it and writes it.
void write_on_connection(sip_message& copy, sip_connection& connection) REQUIRES(srv_run_mutex)
{
    const transport_type transport = connection.tls_flag ? transport_type::tls : transport_type::tcp;
    int rtp_port = 0;
    call_leg_view leg;
    if (call_leg(copy, leg)) {
        copy.domain_id = leg.domain_id;
        rtp_port = allocate_ports(copy.port_slot);
    }
    const ip_port peer = connection.connection.get_peer();
    const str text = copy.serialize(peer.address, transport, rtp_port);
    if (sip_packet_logged(copy)) {
        ip_port local;
        sip_identity(local, copy.socket_name, transport_type::tcp, peer.address);
        log_sip_packet(copy, transport_ip_port_to_text(transport, peer), str("Tx"), text, local, peer);
    }
    connection.send(text);
}

void send_on_connection(sip_message& copy, sip_connection& connection) REQUIRES(srv_run_mutex)
{
    srv_run_mutex.must_own();
    sip_transmit++;
    // A connection that carries a call stays up for the longest call, not
    // just for the idle time of a registration.
    if (connection.drop_timeout == 8 && !copy.is_request && copy.status >= 180 && copy.status <= 299 &&
        copy.cseq_method == "INVITE") {
        int64_t seconds = int64_t(srv_read_registry(setting::max_call_duration).to_int()) + 8;
        if (seconds > INT32_MAX) seconds = INT32_MAX;
        connection.drop_timeout = static_cast<int>(seconds);
        connection.schedule_drop();
    }
    const int32_t number = create_pending_packet(copy.call_id);
    pending_packet& packet = *find_pending_packet(number);
    if (copy.is_request) {
        copy.branch = request_branch(copy);
        push_via(copy, connection.tls_flag ? "SIP/2.0/TLS " : "SIP/2.0/TCP ");
    }
    packet.retransmit = copy.is_request && copy.method != "ACK";
    arm_transaction_timer(packet, number, copy.timeout_seconds);
    packet.message = copy;
    packet.socket_key = copy.socket_name;
    packet.retransmit_timer.clear();
    write_on_connection(packet.message, connection);
    settle_pending_packet(number);
}

void send_request(const sip_message& message, sip_message& copy) REQUIRES(srv_run_mutex)
{
    const char* missing = nullptr;
    if (copy.from.empty()) {
        missing = "send_packet %s: From missing %s";
    } else if (copy.to.empty()) {
        missing = "send_packet %s: To missing %s";
    } else if (copy.call_id.empty()) {
        missing = "send_packet %s: Call-ID missing %s";
    }
    if (missing != nullptr) {
        if (log_enabled(log_category::SIP, 0)) {
            log_sip(0, str::sprintf(missing, str::make_arg(copy.method), str::make_arg(copy.call_id)));
        }
        return;
    }
    const int32_t number = create_pending_packet(copy.call_id);
    pending_packet& packet = *find_pending_packet(number);
    packet.retransmit = copy.method != "ACK";
    arm_transaction_timer(packet, number, copy.timeout_seconds);
    copy.branch = request_branch(copy);
    request_targets(packet, copy);
    push_via(copy, "SIP/2.0/XXX ");
    packet.message = copy;
    packet.caller_message = std::make_unique<sip_message>(message);
    packet.socket_key = copy.socket_name;
    route_pending_packet(number);
}

// The response's prepared copy is made once, straight into its record: a
// busy server sends far more responses than requests, each kept for the
// whole transaction time.
// The record of a response: kept for its transaction's time so that a
// repeated request gets it again, or (stateless) ended as soon as it went
// out. A stateless answer still waiting for a DNS answer keeps its record
// until it has gone out or timed out.
void send_response(const sip_message& response, bool stateless) REQUIRES(srv_run_mutex)
{
    if (response.cseq_method == "ACK") return;
    if (response.vias.empty()) {
        if (log_enabled(log_category::SIP, 3)) {
            if (response.source.address.empty()) {
                log_sip(3, str::sprintf("Via and source address are empty for %s, cannot send reply",
                                        str::make_arg(response.method)));
            } else {
                log_sip(3,
                        str::sprintf("Via is empty for %s, cannot send reply to %s", str::make_arg(response.method),
                                     str::make_arg(transport_ip_port_to_text(response.transport, response.source))));
            }
        }
        return;
    }
    const int32_t number = create_pending_packet(response.call_id);
    pending_packet& packet = *find_pending_packet(number);
    packet.stateless = stateless;
    packet.message = response;
    sip_message& copy = packet.message;
    sign_ntlm(copy);
    response_targets(packet, copy);
    packet.socket_key = copy.socket_name;
    const uint32_t timeout_seconds = copy.timeout_seconds;
    // A stateless answer usually goes out at once and ends: its timer is
    // armed only when it has to wait (for a DNS answer), so the timer
    // thread is not woken for every one under load.
    if (!stateless) arm_transaction_timer(packet, number, timeout_seconds);
    packet.interval = 1;
    // A final answer to an INVITE, and a reliable provisional one (RFC 3262),
    // are repeated until acknowledged.
    packet.retransmit = copy.cseq_method == "INVITE" &&
                        (copy.status >= 200 || (copy.status >= 180 && copy.status <= 199 &&
                                                !copy.get_header("RSeq").empty()));
    // Routing settles the record once it has gone out, or ends it when
    // stateless.
    route_pending_packet(number);
    if (!stateless) return;
    if (pending_packet* waiting = find_pending_packet(number)) arm_transaction_timer(*waiting, number, timeout_seconds);
}

}  // namespace

void send_stateless_response(const sip_message& response)
{
    if (hand_to_browser(response)) return;
    srv_run_mutex.must_own();
    sip_connection* connection = response.socket_name.empty() ? nullptr : find_sip_connection(response.socket_name);
    if (connection == nullptr) {
        send_response(response, true);
        return;
    }
    sip_message copy(response);
    sign_ntlm(copy);
    sip_transmit++;
    write_on_connection(copy, *connection);
}

void request_targets(pending_packet& packet, sip_message& request)
{
    if (!request.route_steps.empty()) {
        // A trunk's discovery resolves its next hop too: the preset lines
        // only add the addresses the trunk may call us from.
        if (request.method == "DISCOVER") add_next_hop(packet, request);
        add_route_steps(packet, request.route_steps);
        return;
    }
    // A CANCEL goes where its INVITE went and nowhere else (RFC 3261 9.1):
    // were it refused there, another hop of the request URI would only
    // carry it to a server that never saw the INVITE, or to the same
    // closed port again.
    if (request.method == "CANCEL" && add_cancel_target(packet, request)) return;
    add_next_hop(packet, request);
}

void response_targets(pending_packet& packet, const sip_message& response)
{
    if (response.vias.empty()) return;
    const str& top = response.vias.front();
    str protocol;
    str rest;
    const str transport_token = split_sent_protocol(top, protocol, rest);
    const int semicolon = rest.find(";");
    const str sent_by = semicolon < 0 ? rest : rest.leftstr(semicolon);
    // A received that is no address, or a maddr that is not one word, is
    // treated as absent.
    str received = get_via_parameter(top, str("received"));
    if (!is_address_literal(received)) received.clear();
    str maddr = get_via_parameter(top, str("maddr"));
    if (!single_word(maddr)) maddr.clear();
    const str rport = get_via_parameter(top, str("rport"));

    str transport;
    if (transport_token.equals_nocase("UDP")) {
        transport = "udp";
    } else if (transport_token.equals_nocase("TCP")) {
        transport = "tcp";
    } else if (transport_token.equals_nocase("TLS")) {
        transport = "tls";
    } else if (log_enabled(log_category::SIP, 0)) {
        log_sip(0, str::sprintf("Unsupported transport layer in %s", str::make_arg(protocol)));
    }
    // Ports from the peer's text are taken only when they are port numbers:
    // anything else gives the transport's default, never a wrapped value.
    int port = port_or_default(get_port_part(sent_by), transport);
    const int rport_number = port_number(rport);
    if (rport_number > 0) port = rport_number;

    const str& socket_name = response.socket_name;
    if (!socket_name.empty() && (transport == "tcp" || transport == "tls")) {
        add_direct_target(packet, transport, get_host_part(socket_name),
                          port_or_default(get_port_part(socket_name), transport));
        return;
    }
    if (maddr.empty() && received.empty()) {
        const str host = get_host_part(sent_by);
        if (transport.empty()) {
            // Nothing can carry it; the record waits for its time-out unsent.
            if (log_enabled(log_category::SIP, 5)) {
                log_sip(5, str::sprintf("Unsupported transport layer %s", str::make_arg(top)));
            }
        } else if (single_word(host)) {
            add_address_lookups(packet, transport, host, port);
        }
    } else if (transport.empty()) {
        return;
    } else if (!maddr.empty()) {
        add_address_lookups(packet, transport, maddr, port);
    } else {
        add_direct_target(packet, transport, ip_to_text(parse_ip_address(received), true), port);
    }
}

void send_packet(const sip_message& message)
{
    if (hand_to_browser(message)) return;
    srv_run_mutex.must_own();
    if (!message.is_request) replace_pending_response(message);
    sip_connection* connection = message.socket_name.empty() ? nullptr : find_sip_connection(message.socket_name);
    if (!message.is_request && connection == nullptr) {
        send_response(message, false);
        return;
    }
    sip_message copy(message);
    if (copy.is_request && !keeps_invite_number(copy)) copy.cseq = next_cseq(copy.method, copy.call_id, copy.from.tag());
    sign_ntlm(copy);
    if (connection != nullptr) {
        send_on_connection(copy, *connection);
        return;
    }
    send_request(message, copy);
}
