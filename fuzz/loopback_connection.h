// A web connection for the fuzz targets that drive the real readers of the
// web ports: accepted on loopback into http_requests, so that what the
// server writes is read back from the client's end. The client is closed
// with a zero linger, so no closed connection waits out TIME_WAIT and a
// long run does not use up the loopback ports. ctrl_run_mutex held.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <string>

#include "fuzz/fuzz_check.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/tcp_socket.h"
#include "web/server/connection.h"

class loopback_connection {
public:
    explicit loopback_connection(http_request::kind_t kind) REQUIRES(ctrl_run_mutex)
    {
        static tcp& listener = *new tcp;
        static int32_t next_id = 1;
        if (listener.get_port() <= 0) {
            check(listener.bind(0, false, parse_ip_address(str("127.0.0.1"))));
            listener.listen(16);
        }
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        check(client >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(listener.get_port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A loopback connect completes at once or is in progress with the
        // server's end already queued for accept.
        const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to);
        check(connected == 0 || errno == EINPROGRESS);
        const linger none{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &none, sizeof none);
        id = next_id++;
        http_request& connection = http_requests[id];
        connection.id = id;
        connection.conn.accept(listener);
        connection.kind = kind;
    }
    ~loopback_connection() REQUIRES(ctrl_run_mutex)
    {
        http_requests.erase(id);
        ::close(client);
    }
    loopback_connection(const loopback_connection&) = delete;
    loopback_connection& operator=(const loopback_connection&) = delete;

    // The connection, null once the server has deleted it.
    http_request* get() REQUIRES(ctrl_run_mutex)
    {
        const auto found = http_requests.find(id);
        return found == http_requests.end() ? nullptr : &found->second;
    }
    // Everything the server has written so far; loopback delivers a write
    // to the other end before the writing call returns.
    std::string written()
    {
        std::string all;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            all.append(buffer, size_t(n));
        }
        return all;
    }

private:
    int client = -1;
    int32_t id = 0;
};
