// Finding WebSocket connections and writing frames to them.
#include "web/server/websocket_connections.h"

#include "runtime/sync/boundary.h"
#include "web/server/connection.h"
#include "web/server/websocket_frames.h"

namespace {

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
    connection.send(websocket_frame(opcode, payload));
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

std::vector<http_request*> websocket_connections_of_domain(int32_t domain)
{
    return select_websockets([domain](const http_request& c) { return domain != 0 && c.domain == domain; });
}

std::vector<http_request*> websocket_connections_of_account(int32_t user)
{
    return select_websockets([user](const http_request& c) { return user != 0 && c.user == user; });
}

std::vector<browser_connection*> browser_connection_list()
{
    std::vector<browser_connection*> list;
    for (http_request* connection : websocket_connections()) {
        // The browser's domain is its call's, set when it registers or
        // places a call: a public page has no signed-in domain, and its
        // trunk's domain names the certificate its call is secured with.
        connection->browser.id = connection->id;
        list.push_back(&connection->browser);
    }
    return list;
}

void send_browser_text(int connection, const str& json)
{
    send_websocket_text(connection, json);
}

void register_browser_connections()
{
    install_boundary(browser_connections, {.connections = browser_connection_list, .send_text = send_browser_text});
}
