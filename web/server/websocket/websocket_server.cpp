// What the pushes see of the WebSocket connections.
#include "web/server/websocket/websocket_server.h"

#include "runtime/sync/boundary.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/server/websocket_connections.h"

std::vector<websocket_client> websocket_clients()
{
    std::vector<websocket_client> clients;
    for (http_request* connection : websocket_connections()) {
        const bool has_session = session_exists(connection->session_id);
        websocket_client client;
        client.connection = connection->id;
        client.user = connection->user;
        client.domain = connection->domain;
        client.topic = connection->ws_subscription;
        client.session_account = connection->user;
        if (has_session) {
            const session& bound = get_session(connection->session_id);
            const session::session_t type = bound.type;
            client.role = bound.role();
            client.administrator = type == session::super_admin || type == session::system_admin ||
                                   type == session::domain_admin;
        }
        // A visitor's page, or one without a session, is told nothing.
        if (!client.administrator && client.user == 0) continue;
        clients.push_back(client);
    }
    return clients;
}

void send_pushed_text(int32_t connection, const str& text)
{
    send_websocket_text(connection, text);
}

void register_websocket_server()
{
    install_boundary(state_push_hooks, {.websocket_clients = websocket_clients, .send_websocket_text = send_pushed_text});
    register_browser_connections();
}
