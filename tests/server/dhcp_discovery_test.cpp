// The DHCP monitor: the scan file's prefixes, which datagrams teach a device
// and which are dropped, the one-minute lifetime of a device learnt with a
// lease, one bounded entry per device, the WebSocket announcement, and a
// request broadcast over a veth pair between two namespaces reaching the
// monitor's socket on port 67.
#include "server/dhcp_discovery.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "core/string/file_helpers.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/web_connections.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "tests/server/housekeeping_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace housekeeping;

str scan_text;

str test_scan_reader(const str& name)
{
    return name == "scan.xml" ? scan_text : str();
}

str shipped_scan_reader(const str& name)
{
    return read_whole_file(str((tests_source() / "../web/files/").c_str()) + name);
}

str bytes_of(std::initializer_list<int> values)
{
    str result;
    for (int value : values) result += char(value);
    return result;
}

// A BOOTP request as a phone sends it; options are appended raw after the
// magic cookie and end with option 255.
struct dhcp_packet {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(240, 0);

    explicit dhcp_packet(const str& mac)
    {
        bytes[0] = 1;
        bytes[1] = 1;
        bytes[2] = static_cast<unsigned char>(mac.length());
        for (int i = 0; i < mac.length() && i < 16; i++) bytes[size_t(28 + i)] = static_cast<unsigned char>(mac[i]);
        bytes[236] = 99;
        bytes[237] = 130;
        bytes[238] = 83;
        bytes[239] = 99;
    }
    dhcp_packet& option(int code, std::initializer_list<int> value)
    {
        bytes.push_back(static_cast<unsigned char>(code));
        bytes.push_back(static_cast<unsigned char>(value.size()));
        for (int v : value) bytes.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    dhcp_packet& raw(std::initializer_list<int> value)
    {
        for (int v : value) bytes.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    dhcp_packet& type(int message_type) { return option(53, {message_type}); }
    dhcp_packet& requested(int a, int b, int c, int d) { return option(50, {a, b, c, d}); }
    dhcp_packet& lease(uint32_t seconds)
    {
        return option(51, {int(seconds >> 24), int(seconds >> 16 & 255), int(seconds >> 8 & 255), int(seconds & 255)});
    }
    dhcp_packet& ciaddr(int a, int b, int c, int d)
    {
        bytes[12] = static_cast<unsigned char>(a);
        bytes[13] = static_cast<unsigned char>(b);
        bytes[14] = static_cast<unsigned char>(c);
        bytes[15] = static_cast<unsigned char>(d);
        return *this;
    }
    str datagram() const
    {
        std::vector<unsigned char> all = bytes;
        all.push_back(255);
        return str(all.data(), int(all.size()));
    }
};

const str phone_mac = bytes_of({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});

class dhcp_discovery_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        install_fake_clocks();
        start_log();
        set_log_level(log_category::PROV, str("9"));
        scan_text = str("<scan-settings><scan mac=\"001122\">Vendor V</scan><scan mac=\"0A0B\">Short</scan>"
                        "</scan-settings>");
        scan_file_reader = test_scan_reader;
        load_scan_settings();
        clear_learnt_devices();
        register_web_connections();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear_learnt_devices();
        http_requests.clear();
        http_sessions.clear();
        web_connection_hooks = web_connection_duties();
        scan_file_reader = test_scan_reader;
        scan_text = str();
        load_scan_settings();
        dhcp_socket.close();
        set_log_level(log_category::PROV, str("0"));
        remove_fake_clocks();
        ctrl_write_setting(setting::ip_dhcp_monitor, str(definition_of(setting::ip_dhcp_monitor).default_value));
    }

    // Runs the control timer queue on the fake clocks for that many ms.
    static void run_timers_for(int64_t ms)
    {
        const int64_t end = mono_ns + ms * 1'000'000;
        for (int guard = 0; guard < 10000; guard++) {
            rtimestamp now;
            int id = 0;
            const int wait = http_thread_queue.delay(now, id, false);
            if (wait < 0 || mono_ns + int64_t(wait) * 1'000'000 > end) break;
            advance_ms(wait);
            http_thread_queue.next();
        }
        advance_ms((end - mono_ns) / 1'000'000);
    }

    static int device_log_lines()
    {
        int count = 0;
        for (const std::string& line : log_lines())
            if (line.rfind("Device ", 0) == 0) count++;
        return count;
    }
};

TEST_F(dhcp_discovery_test, scan_file_prefixes)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        const char* file;
        std::vector<std::pair<std::string, std::string>> filters;  // hex prefix, vendor
    } cases[] = {
        {"<?xml version=\"1.0\"?>\r\n<!-- makers -->\r\n<scan-settings><scan mac=\"805ec0\">Yealink</scan>"
         "<SCAN mac=\"000B82\">Grand &amp; stream</SCAN></scan-settings>",
         {{"805EC0", "Yealink"}, {"000B82", "Grand & stream"}}},
        // A ':' is no hex digit; an odd last digit is dropped; empty or missing
        // prefixes give no filter; other elements and comments are skipped.
        {"<scan-settings><scan mac=\"00:11:22\">A</scan><scan mac=\"00112\">B</scan><scan mac=\"\">C</scan>"
         "<scan>D</scan><other mac=\"0011\">E</other><!-- x --><scan mac=\"0\">F</scan></scan-settings>",
         {{"0011", "B"}}},
        {"<Scan-Settings><scan mac=\"001122\">V</scan></Scan-Settings>", {}},
        {"<scan-setting><scan mac=\"001122\">V</scan></scan-setting>", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        scan_text = str(c.file);
        load_scan_settings();
        ASSERT_EQ(scan_filter_count(), int(c.filters.size())) << c.file;
        for (size_t i = 0; i < c.filters.size(); i++) {
            EXPECT_EQ(text(format_mac(scan_filter(int(i)).prefix)),
                      [](std::string hex) {
                          std::string out;
                          for (size_t k = 0; k < hex.size(); k += 2) out += (k ? ":" : "") + hex.substr(k, 2);
                          return out;
                      }(c.filters[i].first))
                << c.file;
            EXPECT_EQ(text(scan_filter(int(i)).vendor), c.filters[i].second) << c.file;
        }
    }
}

// Every prefix of the shipped scan file is one the IEEE registry assigned to
// the maker whose vendor name it gives (the registry as Debian's ieee-data
// ships it); a vendor name the set-up does not know fails too.
TEST_F(dhcp_discovery_test, shipped_prefixes_belong_to_their_makers)
{
    const char* const registry = "/usr/share/ieee-data/oui.txt";
    if (!std::filesystem::exists(registry)) {
        if (std::getenv("CI")) FAIL() << registry << " is missing (package ieee-data)";
        GTEST_SKIP() << registry << " is missing (package ieee-data)";
    }
    // The registry's line of a prefix: "805EC0     (base 16)\t\tOrganisation".
    std::map<std::string, std::string> organisations;
    {
        std::ifstream in(registry);
        const std::regex line("^([0-9A-F]{6})\\s+\\(base 16\\)\\s+(.*?)\\s*$");
        std::string text_line;
        std::smatch found;
        while (std::getline(in, text_line))
            if (std::regex_match(text_line, found, line)) organisations[found[1]] = found[2];
    }
    ASSERT_GT(organisations.size(), 10000u);
    const std::map<std::string, std::regex> makers = {
        {"Yealink", std::regex("yealink", std::regex::icase)},
        {"Grandstream", std::regex("grandstream", std::regex::icase)},
        {"Polycom", std::regex("^(polycom|poly)$", std::regex::icase)},
        {"Cisco-SPA", std::regex("cisco|linksys", std::regex::icase)},
        {"Cisco-ATA", std::regex("cisco|linksys", std::regex::icase)},
        {"Linksys", std::regex("linksys", std::regex::icase)},
        {"Patton", std::regex("^patton electronics", std::regex::icase)},
        {"AudioCodes", std::regex("audio ?codes", std::regex::icase)},
    };

    mutex_guard control(ctrl_run_mutex);
    scan_file_reader = shipped_scan_reader;
    load_scan_settings();
    ASSERT_GT(scan_filter_count(), 0);
    std::set<std::string> vendors;
    for (int i = 0; i < scan_filter_count(); i++) {
        const std::string vendor = text(scan_filter(i).vendor);
        std::string prefix = text(format_mac(scan_filter(i).prefix));
        prefix.erase(std::remove(prefix.begin(), prefix.end(), ':'), prefix.end());
        vendors.insert(vendor);
        const auto maker = makers.find(vendor);
        ASSERT_NE(maker, makers.end()) << vendor << " is no vendor the set-up knows";
        const auto organisation = organisations.find(prefix);
        ASSERT_NE(organisation, organisations.end()) << prefix << " (" << vendor << ") is not assigned";
        EXPECT_TRUE(std::regex_search(organisation->second, maker->second))
            << prefix << " belongs to " << organisation->second << ", not " << vendor;
    }
    // The makers whose phones and gateways come with templates are all there.
    for (const char* maker : {"Yealink", "Grandstream", "Polycom", "Cisco-SPA", "Patton", "AudioCodes"})
        EXPECT_EQ(vendors.count(maker), 1u) << maker;
    scan_file_reader = test_scan_reader;
}

TEST_F(dhcp_discovery_test, format_mac_writes_upper_case_pairs)
{
    EXPECT_EQ(text(format_mac(bytes_of({0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc}))), "00:11:22:AA:BB:CC");
    EXPECT_EQ(text(format_mac(bytes_of({0x0f}))), "0F");
    EXPECT_EQ(text(format_mac(str())), "");
}

TEST_F(dhcp_discovery_test, a_request_from_a_known_maker_is_learnt_logged_and_announced)
{
    mutex_guard control(ctrl_run_mutex);
    // A browser on WebSocket and a plain web connection, over real sockets.
    tcp listener;
    ASSERT_TRUE(listener.bind(0, false, str(127, 0, 0, 1)));
    listener.listen(4);
    const ip_port server(str(127, 0, 0, 1), listener.get_port());
    tcp::connection browser(server, false);
    tcp::connection plain_client(server, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    http_request& websocket = http_requests[1];
    websocket.conn.accept(listener);
    websocket.kind = http_request::websocket;
    // Devices found on the network are the installation's own events: only
    // an administrator's page is told.
    http_sessions[str("admin-page")].type = session::system_admin;
    websocket.set_session(str("admin-page"));
    http_request& web_page = http_requests[2];
    web_page.conn.accept(listener);
    ASSERT_TRUE(websocket.conn.connected());
    ASSERT_TRUE(web_page.conn.connected());

    dhcp_input(dhcp_packet(phone_mac).type(3).requested(192, 168, 1, 50).lease(3600).datagram());

    ASSERT_EQ(learnt_devices_size(), 1);
    const mac_info* device = learnt_device(0);
    EXPECT_EQ(device->mac, phone_mac);
    EXPECT_EQ(device->ip, str(192, 168, 1, 50));
    EXPECT_EQ(text(device->vendor), "Vendor V");
    EXPECT_TRUE(device->timer.pending());
    EXPECT_TRUE(logged("Device 00:11:22:33:44:55 from Vendor V is on address 192.168.1.50"));

    std::string received;
    for (int i = 0; i < 50 && received.size() < 17; i++) {
        received += text(browser.recv());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(received, std::string("\x81\x0f{\"prov\":\"true\"}"));
    EXPECT_TRUE(plain_client.recv().empty());

    // The same request again changes nothing and logs nothing.
    const int lines_before = device_log_lines();
    dhcp_input(dhcp_packet(phone_mac).type(3).requested(192, 168, 1, 50).lease(3600).datagram());
    EXPECT_EQ(learnt_devices_size(), 1);
    EXPECT_EQ(device_log_lines(), lines_before);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(browser.recv().empty());
}

TEST_F(dhcp_discovery_test, datagrams_that_teach_nothing)
{
    mutex_guard control(ctrl_run_mutex);
    const str other_maker = bytes_of({0x00, 0x11, 0x23, 0x33, 0x44, 0x55});
    dhcp_packet short_one(phone_mac);
    short_one.type(3).requested(10, 0, 0, 1);
    str too_short = short_one.datagram().leftstr(239);
    dhcp_packet reply(phone_mac);
    reply.bytes[0] = 2;
    dhcp_packet token_ring(phone_mac);
    token_ring.bytes[1] = 6;
    dhcp_packet no_cookie(phone_mac);
    no_cookie.bytes[239] = 98;
    // hlen 1 gives a one-byte MAC, shorter than every prefix.
    dhcp_packet short_hardware(phone_mac);
    short_hardware.bytes[2] = 1;

    const struct {
        const char* what;
        str datagram;
    } cases[] = {
        {"239 bytes", too_short},
        {"a reply", reply.type(3).requested(10, 0, 0, 1).datagram()},
        {"not Ethernet", token_ring.type(3).requested(10, 0, 0, 1).datagram()},
        {"no magic cookie", no_cookie.type(3).requested(10, 0, 0, 1).datagram()},
        {"unknown maker", dhcp_packet(other_maker).type(3).requested(10, 0, 0, 1).datagram()},
        {"prefix longer than the address", short_hardware.type(3).requested(10, 0, 0, 1).datagram()},
        {"discover", dhcp_packet(phone_mac).type(1).requested(10, 0, 0, 1).datagram()},
        {"release", dhcp_packet(phone_mac).type(7).ciaddr(10, 0, 0, 1).datagram()},
        {"no message type", dhcp_packet(phone_mac).requested(10, 0, 0, 1).datagram()},
        {"no address yet", dhcp_packet(phone_mac).type(3).datagram()},
        {"requested 0.0.0.0", dhcp_packet(phone_mac).type(3).requested(0, 0, 0, 0).datagram()},
        {"end before the type", dhcp_packet(phone_mac).raw({255}).type(3).requested(10, 0, 0, 1).datagram()},
    };
    for (const auto& c : cases) {
        dhcp_input(c.datagram);
        EXPECT_EQ(learnt_devices_size(), 0) << c.what;
        EXPECT_EQ(device_log_lines(), 0) << c.what;
    }
    // Nothing was kept for the address-less requests either.
    EXPECT_EQ(find_learnt_device(phone_mac), nullptr);
}

TEST_F(dhcp_discovery_test, addresses_from_option_50_or_ciaddr_and_types_3_5_8)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        const char* what;
        str datagram;
        const char* address;
    } cases[] = {
        {"ciaddr without option 50", dhcp_packet(phone_mac).type(3).ciaddr(10, 0, 0, 7).datagram(), "10.0.0.7"},
        {"option 50 wins", dhcp_packet(phone_mac).type(3).ciaddr(10, 0, 0, 7).requested(10, 0, 0, 8).datagram(),
         "10.0.0.8"},
        {"acknowledgement", dhcp_packet(phone_mac).type(5).requested(10, 0, 0, 9).datagram(), "10.0.0.9"},
        {"inform", dhcp_packet(phone_mac).type(8).ciaddr(10, 0, 0, 10).datagram(), "10.0.0.10"},
        // A pad option is one byte: the type and address after it are read.
        {"pads", dhcp_packet(phone_mac).raw({0, 0, 0}).type(3).raw({0}).requested(10, 0, 0, 11).datagram(),
         "10.0.0.11"},
        // A requested address that is not 4 bytes is no IPv4 address.
        {"bad option 50", dhcp_packet(phone_mac).type(3).ciaddr(10, 0, 0, 12).option(50, {1, 2}).datagram(),
         "10.0.0.12"},
        // Unknown options are skipped by their length.
        {"other options", dhcp_packet(phone_mac).option(12, {'p', 'h', 'o', 'n', 'e'}).type(3).option(61, {1, 2, 3})
                              .requested(10, 0, 0, 13).datagram(),
         "10.0.0.13"},
    };
    for (const auto& c : cases) {
        clear_learnt_devices();
        dhcp_input(c.datagram);
        ASSERT_EQ(learnt_devices_size(), 1) << c.what;
        EXPECT_EQ(learnt_device(0)->ip, parse_ip_address(str(c.address))) << c.what;
    }
}

TEST_F(dhcp_discovery_test, a_device_with_a_lease_is_forgotten_after_a_minute)
{
    mutex_guard control(ctrl_run_mutex);
    dhcp_input(dhcp_packet(phone_mac).type(3).requested(10, 0, 0, 5).lease(86400).datagram());
    const str no_lease_mac = bytes_of({0x00, 0x11, 0x22, 0x00, 0x00, 0x01});
    const str infinite_mac = bytes_of({0x00, 0x11, 0x22, 0x00, 0x00, 0x02});
    dhcp_input(dhcp_packet(no_lease_mac).type(3).requested(10, 0, 0, 6).datagram());
    dhcp_input(dhcp_packet(infinite_mac).type(3).requested(10, 0, 0, 7).lease(0xFFFFFFFF).datagram());
    ASSERT_EQ(learnt_devices_size(), 3);
    EXPECT_FALSE(find_learnt_device(no_lease_mac)->timer.pending());
    EXPECT_FALSE(find_learnt_device(infinite_mac)->timer.pending());

    run_timers_for(59'000);
    EXPECT_EQ(learnt_devices_size(), 3);
    run_timers_for(1'000);
    EXPECT_EQ(learnt_devices_size(), 2);
    EXPECT_EQ(find_learnt_device(phone_mac), nullptr);
    run_timers_for(3'600'000);
    EXPECT_EQ(learnt_devices_size(), 2);

    // Heard again after it was forgotten: learnt, logged and announced anew.
    const int lines_before = device_log_lines();
    dhcp_input(dhcp_packet(phone_mac).type(3).requested(10, 0, 0, 5).lease(86400).datagram());
    EXPECT_EQ(learnt_devices_size(), 3);
    EXPECT_EQ(device_log_lines(), lines_before + 1);
}

TEST_F(dhcp_discovery_test, a_new_address_replaces_the_old_one_and_its_timer_restarts)
{
    mutex_guard control(ctrl_run_mutex);
    const str second_mac = bytes_of({0x00, 0x11, 0x22, 0x00, 0x00, 0x09});
    dhcp_input(dhcp_packet(phone_mac).type(3).requested(10, 0, 0, 5).lease(600).datagram());
    dhcp_input(dhcp_packet(second_mac).type(3).requested(10, 0, 0, 9).lease(600).datagram());
    run_timers_for(40'000);
    dhcp_input(dhcp_packet(phone_mac).type(3).requested(10, 0, 0, 6).lease(600).datagram());

    ASSERT_EQ(learnt_devices_size(), 2);
    EXPECT_EQ(learnt_device(0)->mac, second_mac);
    EXPECT_EQ(learnt_device(1)->mac, phone_mac);
    EXPECT_EQ(learnt_device(1)->ip, str(10, 0, 0, 6));
    EXPECT_TRUE(logged("Device 00:11:22:33:44:55 from Vendor V is on address 10.0.0.6"));

    // The first arming is gone: the device stays until 60 s after its
    // latest request, the other one goes at its own minute.
    run_timers_for(20'000);
    ASSERT_EQ(learnt_devices_size(), 1);
    EXPECT_EQ(learnt_device(0)->mac, phone_mac);
    run_timers_for(40'000);
    EXPECT_EQ(learnt_devices_size(), 0);
}

TEST_F(dhcp_discovery_test, the_list_is_bounded_and_pushes_out_the_oldest)
{
    mutex_guard control(ctrl_run_mutex);
    auto mac_of = [](int n) { return bytes_of({0x00, 0x11, 0x22, 0x7f, n >> 8, n & 255}); };
    for (int n = 0; n <= max_learnt_devices; n++)
        dhcp_input(dhcp_packet(mac_of(n)).type(3).requested(10, 1, n >> 8, n & 255).lease(60).datagram());
    EXPECT_EQ(learnt_devices_size(), max_learnt_devices);
    EXPECT_EQ(find_learnt_device(mac_of(0)), nullptr);
    EXPECT_NE(find_learnt_device(mac_of(1)), nullptr);
    EXPECT_EQ(learnt_device(max_learnt_devices - 1)->mac, mac_of(max_learnt_devices));
    // The timers of the kept devices still run and empty the list.
    run_timers_for(61'000);
    EXPECT_EQ(learnt_devices_size(), 0);
}

TEST_F(dhcp_discovery_test, setting_82_switches_the_monitor_on_and_the_port_stays_67)
{
    mutex_guard control(ctrl_run_mutex);
    network_namespace ns("dhcp-setting");
    REQUIRE_NAMESPACE(ns);
    ASSERT_TRUE(ns.enter());
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"0", false}, {"abc", false}, {"-5", false}, {"1", true}, {"68", true}};
    for (const auto& c : cases) {
        dhcp_socket.close();
        scan_text = str("<scan-settings/>");
        load_scan_settings();
        scan_text = str("<scan-settings><scan mac=\"001122\">V</scan></scan-settings>");
        ctrl_write_setting(setting::ip_dhcp_monitor, str(c.value));
        start_dhcp_monitor();
        EXPECT_EQ(dhcp_socket.open(), c.on) << c.value;
        EXPECT_EQ(scan_filter_count(), c.on ? 1 : 0) << c.value;
        if (c.on) {
            EXPECT_EQ(dhcp_socket.get_port(), 67) << c.value;
        }
    }
    dhcp_socket.close();
    ns.leave();
}

// ---- A request over a veth pair ---------------------------------------------------

// "server" holds veth dsrv0 (10.67.0.1), "phone" its peer dphone0 (10.67.0.2).
struct veth_pair {
    std::string server, phone;
    bool ready = false;

    veth_pair()
    {
        server = "vantrel-dhcps-" + std::to_string(getpid());
        phone = "vantrel-dhcpp-" + std::to_string(getpid());
        remove_stale_namespaces();
        remove();
        const std::string s = "ip -n " + server + " ", p = "ip -n " + phone + " ";
        ready = command_succeeds("ip netns add " + server) && command_succeeds("ip netns add " + phone) &&
                command_succeeds(s + "link add dsrv0 type veth peer name dphone0 netns " + phone) &&
                command_succeeds(s + "addr add 10.67.0.1/24 dev dsrv0") &&
                command_succeeds(p + "addr add 10.67.0.2/24 dev dphone0") &&
                command_succeeds(s + "link set lo up") && command_succeeds(s + "link set dsrv0 up") &&
                command_succeeds(p + "link set lo up") && command_succeeds(p + "link set dphone0 up");
    }
    void remove()
    {
        command_succeeds("ip netns delete " + server);
        command_succeeds("ip netns delete " + phone);
    }
    ~veth_pair() { remove(); }
};

bool enter_namespace(const std::string& name, int& home)
{
    home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = home >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
    return entered;
}

void leave_namespace(int home)
{
    if (home < 0) return;
    setns(home, CLONE_NEWNET);
    close(home);
}

// Broadcasts the datagrams from port 68 out of dphone0, as a booting phone
// does, from a thread inside the phone's namespace.
bool broadcast_from_phone(const std::string& phone_namespace, const std::vector<str>& datagrams)
{
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        int home = -1;
        if (!enter_namespace(phone_namespace, home)) {
            leave_namespace(home);
            return;
        }
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const char device[] = "dphone0";
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, sizeof device);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(68);
        bool ok = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        sockaddr_in all{};
        all.sin_family = AF_INET;
        all.sin_port = htons(67);
        all.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        for (const str& datagram : datagrams)
            ok = ok && sendto(fd, datagram.get_bytes(), size_t(datagram.length()), 0, reinterpret_cast<sockaddr*>(&all),
                              sizeof all) == datagram.length();
        close(fd);
        sent = ok;
        leave_namespace(home);
    });
    sender.join();
    return sent;
}

TEST_F(dhcp_discovery_test, a_phone_broadcasting_on_a_veth_is_learnt_from_the_shipped_scan_file)
{
    mutex_guard control(ctrl_run_mutex);
    veth_pair net;
    if (!net.ready) {
        if (in_ci() || geteuid() == 0) FAIL() << "could not build the namespaces " << net.server << " and " << net.phone;
        GTEST_SKIP() << "network namespaces cannot be created here (needs root)";
    }
    int home = -1;
    ASSERT_TRUE(enter_namespace(net.server, home));
    scan_file_reader = shipped_scan_reader;
    ctrl_write_setting(setting::ip_dhcp_monitor, str("67"));
    start_dhcp_monitor();
    ASSERT_TRUE(dhcp_socket.open());
    ASSERT_GT(scan_filter_count(), 0);

    const str yealink = bytes_of({0x80, 0x5e, 0xc0, 0x12, 0x34, 0x56});
    const str unknown = bytes_of({0x02, 0x00, 0x00, 0x12, 0x34, 0x56});
    const std::vector<str> datagrams = {
        dhcp_packet(yealink).type(1).datagram(),  // DISCOVER: nothing to learn yet
        dhcp_packet(unknown).type(3).requested(10, 67, 0, 77).lease(3600).datagram(),
        dhcp_packet(yealink).type(3).requested(10, 67, 0, 50).lease(3600).datagram(),
    };
    ASSERT_TRUE(broadcast_from_phone(net.phone, datagrams));

    // What the main loop does when the socket is readable, bounded in time.
    int served = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (served < int(datagrams.size()) && std::chrono::steady_clock::now() < deadline) {
        pollfd watched{dhcp_socket.get_socket(), POLLIN, 0};
        if (poll(&watched, 1, 100) == 1) {
            dhcp_socket_readable();
            served++;
        }
    }
    dhcp_socket.close();
    leave_namespace(home);

    EXPECT_EQ(served, int(datagrams.size()));
    ASSERT_EQ(learnt_devices_size(), 1);
    EXPECT_EQ(learnt_device(0)->mac, yealink);
    EXPECT_EQ(text(learnt_device(0)->vendor), "Yealink");
    EXPECT_TRUE(logged("Device 80:5E:C0:12:34:56 from Yealink is on address 10.67.0.50"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
