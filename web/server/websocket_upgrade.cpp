// WebSocket handshake values and the keep-alive ping of upgraded connections.
#include "web/server/websocket_upgrade.h"

#include <algorithm>

#include "core/text/encoding.h"
#include "crypto/sha1.h"
#include "runtime/settings/settings.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/server/session_password.h"
#include "web/server/websocket_connections.h"
#include "web/server/websocket_frames.h"

namespace {

// RFC 6455 1.3: the GUID every server appends to the client's key.
const char* const handshake_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The idle time-out when setting web_timeout is not positive.
constexpr int default_idle_seconds = 60;

// An authority ("host", "host:port", "[v6]:port") split into its host,
// lower-cased (an IPv6 literal with its brackets), and its port as written
// (empty when none).
void split_authority(const str& authority, str& host, str& port)
{
    const str text = authority.trim(str(" \t\r\n")).to_lower();
    int host_end = text.length();
    if (!text.empty() && text[0] == '[') {
        const int close = text.find("]");
        host_end = close < 0 ? text.length() : close + 1;
    } else {
        const int colon = text.find(":");
        if (colon >= 0) host_end = colon;
    }
    host = text.leftstr(host_end);
    port = host_end < text.length() && text[host_end] == ':' ? text.midstr(host_end + 1) : str();
}

int default_port(const str& scheme)
{
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    return -1;
}

// A port as written, or the scheme's own when none is; -1 for anything
// that is no port.
int effective_port(const str& port, int scheme_port)
{
    if (port.empty()) return scheme_port;
    if (!port.is_number() || port.length() > 5) return -1;
    return port.to_int();
}

}  // namespace

str websocket_accept_key(const str& key)
{
    return base64_encode(sha1_binary(key.trim(str(" \t\r\n")) + str(handshake_guid)), 2147483647);
}

bool origin_names_this_host(const str& origin, const str& host)
{
    const str value = origin.trim(str(" \t\r\n"));
    if (value.empty()) return true;
    // "scheme://authority[/...]"; anything else ("null" from a sandboxed
    // page or a file) names no host of ours.
    const int scheme_end = value.find("://");
    if (scheme_end <= 0) return false;
    const int scheme_port = default_port(value.leftstr(scheme_end).to_lower());
    str origin_host, origin_port, own_host, own_port;
    split_authority(value.midstr(scheme_end + 3).field(0, '/'), origin_host, origin_port);
    split_authority(host, own_host, own_port);
    if (origin_host.empty() || origin_host != own_host) return false;
    // Another port of the same name is another site (another program may
    // listen there). A Host without a port was sent to the default port of
    // the scheme the browser spoke, which is the origin's own when the
    // request came from a page of this server.
    const int port = effective_port(origin_port, scheme_port);
    return port > 0 && port == effective_port(own_port, scheme_port);
}

str headers_for_log(const str& headers)
{
    str shown;
    for (int i = 0;; i++) {
        const str line = headers.get_line(i);
        if (line.empty()) break;
        const str name = line.field(0, ':').trim(str(" \t"));
        if (name.equals_nocase("authorization") || name.equals_nocase("proxy-authorization") ||
            name.equals_nocase("cookie"))
            shown += name + str(": ***");
        else
            shown += line;
        shown += "\r\n";
    }
    return shown;
}

int websocket_ping_seconds()
{
    const int seconds = ctrl_read_registry(setting::web_timeout).to_int();
    return std::max(1, (seconds > 0 ? seconds : default_idle_seconds) / 2);
}

bool websocket_kept_alive(const http_request& connection)
{
    const browser_connection* browser = connection.browser_if_made();
    if (connection.user != 0 || (browser && browser->state != "idle")) return true;
    // A visitor's session is no sign-in: it only carries the login page.
    return session_exists(connection.session_id) && get_session(connection.session_id).type != session::not_logged_in;
}

void arm_websocket_keepalive(http_request& connection, int seconds)
{
    arm_deadline(connection, connection.head_or_keepalive, rtimestamp::s2ticks(seconds));
}

void websocket_keepalive_timer(int32_t connection_id)
{
    const auto found = http_requests.find(connection_id);
    if (found == http_requests.end()) return;
    http_request& connection = found->second;
    if (connection.kind != http_request::websocket) return;
    // A WebSocket that only listens ends with its session within a ping's
    // time of a change of the password.
    if (end_stale_session(connection.session_id)) return;
    if (!websocket_kept_alive(connection)) {
        // Nobody signed in: no ping, so the peer's silence runs the idle
        // time-out down. Checked again later in case it signs in.
        arm_websocket_keepalive(connection, websocket_ping_seconds());
        return;
    }
    // Any byte from the peer answers; a browser answers every ping with a
    // pong (RFC 6455 5.5.2), so two unanswered ones mean the peer or the
    // path to it is gone.
    if (connection.ws_unanswered_pings >= 2) {
        log_web(6, connection.domain, str("Websocket left two pings unanswered, closed"));
        delete_connection(connection_id);
        return;
    }
    send_websocket(connection, websocket_opcode::ping, str());
    connection.ws_unanswered_pings++;
    arm_websocket_keepalive(connection, websocket_ping_seconds());
    reset_idle_timeout(connection);
}
