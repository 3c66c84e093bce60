// A web server of the tests' own behind the connection object, and a plain
// client of it: the connection tests and the network tests run the real main
// loop in a namespace of their own with this server installed.
#pragma once
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <string>

#include "core/string/batched_writes.h"
#include "core/string/str.h"
#include "core/text/message_framing.h"
#include "media/audio/wav_stream.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/net/access_list.h"
#include "runtime/net/local_interfaces.h"
#include "server/listening_ports.h"
#include "server/run_server.h"
#include "server/settings.h"
#include "server/web_connections.h"
#include "web/server/connection.h"

namespace web_test {

// Requests the server has seen, and the status each found on entry.
inline int handled = 0;
inline int code_on_entry = 0;

inline void answer(http_request& request, const char* status, const str& body)
{
    str head = str::sprintf("%s %S\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n", str::make_arg(request.http_version),
                            str::make_arg(status), str::make_arg(body.length()));
    if (request.connection_close) head += "Connection: close\r\n";
    request.send(head + str("\r\n") + body);
}

// By path: "/echo" answers "echo N"; "/body" answers with the request's
// body; "/hold" holds its answer "held" back 2 seconds; "/written" answers
// "written" once its file "written.txt", handed to the batch writer, is
// durable; "/refuse" sets 404
// and says so; "/file/NAME" streams the file, "/wav/NAME" the audio file as
// 16-bit WAV, each with its length; anything else 404.
inline void handle(http_request& request, const str& message) REQUIRES(ctrl_run_mutex)
{
    handled++;
    code_on_entry = request.response_code;
    const str path = request.headers.get_line(0).word(1, str(" "));
    if (path == "/echo") {
        answer(request, "200 OK", str::sprintf("echo %d", str::make_arg(handled)));
    } else if (path == "/body") {
        answer(request, "200 OK", get_body_after_headers(message));
    } else if (path == "/hold") {
        slowdown(request, 2);
        answer(request, "200 OK", str("held"));
    } else if (path == "/written") {
        hold_answer_for_writes(request);
        hand_off_write(str("written"), str("written.txt"));
        answer(request, "200 OK", str("written"));
        answer_after_writes(request);
    } else if (path.leftstr(6) == "/file/") {
        if (!request.send_file(path.midstr(6), str("application/octet-stream")))
            answer(request, "404 Not Found", str("no such file"));
    } else if (path.leftstr(5) == "/wav/") {
        if (!stream_wav(request, path.midstr(5))) {
            answer(request, "404 Not Found", str("no such recording"));
        } else {
            request.send(str::sprintf("%s 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: %d\r\n\r\n",
                                      str::make_arg(request.http_version), str::make_arg(request.wav().size())));
        }
    } else {
        request.response_code = 404;
        answer(request, "404 Not Found", str("not here"));
    }
}

inline void install()
{
    handled = 0;
    register_web_connections();
    install_boundary(web_request_hooks, {.handle_request = handle});
}

inline void remove()
{
    http_requests.clear();
    web_connection_hooks = web_connection_duties();
    web_request_hooks = web_request_duties();
}

// This server on 127.0.0.1:8080 over fresh settings, its listener open.
inline void listen_on_loopback() REQUIRES(ctrl_run_mutex)
{
    http_port_timer.clear();
    init_registry();
    ipv4_enabled = true;
    next_connection_id = 1;
    install();
    http_set_port2(str("127.0.0.1:8080"), false, web_service);
    ASSERT_EQ(web_listeners.size(), 1u);
    run_server_cycle(0);
}

// Closes the listener and forgets the connections and the addresses' counts.
inline void stop_listening() REQUIRES(ctrl_run_mutex)
{
    http_port_timer.clear();
    remove();
    web_listeners.clear();
    web_listeners_changed();
    bw_clear_all();
}

// Runs cycles until the condition holds or the bound passes.
inline bool serve_until(const std::function<bool()>& condition,
                        std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) REQUIRES(ctrl_run_mutex)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        run_server_cycle(20);
    }
    return true;
}

// The reply with every date of the replies' form ("Thu, 05-Jan-2017
// 09:06:27 GMT") written "<date>"; a date of any other form stays as it is.
inline std::string masked_dates(const std::string& text)
{
    static const std::regex date("Date: [A-Z][a-z]{2}, [0-9]{2}-[A-Z][a-z]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT");
    return std::regex_replace(text, date, "Date: <date>");
}

// A blocking TCP client of a loopback port.
class client {
public:
    explicit client(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~client()
    {
        if (fd >= 0) ::close(fd);
    }
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    bool send_text(const std::string& text)
    {
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }
    // Serves the loop until the text received so far ends with the marker
    // (or the server's end, or the bound); returns what came and takes it.
    std::string read_until(const std::string& marker, bool& ended) REQUIRES(ctrl_run_mutex)
    {
        ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!marker.empty() && received.size() >= marker.size() &&
                received.compare(received.size() - marker.size(), marker.size(), marker) == 0)
                break;
            run_server_cycle(10);
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) != 1) continue;
            char buffer[8192];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ended = true;
                break;
            }
            received.append(buffer, size_t(n));
        }
        std::string taken;
        taken.swap(received);
        return taken;
    }

    // Serves the loop until n bytes have come (or the end, or the bound);
    // returns them and keeps the rest.
    std::string read_bytes(size_t n, bool& ended) REQUIRES(ctrl_run_mutex)
    {
        ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
        while (received.size() < n && std::chrono::steady_clock::now() < deadline) {
            run_server_cycle(10);
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) != 1) continue;
            char buffer[65536];
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ended = true;
                break;
            }
            received.append(buffer, size_t(got));
        }
        std::string taken = received.substr(0, std::min(n, received.size()));
        received.erase(0, taken.size());
        return taken;
    }
    // Serves a few cycles; true when nothing at all has come meanwhile.
    bool quiet(int cycles = 5) REQUIRES(ctrl_run_mutex)
    {
        for (int i = 0; i < cycles; i++) run_server_cycle(10);
        pollfd p{fd, POLLIN, 0};
        return received.empty() && poll(&p, 1, 0) == 0;
    }

    int fd = -1;
    bool connected = false;
    std::string received;
};

// The server's side of the newest connection, once the loop has taken it.
inline http_request* accept_newest(size_t count) REQUIRES(ctrl_run_mutex)
{
    if (!serve_until([&] { return http_requests.size() == count; })) return nullptr;
    return &http_requests.rbegin()->second;
}

// A second client that asks once a file stream runs and notes whether its
// answer came while the stream still ran: a stream must not hold up the
// other connections. serve() is one cycle of the loop, for run_peer_while.
class asked_meanwhile {
public:
    asked_meanwhile(int port, std::string request, std::string answer_mark)
        : other(port), request(std::move(request)), answer_mark(std::move(answer_mark))
    {
    }
    void serve() REQUIRES(ctrl_run_mutex)
    {
        run_server_cycle(10);
        bool streaming = false;
        for (const auto& [id, connection] : http_requests) streaming = streaming || connection.streamed_fd() >= 0;
        if (!asked && streaming) asked = other.send_text(request);
        pollfd p{other.fd, POLLIN, 0};
        if (asked && !answered && poll(&p, 1, 0) == 1) {
            char buffer[1024];
            const ssize_t n = recv(other.fd, buffer, sizeof buffer, 0);
            if (n > 0) other.received.append(buffer, size_t(n));
            answered = streaming && other.received.find(answer_mark) != std::string::npos;
        }
    }

    client other;
    bool asked = false;
    bool answered = false;

private:
    std::string request;
    std::string answer_mark;
};

}  // namespace web_test
