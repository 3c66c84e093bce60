// The web-family connections as the main loop sees them: the web server
// above this layer owns the connection objects and registers its accept,
// watch and serve steps here; the loop calls them in its fixed order of
// collections. While nothing is registered, a connection on a web listener
// is taken off and closed at once, so that a listener never stays readable.
#pragma once
#include <cstdint>

#include "runtime/sync/half_mutexes.h"

class str;
struct tcp_tls_socket;

// Filled by the web server with one install_boundary; every member is called
// with ctrl_run_mutex held on the main thread.
struct web_connection_duties {
    // A web or LDAP listener is readable: take its pending connections.
    void (*accept)(tcp_tls_socket& listener) = nullptr;
    // Before each wait: state every connection's socket with
    // watch_web_connection.
    void (*watch)() = nullptr;
    // After it: serve what web_connection_ready reports.
    void (*serve)() = nullptr;
    // A text frame to every WebSocket connection.
    void (*push_websocket_text)(const str& payload) = nullptr;
};
extern web_connection_duties web_connection_hooks;

// A connection's socket, watched in the coming wait for reading, and for
// writing too when asked. False when the kernel will not watch it (closed,
// or not a socket): the web server then deletes that connection.
bool watch_web_connection(int fd, bool write, int32_t connection_id) REQUIRES(ctrl_run_mutex);
// What the last wait found for the descriptor: web_readable and
// web_writable bits, 0 for nothing.
constexpr unsigned web_readable = 1;
constexpr unsigned web_writable = 2;
unsigned web_connection_ready(int fd) REQUIRES(ctrl_run_mutex);
// A new connection's descriptor: whatever was registered under its number
// belonged to a closed one.
void forget_web_registration(int fd) REQUIRES(ctrl_run_mutex);
