// The control main loop, in two ways. In this process, inside a network
// namespace: cycles driven by the test against real clients (accept order,
// the 503 answer, the connection limit, each address's share of it,
// the deadline for a request head, refused addresses, connection ids, bad
// descriptors, idle reports, wake-ups, datagram checks). And the built
// vantrel in its own namespace: its threads (ps -L), its ports (ss), curl
// and openssl s_client answers, a burst of connections beyond the limit with
// descriptors above 1024, and slow clients of one address that must not
// lock out the web ports.
#include "server/run_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "crypto/x509/certificate_store.h"
#include "ctrl/engine_link.h"
#include "db/schema.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/listening_ports.h"
#include "server/message_link.h"
#include "server/settings.h"
#include "server/web_connections.h"
#include "web/server/connection.h"
#include "tests/server/server_test_util.h"
#include "tests/support/connection_flood.h"
#include "tests/support/descriptor_limit.h"
#include "tests/support/network_namespace.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

struct logged_line {
    int category;
    int level;
    std::string text;
};

std::vector<logged_line> logged_lines()
{
    std::vector<logged_line> lines;
    log_mutex.lock();
    for (const auto& entry : get_system_log().entries) lines.push_back({entry.category, entry.level, text_of(entry.text)});
    log_mutex.unlock();
    return lines;
}

// Level of the last line with that text, -1 when there is none.
int level_of(const std::string& text, int category)
{
    int level = -1;
    for (const logged_line& line : logged_lines())
        if (line.text == text && line.category == category) level = line.level;
    return level;
}

bool logged_prefix(const std::string& prefix)
{
    for (const logged_line& line : logged_lines())
        if (line.text.rfind(prefix, 0) == 0) return true;
    return false;
}

// Empties the kept lines; a marker first, so that the next line is never
// taken for a repeat of one logged before.
void fresh_log()
{
    static int marker = 0;
    log_add_message(log_category::GENERAL, 0, 0, str(("marker " + std::to_string(++marker)).c_str()), str());
    clear_log();
}

// A client of the loop: a blocking TCP connection to a loopback port.
class client {
public:
    // source: the IPv4 loopback address to connect from; 127.0.0.1 when null.
    explicit client(int port, bool ipv6 = false, const char* source = nullptr)
    {
        fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        if (ipv6) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(uint16_t(port));
            to.sin6_addr = in6addr_loopback;
            connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        } else {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(uint16_t(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        }
    }
    ~client() { close_now(); }
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    void close_now()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    bool send_text(const std::string& text) { return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
    bool readable(int timeout_ms = 0)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, timeout_ms) == 1;
    }
    // What arrived until the server's end (or the bound); ended tells
    // whether the end was seen.
    std::string read_all(const std::function<void()>& serve, bool& ended, milliseconds bound = milliseconds(5000))
    {
        std::string got;
        ended = false;
        const auto deadline = steady_clock::now() + bound;
        while (steady_clock::now() < deadline) {
            serve();
            if (!readable()) continue;
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ended = true;
                break;
            }
            got.append(buffer, size_t(n));
        }
        return got;
    }

    int fd = -1;
    bool connected = false;
};

void serve_once() REQUIRES(ctrl_run_mutex)
{
    run_server_cycle(20);
}

std::vector<int32_t> connection_ids()
{
    std::vector<int32_t> ids;
    for (const auto& entry : http_requests) ids.push_back(entry.first);
    return ids;
}

// Runs cycles until the condition holds or the bound passes.
bool serve_until(const std::function<bool()>& condition, milliseconds bound = milliseconds(5000))
    REQUIRES(ctrl_run_mutex)
{
    const auto deadline = steady_clock::now() + bound;
    while (!condition()) {
        if (steady_clock::now() > deadline) return false;
        run_server_cycle(20);
    }
    return true;
}

class control_loop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns.open("loop"); }
    static void TearDownTestSuite() { ns.close(); }

    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        REQUIRE_SUITE_NAMESPACE(ns);
        http_port_timer.clear();
        init_registry();
        ipv4_enabled = true;
        ipv6_enabled = true;
        next_connection_id = 1;
        register_web_connections();
        install_boundary(web_request_hooks, {.handle_request = answer_unavailable});
        logging_active = true;
        set_log_to_stderr(false);
        set_log_length(-1);
        set_log_level(log_category::GENERAL, str("9"));
        set_log_level(log_category::WEBSERVER, str("9"));
        clear_log();
        http_set_port2(str("127.0.0.1:8080 [::1]:8080"), false, web_service);
        ASSERT_EQ(web_listeners.size(), 2u);
        // Leftover wake-ups end the first wait early; take them now.
        run_server_cycle(0);
        clear_log();
    }
    void TearDown() override
    {
        // Its next run belongs to no other test.
        http_port_timer.clear();
        http_requests.clear();
        web_listeners.clear();
        web_listeners_changed();
        snmp_sockets.clear();
        tftp_sockets.clear();
        run_server_hooks = run_server_duties();
        web_connection_hooks = web_connection_duties();
        web_request_hooks = web_request_duties();
        bw_clear_all();
        set_log_level(log_category::GENERAL, str("0"));
        set_log_level(log_category::WEBSERVER, str("0"));
        clear_log();
    }

    inline static suite_namespace ns;
    working_folder folder;
};

TEST_F(control_loop, a_connection_is_read_from_the_cycle_after_its_accept_and_answered)
{
    mutex_guard control(ctrl_run_mutex);
    client peer(8080);
    ASSERT_TRUE(peer.connected);
    ASSERT_TRUE(peer.send_text("GET / HTTP/1.1\r\nHost: pbx\r\n\r\n"));
    run_server_cycle(1000);
    ASSERT_EQ(connection_ids(), (std::vector<int32_t>{1}));
    EXPECT_EQ(next_connection_id, 2);
    // The listeners are walked after the connections: nothing read yet.
    EXPECT_TRUE(http_requests[1].input.empty());
    EXPECT_FALSE(peer.readable(50));

    bool ended = false;
    const std::string answer = peer.read_all(serve_once, ended);
    EXPECT_EQ(answer, unavailable_answer);
    EXPECT_TRUE(ended);
    // The server shut only its own side; the peer's close ends the entry.
    ASSERT_EQ(http_requests.size(), 1u);
    peer.close_now();
    ASSERT_TRUE(serve_until([] { return http_requests.empty(); }));
    EXPECT_EQ(level_of("Connection closed on HTTP", log_category::WEBSERVER), 8);
    EXPECT_EQ(level_of("Delete HTTP connection 1", log_category::WEBSERVER), 6);
}

TEST_F(control_loop, a_request_in_pieces_is_answered_once_its_head_is_complete)
{
    mutex_guard control(ctrl_run_mutex);
    client peer(8080, true);
    ASSERT_TRUE(peer.connected);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 1; }));
    ASSERT_TRUE(peer.send_text("GET / HTTP/1.1\r\nHo"));
    for (int i = 0; i < 5; i++) run_server_cycle(20);
    EXPECT_FALSE(peer.readable());
    ASSERT_TRUE(peer.send_text("st: pbx\r\n\r\n"));
    bool ended = false;
    EXPECT_EQ(peer.read_all(serve_once, ended), unavailable_answer);
    EXPECT_TRUE(ended);
}

TEST_F(control_loop, a_suspended_connection_is_read_but_not_written)
{
    mutex_guard control(ctrl_run_mutex);
    client peer(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 1; }));
    http_request& request = http_requests.begin()->second;
    request.conn.append(str("held back"));
    request.is_suspended = true;
    ASSERT_TRUE(peer.send_text("GET"));
    ASSERT_TRUE(serve_until([&request] { return request.input == "GET"; }));
    for (int i = 0; i < 5; i++) run_server_cycle(20);
    EXPECT_FALSE(peer.readable());
    request.is_suspended = false;
    ASSERT_TRUE(serve_until([&peer] { return peer.readable(); }));
    char buffer[64];
    EXPECT_EQ(std::string(buffer, size_t(recv(peer.fd, buffer, sizeof buffer, 0))), "held back");
}

TEST_F(control_loop, the_connection_limit_closes_what_is_beyond_it_and_keeps_the_ids_going)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::http_threads, str("2"));
    client first(8080);
    client second(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 2; }));
    client third(8080);
    bool ended = false;
    EXPECT_EQ(third.read_all(serve_once, ended), "");
    EXPECT_TRUE(ended);
    EXPECT_EQ(level_of("Current number of HTTP requests 2 has reached maximum 2, further connections will not be "
                       "accepted",
                       log_category::WEBSERVER),
              3);
    EXPECT_EQ(connection_ids(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(next_connection_id, 3);

    first.close_now();
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 1; }));
    client fourth(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 2; }));
    EXPECT_EQ(connection_ids(), (std::vector<int32_t>{2, 3}));

    // No limit set, or 0: every connection is taken and closed at once.
    http_requests.clear();
    for (const char* limit : {"", "0"}) {
        ctrl_write_setting(setting::http_threads, str(limit));
        fresh_log();
        client refused(8080);
        EXPECT_EQ(refused.read_all(serve_once, ended), "") << limit;
        EXPECT_TRUE(ended) << limit;
        EXPECT_TRUE(http_requests.empty()) << limit;
        EXPECT_EQ(level_of("Current number of HTTP requests 0 has reached maximum 0, further connections will not be "
                           "accepted",
                           log_category::WEBSERVER),
                  3)
            << limit;
    }
}

TEST_F(control_loop, a_refused_address_is_closed_and_uses_up_its_id)
{
    mutex_guard control(ctrl_run_mutex);
    bw_add_source(ip_port(parse_ip_address(str("127.0.0.1")), 0), 32, false, bw_transport::prefix_only);
    client peer(8080);
    bool ended = false;
    EXPECT_EQ(peer.read_all(serve_once, ended), "");
    EXPECT_TRUE(ended);
    EXPECT_TRUE(http_requests.empty());
    EXPECT_EQ(level_of("Could not accept HTTP connection", log_category::WEBSERVER), 3);
    EXPECT_EQ(level_of("Rejecting blacklisted IP address 127.0.0.1", log_category::GENERAL), 8);
    EXPECT_EQ(next_connection_id, 2);

    // IPv6 is not on the list: served as usual, with the next id.
    client allowed(8080, true);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 1; }));
    EXPECT_EQ(connection_ids(), (std::vector<int32_t>{2}));
}

TEST_F(control_loop, connection_ids_wrap_to_one_past_the_largest_int_and_skip_ids_in_use)
{
    mutex_guard control(ctrl_run_mutex);
    client a(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 1; }));
    next_connection_id = INT32_MAX;
    client b(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 2; }));
    EXPECT_EQ(next_connection_id, 1);
    client c(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 3; }));
    EXPECT_EQ(connection_ids(), (std::vector<int32_t>{1, 2, INT32_MAX}));
    EXPECT_EQ(next_connection_id, 3);
}

TEST_F(control_loop, descriptors_beyond_1023_are_watched_and_served)
{
    mutex_guard control(ctrl_run_mutex);
    ASSERT_TRUE(raise_descriptor_limit(2048));
    std::vector<int> fillers;
    while (fillers.empty() || fillers.back() < 1100) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
    }
    // A listener beyond 1023 too, and a connection accepted on it.
    http_set_port2(str("127.0.0.1:8085"), true, web_service);
    EXPECT_GT(web_listeners.back().listener.get_socket(), 1100);
    client on_high_listener(8085);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 1; }));

    client peer(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 2; }));
    EXPECT_GT(http_requests.rbegin()->second.conn.get_socket(), 1100);
    ASSERT_TRUE(peer.send_text("GET / HTTP/1.0\r\n\r\n"));
    bool ended = false;
    EXPECT_EQ(peer.read_all(serve_once, ended), unavailable_answer);
    EXPECT_TRUE(ended);
    http_requests.clear();
    web_listeners.clear();
    for (int fd : fillers) close(fd);
}

TEST_F(control_loop, curl_gets_the_unavailable_answer)
{
    mutex_guard control(ctrl_run_mutex);
    REQUIRE_PEER("curl");
    for (const char* url : {"http://127.0.0.1:8080/", "http://[::1]:8080/index.html"}) {
        const peer_result curl =
            run_peer_while(ns->inside(std::string("curl -s --max-time 10 -w ' %{http_code}' ") + url), serve_once);
        EXPECT_EQ(curl.status, 0) << url;
        EXPECT_EQ(curl.output, "503 Service Unavailable\r\n 503") << url;
    }
    // Both connections end with curl's close.
    EXPECT_TRUE(serve_until([] { return http_requests.empty(); }));
}

TEST_F(control_loop, an_idle_connection_ends_by_its_timer_and_its_number_serves_the_next)
{
    mutex_guard control(ctrl_run_mutex);
    struct clock_guard {
        ~clock_guard()
        {
            rtimestamp_source = monotonic_clock;
            request_head_seconds = 15;
        }
    } restore;
    // The idle timer alone: the deadline for a request head is out of the way.
    request_head_seconds = 3600;
    fake_now_ns = 2000000000000000;
    rtimestamp_source = fake_clock;
    ctrl_write_setting(setting::web_timeout, str("5"));
    client idle(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 1; }));
    const int idle_fd = http_requests.begin()->second.conn.get_socket();

    fake_now_ns += 4 * int64_t(1000000000);
    run_due_timers();
    EXPECT_EQ(http_requests.size(), 1u);
    // The next connection waits on the listener while the timer runs, as it
    // does on the control timer thread while the loop waits.
    client next(8080);
    fake_now_ns += int64_t(1000000000);
    run_due_timers();
    EXPECT_TRUE(http_requests.empty());
    EXPECT_EQ(level_of("Delete HTTP connection 1", log_category::WEBSERVER), 6);

    // It gets the freed number, watched all the same.
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 1; }));
    EXPECT_EQ(http_requests.begin()->second.conn.get_socket(), idle_fd);
    bool ended = false;
    EXPECT_EQ(idle.read_all(serve_once, ended), "");
    EXPECT_TRUE(ended);
    ASSERT_TRUE(next.send_text("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(next.read_all(serve_once, ended), unavailable_answer);

    // Not positive: 60 seconds.
    ctrl_write_setting(setting::web_timeout, str("0"));
    client third(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 2; }));
    const int32_t third_id = http_requests.rbegin()->first;
    fake_now_ns += 59 * int64_t(1000000000);
    run_due_timers();
    // The earlier one had its 5 seconds; the new one waits its 60.
    EXPECT_EQ(connection_ids(), (std::vector<int32_t>{third_id}));
    fake_now_ns += 2 * int64_t(1000000000);
    run_due_timers();
    EXPECT_TRUE(http_requests.empty());
}

// Input does not extend the time for a request head: a client that trickles
// a head it never ends is deleted when its deadline passes, as is one that
// keeps its connection after the answer without asking again.
TEST_F(control_loop, a_request_head_must_be_complete_within_its_deadline)
{
    mutex_guard control(ctrl_run_mutex);
    struct clock_guard {
        ~clock_guard() { rtimestamp_source = monotonic_clock; }
    } restore;
    fake_now_ns = 2000000000000000;
    rtimestamp_source = fake_clock;
    constexpr int64_t second = 1000000000;
    ctrl_write_setting(setting::web_timeout, str("60"));
    ASSERT_EQ(request_head_seconds, 15);

    client trickling(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 1; }));
    client answered(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 2; }));
    const int64_t accepted = fake_now_ns;
    // A byte every four seconds, far from a whole head; then, three seconds
    // before the deadline, the other asks in full.
    const std::string pieces = "GET";
    for (size_t i = 0; i < pieces.size(); i++) {
        ASSERT_TRUE(trickling.send_text(pieces.substr(i, 1)));
        ASSERT_TRUE(serve_until([&] { return http_requests.begin()->second.input.length() == int(i + 1); }));
        fake_now_ns += 4 * second;
        run_due_timers();
        ASSERT_EQ(http_requests.size(), 2u);
    }
    ASSERT_TRUE(answered.send_text("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(serve_until([] { return !http_requests.rbegin()->second.headers.empty(); }));
    const int64_t answer_time = fake_now_ns;

    fake_now_ns = accepted + 15 * second;
    run_due_timers();
    EXPECT_EQ(connection_ids(), (std::vector<int32_t>{2}));
    EXPECT_EQ(level_of("HTTP connection 1 sent no complete request within 15 s", log_category::WEBSERVER), 5);
    bool ended = false;
    EXPECT_EQ(trickling.read_all(serve_once, ended), "");
    EXPECT_TRUE(ended);

    // The answered one may ask again (or close) within 15 s of its answer.
    fake_now_ns = answer_time + 14 * second;
    run_due_timers();
    EXPECT_EQ(connection_ids(), (std::vector<int32_t>{2}));
    fake_now_ns = answer_time + 15 * second;
    run_due_timers();
    EXPECT_TRUE(http_requests.empty());
    EXPECT_EQ(answered.read_all(serve_once, ended), unavailable_answer);
    EXPECT_TRUE(ended);
}

// One address gets a tenth of the web connections, and at least 16; a
// connection beyond that is closed at once, while other addresses are still
// taken.
TEST_F(control_loop, one_address_holds_at_most_its_share_of_the_web_connections)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        const char* limit;
        size_t share;
    } cases[] = {{"20", 16}, {"300", 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        http_requests.clear();
        fresh_log();
        ctrl_write_setting(setting::http_threads, str(c.limit));
        std::vector<std::unique_ptr<client>> held;
        for (size_t i = 0; i < c.share; i++) {
            held.push_back(std::make_unique<client>(8080, false, "127.0.0.2"));
            ASSERT_TRUE(serve_until([&] { return http_requests.size() == i + 1; }));
        }
        client beyond(8080, false, "127.0.0.2");
        bool ended = false;
        EXPECT_EQ(beyond.read_all(serve_once, ended), "");
        EXPECT_TRUE(ended);
        EXPECT_EQ(http_requests.size(), c.share);
        EXPECT_EQ(level_of("Address 127.0.0.2 holds " + std::to_string(c.share) +
                               " HTTP connections, further connections from it will not be accepted",
                           log_category::WEBSERVER),
                  3);
        client other(8080, false, "127.0.0.3");
        EXPECT_TRUE(serve_until([&] { return http_requests.size() == c.share + 1; }));
        // A slot given back is the address's again.
        held.pop_back();
        ASSERT_TRUE(serve_until([&] { return http_requests.size() == c.share; }));
        client again(8080, false, "127.0.0.2");
        EXPECT_TRUE(serve_until([&] { return http_requests.size() == c.share + 1; }));
    }
}

TEST_F(control_loop, an_id_that_comes_round_again_on_a_reused_number_is_watched_anew)
{
    mutex_guard control(ctrl_run_mutex);
    struct clock_guard {
        ~clock_guard() { rtimestamp_source = monotonic_clock; }
    } restore;
    fake_now_ns = 3000000000000000;
    rtimestamp_source = fake_clock;
    ctrl_write_setting(setting::web_timeout, str("5"));
    client idle(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 1; }));
    ASSERT_EQ(connection_ids(), (std::vector<int32_t>{1}));
    const int idle_fd = http_requests.begin()->second.conn.get_socket();
    run_server_cycle(0);

    // While the loop waits, the control timer thread ends the connection and
    // a peer connects; the ids have come round, so the new one is id 1 again
    // and gets the freed number. (The peer's socket exists beforehand, so
    // that it does not take that number itself.)
    const int peer_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Given back while the lock is still inert, and taken for real once the
    // timer thread runs.
    control.unlock();
    single_threaded = false;
    std::thread control_timer([peer_fd] {
        std::this_thread::sleep_for(milliseconds(50));
        ctrl_run_mutex.lock();
        fake_now_ns += 5 * int64_t(1000000000);
        run_due_timers();
        next_connection_id = 1;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(8080);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(peer_fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ctrl_run_mutex.unlock();
    });
    control.lock();
    run_server_cycle(2000);
    control.unlock();
    control_timer.join();
    single_threaded = true;
    control.lock();
    ASSERT_EQ(connection_ids(), (std::vector<int32_t>{1}));
    EXPECT_EQ(http_requests.begin()->second.conn.get_socket(), idle_fd);

    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(peer_fd, request.data(), request.size(), 0), ssize_t(request.size()));
    // Served in the next cycles, not only when every registration is next
    // stated anew (once a second).
    std::string answer;
    const auto deadline = steady_clock::now() + milliseconds(300);
    while (answer.size() < std::string(unavailable_answer).size() && steady_clock::now() < deadline) {
        run_server_cycle(20);
        pollfd p{peer_fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) continue;
        char buffer[256];
        const ssize_t n = recv(peer_fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, size_t(n));
    }
    EXPECT_EQ(answer, unavailable_answer);
    close(peer_fd);
}

TEST_F(control_loop, a_tls_listener_answers_inside_tls_and_ends_what_is_no_tls)
{
        mutex_guard control(ctrl_run_mutex);
    REQUIRE_PEER("openssl");
    certificate_store::init();
    http_set_port2(str("127.0.0.1:8443"), true, web_service);
    const peer_result s_client = run_peer_while(
        ns->inside("sh -c \"printf 'GET / HTTP/1.0\\r\\n\\r\\n' | openssl s_client -connect 127.0.0.1:8443 "
                   "-quiet -ign_eof 2>/dev/null\""),
        serve_once);
    EXPECT_EQ(s_client.status, 0);
    EXPECT_EQ(s_client.output, unavailable_answer);
    EXPECT_TRUE(serve_until([] { return http_requests.empty(); }));

    // Plain text on the TLS port: a fatal alert, then the end.
    client plain(8443);
    ASSERT_TRUE(plain.send_text("GET / HTTP/1.0\r\n\r\n"));
    bool ended = false;
    const std::string reply = plain.read_all(serve_once, ended);
    EXPECT_TRUE(ended);
    ASSERT_GE(reply.size(), 7u);
    EXPECT_EQ(reply[0], char(21));
    EXPECT_EQ(reply[5], char(2));
    EXPECT_TRUE(http_requests.empty());
    certificate_store::reset();
}

TEST_F(control_loop, a_bad_descriptor_is_dropped_with_a_log_line_instead_of_spoiling_the_wait)
{
    mutex_guard control(ctrl_run_mutex);
    // Each socket's descriptor is made to name /dev/null, which epoll refuses.
    snmp_sockets.emplace_back();
    ASSERT_TRUE(snmp_sockets.back().bind(0, parse_ip_address(str("127.0.0.1")), true));
    const int snmp_fd = snmp_sockets.back().get_socket();
    // Another service, so that the web listeners stay.
    http_set_port2(str("127.0.0.1:8086"), false, ldap_service);
    const int listener_fd = web_listeners.back().listener.get_socket();
    client peer(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 1; }));
    const int connection_fd = http_requests.begin()->second.conn.get_socket();
    client healthy(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 2; }));
    ASSERT_TRUE(healthy.send_text("GET / HTTP/1.0\r\n\r\n"));

    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int fd : {snmp_fd, listener_fd, connection_fd}) ASSERT_EQ(dup2(null_fd, fd), fd);
    close(null_fd);
    fresh_log();
    // Found within a second or so: every registration is stated anew that often.
    EXPECT_TRUE(serve_until([] { return snmp_sockets.empty() && web_listeners.size() == 2 && http_requests.size() == 1; }));
    for (int fd : {snmp_fd, listener_fd, connection_fd})
        EXPECT_TRUE(logged_prefix("Could not watch descriptor " + std::to_string(fd) + " (error ")) << fd;
    bool ended = false;
    EXPECT_EQ(healthy.read_all(serve_once, ended), unavailable_answer);
    EXPECT_EQ(level_of("Delete HTTP connection 1", log_category::WEBSERVER), 6);

    // With the bad ones gone a quiet cycle waits its full time.
    healthy.close_now();
    ASSERT_TRUE(serve_until([] { return http_requests.empty(); }));
    const auto started = steady_clock::now();
    run_server_cycle(200);
    EXPECT_GE(steady_clock::now() - started, milliseconds(190));
}

TEST_F(control_loop, every_sixtieth_idle_cycle_after_the_first_sixty_is_reported)
{
    mutex_guard control(ctrl_run_mutex);
    {
        // A ready socket starts the count afresh.
        client peer(8080);
        ASSERT_TRUE(serve_until([] { return http_requests.size() == 1; }));
        EXPECT_EQ(run_server_idle_cycles(), 0u);
    }
    ASSERT_TRUE(serve_until([] { return http_requests.empty(); }));
    fresh_log();
    const uint64_t start = run_server_idle_cycles();
    EXPECT_EQ(start, 0u);
    for (int i = 0; i < 60; i++) run_server_cycle(1);
    EXPECT_EQ(run_server_idle_cycles(), 60u);
    EXPECT_FALSE(logged_prefix("HTTP/NTP/SNMP client waited"));
    run_server_cycle(1);
    EXPECT_EQ(level_of("HTTP/NTP/SNMP client waited for 610 s", log_category::GENERAL), 8);
    for (int i = 0; i < 59; i++) run_server_cycle(1);
    EXPECT_EQ(level_of("HTTP/NTP/SNMP client waited for 1200 s", log_category::GENERAL), -1);
    run_server_cycle(1);
    EXPECT_EQ(level_of("HTTP/NTP/SNMP client waited for 1210 s", log_category::GENERAL), 8);
}

TEST_F(control_loop, a_wake_up_from_another_thread_ends_the_wait_without_counting_as_idle)
{
    single_threaded = false;
    const uint64_t idle_before = run_server_idle_cycles();
    std::thread waker([] {
        std::this_thread::sleep_for(milliseconds(50));
        wake_run_server();
    });
    const auto started = steady_clock::now();
    // The cycle gives the control mutex up while it waits, as the loop holds it.
    ctrl_run_mutex.lock();
    run_server_cycle(5000);
    ctrl_run_mutex.unlock();
    const auto waited = steady_clock::now() - started;
    waker.join();
    single_threaded = true;
    EXPECT_LT(waited, milliseconds(2000));
    EXPECT_EQ(run_server_idle_cycles(), idle_before);
}

struct datagram_record {
    std::string data;
    int source_port;
};
std::vector<datagram_record> datagrams;

void record_tftp(udp&, const str& data, const ip_port& source)
{
    datagrams.push_back({text_of(data), source.port});
}

// The SNMP socket's datagrams go to the agent itself (the snmpget tests
// follow them there); the TFTP server is handed what passes the checks.
TEST_F(control_loop, datagrams_reach_their_server_only_past_the_checks)
{
    mutex_guard control(ctrl_run_mutex);
    datagrams.clear();
    run_server_hooks.tftp_input = record_tftp;
    const str loopback = parse_ip_address(str("127.0.0.1"));
    tftp_sockets.emplace_back();
    ASSERT_TRUE(tftp_sockets.back().bind(0, loopback, true));
    udp sender;
    ASSERT_TRUE(sender.bind(0, loopback, true));
    const auto send_to = [&sender, &loopback](int port, const char* text) {
        sender.set(ip_port(loopback, port));
        sender.send(str(text));
    };
    const int tftp_port = tftp_sockets.back().get_port();
    send_to(tftp_port, "x");
    send_to(tftp_port, "xy");
    for (int i = 0; i < 6; i++) run_server_cycle(20);
    // One datagram per socket and cycle, in the order sent.
    ASSERT_EQ(datagrams.size(), 2u);
    EXPECT_EQ(datagrams[0].data, "x");
    EXPECT_EQ(datagrams[1].data, "xy");
    EXPECT_EQ(datagrams[1].source_port, sender.get_port());

    // A refused source is read and dropped, without a line from the loop.
    bw_add_source(ip_port(loopback, 0), 32, false, bw_transport::prefix_only);
    clear_log();
    send_to(tftp_port, "y");
    for (int i = 0; i < 6; i++) run_server_cycle(20);
    EXPECT_EQ(datagrams.size(), 2u);
    EXPECT_TRUE(logged_lines().empty());
}

TEST_F(control_loop, a_datagram_socket_opened_anew_on_its_old_number_is_served_at_once)
{
    mutex_guard control(ctrl_run_mutex);
    datagrams.clear();
    run_server_hooks.tftp_input = record_tftp;
    const str loopback = parse_ip_address(str("127.0.0.1"));
    udp sender;
    ASSERT_TRUE(sender.bind(0, loopback, true));
    tftp_sockets.emplace_back();
    ASSERT_TRUE(tftp_sockets.back().bind(0, loopback, true));
    const int old_fd = tftp_sockets.back().get_socket();
    // Stated once, then kept in the poller by the next cycles.
    for (int i = 0; i < 3; i++) run_server_cycle(0);

    // Closed and bound again between two waits, as another thread does on a
    // settings change; every lower free number is held for the moment, so
    // that the new socket gets the old number. The datagram waits before the
    // next cycle starts, so that very cycle serves it. A cycle that states
    // every registration anew (once a second) would serve it without the
    // identity; three rounds make that chance negligible.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        tftp_sockets.back().close();
        std::vector<int> held;
        int fd;
        while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fd < old_fd) held.push_back(fd);
        ASSERT_EQ(fd, old_fd);
        close(fd);
        const bool bound = tftp_sockets.back().bind(0, loopback, true);
        for (int lower : held) close(lower);
        ASSERT_TRUE(bound);
        ASSERT_EQ(tftp_sockets.back().get_socket(), old_fd);

        datagrams.clear();
        sender.set(ip_port(loopback, tftp_sockets.back().get_port()));
        sender.send(str("z"));
        run_server_cycle(20);
        ASSERT_EQ(datagrams.size(), 1u);
        EXPECT_EQ(datagrams[0].data, "z");
    }
}

// A client's datagram socket watched by its identity, as the TFTP transfers
// are, with what the loop reported readable on it.
udp* identity_client = nullptr;
std::vector<std::string> identity_client_reads;

void watch_identity_client() REQUIRES(ctrl_run_mutex)
{
    ASSERT_TRUE(watch_client_socket(identity_client->get_socket(), identity_client->get_identity()));
}

TEST_F(control_loop, a_client_datagram_socket_watched_by_identity_is_served_every_cycle_and_anew_on_its_number)
{
    mutex_guard control(ctrl_run_mutex);
    const str loopback = parse_ip_address(str("127.0.0.1"));
    udp client;
    ASSERT_TRUE(client.bind(0, loopback, true));
    identity_client = &client;
    identity_client_reads.clear();
    run_server_hooks.watch_clients = watch_identity_client;
    run_server_hooks.serve_clients = []() REQUIRES(ctrl_run_mutex) {
        if (!(client_socket_ready(identity_client->get_socket()) & client_readable)) return;
        str data;
        ip_port source;
        if (identity_client->try_recv(data, source)) identity_client_reads.push_back(text_of(data));
    };
    udp sender;
    ASSERT_TRUE(sender.bind(0, loopback, true));
    // Kept in the poller without being stated again: each datagram is still
    // reported by the cycle that follows it.
    sender.set(ip_port(loopback, client.get_port()));
    for (int i = 0; i < 5; i++) {
        const std::string text = "d" + std::to_string(i);
        sender.send(str(text.c_str()));
        ASSERT_TRUE(serve_until([&] { return identity_client_reads.size() == size_t(i) + 1; })) << i;
        EXPECT_EQ(identity_client_reads.back(), text);
    }

    // A new socket on the old number is another identity and is watched at
    // once, not taken for the old one the kernel has dropped.
    const int old_fd = client.get_socket();
    client.close();
    std::vector<int> held;
    int fd;
    while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fd < old_fd) held.push_back(fd);
    ASSERT_EQ(fd, old_fd);
    close(fd);
    const bool bound = client.bind(0, loopback, true);
    for (int lower : held) close(lower);
    ASSERT_TRUE(bound);
    ASSERT_EQ(client.get_socket(), old_fd);
    sender.set(ip_port(loopback, client.get_port()));
    sender.send(str("anew"));
    run_server_cycle(200);
    ASSERT_EQ(identity_client_reads.size(), 6u);
    EXPECT_EQ(identity_client_reads.back(), "anew");
    run_server_hooks.watch_clients = nullptr;
    run_server_hooks.serve_clients = nullptr;
    run_server_cycle(0);
    identity_client = nullptr;
}

// A socket its owner stops watching while it is still open and readable
// is reported by one more wait at most: the loop takes it out of the set
// then, instead of waking for it at every wait from then on.
TEST_F(control_loop, an_open_socket_no_longer_watched_stops_waking_the_loop)
{
    mutex_guard control(ctrl_run_mutex);
    const str loopback = parse_ip_address(str("127.0.0.1"));
    udp client;
    ASSERT_TRUE(client.bind(0, loopback, true));
    identity_client = &client;
    run_server_hooks.watch_clients = watch_identity_client;
    run_server_cycle(0);
    run_server_hooks.watch_clients = nullptr;
    udp sender;
    ASSERT_TRUE(sender.bind(0, loopback, true));
    sender.set(ip_port(loopback, client.get_port()));
    sender.send(str("unread"));
    // Still in the kernel's set: the next wait reports it, which is no idle
    // cycle. The datagram stays unread; the later waits run out all the same.
    run_server_cycle(20);
    ASSERT_EQ(run_server_idle_cycles(), 0u);
    EXPECT_TRUE(serve_until([] { return run_server_idle_cycles() >= 2; }));
    identity_client = nullptr;
}

TEST_F(control_loop, the_start_notice_lists_every_local_address_once_in_order)
{
    mutex_guard control(ctrl_run_mutex);
    const std::string notice = text_of(start_notice());
    EXPECT_TRUE(std::regex_match(notice, std::regex("PBX system has been started with version 5\\.4\\.0a built on "
                                                    "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} at [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                                    "on 127\\.0\\.0\\.1\\.")))
        << notice;
}

TEST_F(control_loop, the_domains_go_to_the_engine_with_their_aliases_in_id_order)
{
    mutex_guard control(ctrl_run_mutex);
    init_tables();
    domains.clear();
    domain_alias.clear();
    const int first = domains.add(false);
    const int second = domains.add(false);
    for (const auto& [domain, name] : std::vector<std::pair<int, const char*>>{
             {second, "b.example"}, {first, "a.example"}, {first, "10.0.0.1"}, {second, "<odd>"}}) {
        const int alias = domain_alias.add(false);
        domain_alias.set(alias, domain_alias_col::domain, str(domain, 1), false);
        domain_alias.set(alias, domain_alias_col::name, str(name), false);
    }
    const int lonely = domains.add(false);
    clear_srv_queue();
    send_replicate_domains();
    ASSERT_EQ(srv_queue_size(), 1);
    const std::string body =
        "<sns:ReplicateDomains><Domain><ID>" + std::to_string(first) +
        "</ID><Alias>a.example</Alias><Alias>10.0.0.1</Alias></Domain><Domain><ID>" + std::to_string(second) +
        "</ID><Alias>b.example</Alias><Alias>&lt;odd&gt;</Alias></Domain><Domain><ID>" + std::to_string(lonely) +
        "</ID></Domain></sns:ReplicateDomains>";
    EXPECT_EQ(text_of(srv_queue_text(0)), text_of(soap_envelope(str(body.c_str()))));
    clear_srv_queue();
    domains.clear();
    domain_alias.clear();
}

// ---- the built server ------------------------------------------------------

const std::string vantrel_binary = VANTREL_BINARY;

// One vantrel started in the foreground in its own namespace, on a folder
// whose settings file the test writes.
class running_server : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("run"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts the server with these settings (name, value) and waits for its
    // loop; false when it did not get there within the bound.
    bool start(const std::vector<std::pair<std::string, std::string>>& settings)
    {
        dir = folder.folder / "pbx";
        std::filesystem::create_directories(dir);
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>";
        for (const auto& [name, value] : settings) xml += "<" + name + ">" + value + "</" + name + ">";
        xml += "</pbx-config>";
        write_text(dir / "pbx.xml", xml);
        output = folder.folder / "output.txt";
        const std::string command =
            ns->inside(vantrel_binary + " --no-daemon --dir " + dir.string() + " >" + output.string() + " 2>&1");
        std::string shell_command = "exec " + command;
        char shell[] = "/bin/sh";
        char dash_c[] = "-c";
        char* argv[] = {shell, dash_c, shell_command.data(), nullptr};
        pid = fork();
        if (pid == 0) {
            // Should this test process die, the server goes with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null_fd = open("/dev/null", O_RDONLY);
            if (null_fd >= 0) dup2(null_fd, 0);
            execv(shell, argv);
            _exit(127);
        }
        if (pid < 0) return false;
        const auto deadline = steady_clock::now() + seconds(15);
        while (steady_clock::now() < deadline) {
            if (read_text(output).find("The server is running") != std::string::npos) return true;
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }

    // The server's own process id: "ip netns exec" runs it in its place.
    pid_t server_pid() const { return pid; }

    static network_namespace* ns;
    working_folder folder;
    std::filesystem::path dir;
    std::filesystem::path output;
    pid_t pid = -1;
};

network_namespace* running_server::ns = nullptr;

const std::vector<std::pair<std::string, std::string>> server_settings = {
    {"ip_http_port", "8080"},  {"ip_https_port", "8443"}, {"ip_ldap_port", "2345"},
    {"ip_ldaps_port", "2346"}, {"ip_snmp_port", "1161"},  {"ip_tftp_port", "1069"},
    {"http_threads", "1100"},  {"web_timeout", "300"},    {"pw_pass", "not-empty-here"},
};

TEST_F(running_server, runs_its_threads_listens_on_its_ports_and_answers_curl)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("ss");
    REQUIRE_PEER("ps");
    ASSERT_TRUE(start(server_settings)) << read_text(output);

    const std::string threads = command_output("ps -L -o comm= -p " + std::to_string(server_pid()));
    std::multiset<std::string> names;
    size_t start_at = 0;
    while (start_at < threads.size()) {
        size_t end = threads.find('\n', start_at);
        if (end == std::string::npos) end = threads.size();
        std::string name = threads.substr(start_at, end - start_at);
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty()) names.insert(name);
        start_at = end + 1;
    }
    std::multiset<std::string> expected{"vantrel", "media",   "sip",   "ctrl_timer",
                                        "maintenance", "logging", "audio", "row_writer"};
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime adds a thread of its own, named after the
    // process, once the first thread is created.
    expected.insert("vantrel");
#endif
    EXPECT_EQ(names, expected) << threads;

    const std::string sockets = ns->run("ss -H -ltnu");
    // Listeners have the longest backlog the namespace allows.
    const std::string listening =
        "tcp LISTEN 0 " + std::to_string(std::atoi(ns->run("cat /proc/sys/net/core/somaxconn").c_str())) + " ";
    for (const std::string& end_point :
         {listening + "0.0.0.0:8080", listening + "[::]:8080", listening + "0.0.0.0:8443", listening + "[::]:8443",
          listening + "0.0.0.0:2345", listening + "0.0.0.0:2346", std::string("udp UNCONN 0 0 0.0.0.0:1161"),
          std::string("udp UNCONN 0 0 [::]:1161"), std::string("udp UNCONN 0 0 0.0.0.0:1069"),
          std::string("udp UNCONN 0 0 [::]:1069")}) {
        // ss pads its columns; compare with runs of blanks squeezed.
        std::string squeezed;
        for (char c : sockets)
            if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
        EXPECT_NE(squeezed.find(end_point), std::string::npos) << end_point << "\n" << sockets;
    }

    // The router answers: a chart it draws itself, and the sign-in page
    // from the web files the build left beside the program, since the
    // working directory has none.
    for (const char* url : {"http://127.0.0.1:8080/performance/bc.bmp", "http://[::1]:8080/performance/bc.bmp"}) {
        const std::string answer =
            ns->run(std::string("curl -s --max-time 10 -o /dev/null -w '%{http_code} %{content_type}' ") + url);
        EXPECT_EQ(answer, "200 image/bmp") << url;
    }
    EXPECT_EQ(ns->run("curl -s --max-time 10 -o /dev/null -w '%{http_code}' http://127.0.0.1:8080/"), "200");
    EXPECT_NE(ns->run("curl -s --max-time 10 http://127.0.0.1:8080/").find("login_password"), std::string::npos);
}

TEST_F(running_server, answers_openssl_s_client_on_the_https_port)
{
    REQUIRE_PEER("openssl");
    ASSERT_TRUE(start(server_settings)) << read_text(output);
    // TLS 1.2 only: openssl offers 1.0 and 1.1 only at security level 0, and
    // is then refused by the server with protocol_version.
    const struct {
        const char* name;
        const char* options;
        bool answered;
    } cases[] = {
        {"default", "", true},
        {"TLS 1.2", "-tls1_2", true},
        {"TLS 1.1", "-tls1_1 -cipher DEFAULT:@SECLEVEL=0", false},
        {"TLS 1.0", "-tls1 -cipher DEFAULT:@SECLEVEL=0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = ns->run(
            std::string("sh -c \"printf 'GET /x.cgi HTTP/1.0\\r\\n\\r\\n' | timeout 10 openssl s_client -connect "
                        "127.0.0.1:8443 -quiet -ign_eof ") +
            c.options + " 2>&1\"");
        EXPECT_EQ(answer.find("HTTP/1.0 500 Loop Detected") != std::string::npos, c.answered) << answer;
        EXPECT_EQ(answer.find("alert protocol version") != std::string::npos, !c.answered) << answer;
    }
}

// The burst's client, run on a thread that has entered the namespace: it
// keeps a few connections in the making, sends each its request on connect,
// and sorts the connections by what the server did: answered, or closed at
// once. The connections come from 16 loopback addresses in turn, so that no
// address reaches its share of the slots before the table is full.
struct burst_outcome {
    int answered = 0;
    int refused = 0;
    int failed = 0;
};

burst_outcome run_burst(network_namespace& ns, int connections, int port)
{
    burst_outcome outcome;
    std::thread runner([&] {
        if (!ns.enter()) {
            outcome.failed = connections;
            return;
        }
        const std::string request = "GET /x.cgi HTTP/1.0\r\n\r\n";
        struct pending {
            int fd;
            std::string received;
        };
        std::vector<pending> open;
        std::vector<int> kept;
        int started = 0;
        const auto deadline = steady_clock::now() + seconds(120);
        while ((started < connections || !open.empty()) && steady_clock::now() < deadline) {
            while (started < connections && open.size() < 8) {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + uint32_t(started % 16));
                if (fd >= 0) bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(uint16_t(port));
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                started++;
                if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
                    send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
                    outcome.failed++;
                    if (fd >= 0) close(fd);
                    continue;
                }
                open.push_back({fd, std::string()});
            }
            std::vector<pollfd> polled;
            for (const pending& p : open) polled.push_back({p.fd, POLLIN, 0});
            if (poll(polled.data(), polled.size(), 100) <= 0) continue;
            for (size_t i = open.size(); i-- > 0;) {
                if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[1024];
                const ssize_t n = recv(open[i].fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    open[i].received.append(buffer, size_t(n));
                    // The router's whole answer: status line to the page's end.
                    if (open[i].received.rfind("HTTP/1.0 500 Loop Detected\r\n", 0) != 0 ||
                        open[i].received.size() < 9 ||
                        open[i].received.compare(open[i].received.size() - 9, 9, "</html>\r\n") != 0)
                        continue;
                    // Answered: held open, so the server keeps counting it.
                    outcome.answered++;
                    kept.push_back(open[i].fd);
                } else {
                    if (open[i].received.empty()) outcome.refused++;
                    else outcome.failed++;
                    close(open[i].fd);
                }
                open.erase(open.begin() + long(i));
            }
        }
        outcome.failed += int(open.size()) + (connections - started);
        for (const pending& p : open) close(p.fd);
        // Held a moment, so that the server's descriptors are looked at with
        // every kept connection open.
        std::this_thread::sleep_for(milliseconds(200));
        for (int fd : kept) close(fd);
        ns.leave();
    });
    runner.join();
    return outcome;
}

TEST_F(running_server, the_connection_limit_holds_under_a_burst_with_descriptors_above_1024)
{
    ASSERT_TRUE(raise_descriptor_limit(4096)) << "the burst needs 4096 descriptors";
    ASSERT_TRUE(start(server_settings)) << read_text(output);
    // Two threads of this process allocate at once: the allocator's lock
    // must be in force.
    single_threaded = false;
    // Watch the server's highest descriptor while the burst runs.
    std::atomic<bool> done{false};
    std::atomic<int> highest_fd{0};
    std::thread watcher([&] {
        const std::string fd_dir = "/proc/" + std::to_string(server_pid()) + "/fd";
        while (!done.load()) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(fd_dir, error)) {
                const int fd = std::atoi(entry.path().filename().c_str());
                if (fd > highest_fd.load()) highest_fd.store(fd);
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
    });
    const burst_outcome outcome = run_burst(*ns, 1500, 8080);
    done.store(true);
    watcher.join();
    single_threaded = true;
    EXPECT_EQ(outcome.answered, 1100);
    EXPECT_EQ(outcome.refused, 400);
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_GT(highest_fd.load(), 1100);
    EXPECT_NE(read_text(output).find("Current number of HTTP requests 1100 has reached maximum 1100, further "
                                     "connections will not be accepted"),
              std::string::npos);
}

// 500 slow clients from one address (a request head, or a TLS record, begun
// and never ended, a byte every two seconds) lock neither web port: that
// address holds no more than its share of 50 of the 500 slots, curl is
// answered over HTTP and HTTPS meanwhile, and the slow clients lose their
// slots when their 15 seconds for a head have passed, whatever they trickle;
// their address is then served again.
TEST_F(running_server, slow_clients_of_one_address_neither_lock_out_the_web_ports_nor_keep_their_slots)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("ss");
    std::vector<std::pair<std::string, std::string>> settings = server_settings;
    for (auto& [name, value] : settings)
        if (name == "http_threads") value = "500";
    ASSERT_TRUE(start(settings)) << read_text(output);
    constexpr int share = 50;
    constexpr auto head_deadline = seconds(15);

    connection_flood plain, secure;
    connection_flood::plan slow;
    slow.source = "127.0.0.2";
    slow.count = 250;
    slow.trickle = seconds(2);
    slow.port = 8080;
    slow.opening = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    plain.start(ns->name, slow);
    slow.port = 8443;
    // A handshake record that announces 512 bytes and never gets them.
    slow.opening = std::string("\x16\x03\x01\x02\x00", 5);
    secure.start(ns->name, slow);
    ASSERT_TRUE(wait_until([&] { return plain.all_opened() && secure.all_opened(); }, seconds(20)));
    // What the server did not keep it has closed at once.
    EXPECT_TRUE(wait_until([&] { return plain.open_now() + secure.open_now() <= share; }, seconds(5)))
        << plain.open_now() + secure.open_now();
    const std::string held = ns->run("ss -H -tn state established '( sport = :8080 or sport = :8443 )' dst 127.0.0.2");
    EXPECT_LE(std::count(held.begin(), held.end(), '\n'), share) << held;

    const std::string curl = "curl -s -k --max-time 10 -o /dev/null -w '%{http_code}' ";
    for (const char* url : {"http://127.0.0.1:8080/performance/b.bmp", "https://127.0.0.1:8443/performance/b.bmp"})
        EXPECT_EQ(ns->run(curl + url), "200") << url;

    // Which of the two floods holds the address's slots is the server's
    // accept order, not the test's: either may, so each has the whole
    // deadline to see its held connections ended.
    plain.finish(head_deadline + seconds(5));
    secure.finish(head_deadline + seconds(5));
    int kept = 0;
    for (const connection_flood* flood : {&plain, &secure}) {
        for (const auto& c : flood->connections) {
            // A connection the server did not end (never connected, or
            // still open when the wait was over) says which, with the
            // server's own lines.
            ASSERT_TRUE(c.ended_by_server)
                << (flood == &plain ? "HTTP" : "HTTPS") << " connection of " << flood->connections.size()
                << (c.ended == c.opened ? " never connected" : " still open at the end of the wait")
                << "; server output:\n"
                << read_text(output);
            const auto lived = duration_cast<milliseconds>(c.ended - c.opened);
            if (lived < seconds(1)) continue;
            kept++;
            EXPECT_GE(lived, head_deadline - seconds(1));
            EXPECT_LE(lived, head_deadline + seconds(3));
        }
    }
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, share);
    // The address has its slots back.
    EXPECT_EQ(ns->run(curl + "--interface 127.0.0.2 http://127.0.0.1:8080/performance/b.bmp"), "200");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
