// WebSocket connections for the tests of the reader and the commands: each
// one is accepted from a client socket into http_requests, upgraded, bound
// to a session of the test's choice, and read back from the client's end
// as the frames the server wrote.
#pragma once
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/tcp_socket.h"
#include "server/message_link.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/server/websocket/websocket_input.h"

namespace ws_test {

inline std::string bytes(std::initializer_list<int> list)
{
    std::string text;
    for (int b : list) text += char(b);
    return text;
}

// A frame as a browser sends it: masked, with a key of the test's own.
inline std::string client_frame(int opcode, const std::string& payload, bool masked = true)
{
    std::string frame(1, char(0x80 | opcode));
    const unsigned char mask_bit = masked ? 0x80 : 0;
    const size_t n = payload.size();
    if (n < 126) {
        frame += char(mask_bit | n);
    } else if (n <= 0xFFFF) {
        frame += char(mask_bit | 126);
        frame += char(n >> 8);
        frame += char(n & 0xFF);
    } else {
        frame += char(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += char((uint64_t(n) >> shift) & 0xFF);
    }
    if (!masked) return frame + payload;
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    frame.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < n; i++) frame += char(payload[i] ^ key[i % 4]);
    return frame;
}

struct server_frame {
    int opcode;
    std::string payload;
};

class websocket_fixture : public accounts_fixture {
protected:
    struct client {
        int fd = -1;
        int32_t id = 0;
    };

    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        ASSERT_TRUE(listener.bind(0, false, parse_ip_address(str("127.0.0.1"))));
        listener.listen(64);
        clear_srv_queue();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        http_requests.clear();
        http_sessions.clear();
        for (const client& c : clients) ::close(c.fd);
        cobjs.clear();
        legs.clear();
        clear_srv_queue();
        accounts_fixture::TearDown();
    }

    // A WebSocket connection whose session has that type, account ("id")
    // and domain; without a type, no session at all.
    client open(session::session_t type, int account, int domain, bool with_session = true)
        REQUIRES(ctrl_run_mutex)
    {
        client c;
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(listener.get_port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        c.id = next_id++;
        http_request& connection = http_requests[c.id];
        connection.id = c.id;
        connection.conn.accept(listener);
        connection.kind = http_request::websocket;
        if (with_session) {
            const str id = str::sprintf("s%d", str::make_arg(int(c.id)));
            session& s = http_sessions[id];
            s.type = type;
            if (account != 0) s.variables[str("id")] = str(account, 1);
            if (domain != 0) s.variables[str("domain")] = str(domain, 1);
            connection.set_session(id);
        }
        clients.push_back(c);
        return c;
    }

    bool alive(const client& c) REQUIRES(ctrl_run_mutex) { return http_requests.count(c.id) != 0; }
    http_request& connection_of(const client& c) REQUIRES(ctrl_run_mutex) { return http_requests.at(c.id); }

    // One read of these bytes, as the main loop hands it over.
    void deliver(const client& c, const std::string& data) REQUIRES(ctrl_run_mutex)
    {
        http_request& connection = connection_of(c);
        connection.input = value_of(data);
        read_websocket_input(connection);
    }
    void command(const client& c, const std::string& json) REQUIRES(ctrl_run_mutex)
    {
        deliver(c, client_frame(1, json));
    }

    // Everything written to the client so far, output the socket did not
    // take at once written as the main loop would. A write on loopback is
    // in the peer's queue when it returns, so nothing needs waiting for.
    std::string written(const client& c) NO_THREAD_SAFETY_ANALYSIS
    {
        std::string data;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                data.append(buffer, size_t(n));
                continue;
            }
            const auto found = http_requests.find(c.id);
            if (found == http_requests.end() || !found->second.conn.output_pending()) break;
            found->second.flush();
        }
        return data;
    }
    // The same, taken apart as server frames (never masked).
    std::vector<server_frame> frames(const client& c)
    {
        const std::string data = written(c);
        std::vector<server_frame> list;
        size_t at = 0;
        while (at + 2 <= data.size()) {
            const int opcode = data[at] & 0x0F;
            uint64_t length = uint8_t(data[at + 1]) & 0x7F;
            size_t head = 2;
            if (length == 126) {
                length = (uint64_t(uint8_t(data[at + 2])) << 8) | uint8_t(data[at + 3]);
                head = 4;
            } else if (length == 127) {
                length = 0;
                for (int i = 0; i < 8; i++) length = (length << 8) | uint8_t(data[at + 2 + i]);
                head = 10;
            }
            list.push_back({opcode, data.substr(at + head, length)});
            at += head + length;
        }
        return list;
    }
    std::vector<std::string> texts(const client& c)
    {
        std::vector<std::string> list;
        for (const server_frame& f : frames(c))
            if (f.opcode == 1) list.push_back(f.payload);
        return list;
    }

    tcp listener;
    std::vector<client> clients;
    int32_t next_id = 1;
};

}  // namespace ws_test
