// The listening ports: port list texts and bind addresses, the web and LDAP
// listeners kept in step with their settings (checked with ss), the 120-second
// re-check under a fake clock with curl on the new port, the SNMP and TFTP
// sockets, the port and web address look-ups, and which targets are the
// server's own ports. Every socket is opened in a
// network namespace the test makes.
#include "server/listening_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/run_server.h"
#include "server/settings.h"
#include "runtime/sync/boundary.h"
#include "server/web_connections.h"
#include "web/server/connection.h"
#include "web/server/router.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> logged_lines()
{
    std::vector<std::string> lines;
    log_mutex.lock();
    for (const auto& entry : get_system_log().entries) {
        // The socket layer's own lines (level 7) and the repeat notes of the
        // log are not this unit's.
        const std::string line = text_of(entry.text);
        if (entry.level <= 5 && line.rfind("Last message repeated", 0) != 0) lines.push_back(line);
    }
    log_mutex.unlock();
    return lines;
}

bool logged(const std::string& text)
{
    for (const std::string& line : logged_lines())
        if (line == text) return true;
    return false;
}

// One listener as the tests compare it: address text, port, tls, service.
struct listener_view {
    std::string address;
    int port;
    bool tls;
    int service;
    bool operator==(const listener_view&) const = default;
};

std::ostream& operator<<(std::ostream& out, const listener_view& view)
{
    return out << view.address << ":" << view.port << (view.tls ? " tls" : "") << " service " << view.service;
}

std::vector<listener_view> listeners()
{
    std::vector<listener_view> result;
    for (const tcp_tls_socket& entry : web_listeners)
        result.push_back({text_of(ip_to_text(entry.listener.get_binding(), true)), entry.listener.get_port(), entry.tls,
                          entry.service});
    return result;
}

std::vector<int> listener_fds()
{
    std::vector<int> fds;
    for (const tcp_tls_socket& entry : web_listeners) fds.push_back(entry.listener.get_socket());
    return fds;
}

class listening_ports : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns.open("ports"); }
    static void TearDownTestSuite() { ns.close(); }

    void SetUp() override
    {
        REQUIRE_SUITE_NAMESPACE(ns);
        http_port_timer.clear();
        init_registry();
        ipv4_enabled = true;
        ipv6_enabled = true;
        web_listeners.clear();
        web_listeners_changed();
        register_web_connections();
        install_boundary(web_request_hooks, {.handle_request = handle_http_request});
        logging_active = true;
        set_log_to_stderr(false);
        set_log_length(-1);
        set_log_level(log_category::GENERAL, str("9"));
        clear_log();
    }
    void TearDown() override
    {
        // Its next run belongs to no other test.
        http_port_timer.clear();
        http_requests.clear();
        web_connection_hooks = web_connection_duties();
        web_request_hooks = web_request_duties();
        web_listeners.clear();
        web_listeners_changed();
        ipv4_enabled = true;
        ipv6_enabled = true;
        set_log_level(log_category::GENERAL, str("0"));
        clear_log();
    }

    // "ss" lines of the namespace's listening sockets on that port.
    std::vector<std::string> ss_listening(const char* options, int port)
    {
        std::vector<std::string> found;
        const std::string output = ns->run(std::string("ss -H ") + options);
        size_t start = 0;
        while (start < output.size()) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos) end = output.size();
            const std::string line = output.substr(start, end - start);
            start = end + 1;
            const std::string suffix = ":" + std::to_string(port) + " ";
            for (const char* any : {"0.0.0.0", "[::]", "*", "127.0.0.1", "[::1]"})
                if (line.find(std::string(" ") + any + suffix) != std::string::npos) found.push_back(any);
        }
        return found;
    }

    inline static suite_namespace ns;
    working_folder folder;
};

TEST_F(listening_ports, bind_addresses_parse_to_bytes_and_a_valid_port)
{
    const struct {
        const char* bind_address;
        bool tls;
        std::string address;
        int port;
        const char* message;
    } cases[] = {
        {"0.0.0.0/8080", false, std::string(4, '\0'), 8080, nullptr},
        {"[::]/80", false, std::string(16, '\0'), 80, nullptr},
        {"192.168.1.2/65535", true, "\xc0\xa8\x01\x02", 65535, nullptr},
        {"0.0.0.0/0", false, std::string(4, '\0'), 80, "HTTP: Port number 0 is invalid, taking 80 instead"},
        {"0.0.0.0/0", true, std::string(4, '\0'), 443, "HTTP: Port number 0 is invalid, taking 443 instead"},
        {"0.0.0.0/70000", true, std::string(4, '\0'), 443, "HTTP: Port number 70000 is invalid, taking 443 instead"},
        {"0.0.0.0/abc", false, std::string(4, '\0'), 80, "HTTP: Port number 0 is invalid, taking 80 instead"},
        {"0.0.0.0/-5", false, std::string(4, '\0'), 80, "HTTP: Port number -5 is invalid, taking 80 instead"},
        {"0.0.0.0/99999999999999999999", false, std::string(4, '\0'), 80,
         "HTTP: Port number 2147483647 is invalid, taking 80 instead"},
    };
    for (const auto& c : cases) {
        clear_log();
        const ip_port result = parse_http_port(str(c.bind_address), c.tls);
        EXPECT_EQ(text_of(result.address), c.address) << c.bind_address;
        EXPECT_EQ(result.port, c.port) << c.bind_address;
        if (c.message) EXPECT_TRUE(logged(c.message)) << c.bind_address;
        else EXPECT_TRUE(logged_lines().empty()) << c.bind_address;
    }
}

TEST_F(listening_ports, a_port_list_opens_its_listeners_in_order_for_each_enabled_family)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::ip_http_port, str("8080 8081"));
    http_set_port2(registry_value(setting::ip_http_port), false, web_service);
    EXPECT_EQ(listeners(), (std::vector<listener_view>{{"0.0.0.0", 8080, false, 0},
                                                       {"[::]", 8080, false, 0},
                                                       {"0.0.0.0", 8081, false, 0},
                                                       {"[::]", 8081, false, 0}}));
    EXPECT_EQ(ss_listening("-ltn", 8080), (std::vector<std::string>{"0.0.0.0", "[::]"}));
    EXPECT_EQ(ss_listening("-ltn", 8081), (std::vector<std::string>{"0.0.0.0", "[::]"}));

    web_listeners.clear();
    ipv6_enabled = false;
    http_set_port2(str("8080 8081"), false, web_service);
    EXPECT_EQ(listeners(), (std::vector<listener_view>{{"0.0.0.0", 8080, false, 0}, {"0.0.0.0", 8081, false, 0}}));

    // A host entry listens on its address alone, whatever families are on.
    web_listeners.clear();
    ipv4_enabled = false;
    http_set_port2(str("127.0.0.1:8090 [::1]:8091"), true, ldap_service);
    EXPECT_EQ(listeners(), (std::vector<listener_view>{{"127.0.0.1", 8090, true, 3}, {"[::1]", 8091, true, 3}}));
    EXPECT_EQ(ss_listening("-ltn", 8090), (std::vector<std::string>{"127.0.0.1"}));
}

TEST_F(listening_ports, an_unchanged_run_logs_nothing_and_keeps_every_socket_and_connection)
{
    http_set_port2(str("8080 8080 8081"), false, web_service);
    http_set_port2(str("8443"), true, web_service);
    // A port listed twice gives one listener per family.
    ASSERT_EQ(web_listeners.size(), 6u);
    const std::vector<int> before = listener_fds();

    // A connection accepted on a kept listener stays untouched.
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8080);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    tcp::connection accepted(web_listeners[0].listener);
    ASSERT_TRUE(accepted.connected());

    clear_log();
    http_set_port2(str("8080 8080 8081"), false, web_service);
    http_set_port2(str("8443"), true, web_service);
    EXPECT_TRUE(logged_lines().empty());
    EXPECT_EQ(listener_fds(), before);
    EXPECT_EQ(send(client, "x", 1, 0), 1);
    EXPECT_EQ(text_of(accepted.recv()), "x");
    close(client);
}

TEST_F(listening_ports, a_changed_port_replaces_only_the_listeners_of_its_service)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::ip_http_port, str("8080"));
    ctrl_write_setting(setting::ip_https_port, str("8443"));
    ctrl_write_setting(setting::ip_ldap_port, str("2345"));
    ctrl_write_setting(setting::ip_ldaps_port, str("2346"));
    http_set_port();
    ASSERT_EQ(web_listeners.size(), 8u);
    const std::vector<int> before = listener_fds();

    clear_log();
    ctrl_write_setting(setting::ip_http_port, str("8088"));
    http_set_port();
    const std::vector<std::string> lines = logged_lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"Removing TCP port 8080"}));
    std::vector<listener_view> expected = {
        {"0.0.0.0", 8443, true, 0}, {"[::]", 8443, true, 0},  {"0.0.0.0", 2345, false, 3},
        {"[::]", 2345, false, 3},   {"0.0.0.0", 2346, true, 3}, {"[::]", 2346, true, 3},
        {"0.0.0.0", 8088, false, 0}, {"[::]", 8088, false, 0},
    };
    EXPECT_EQ(listeners(), expected);
    const std::vector<int> after = listener_fds();
    EXPECT_EQ(std::vector<int>(after.begin(), after.begin() + 6), std::vector<int>(before.begin() + 2, before.end()));
    EXPECT_TRUE(ss_listening("-ltn", 8080).empty());
    EXPECT_EQ(ss_listening("-ltn", 8088).size(), 2u);

    // Clearing both web settings removes every web listener; LDAP stays.
    clear_log();
    ctrl_write_setting(setting::ip_http_port, str());
    ctrl_write_setting(setting::ip_https_port, str());
    http_set_port();
    EXPECT_TRUE(logged("Web access(HTTP/HTTPS) to the PBX is not available"));
    EXPECT_TRUE(logged("Removing TCP port 8443"));
    EXPECT_TRUE(logged("Removing TCP port 8088"));
    for (const tcp_tls_socket& entry : web_listeners) EXPECT_EQ(entry.service, ldap_service);
    EXPECT_EQ(web_listeners.size(), 4u);

    ctrl_write_setting(setting::ip_ldap_port, str());
    clear_log();
    http_set_port();
    EXPECT_TRUE(logged("LDAP to the PBX is not available"));
}

TEST_F(listening_ports, invalid_entries_take_the_default_port_of_their_tls_flag)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        setting which;
        int port;
    } cases[] = {{setting::ip_http_port, 80},
                 {setting::ip_https_port, 443},
                 {setting::ip_ldap_port, 80},
                 {setting::ip_ldaps_port, 443}};
    for (setting which : {setting::ip_http_port, setting::ip_https_port, setting::ip_ldap_port, setting::ip_ldaps_port})
        ctrl_write_setting(which, str());
    ipv6_enabled = false;
    for (const auto& c : cases) {
        for (const char* entry : {"0", "70000", "abc"}) {
            web_listeners.clear();
            clear_log();
            ctrl_write_setting(c.which, str(entry));
            http_set_port();
            ASSERT_EQ(web_listeners.size(), 1u) << number_of(c.which) << " " << entry;
            EXPECT_EQ(web_listeners[0].listener.get_port(), c.port) << number_of(c.which) << " " << entry;
            const std::string read = std::string(entry) == "abc" ? "0" : entry;
            EXPECT_TRUE(logged("HTTP: Port number " + read + " is invalid, taking " + std::to_string(c.port) +
                               " instead"))
                << number_of(c.which) << " " << entry;
        }
        ctrl_write_setting(c.which, str());
    }
}

TEST_F(listening_ports, a_port_in_use_is_reported_at_every_run_until_it_can_be_opened)
{
    const int squatter = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(8099);
    ASSERT_EQ(bind(squatter, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(squatter, 1), 0);
    ipv6_enabled = false;
    for (int run = 0; run < 2; run++) {
        clear_log();
        http_set_port2(str("8099"), false, web_service);
        EXPECT_TRUE(logged("Could not open TCP port 8099"));
        EXPECT_TRUE(web_listeners.empty());
    }
    close(squatter);
    clear_log();
    http_set_port2(str("8099"), false, web_service);
    EXPECT_FALSE(logged("Could not open TCP port 8099"));
    EXPECT_EQ(listeners(), (std::vector<listener_view>{{"0.0.0.0", 8099, false, 0}}));
}

TEST_F(listening_ports, a_malformed_address_never_falls_back_to_every_address)
{
    http_set_port2(str("[2001:zz::1]:8097"), false, web_service);
    EXPECT_TRUE(logged("Could not open TCP port 8097"));
    EXPECT_TRUE(web_listeners.empty());
    EXPECT_TRUE(ss_listening("-ltn", 8097).empty());
}

TEST_F(listening_ports, a_changed_http_port_is_applied_within_the_recheck_period)
{
    mutex_guard control(ctrl_run_mutex);
    REQUIRE_PEER("curl");
    struct clock_guard {
        ~clock_guard() { rtimestamp_source = monotonic_clock; }
    } restore;
    fake_now_ns = 1000000000000000;
    rtimestamp_source = fake_clock;
    ctrl_write_setting(setting::ip_http_port, str("8080"));
    for (setting which : {setting::ip_https_port, setting::ip_ldap_port, setting::ip_ldaps_port})
        ctrl_write_setting(which, str());
    http_set_port();
    ASSERT_EQ(ss_listening("-ltn", 8080).size(), 2u);

    ctrl_write_setting(setting::ip_http_port, str("8181"));
    fake_now_ns += 119 * int64_t(1000000000);
    run_due_timers();
    EXPECT_EQ(ss_listening("-ltn", 8080).size(), 2u);
    EXPECT_TRUE(ss_listening("-ltn", 8181).empty());

    fake_now_ns += int64_t(1000000000);
    run_due_timers();
    EXPECT_TRUE(ss_listening("-ltn", 8080).empty());
    EXPECT_EQ(ss_listening("-ltn", 8181), (std::vector<std::string>{"0.0.0.0", "[::]"}));
    EXPECT_TRUE(logged("Removing TCP port 8080"));
    // And the next run is due another 120 s on.
    int id = 0;
    rtimestamp now;
    EXPECT_EQ(http_thread_queue.delay(now, id, false), 120000);

    ctrl_write_setting(setting::http_threads, str("10"));
    const peer_result curl = run_peer_while(
        ns->inside("curl -s --max-time 10 -o /dev/null -w '%{http_code} %{content_type}' "
                   "http://127.0.0.1:8181/performance/bc.bmp"),
        []() REQUIRES(ctrl_run_mutex) { run_server_cycle(20); });
    EXPECT_EQ(curl.status, 0);
    EXPECT_EQ(curl.output, "200 image/bmp");
}

TEST_F(listening_ports, snmp_and_tftp_sockets_open_once_per_text)
{
    mutex_guard control(ctrl_run_mutex);
    // An empty setting opens nothing and says nothing.
    ctrl_write_setting(setting::ip_snmp_port, str());
    open_snmp_port();
    EXPECT_TRUE(snmp_sockets.empty());
    EXPECT_TRUE(logged_lines().empty());

    ctrl_write_setting(setting::ip_snmp_port, str("1161 127.0.0.1:0"));
    open_snmp_port();
    ASSERT_EQ(snmp_sockets.size(), 3u);
    EXPECT_TRUE(logged("SNMP: Port number 0 is invalid, taking 161 instead"));
    EXPECT_EQ(snmp_sockets[0].get_port(), 1161);
    EXPECT_FALSE(snmp_sockets[0].ipv6());
    EXPECT_EQ(snmp_sockets[1].get_port(), 1161);
    EXPECT_TRUE(snmp_sockets[1].ipv6());
    EXPECT_EQ(snmp_sockets[2].get_port(), 161);
    EXPECT_EQ(ss_listening("-lun", 1161), (std::vector<std::string>{"0.0.0.0", "[::]"}));
    EXPECT_EQ(ss_listening("-lun", 161), (std::vector<std::string>{"127.0.0.1"}));

    // The same text again changes nothing.
    const int fd = snmp_sockets[0].get_socket();
    open_snmp_port();
    EXPECT_EQ(snmp_sockets[0].get_socket(), fd);

    // A port taken by someone else: reported, not kept.
    const int squatter = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(1069);
    ASSERT_EQ(bind(squatter, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    clear_log();
    ipv6_enabled = false;
    ctrl_write_setting(setting::ip_tftp_port, str("1069 1070 99999"));
    open_tftp_port();
    close(squatter);
    EXPECT_TRUE(logged("Could not open UDP port 1069 for TFTP"));
    EXPECT_TRUE(logged("TFTP: Port number 99999 is invalid, taking 69 instead"));
    ASSERT_EQ(tftp_sockets.size(), 2u);
    EXPECT_EQ(tftp_sockets[0].get_port(), 1070);
    EXPECT_EQ(tftp_sockets[1].get_port(), 69);
    EXPECT_EQ(ss_listening("-lun", 69), (std::vector<std::string>{"0.0.0.0"}));

    snmp_sockets.clear();
    tftp_sockets.clear();
}

TEST_F(listening_ports, port_lookups_match_the_kind_and_the_address_family)
{
    mutex_guard control(ctrl_run_mutex);
    http_set_port2(str("127.0.0.1:8080 [::1]:8082"), false, web_service);
    http_set_port2(str("127.0.0.1:8443"), true, web_service);
    http_set_port2(str("127.0.0.1:2345"), false, ldap_service);
    const str v4_any(static_cast<unsigned char>(0), 4);
    const str v4_other = parse_ip_address(str("10.1.2.3"));
    const str v6(static_cast<unsigned char>(0), 16);
    EXPECT_EQ(text_of(get_http_port(false, v4_any)), "8080");
    EXPECT_EQ(text_of(get_http_port(false, v4_other)), "8080");
    EXPECT_EQ(text_of(get_http_port(false, v6)), "8082");
    EXPECT_EQ(text_of(get_http_port(true, v4_any)), "8443");
    EXPECT_EQ(text_of(get_http_port(true, v6)), "");
    EXPECT_EQ(text_of(get_ldap_port(false, v4_any)), "2345");
    EXPECT_EQ(text_of(get_ldap_port(true, v4_any)), "");
    // The engine half's copy answers alike, and follows changes.
    EXPECT_EQ(text_of(get_http_port2(false, v4_other)), "8080");
    EXPECT_EQ(text_of(get_http_port2(false, v6)), "8082");
    EXPECT_EQ(text_of(get_http_port2(true, v6)), "");
    http_set_port2(str("127.0.0.1:8090"), false, web_service);
    EXPECT_EQ(text_of(get_http_port2(false, v4_any)), "8090");
    EXPECT_EQ(text_of(get_http_port2(false, v6)), "");
}

// The clients ask before every connect: a port this server listens on (web,
// LDAP, or SIP over TCP and TLS, which the engine opens from its settings)
// at any address that ends on this host is its own, whatever address the
// listener itself is bound to.
TEST_F(listening_ports, a_target_is_own_when_it_reaches_a_listening_port_on_this_host)
{
    mutex_guard control(ctrl_run_mutex);
    ns->run("ip addr add 10.9.8.7/32 dev lo");
    http_set_port2(str("8080"), false, web_service);
    http_set_port2(str("127.0.0.1:2345"), false, ldap_service);
    ctrl_write_setting(setting::ip_sip_tcp_port, str("5070"));
    ctrl_write_setting(setting::ip_sip_tls_port, str("127.0.0.1:5071"));
    const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const auto address_of = [&](const std::string& text) {
        // "mapped:a.b.c.d" is the IPv4 address written as IPv6.
        if (text.rfind("mapped:", 0) == 0)
            return str(reinterpret_cast<const char*>(mapped_prefix), 12) + parse_ip_address(str(text.substr(7).c_str()));
        return parse_ip_address(str(text.c_str()));
    };
    const struct {
        const char* address;
        int port;
        bool own;
    } cases[] = {
        {"127.0.0.1", 8080, true},
        {"127.3.4.5", 8080, true},
        {"0.0.0.0", 8080, true},
        {"::1", 8080, true},
        {"::", 8080, true},
        {"mapped:127.0.0.1", 8080, true},
        {"10.9.8.7", 8080, true},
        {"mapped:10.9.8.7", 8080, true},
        {"127.0.0.1", 2345, true},
        {"127.0.0.1", 5070, true},
        {"10.9.8.7", 5071, true},
        {"127.0.0.1", 8081, false},
        {"127.0.0.1", 5060, false},
        {"10.9.8.6", 8080, false},
        {"192.0.2.1", 8080, false},
        {"mapped:192.0.2.1", 8080, false},
        {"2001:db8::1", 8080, false},
        // 8080 plus or less 65536, whose low 16 bits are 8080, and ports
        // that are none: refused whatever the address.
        {"127.0.0.1", 8080 + 65536, true},
        {"127.0.0.1", 8080 - 65536, true},
        {"192.0.2.1", 0, true},
        {"192.0.2.1", 65536, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " port " + std::to_string(c.port));
        const str address = address_of(c.address);
        ASSERT_TRUE(address.length() == 4 || address.length() == 16);
        EXPECT_EQ(own_listening_port(ip_port(address, c.port)), c.own);
    }
    // A listener closed is no longer the server's.
    http_set_port2(str(), false, web_service);
    EXPECT_FALSE(own_listening_port(ip_port(parse_ip_address(str("127.0.0.1")), 8080)));
    ns->run("ip addr del 10.9.8.7/32 dev lo");
}

TEST_F(listening_ports, the_web_identity_names_the_local_address_and_a_port_off_the_default)
{
    const str v4_peer = parse_ip_address(str("127.0.0.1"));
    const str v6_peer = parse_ip_address(str("::1"));
    ipv6_enabled = false;
    http_set_port2(str("80"), false, web_service);
    EXPECT_EQ(text_of(http_identity(v4_peer, false)), "127.0.0.1");
    http_set_port2(str("8080"), false, web_service);
    EXPECT_EQ(text_of(http_identity(v4_peer, false)), "127.0.0.1:8080");
    EXPECT_EQ(text_of(http_identity(v6_peer, false)), "[::1]:8080");
    // No TLS listener: the default port, so no ":0" link.
    EXPECT_EQ(text_of(http_identity(v4_peer, true)), "127.0.0.1");
    http_set_port2(str("8443"), true, web_service);
    EXPECT_EQ(text_of(http_identity(v4_peer, true)), "127.0.0.1:8443");
    // A peer the host has no route to gives localhost.
    EXPECT_EQ(text_of(http_identity(parse_ip_address(str("192.0.2.1")), true)), "localhost:8443");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
