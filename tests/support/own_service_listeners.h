// Two listeners on loopback marked as this server's own services, one that
// speaks no SIP (as the web port) and a SIP one, for the tests of the checks
// that keep the server from talking to itself. They let go of their ports
// when they go.
#pragma once
#include <string>

#include "runtime/net/tcp_socket.h"

struct own_service_listeners {
    tcp web;
    tcp sip;
    // Both listen.
    bool bound = false;

    own_service_listeners()
    {
        const str loopback("\x7f\x00\x00\x01", 4);
        bound = web.bind(0, false, loopback) && sip.bind(0, true, loopback);
        web.mark_own_service();
        sip.mark_own_service();
    }
    std::string web_port() { return std::to_string(web.get_port()); }
    std::string sip_port() { return std::to_string(sip.get_port()); }
};
