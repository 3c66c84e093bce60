// The SIP thread on loopback: woken at once when another thread opens a
// socket, datagrams told apart (STUN answered, keep-alive bytes swallowed,
// garbage logged, one message per datagram), stream connections accepted
// all at once under the connection limit and each source's share and pace,
// closed connections erased, and DNS queries leaving on the client socket of
// their family; refusals of earlier answers read until the socket polls
// quiet.
#include "sip/transport/sip_thread.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/dns/dns_resolver.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/poller.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "sip/transport/stun.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

std::string options_request(const std::string& branch)
{
    return "OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK" + branch + "\r\n"
           "From: <sip:test@127.0.0.1>;tag=1\r\n"
           "To: <sip:pbx@127.0.0.1>\r\n"
           "Call-ID: " + branch + "@test\r\n"
           "CSeq: 1 OPTIONS\r\n"
           "Content-Length: 0\r\n\r\n";
}

// Polls the condition with srv_run_mutex held, as the loop changes what it reads.
bool wait_until(const std::function<bool()>& condition, int limit_ms = 3000)
{
    auto deadline = steady_clock::now() + milliseconds(limit_ms);
    for (;;) {
        srv_run_mutex.lock();
        bool done = condition();
        srv_run_mutex.unlock();
        if (done) return true;
        if (steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

int connect_client(int port)
{
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    ip_port_to_sockaddr(ip_port(loopback4(), port), where);
    if (connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        close(client);
        return -1;
    }
    return client;
}

int local_port_of(int fd)
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

bool sees_close(int client, int limit_ms = 2000)
{
    auto deadline = steady_clock::now() + milliseconds(limit_ms);
    while (steady_clock::now() < deadline) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        if (recv(client, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
}

class sip_thread_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_engine_setting(setting::sip_rate, "");
        set_engine_setting(setting::sip_threads, "");
        reset();
    }
    void TearDown() override
    {
        loop.reset();
        reset();
        set_engine_setting(setting::sip_rate, "");
        set_engine_setting(setting::sip_threads, "");
        sip_thread_hooks = sip_thread_functions();
    }
    static void reset()
    {
        srv_run_mutex.lock();
        forget_source_paces();
        sip_connections.clear();
        sip_close_ports();
        while (sip_thread_queue.size() > 0) sip_thread_queue.next();
        srv_run_mutex.unlock();
    }
    // A SIP UDP socket on loopback, entered as another thread would.
    int open_udp_socket()
    {
        srv_run_mutex.lock();
        udp& socket = sip_sockets[str("udp:1")];
        EXPECT_TRUE(socket.bind(0, loopback4(), false));
        int port = socket.get_port();
        sip_tables_changed();
        srv_run_mutex.unlock();
        return port;
    }
    int open_listener()
    {
        srv_run_mutex.lock();
        tcp_tls_socket& entry = sip_listeners[str("1")];
        EXPECT_TRUE(entry.listener.bind(0, true, loopback4()));
        int port = entry.listener.get_port();
        sip_tables_changed();
        srv_run_mutex.unlock();
        return port;
    }
    void start_loop()
    {
        loop = std::make_unique<sip_loop_thread>();
        loop->start();
    }

    log_capture log{{log_category::GENERAL, log_category::SIP, log_category::REGISTER}};
    packet_recorder recorder;
    std::unique_ptr<sip_loop_thread> loop;
};

TEST_F(sip_thread_test, wakes_at_once_when_another_thread_opens_a_socket)
{
    start_loop();
    // Let the loop settle into its long wait with nothing to watch.
    std::this_thread::sleep_for(milliseconds(100));
    auto opened = steady_clock::now();
    int port = open_udp_socket();
    udp peer;
    ASSERT_TRUE(peer.bind(0, loopback4(), false));
    peer.set(ip_port(loopback4(), port));
    ASSERT_TRUE(peer.send(str(options_request("wake").c_str())));
    ASSERT_TRUE(wait_until([&] { return recorder.packets.size() == 1; }, 3000));
    EXPECT_LT(steady_clock::now() - opened, seconds(3));
    srv_run_mutex.lock();
    EXPECT_EQ(recorder.packets[0].socket_name, "udp:1");
    EXPECT_EQ(recorder.packets[0].transport, "udp");
    EXPECT_EQ(recorder.packets[0].source, ip_port(loopback4(), peer.get_port()));
    srv_run_mutex.unlock();
}

// The loop runs the engine's timers itself: an entry armed by another thread
// while it sleeps wakes it, and the entries run on its thread in due order,
// with no timer thread.
TEST_F(sip_thread_test, runs_the_engine_timers_on_its_own_thread)
{
    struct record {
        std::vector<int> order;
        std::thread::id thread;
        std::thread::id loop_thread;
    };
    static record ran;
    ran = record();
    start_loop();
    std::this_thread::sleep_for(milliseconds(100));
    // The loop's thread, as a zero-delay entry sees it.
    auto note_thread = [](int) REQUIRES(srv_run_mutex) { ran.loop_thread = std::this_thread::get_id(); };
    timeout first, second, third;
    srv_run_mutex.lock();
    first.callback(sip_thread_queue, 0, callback_argument(+note_thread, 0));
    srv_run_mutex.unlock();
    ASSERT_TRUE(wait_until([&] { return ran.loop_thread != std::thread::id(); }));
    EXPECT_NE(ran.loop_thread, std::this_thread::get_id());

    auto note = [](int n) REQUIRES(srv_run_mutex) {
        ran.order.push_back(n);
        ran.thread = std::this_thread::get_id();
    };
    srv_run_mutex.lock();
    // Armed later but due sooner: runs first.
    second.callback(sip_thread_queue, 60 * 1000000LL, callback_argument(+note, 2));
    third.callback(sip_thread_queue, 20 * 1000000LL, callback_argument(+note, 1));
    srv_run_mutex.unlock();
    ASSERT_TRUE(wait_until([&] { return ran.order.size() == 2; }));
    EXPECT_EQ(ran.order, (std::vector<int>{1, 2}));
    EXPECT_EQ(ran.thread, ran.loop_thread);
}

TEST_F(sip_thread_test, datagrams_are_told_apart)
{
    int port = open_udp_socket();
    start_loop();
    udp peer;
    ASSERT_TRUE(peer.bind(0, loopback4(), false));
    peer.set(ip_port(loopback4(), port));

    // A STUN binding request gets the peer's own address back.
    stun_packet request(0x0001, str(), false);
    ASSERT_TRUE(peer.send(request.serialize()));
    std::string answer = receive_datagram(peer, 2000);
    ASSERT_FALSE(answer.empty());
    stun_packet response(str(answer.data(), int(answer.size())), false);
    EXPECT_EQ(response.type, 0x0101);
    EXPECT_EQ(response.transaction_id, request.transaction_id);
    EXPECT_EQ(response.mapped_address, stun_address_value(1, loopback4(), peer.get_port()));

    // Keep-alive bytes vanish without a trace; five bytes of garbage are logged.
    ASSERT_TRUE(peer.send(str("\r\n\r\n")));
    ASSERT_TRUE(peer.send(str("hello")));
    std::string illegal = "Illegal pdu(127.0.0.1:" + std::to_string(peer.get_port()) + "=5): 68656c6c6f";
    ASSERT_TRUE(wait_until([&] { return log.has(illegal); }));
    EXPECT_EQ(log.level_of(illegal), 8);
    EXPECT_EQ(log.count_containing("Illegal pdu"), 1);

    // Two messages in one datagram: the first only.
    std::string both = options_request("first") + options_request("second");
    ASSERT_TRUE(peer.send(str(both.c_str())));
    ASSERT_TRUE(wait_until([&] { return recorder.packets.size() == 1; }));
    std::this_thread::sleep_for(milliseconds(100));
    mutex_guard engine(srv_run_mutex);
    ASSERT_EQ(recorder.packets.size(), 1u);
    EXPECT_EQ(recorder.packets[0].packet, options_request("first"));
    engine.unlock();
}

TEST_F(sip_thread_test, stream_connections_are_framed_and_erased_when_the_peer_closes)
{
    int port = open_listener();
    start_loop();
    int client = connect_client(port);
    ASSERT_GE(client, 0);
    std::string key = "127.0.0.1:" + std::to_string(local_port_of(client));
    std::string two = options_request("a") + "\r\n" + options_request("b");
    ASSERT_EQ(send(client, two.data(), two.size(), MSG_NOSIGNAL), ssize_t(two.size()));
    ASSERT_TRUE(wait_until([&] { return recorder.packets.size() == 2; }));
    srv_run_mutex.lock();
    EXPECT_EQ(recorder.packets[0].packet, options_request("a"));
    EXPECT_EQ(recorder.packets[1].packet, options_request("b"));
    EXPECT_EQ(recorder.packets[1].socket_name, key);
    EXPECT_EQ(recorder.packets[1].transport, "tcp");
    EXPECT_NE(find_sip_connection(str(key.c_str())), nullptr);
    srv_run_mutex.unlock();
    EXPECT_TRUE(log.has("Received SIP connection from " + key));

    close(client);
    ASSERT_TRUE(wait_until([] { return sip_connections.empty(); }));
    EXPECT_EQ(log.level_of("SIP " + key + " closed connection"), 6);
}

TEST_F(sip_thread_test, an_oversized_message_closes_the_connection)
{
    int port = open_listener();
    start_loop();
    int client = connect_client(port);
    ASSERT_GE(client, 0);
    std::string head = "OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\nX-Fill: " + std::string(70000, 'x');
    send(client, head.data(), head.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(sees_close(client, 3000));
    EXPECT_TRUE(wait_until([] { return sip_connections.empty(); }));
    EXPECT_EQ(log.level_of("Received too long packet"), 4);
    close(client);
}

TEST_F(sip_thread_test, the_connection_limit_closes_the_connection_beyond_it)
{
    set_engine_setting(setting::sip_threads, "1");
    int port = open_listener();
    start_loop();
    int first = connect_client(port);
    ASSERT_TRUE(wait_until([] { return sip_connections.size() == 1; }));
    int second = connect_client(port);
    std::string key = "127.0.0.1:" + std::to_string(local_port_of(second));
    EXPECT_TRUE(sees_close(second));
    EXPECT_EQ(log.level_of("Dropping SIP " + key + " because there are too many connections"), 4);
    EXPECT_TRUE(wait_until([] { return sip_connections.size() == 1; }));
    close(first);
    close(second);
}

// The accept pass on its own, without the loop: connections made from the
// loopback addresses given (one each), then one pass over the listener.
class accept_pass_test : public sip_thread_test {
protected:
    // Connects from each source (127.0.0.N) and waits until the listener
    // has them all queued. The client descriptors, in order.
    std::vector<int> connect_from(const std::vector<int>& sources)
    {
        std::vector<int> clients;
        for (int source : sources) {
            int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7f000000u | uint32_t(source));
            sockaddr_in where{};
            ip_port_to_sockaddr(ip_port(loopback4(), port), where);
            EXPECT_EQ(bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
            EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
            clients.push_back(client);
        }
        return clients;
    }
    // One pass over the listener with srv_run_mutex held.
    bool accept_pass()
    {
        srv_run_mutex.lock();
        tcp_tls_socket listener = sip_listeners[str("1")];
        bool fine = accept_sip_connections(listener);
        srv_run_mutex.unlock();
        return fine;
    }
    // The clients whose connection the pass entered, by their index.
    std::vector<size_t> entered(const std::vector<int>& clients)
    {
        std::vector<size_t> found;
        srv_run_mutex.lock();
        for (size_t i = 0; i < clients.size(); i++) {
            sockaddr_in local{};
            socklen_t size = sizeof local;
            getsockname(clients[i], reinterpret_cast<sockaddr*>(&local), &size);
            const std::string key = "127.0.0." + std::to_string(ntohl(local.sin_addr.s_addr) & 0xff) + ":" +
                                    std::to_string(ntohs(local.sin_port));
            const sip_connection* entry = find_sip_connection(str(key.c_str()));
            if (entry == nullptr) continue;
            EXPECT_TRUE(entry->opened_by_peer) << key;
            EXPECT_TRUE(entry->drop_timer.pending()) << key;
            found.push_back(i);
        }
        srv_run_mutex.unlock();
        return found;
    }
    void TearDown() override
    {
        for (int client : clients) close(client);
        sip_thread_test::TearDown();
    }

    int port = 0;
    std::vector<int> clients;
};

TEST_F(accept_pass_test, one_pass_takes_every_waiting_connection)
{
    set_engine_setting(setting::sip_rate, "2");
    port = open_listener();
    clients = connect_from({1, 2, 3, 4, 5, 6, 7});
    EXPECT_TRUE(accept_pass());
    EXPECT_EQ(entered(clients), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
    // Nothing is left waiting: a second pass finds the listener empty.
    EXPECT_TRUE(accept_pass());
    EXPECT_EQ(sip_connections.size(), 7u);
}

// Each source on its own: over its share of the table, or over sip_rate new
// connections within a second, a connection is closed at once, while
// another source's connection in the same pass is entered.
TEST_F(accept_pass_test, a_source_beyond_its_share_or_its_pace_is_closed_and_others_are_not)
{
    const struct {
        const char* name;
        const char* sip_threads;
        const char* sip_rate;
        std::vector<int> sources;
        std::vector<size_t> entered;
        const char* log_line;
    } cases[] = {
        // A limit of 10 gives each address at least four.
        {"share", "10", "", {1, 1, 1, 1, 1, 1, 2}, {0, 1, 2, 3, 6}, "because its address holds 4 connections already"},
        // The default limit of 100 gives ten each.
        {"share_of_the_default", "", "", std::vector<int>(11, 1), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         "because its address holds 10 connections already"},
        {"pace", "", "2", {1, 1, 1, 2, 2}, {0, 1, 3, 4}, "because its address opened more than 2 connections in a second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        log.clear();
        set_engine_setting(setting::sip_threads, c.sip_threads);
        set_engine_setting(setting::sip_rate, c.sip_rate);
        port = open_listener();
        for (int client : clients) close(client);
        clients = connect_from(c.sources);
        EXPECT_TRUE(accept_pass());
        EXPECT_EQ(entered(clients), c.entered);
        for (size_t i = 0; i < clients.size(); i++) {
            if (std::find(c.entered.begin(), c.entered.end(), i) != c.entered.end()) continue;
            EXPECT_TRUE(sees_close(clients[i])) << i;
        }
        EXPECT_EQ(log.count_containing(c.log_line), int(c.sources.size() - c.entered.size())) << c.log_line;
    }
}

TEST_F(accept_pass_test, the_pace_of_a_source_starts_again_each_second)
{
    set_engine_setting(setting::sip_rate, "1");
    port = open_listener();
    clients = connect_from({1, 1});
    EXPECT_TRUE(accept_pass());
    EXPECT_EQ(entered(clients), (std::vector<size_t>{0}));
    std::this_thread::sleep_for(milliseconds(1050));
    std::vector<int> later = connect_from({1});
    clients.push_back(later[0]);
    EXPECT_TRUE(accept_pass());
    EXPECT_EQ(entered(clients), (std::vector<size_t>{0, 2}));
}

// A connection that ends with output still queued was refused: the pending
// requests learn of it, and its registrations are ended either way.
struct closing_record {
    std::vector<std::string> refused;
    std::vector<std::string> expired;
};
closing_record* closing = nullptr;

TEST_F(sip_thread_test, a_closed_connection_ends_its_registrations_and_reports_unsent_output)
{
    closing_record record;
    closing = &record;
    sip_thread_hooks.connection_refused = [](const str& transport, const ip_port& peer) {
        closing->refused.push_back(text_of(transport) + " " + text_of(ip_port_to_text(peer)));
    };
    sip_thread_hooks.find_registration = [](const str& call_id, int& domain) {
        domain = 0;
        return call_id == "known";
    };
    sip_thread_hooks.registration_expired = [](const str& call_id) { closing->expired.push_back(text_of(call_id)); };

    stream_pair pair;
    ASSERT_TRUE(pair.open());
    mutex_guard engine(srv_run_mutex);
    sip_connection connection(pair.server_end);
    connection.key = ip_port_to_text(pair.server_end.get_peer());
    connection.registrations = {str("known"), str("unknown")};
    connection.append_raw(str("queued"));
    ASSERT_NE(insert_sip_connection(connection), nullptr);
    EXPECT_TRUE(handle_sip_socket_input(connection.key, str()));
    // The loop's would-block read is not an end: data keeps the connection.
    engine.unlock();

    std::string peer = text_of(connection.key);
    EXPECT_EQ(record.refused, std::vector<std::string>{"tcp " + peer});
    EXPECT_EQ(record.expired, (std::vector<std::string>{"known", "unknown"}));
    EXPECT_TRUE(log.has("Registration known closed connection, removing it"));
    EXPECT_FALSE(log.has("Registration unknown closed connection, removing it"));
    EXPECT_EQ(log.level_of("Connection refused on " + peer), 5);
    engine.lock();
    sip_connections.clear();
    engine.unlock();
    closing = nullptr;
}

// Answers of a SIP socket that meet closed ports, many at once: each
// refusal reaches the refusal hook once, and the socket polls quiet again,
// so that the loop goes back to its long wait instead of waking at once for
// entries no plain read takes.
TEST_F(sip_thread_test, a_burst_of_refusals_is_read_until_the_socket_polls_quiet)
{
    static std::vector<std::string>* refused = new std::vector<std::string>;
    refused->clear();
    sip_thread_hooks.connection_refused = [](const str& transport, const ip_port& peer) {
        refused->push_back(text_of(transport) + " " + text_of(ip_port_to_text(peer)));
    };
    open_udp_socket();
    srv_run_mutex.lock();
    udp sender = sip_sockets[str("udp:1")];
    sender.report_unreachable();
    srv_run_mutex.unlock();
    start_loop();

    std::vector<std::string> closed;
    {
        std::vector<udp> taken(30);
        for (udp& socket : taken) {
            ASSERT_TRUE(socket.bind(0, loopback4(), false));
            closed.push_back("udp " + text_of(ip_port_to_text(socket.get_local())));
        }
    }
    for (int round = 0; round < 2; round++) {
        for (const std::string& peer : closed) {
            const int port = std::atoi(peer.substr(peer.rfind(':') + 1).c_str());
            sender.set(ip_port(loopback4(), port));
            EXPECT_TRUE(sender.send(str(options_request("refused").c_str())));
        }
    }
    poller watch;
    ASSERT_TRUE(watch.add(sender.get_socket(), poller::want_read));
    ASSERT_TRUE(wait_until([&] { return !refused->empty() && watch.wait(0) == 0; }))
        << "the socket still polls as failed after " << refused->size() << " refusals";
    mutex_guard engine(srv_run_mutex);
    std::map<std::string, int> times;
    for (const std::string& peer : *refused) times[peer]++;
    for (const auto& [peer, count] : times) {
        EXPECT_NE(std::find(closed.begin(), closed.end(), peer), closed.end()) << peer;
        EXPECT_LE(count, 2) << peer;
    }
    engine.unlock();
}

TEST_F(sip_thread_test, dns_queries_leave_on_the_socket_of_their_family)
{
    bool saved4 = ipv4_enabled, saved6 = ipv6_enabled;
    ipv4_enabled = true;
    ipv6_enabled = false;
    open_sip_dns_sockets();
    dns_sender_hooks.send = send_dns_packet;
    ASSERT_GT(dns_client_udp4.get_port(), 0);
    udp server;
    ASSERT_TRUE(server.bind(0, loopback4(), false));
    send_dns_packet(ip_port(loopback4(), server.get_port()), str("query"));
    pollfd p{server.get_socket(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    str data;
    ip_port source;
    server.recv(data, source);
    EXPECT_EQ(text_of(data), "query");
    EXPECT_EQ(source.port, dns_client_udp4.get_port());
    dns_sender_hooks.send = nullptr;
    dns_client_udp4.close();
    ipv4_enabled = saved4;
    ipv6_enabled = saved6;
}

TEST_F(sip_thread_test, dns_client_sockets_one_per_enabled_family_on_a_port_the_system_chooses)
{
    open_sip_dns_sockets();
    const int fd4 = dns_client_udp4.get_socket();
    ASSERT_GE(fd4, 0);
    sockaddr_storage where{};
    socklen_t length = sizeof where;
    ASSERT_EQ(getsockname(fd4, reinterpret_cast<sockaddr*>(&where), &length), 0);
    EXPECT_EQ(where.ss_family, AF_INET);
    EXPECT_NE(reinterpret_cast<sockaddr_in*>(&where)->sin_port, 0);
    if (ipv6_enabled) {
        const int fd6 = dns_client_udp6.get_socket();
        ASSERT_GE(fd6, 0);
        length = sizeof where;
        ASSERT_EQ(getsockname(fd6, reinterpret_cast<sockaddr*>(&where), &length), 0);
        EXPECT_EQ(where.ss_family, AF_INET6);
    }
    dns_sender_hooks.send = nullptr;
    dns_client_udp4.close();
    dns_client_udp6.close();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
