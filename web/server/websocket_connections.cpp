// Finding WebSocket connections and writing frames to them.
#include "web/server/websocket_connections.h"

#include <cstring>

#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/local_interfaces.h"
#include "sip/message/address_placeholders.h"
#include "runtime/sync/boundary.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/server/webrtc_bridge.h"
#include "web/server/websocket_frames.h"

namespace {

// A browser that stops reading while pushes and pongs keep coming would
// have its output held without end; past this much waiting output the
// connection is closed instead. Twice the largest frame leaves room for any
// one answer behind a full socket.
constexpr int64_t max_websocket_output_bytes = 2 * max_websocket_frame_bytes;

template <typename wanted>
std::vector<http_request*> select_websockets(wanted keep) REQUIRES(ctrl_run_mutex)
{
    std::vector<http_request*> found;
    for (auto& [id, connection] : http_requests)
        if (connection.kind == http_request::websocket && keep(connection)) found.push_back(&connection);
    return found;
}

}  // namespace

void send_websocket(http_request& connection, int opcode, const str& payload)
{
    // Closed for its output below: the main loop deletes it shortly.
    if (connection.conn.get_socket() < 0) return;
    connection.send(websocket_frame(opcode, payload));
    if (connection.conn.output_bytes() <= max_websocket_output_bytes) return;
    log_web(5, connection.domain,
            str::sprintf("Websocket output over %d bytes waiting, connection closed",
                         str::make_arg(int(max_websocket_output_bytes))));
    // Not deleted here: the caller may be serving another connection, or
    // still hold this one. Without its socket the main loop deletes it.
    connection.conn.close();
}

bool send_websocket_text(int32_t connection_id, const str& payload)
{
    const auto found = http_requests.find(connection_id);
    if (found == http_requests.end() || found->second.kind != http_request::websocket) return false;
    send_websocket(found->second, websocket_opcode::text, payload);
    return true;
}

std::vector<http_request*> websocket_connections()
{
    return select_websockets([](const http_request&) { return true; });
}

std::vector<http_request*> websocket_connections_of_account(int32_t user)
{
    return select_websockets([user](const http_request& c) { return user != 0 && c.user == user; });
}

void websocket_broadcast(const str& response, const str& data)
{
    const str payload =
        str::sprintf("{\"response\":%j,\"data\":%j}", str::make_arg(response), str::make_arg(data));
    for (http_request* connection : websocket_connections())
        if (is_admin_session(connection->session_id)) send_websocket(*connection, websocket_opcode::text, payload);
}

void close_websockets_of_session(const str& session_id)
{
    if (session_id.empty()) return;
    std::vector<std::pair<int32_t, int32_t>> accounts;
    for (http_request* connection : websocket_connections()) {
        // A visitor's page (the public call page) had no account to lose,
        // and may be in a call; administrators' rights are read from the
        // session each time and went with it.
        if (connection->session_id != session_id || (connection->user == 0 && connection->domain == 0)) continue;
        if (connection->user > 0) accounts.emplace_back(connection->user, connection->domain);
        log_web(6, connection->domain, str::sprintf("Websocket %d closed with its session", str::make_arg(int(connection->id))));
        // Its rights go now, the connection itself at the main loop's next
        // pass: the caller may be serving another connection.
        connection->set_session(str());
        connection->conn.close();
    }
    // As when the connection is deleted: the account goes offline with its
    // last WebSocket.
    for (const auto& [user, domain] : accounts)
        if (web_request_hooks.push_user_state && websocket_connections_of_account(user).empty())
            web_request_hooks.push_user_state(user, domain);
}

namespace {

bool is_loopback4(const str& address)
{
    return address.length() == 4 && static_cast<unsigned char>(address[0]) == 127;
}

// An address of this host that a browser on it can send media to: browsers
// gather no loopback candidates, so a page on this host is given one of the
// host's other addresses, where both ends meet. The one the host routes
// public destinations from, else the first interface's.
str host_media_address() REQUIRES(ctrl_run_mutex)
{
    const str routed = get_ip_adr(browser_leg_destination());
    if (routed.length() == 4 && !is_loopback4(routed) && routed != str(char(0), 4)) return ip_to_text(routed, false);
    for (const auto& [name, address] : get_system_ip_addresses()) {
        const str bytes = parse_ip_address(address);
        if (bytes.length() == 4 && !is_loopback4(bytes) && bytes != str(char(0), 4)) return address;
    }
    return str();
}

// The address the connection's peer reached, as the address its media may
// go to, in the family the browser used. An IPv4 peer of a dual-stack
// listener is taken in its IPv4 form. A page on this host (loopback of either
// family) gets another address of the host; on a host with loopback alone,
// the loopback address it reached is the only one both ends have. Empty for
// the unspecified address and for IPv6 link-local ones, which an SDP
// connection line cannot name without their interface: the engine's address
// then stands.
str reached_address(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const str address = connection.conn.get_local().address;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    str ipv4;
    if (address.length() == 4) ipv4 = address;
    else if (address.length() == 16 && std::memcmp(address.peek_bytes(), mapped, sizeof mapped) == 0)
        ipv4 = address.midstr(12, 4);
    if (address.length() == 16 && ipv4.empty()) {
        const unsigned char* bytes = address.peek_bytes();
        if (std::memcmp(bytes, loopback6, sizeof loopback6) == 0) {
            const str host = host_media_address();
            return host.empty() ? ip_to_text(address, false) : host;
        }
        const bool link_local = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
        if (link_local || address == str(char(0), 16)) return str();
        return ip_to_text(address, false);
    }
    if (ipv4.length() != 4 || ipv4 == str(char(0), 4)) return str();
    if (is_loopback4(ipv4)) {
        const str host = host_media_address();
        return host.empty() ? ip_to_text(ipv4, false) : host;
    }
    return ip_to_text(ipv4, false);
}

}  // namespace

std::vector<browser_connection*> browser_connection_list()
{
    std::vector<browser_connection*> list;
    for (http_request* connection : websocket_connections()) {
        // A page that never signalled has no registration and no call: no
        // SIP text can be for it.
        browser_connection* browser = connection->browser_if_made();
        if (!browser) continue;
        // The browser's domain is its call's, set when it registers or
        // places a call: a public page has no signed-in domain, and its
        // trunk's domain names the certificate its call is secured with.
        browser->id = connection->id;
        browser->local_address = reached_address(*connection);
        list.push_back(browser);
    }
    return list;
}

void send_browser_text(int connection, const str& json)
{
    send_websocket_text(connection, json);
}

void answer_browser_request(int connection)
{
    for (http_request* websocket : websocket_connections())
        if (websocket->id == connection) wrtc_answer_request(*websocket);
}

void register_browser_connections()
{
    install_boundary(browser_connections, {.connections = browser_connection_list,
                                           .send_text = send_browser_text,
                                           .answer_request = answer_browser_request});
}
