// WebSocket handshake values and the keep-alive ping of upgraded connections.
#include "web/server/websocket_upgrade.h"

#include <algorithm>

#include "core/text/encoding.h"
#include "crypto/sha1.h"
#include "runtime/settings/settings.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/server/websocket_connections.h"
#include "web/server/websocket_frames.h"

namespace {

// RFC 6455 1.3: the GUID every server appends to the client's key.
const char* const handshake_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The idle time-out when setting web_timeout is not positive.
constexpr int default_idle_seconds = 60;

// The host of a Host value or of an origin's authority: an IPv6 literal with
// its brackets, a name without its port, lower-cased.
str host_without_port(const str& authority)
{
    const str text = authority.trim(str(" \t\r\n")).to_lower();
    if (!text.empty() && text[0] == '[') {
        const int close = text.find("]");
        return close < 0 ? text : text.leftstr(close + 1);
    }
    const int colon = text.find(":");
    return colon < 0 ? text : text.leftstr(colon);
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
    const str authority = value.midstr(scheme_end + 3).field(0, '/');
    const str origin_host = host_without_port(authority);
    return !origin_host.empty() && origin_host == host_without_port(host);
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
