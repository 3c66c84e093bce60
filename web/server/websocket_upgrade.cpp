// WebSocket handshake values and the keep-alive ping of upgraded connections.
#include "web/server/websocket_upgrade.h"

#include "core/text/encoding.h"
#include "crypto/sha1.h"
#include "runtime/settings/settings.h"
#include "runtime/timer/timeout.h"
#include "web/server/connection.h"

namespace {

// RFC 6455 1.3: the GUID every server appends to the client's key.
const char* const handshake_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr int default_ping_seconds = 60;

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
    return seconds > 0 ? seconds : default_ping_seconds;
}

void websocket_keepalive_timer(int32_t connection_id)
{
    const auto found = http_requests.find(connection_id);
    if (found == http_requests.end()) return;
    http_request& connection = found->second;
    if (connection.kind != http_request::websocket) return;
    // A ping without payload (RFC 6455 5.5.2); the browser answers with a
    // pong, which keeps NAT bindings and proxies from dropping the idle link.
    connection.send(str(static_cast<unsigned char>(0x89), static_cast<unsigned char>(0x00)));
    connection.ws_keepalive.callback(http_thread_queue, rtimestamp::s2ticks(websocket_ping_seconds()),
                                     callback_argument(websocket_keepalive_timer, connection_id));
}
