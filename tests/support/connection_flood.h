// A hostile peer for server tests: from one loopback address it opens TCP
// connections to a port at a steady rate (or all at once), writes an opening
// text that never ends a request and then trickles one byte at an interval,
// and notes when the server ends each connection. It runs on a thread that
// enters the test's namespace; while it runs, the process's locks are in
// force.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/sync/mutex.h"
#include "tests/support/network_namespace.h"

class connection_flood {
public:
    struct connection {
        int fd = -1;
        std::chrono::steady_clock::time_point opened;
        std::chrono::steady_clock::time_point ended;
        bool ended_by_server = false;
    };
    struct plan {
        std::string source;  // the address connections come from
        int port = 0;        // on 127.0.0.1
        int count = 0;       // connections in all
        int per_second = 0;  // 0: as fast as they can be made
        std::string opening;  // written once connected; empty: nothing
        std::chrono::milliseconds trickle{0};  // one byte this often; 0: never
    };

    ~connection_flood() { finish(std::chrono::milliseconds(0)); }

    void start(const std::string& ns_name, const plan& what)
    {
        // The flood's thread allocates while the test's does: the locks
        // (the allocator's among them) must be in force meanwhile.
        if (running_floods()++ == 0) {
            was_single_threaded() = single_threaded;
            single_threaded = false;
        }
        runner = std::thread([=, this] {
            inside_namespace inside(ns_name);
            if (!inside.entered) {
                finished_watching.store(true);
                return;
            }
            const auto interval = std::chrono::milliseconds(what.per_second > 0 ? 1000 / what.per_second : 0);
            auto next_open = std::chrono::steady_clock::now();
            auto next_trickle = next_open + what.trickle;
            int made = 0;
            // Opens as planned; afterwards only trickles and watches, until
            // every connection has ended or the caller stops waiting.
            while (!drained.load()) {
                const auto now = std::chrono::steady_clock::now();
                while (made < what.count && !stopping.load() && now >= next_open) {
                    open_one(what);
                    made++;
                    next_open += interval;
                }
                if (what.trickle.count() > 0 && now >= next_trickle) {
                    for (connection& c : connections)
                        if (c.fd >= 0) send(c.fd, "x", 1, MSG_NOSIGNAL);
                    next_trickle = now + what.trickle;
                }
                opened_all.store(made == what.count);
                watch(10);
                if ((made == what.count || stopping.load()) && all_ended()) break;
            }
            for (connection& c : connections)
                if (c.fd >= 0) close(c.fd);
        });
    }
    // True once every planned connection has been opened.
    bool all_opened() const { return opened_all.load(); }
    // Connections open at the moment (those the server has not ended).
    int open_now() const { return still_open.load(); }
    // Stops opening and waits up to the bound for the server to end the rest.
    void finish(std::chrono::milliseconds bound)
    {
        stopping.store(true);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!finished_watching.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        drained.store(true);
        if (runner.joinable()) {
            runner.join();
            if (--running_floods() == 0) single_threaded = was_single_threaded();
        }
    }

    // Read after finish.
    std::vector<connection> connections;

private:
    void open_one(const plan& what)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, what.source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(what.port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            if (fd >= 0) close(fd);
            return;
        }
        // Bounded, so that a server that stops taking connections cannot
        // stall the flood: the connection then counts as ended at once.
        timeval bound{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        connection c{fd, std::chrono::steady_clock::now(), {}, false};
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(fd);
            c.fd = -1;
            c.ended = c.opened;
            connections.push_back(c);
            return;
        }
        if (!what.opening.empty()) send(fd, what.opening.data(), what.opening.size(), MSG_NOSIGNAL);
        connections.push_back(c);
        still_open++;
    }
    void watch(int timeout_ms)
    {
        std::vector<pollfd> polled;
        std::vector<size_t> which;
        for (size_t i = 0; i < connections.size(); i++) {
            if (connections[i].fd < 0) continue;
            polled.push_back({connections[i].fd, POLLIN, 0});
            which.push_back(i);
        }
        if (polled.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return;
        }
        if (poll(polled.data(), polled.size(), timeout_ms) <= 0) return;
        for (size_t k = 0; k < polled.size(); k++) {
            if (!(polled[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            connection& c = connections[which[k]];
            char buffer[4096];
            // Whatever the server writes is read; only its end counts.
            if (recv(c.fd, buffer, sizeof buffer, 0) > 0) continue;
            c.ended = std::chrono::steady_clock::now();
            c.ended_by_server = true;
            close(c.fd);
            c.fd = -1;
            still_open--;
        }
    }
    bool all_ended()
    {
        for (const connection& c : connections)
            if (c.fd >= 0) return false;
        finished_watching.store(true);
        return true;
    }

    // Floods running in the process, and the lock state before the first.
    static int& running_floods()
    {
        static int count = 0;
        return count;
    }
    static bool& was_single_threaded()
    {
        static bool value = true;
        return value;
    }

    std::thread runner;
    std::atomic<bool> stopping{false};
    std::atomic<bool> drained{false};
    std::atomic<bool> finished_watching{false};
    std::atomic<bool> opened_all{false};
    std::atomic<int> still_open{0};
};
