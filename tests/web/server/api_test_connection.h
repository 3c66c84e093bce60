// A web connection for the tests of the router's doors: accepted from a
// client socket bound to a loopback address of the test's choice, so that
// the doors see that peer, with the client's end kept to read what they
// answered.
#pragma once
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>

#include "runtime/net/ip_address.h"
#include "runtime/net/tcp_socket.h"
#include "tests/support/str_test_util.h"
#include "web/server/connection.h"

namespace api_test {

class test_connection {
public:
    explicit test_connection(const char* source = "127.0.0.1")
    {
        EXPECT_TRUE(listener.bind(0, false, parse_ip_address(str("127.0.0.1"))));
        listener.listen(4);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        EXPECT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(listener.get_port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        request.conn.accept(listener);
        EXPECT_GE(request.conn.get_socket(), 0);
        request.kind = http_request::http;
        request.http_version = str("HTTP/1.1");
    }
    ~test_connection()
    {
        if (client >= 0) ::close(client);
    }
    test_connection(const test_connection&) = delete;
    test_connection& operator=(const test_connection&) = delete;

    // The request head the doors read their headers from.
    void head(const std::string& text) { request.headers = value_of(text); }

    // One whole reply: its head and as many body bytes as Content-Length
    // names; empty when nothing came within the bound.
    std::string reply()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            const size_t end = received.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::string head_text = received.substr(0, end);
                size_t length = 0;
                const size_t at = head_text.find("Content-Length: ");
                if (at != std::string::npos) length = std::stoul(head_text.substr(at + 16));
                if (received.size() >= end + 4 + length) {
                    std::string taken = received.substr(0, end + 4 + length);
                    received.erase(0, taken.size());
                    return taken;
                }
            }
            if (!read_some(50)) continue;
        }
        return std::string();
    }
    // Whether anything at all was written to the client. A write on loopback
    // is in the peer's queue when it returns, so no waiting is needed.
    bool sent_anything()
    {
        read_some(0);
        return !received.empty() || request.conn.output_pending();
    }

    tcp listener;
    int client = -1;
    http_request request;
    std::string received;

private:
    bool read_some(int wait_ms)
    {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) != 1) return false;
        char buffer[8192];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return false;
        received.append(buffer, size_t(n));
        return true;
    }
};

// The status line of a reply ("HTTP/1.1 404 Not Found").
inline std::string status_of(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n"));
}
inline std::string header_of(const std::string& reply, const std::string& name)
{
    const size_t at = reply.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    const size_t start = at + name.size() + 4;
    return reply.substr(start, reply.find("\r\n", start) - start);
}
inline std::string body_of(const std::string& reply)
{
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

}  // namespace api_test
