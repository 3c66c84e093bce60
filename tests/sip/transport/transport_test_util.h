// Helpers of the SIP transport tests: a log capture, child processes (sipp)
// whose exit code counts and the scratch folder of a sipp run, a loopback
// stream pair, the emptying of the SIP tables between tests, and a small
// serving loop that reads the SIP tables the way the SIP thread does, with
// every framed message recorded. Namespaces and peer checks come from
// tests/support.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/string/str.h"
#include "core/text/message_framing.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/poller.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_status.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"

// SetUp's entry into the namespace of its suite (ns, a test_namespace*): a
// failure in CI or a skip elsewhere when the namespace could not be made,
// else the test's thread inside it while inside (a
// std::unique_ptr<inside_namespace>) lives.
#define ENTER_TEST_NAMESPACE(ns, inside)                                                      \
    do {                                                                                      \
        if (!(ns)->ready)                                                                     \
            PEER_MISSING("could not create the network namespace " << (ns)->name << " (needs root)"); \
        (inside) = std::make_unique<inside_namespace>((ns)->name);                            \
        ASSERT_TRUE((inside)->entered) << "setns into " << (ns)->name << " failed";           \
    } while (0)

namespace transport_test {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

inline const str loopback4()
{
    return str(127, 0, 0, 1);
}

inline str loopback6()
{
    unsigned char bytes[16] = {};
    bytes[15] = 1;
    return str(bytes, 16);
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Keeps the lines of the system log in memory; the levels of the categories
// given are raised to 9 for the test's lifetime.
class log_capture : public system_log_capture {
public:
    explicit log_capture(std::vector<int> categories = {log_category::GENERAL, log_category::SIP})
        : system_log_capture(std::move(categories))
    {
    }
};

// The first datagram with content a UDP socket of the test receives within
// the wait; empty when none came.
inline std::string receive_datagram(udp& socket, int limit_ms)
{
    auto deadline = steady_clock::now() + milliseconds(limit_ms);
    while (steady_clock::now() < deadline) {
        pollfd p{socket.get_socket(), POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        str data;
        ip_port source;
        socket.recv(data, source);
        if (!data.empty()) return text_of(data);
    }
    return std::string();
}

// Every datagram a UDP socket of the test receives: the wait is for the
// first, then the socket is read until it stays quiet for 50 ms.
inline std::vector<std::string> received_datagrams(udp& socket, int limit_ms)
{
    std::vector<std::string> result;
    for (;;) {
        pollfd p{socket.get_socket(), POLLIN, 0};
        if (poll(&p, 1, result.empty() ? limit_ms : 50) <= 0) return result;
        str data;
        ip_port source;
        socket.recv(data, source);
        result.push_back(text_of(data));
    }
}

// A child process in its own process group, its output in files; always
// ended by the test.
struct child_process {
    pid_t pid = -1;
    int status = -1;
    bool start(const std::vector<std::string>& arguments, const std::string& out, const std::string& err)
    {
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid = spawn_in_own_group(arguments, files);
        return pid > 0;
    }
    bool running()
    {
        if (pid <= 0) return false;
        int child_status;
        if (waitpid(pid, &child_status, WNOHANG) == pid) {
            status = child_status;
            pid = -1;
            return false;
        }
        return true;
    }
    // The exit code, or -1 when it did not exit normally.
    int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    // Gives the child the time to end on its own, doing meanwhile's work (or
    // sleeping 20 ms) between looks, then ends it if it still runs.
    void finish(milliseconds limit, const std::function<void()>& meanwhile = {})
    {
        const auto deadline = steady_clock::now() + limit;
        while (running() && steady_clock::now() < deadline) {
            if (meanwhile)
                meanwhile();
            else
                std::this_thread::sleep_for(milliseconds(20));
        }
        stop();
    }
    void stop()
    {
        if (pid <= 0) return;
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
    }
    ~child_process() { stop(); }
};

// The scratch folder of one sipp run under /tmp: the scenario, sipp's output
// and its error log; the files and the folder go when the run ends, however
// the test ends.
struct sipp_folder {
    std::string folder, scenario, out, err, errors;

    // Makes /tmp/vantrel_<tag>_XXXXXX and writes the scenario into it.
    bool make(const std::string& tag, const std::string& scenario_text)
    {
        std::string pattern = "/tmp/vantrel_" + tag + "_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return false;
        folder = pattern;
        scenario = folder + "/scenario.xml";
        out = folder + "/out.txt";
        err = folder + "/err.txt";
        errors = folder + "/errors.log";
        std::ofstream(scenario) << scenario_text;
        return true;
    }
    // What sipp said of its run: its standard error, then its error log.
    std::string report() const { return read_file(err) + read_file(errors); }
    ~sipp_folder()
    {
        if (folder.empty()) return;
        for (const std::string& file : {scenario, out, err, errors}) std::remove(file.c_str());
        rmdir(folder.c_str());
    }
};

// What one sipp run ended with: whether it started, its exit code and what
// it said (standard error, then its error log).
struct sipp_outcome {
    bool started = false;
    int exit_code = -1;
    std::string output;
};

// sipp in the namespace against 127.0.0.1:5060 with the scenario, one call
// (-m 1, service "pbx"), the extra arguments after the usual ones; bounded to
// timeout_s and ten seconds more. meanwhile runs while it lasts.
inline sipp_outcome run_sipp_once(const std::string& ns_name, const std::string& scenario,
                                  const std::string& transport, const std::vector<std::string>& extra,
                                  int timeout_s, const std::function<void()>& meanwhile = {})
{
    sipp_outcome result;
    sipp_folder files;
    if (!files.make("sipp", scenario)) return result;
    std::vector<std::string> arguments = {"ip", "netns", "exec", ns_name, "sipp", "127.0.0.1:5060", "-sf",
                                          files.scenario, "-t", transport, "-i", "127.0.0.1", "-m", "1", "-s",
                                          "pbx", "-nostdin", "-timeout", std::to_string(timeout_s) + "s",
                                          "-timeout_error", "-trace_err", "-error_file", files.errors};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    child_process sipp;
    result.started = sipp.start(arguments, files.out, files.err);
    if (!result.started) return result;
    sipp.finish(std::chrono::seconds(timeout_s + 10), meanwhile);
    result.exit_code = sipp.exit_code();
    result.output = files.report();
    return result;
}

// Empties what the transport keeps between packets: the pending packets and
// their Call-ID index, the stream connections, the SIP ports and the engine
// timer queue. Callers hold the engine mutex.
inline void clear_sip_tables() REQUIRES(srv_run_mutex)
{
    clear_pending_packets();
    clear_refusal_tally();
    sip_connections.clear();
    sip_close_ports();
    while (sip_thread_queue.size() > 0) sip_thread_queue.next();
}

// The real SIP loop on a thread of its own while a test runs: start() begins
// it, stop() (or the end of the holder) asks it to end and joins it. While
// it runs the process is no longer single-threaded, so srv_run_mutex really
// locks; the flag is set before the thread exists and put back after it
// ended. Neither is called with srv_run_mutex held.
class sip_loop_thread {
public:
    void start()
    {
        was_single_threaded = single_threaded;
        single_threaded = false;
        worker = std::thread([this] { run_sip_loop(stopping); });
    }
    void stop()
    {
        if (!worker.joinable()) return;
        stop_sip_loop(stopping);
        worker.join();
        single_threaded = was_single_threaded;
    }
    ~sip_loop_thread() { stop(); }

private:
    std::atomic<bool> stopping{false};
    std::thread worker;
    bool was_single_threaded = true;
};

// The SIP loop of a wire test, which also runs the engine's timers as it
// does in the server.
class engine_sip_threads {
public:
    void start() { sip_loop.start(); }
    void stop() { sip_loop.stop(); }
    ~engine_sip_threads() { stop(); }

private:
    sip_loop_thread sip_loop;
};

// The transport globals a wire test changes (the packet receiver, the
// address families), taken when it begins and put back when it ends.
struct saved_transport_globals {
    sip_packet_function receiver = sip_packet_receiver;
    bool ipv4 = ipv4_enabled;
    bool ipv6 = ipv6_enabled;
    void restore() const
    {
        sip_packet_receiver = receiver;
        ipv4_enabled = ipv4;
        ipv6_enabled = ipv6;
    }
};

// One message as the serving loop handed it on.
struct delivered_packet {
    std::string socket_name;
    std::string packet;
    ip_port source;
    std::string transport;
};

// Records what sip_packet_receiver gets while it lives and optionally
// answers each packet through a handler of the test.
class packet_recorder {
public:
    packet_recorder()
    {
        saved = sip_packet_receiver;
        current() = this;
        sip_packet_receiver = record;
    }
    ~packet_recorder()
    {
        sip_packet_receiver = saved;
        current() = nullptr;
    }
    std::vector<delivered_packet> packets;
    std::function<void(const delivered_packet&)> answer;

private:
    static packet_recorder*& current()
    {
        static packet_recorder* active = nullptr;
        return active;
    }
    static void record(const str& socket_name, const str& packet, const ip_port& source, const str& transport,
                       bool /*webrtc*/)
    {
        packet_recorder* self = current();
        if (self == nullptr) return;
        self->packets.push_back({text_of(socket_name), text_of(packet), source, text_of(transport)});
        if (self->answer) self->answer(self->packets.back());
    }
    sip_packet_function saved = nullptr;
};

// Serves the SIP tables the way the SIP thread does: one datagram per ready
// UDP socket, accepts into sip_connections, stream bytes through the TLS
// layer into the framing, queued output written when the socket takes it.
class serving_loop {
public:
    // Keys of the connections the loop closed, in order.
    std::vector<std::string> closed;

    void pass(int timeout_ms) REQUIRES(srv_run_mutex)
    {
        std::vector<std::pair<int, str>> tags;
        for (auto& [name, socket] : sip_sockets) {
            watch.add(socket.get_socket(), poller::want_read, uint32_t(tags.size()));
            tags.push_back({0, name});
        }
        for (auto& [name, listener] : sip_listeners) {
            watch.add(listener.listener.get_socket(), poller::want_read, uint32_t(tags.size()));
            tags.push_back({1, name});
        }
        for (auto& [key, connection] : sip_connections) {
            unsigned interest = poller::want_read;
            if (connection.connection.output_pending()) interest |= poller::want_write;
            watch.add(connection.connection.get_socket(), interest, uint32_t(tags.size()));
            tags.push_back({2, key});
        }
        int ready = watch.wait(timeout_ms);
        for (int i = 0; i < ready; i++) {
            const poller::event& event = watch.ready(i);
            if (event.tag >= tags.size()) continue;
            const auto& [kind, key] = tags[event.tag];
            if (kind == 0) serve_datagram(key);
            if (kind == 1) accept_connection(key);
            if (kind == 2) serve_connection(key, event.readable, event.writable);
        }
    }

    // Passes until done answers true or the time is up; true when done.
    bool run_until(const std::function<bool()>& done, int limit_ms) REQUIRES(srv_run_mutex)
    {
        auto deadline = steady_clock::now() + milliseconds(limit_ms);
        while (!done()) {
            if (steady_clock::now() >= deadline) return false;
            pass(20);
        }
        return true;
    }

private:
    void serve_datagram(const str& name)
    {
        auto found = sip_sockets.find(name);
        if (found == sip_sockets.end()) return;
        str data;
        ip_port source;
        found->second.recv(data, source);
        if (data.length() <= 4) return;
        str message = cut_message(data);
        if (!message.empty() && sip_packet_receiver) sip_packet_receiver(name, message, source, str("udp"), false);
    }

    void accept_connection(const str& name) REQUIRES(srv_run_mutex)
    {
        auto found = sip_listeners.find(name);
        if (found == sip_listeners.end()) return;
        tcp::connection accepted(found->second.listener);
        sip_connection connection(accepted);
        connection.key = ip_port_to_text(accepted.get_peer());
        connection.opened_by_peer = true;
        if (found->second.tls) connection.start_tls(true);
        if (sip_connection* entry = insert_sip_connection(connection)) entry->schedule_drop();
    }

    void serve_connection(const str& key, bool readable, bool writable) REQUIRES(srv_run_mutex)
    {
        sip_connection* connection = find_sip_connection(key);
        if (connection == nullptr) return;
        if (readable) {
            str data = connection->connection.recv();
            bool keep = true;
            if (data.empty()) {
                // Would-block is no end: only a closed socket ends the entry.
                keep = connection->connection.connected();
            } else {
                str application = connection->take_wire_bytes(data);
                keep = !connection->tls_failed();
                if (keep && !application.empty()) keep = connection->handle_input(application);
            }
            connection = find_sip_connection(key);
            if (connection == nullptr) return;
            if (!keep) {
                closed.push_back(text_of(key));
                sip_connections.erase(key);
                return;
            }
        }
        if (writable && connection->connection.output_pending()) connection->send(str());
    }

    poller watch;
};

// A plain loopback TCP pair: a client socket of the test and the server end
// as our tcp::connection.
struct stream_pair {
    tcp listener;
    int client = -1;
    tcp::connection server_end;

    bool open(bool ipv6 = false)
    {
        if (!listener.bind(0, false, ipv6 ? loopback6() : loopback4())) return false;
        client = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0) return false;
        int connected;
        if (ipv6) {
            sockaddr_in6 where{};
            ip_port_to_sockaddr6(ip_port(loopback6(), listener.get_port()), where);
            connected = connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where);
        } else {
            sockaddr_in where{};
            ip_port_to_sockaddr(ip_port(loopback4(), listener.get_port()), where);
            connected = connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where);
        }
        if (connected != 0) return false;
        server_end.accept(listener);
        return server_end.get_socket() >= 0;
    }
    // Everything the client receives within the wait (bounded).
    std::string client_read(int timeout_ms = 2000, size_t at_least = 1)
    {
        std::string result;
        auto deadline = steady_clock::now() + milliseconds(timeout_ms);
        while (result.size() < at_least && steady_clock::now() < deadline) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[65536];
            ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            result.append(buffer, size_t(n));
        }
        return result;
    }
    bool client_write(const std::string& bytes)
    {
        return ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // True when the client sees the end of the stream within the wait.
    bool client_sees_close(int timeout_ms = 2000)
    {
        auto deadline = steady_clock::now() + milliseconds(timeout_ms);
        while (steady_clock::now() < deadline) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[65536];
            ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
        }
        return false;
    }
    ~stream_pair()
    {
        if (client >= 0) close(client);
    }
};

}  // namespace transport_test
