// Local interfaces and routing: explicit routes and the public address, the
// cache of choices, the resolver file (servers, search domain, its bounds and
// the link-local fallback), and the system's own choice of local address in a
// network namespace with two veth interfaces that the test builds.
#include "runtime/net/local_interfaces.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/support/network_namespace.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {
constinit lasting_mutex ctrl_run_storage;
}  // namespace

// The server's control-half mutex until that unit lands; weak, so that the
// shared stand-in wins once it is linked into this program.
[[gnu::weak]] mutex& ctrl_run_mutex = ctrl_run_storage.m;

namespace {

str address(const char* text)
{
    return parse_ip_address(str(text));
}

std::string address_text(const str& bytes)
{
    return bytes.empty() ? std::string() : text_of(ip_to_text(bytes, false));
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> server_texts()
{
    std::vector<std::string> texts;
    for (const str& server : get_dns_servers()) texts.push_back(address_text(server));
    return texts;
}

// Every test starts without routes, cached choices or public address and
// reads a resolver file of its own.
class local_interfaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        char pattern[] = "/tmp/vantrel_ip_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        resolv = dir + "/resolv.conf";
        write_file(resolv, "");
        resolv_conf_path = resolv.c_str();
        ctrl_write_setting(setting::ip_routing_list, str());
        forget_public_address();
        update_ip_routing_list(str());
        ipv4_enabled = true;
        ipv6_enabled = true;
    }

    static void forget_public_address()
    {
        ctrl_run_mutex.lock();
        set_public_ip(str());
        ctrl_run_mutex.unlock();
    }

    void TearDown() override
    {
        forget_public_address();
        update_ip_routing_list(str());
        resolv_conf_path = "/etc/resolv.conf";
        ipv4_enabled = true;
        ipv6_enabled = true;
        std::system(("rm -rf " + dir).c_str());
    }

    // Runs init_ip as the control half does.
    void scan()
    {
        ctrl_run_mutex.lock();
        init_ip();
        ctrl_run_mutex.unlock();
    }

    std::string dir, resolv;
};

// ---- Explicit routes ----------------------------------------------------------

TEST_F(local_interfaces, explicit_routes_choose_in_list_order)
{
    struct {
        const char* routes;
        const char* destination;
        const char* expected;  // the routed local address, or "default"
    } cases[] = {
        {"10.0.0.0/255.0.0.0/192.168.1.5", "10.1.2.3", "192.168.1.5"},
        {"10.0.0.0/255.0.0.0/192.168.1.5", "11.1.2.3", "default"},
        // List order decides, not the longer prefix.
        {"10.0.0.0/255.0.0.0/192.168.1.5 10.1.0.0/255.255.0.0/192.168.1.6", "10.1.2.3", "192.168.1.5"},
        {"10.1.0.0/255.255.0.0/192.168.1.6 10.0.0.0/255.0.0.0/192.168.1.5", "10.1.2.3", "192.168.1.6"},
        {"10.1.0.0/255.255.0.0/192.168.1.6   10.0.0.0/255.0.0.0/192.168.1.5", "10.9.2.3", "192.168.1.5"},
        // The entry's address is masked before it is compared.
        {"10.1.2.3/255.255.0.0/192.168.1.7", "10.1.99.99", "192.168.1.7"},
        // IPv4 routes never match IPv6 destinations and the other way round.
        {"0.0.0.0/0.0.0.0/192.168.1.8", "2001:db8::1", "default"},
        {"0.0.0.0/0.0.0.0/192.168.1.8", "8.8.4.4", "192.168.1.8"},
        {"::/0/2001:db8::99", "10.0.0.1", "default"},
        {"::/0/2001:db8::99", "2001:db8:5::1", "2001:db8::99"},
        // A prefix outside 0 to 128 acts as /128.
        {"2001:db8::1/200/2001:db8::99", "2001:db8::1", "2001:db8::99"},
        {"2001:db8::1/200/2001:db8::99", "2001:db8::2", "default"},
        {"2001:db8::1/-4/2001:db8::99", "2001:db8::2", "default"},
        // Prefixes count in bits: /60 spans 2001:db8:0:10:: to 2001:db8:0:1f::.
        {"2001:db8:0:10::/60/fd00::5", "2001:db8:0:1f::1", "fd00::5"},
        {"2001:db8:0:10::/60/fd00::5", "2001:db8:0:20::1", "default"},
        {"2001:db8::/32/fd00::5", "2001:db8:ffff::1", "fd00::5"},
        {"2001:db8::/32/fd00::5", "2001:db9::1", "default"},
        // Entries that do not parse, or whose local address is an any-address
        // or missing, are dropped rather than turned into catch-all routes.
        {"10.0.0.0/255.0.0.0/", "10.1.2.3", "default"},
        {"10.0.0.0/255.0.0.0/0.0.0.0", "10.1.2.3", "default"},
        {"2001:db8::/32/::", "2001:db8::1", "default"},
        {"bogus/255.0.0.0/192.168.1.5", "0.1.2.3", "default"},
        {"10.0.0.0/8/192.168.1.5", "8.1.2.3", "default"},
        {"2001:db8::/abc/fd00::5", "2001:db9::1", "default"},
        {"2001:db8::zz/32/fd00::5", "0.0.0.1", "default"},
        {"10.0.0.0/255.0.0.0/192.168.1.5 bogus 10.0.0.0/255.0.0.0/192.168.1.6", "10.0.0.1", "192.168.1.5"},
        // "public" without a known public address is dropped.
        {"10.0.0.0/255.0.0.0/public", "10.1.2.3", "default"},
        {"", "10.1.2.3", "default"},
    };
    str default_address = address("192.0.2.200");
    for (const auto& c : cases) {
        update_ip_routing_list(str(c.routes));
        str chosen = get_ip_replacement(address(c.destination), default_address);
        std::string expected = std::string(c.expected) == "default" ? "192.0.2.200" : c.expected;
        EXPECT_EQ(address_text(chosen), expected) << "routes '" << c.routes << "', destination " << c.destination;
    }
}

TEST_F(local_interfaces, cache_remembers_choices_until_the_routes_change)
{
    mutex_guard control(ctrl_run_mutex);
    // The system's answer for a loopback destination is the loopback address.
    EXPECT_EQ(address_text(get_ip_adr(address("127.0.0.2"))), "127.0.0.1");
    EXPECT_EQ(ip_adr_cache_size(), 1);

    update_ip_routing_list(str("127.0.0.0/255.0.0.0/192.168.1.5"));
    EXPECT_EQ(ip_adr_cache_size(), 0);
    EXPECT_EQ(address_text(get_ip_adr(address("127.0.0.2"))), "192.168.1.5");
    // get_ip_replacement reads what get_ip_adr cached, and its own routed
    // answers are cached too.
    EXPECT_EQ(address_text(get_ip_replacement(address("127.0.0.2"), address("127.0.0.9"))), "192.168.1.5");
    EXPECT_EQ(address_text(get_ip_replacement(address("127.0.0.3"), address("127.0.0.9"))), "192.168.1.5");
    EXPECT_EQ(ip_adr_cache_size(), 2);
    // Unrouted and any-address destinations give the default, uncached.
    EXPECT_EQ(address_text(get_ip_replacement(address("192.0.2.1"), address("127.0.0.9"))), "127.0.0.9");
    EXPECT_EQ(address_text(get_ip_replacement(address("0.0.0.0"), address("127.0.0.9"))), "127.0.0.9");
    EXPECT_EQ(address_text(get_ip_replacement(address("::"), address("::1"))), "::1");
    EXPECT_EQ(address_text(get_ip_replacement(str(), address("127.0.0.9"))), "127.0.0.9");
    EXPECT_EQ(ip_adr_cache_size(), 2);

    // Routes rebuilt from the setting keep cached choices ...
    ctrl_write_setting(setting::ip_routing_list, str("127.0.0.0/255.0.0.0/192.168.1.6"));
    {
        mutex_guard addresses(ip_mutex);
        init_explicit_routing();
    }
    EXPECT_EQ(address_text(get_ip_adr(address("127.0.0.2"))), "192.168.1.5");
    EXPECT_EQ(address_text(get_ip_adr(address("127.0.0.4"))), "192.168.1.6");
    // ... a new routing list forgets them ...
    update_ip_routing_list(str());
    EXPECT_EQ(address_text(get_ip_adr(address("127.0.0.2"))), "127.0.0.1");
    // ... and so does a reset.
    update_ip_routing_list(str("127.0.0.0/255.0.0.0/192.168.1.5"));
    get_ip_adr(address("127.0.0.2"));
    reset_ip_adr_cache();
    EXPECT_EQ(ip_adr_cache_size(), 0);

    // Empty or malformed destinations fail and are not cached.
    EXPECT_TRUE(get_ip_adr(str()).empty());
    EXPECT_TRUE(get_ip_adr(str("abcde")).empty());
    EXPECT_EQ(ip_adr_cache_size(), 0);
}

TEST_F(local_interfaces, public_address_fills_public_entries)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::ip_routing_list, str("2001:db8::/32/public 10.0.0.0/255.0.0.0/public"));
    {
        mutex_guard addresses(ip_mutex);
        init_explicit_routing();
    }
    str default_address = address("192.0.2.200");
    EXPECT_EQ(address_text(get_ip_replacement(address("10.1.1.1"), default_address)), "192.0.2.200");

    set_public_ip(address("203.0.113.9"));
    EXPECT_EQ(address_text(get_ip_replacement(address("10.1.1.1"), default_address)), "203.0.113.9");
    EXPECT_EQ(address_text(get_ip_replacement(address("2001:db8::1"), default_address)), "203.0.113.9");
    EXPECT_EQ(ip_adr_cache_size(), 2);
    // The same address again changes nothing: no rebuild, the cache stays.
    set_public_ip(address("203.0.113.9"));
    EXPECT_EQ(ip_adr_cache_size(), 2);
    // A new one rebuilds the routes and forgets the choices.
    set_public_ip(address("2001:db8:1::9"));
    EXPECT_EQ(ip_adr_cache_size(), 0);
    EXPECT_EQ(address_text(get_ip_replacement(address("10.1.1.1"), default_address)), "2001:db8:1::9");
    // Forgetting it drops the entries again; a malformed address is ignored.
    set_public_ip(str("abc"));
    EXPECT_EQ(address_text(get_ip_replacement(address("10.1.1.2"), default_address)), "2001:db8:1::9");
    set_public_ip(str());
    EXPECT_EQ(address_text(get_ip_replacement(address("10.1.1.3"), default_address)), "192.0.2.200");
}

// ---- Resolver file ------------------------------------------------------------

TEST_F(local_interfaces, resolver_file_gives_servers_and_search_domain)
{
    logging_active = true;
    set_log_length(-1);
    set_log_level(log_category::GENERAL, str("1"));
    log_add_message(log_category::GENERAL, 0, 0, str("resolver file test"), str());
    clear_log();

    write_file(resolv, "# written by the test\n"
                       "domain old.example\n"
                       "nameserver 192.168.1.1\n"
                       "nameserver dns.example\n"
                       "search first.example\r\n"
                       "nameserver\t2001:db8::53\r\n"
                       "options ndots:2\n"
                       "nameserver 192.168.1.1\n"
                       "Nameserver 192.168.1.2\n"
                       "nameserver\n"
                       "search corp.example lab.example\n"
                       "nameserver 10.0.0.53");
    EXPECT_EQ(server_texts(), (std::vector<std::string>{"192.168.1.1", "2001:db8::53", "10.0.0.53"}));
    EXPECT_EQ(get_default_domain(), str("corp.example"));

    std::vector<std::string> logged;
    log_mutex.lock();
    for (const auto& entry : get_system_log().entries) logged.push_back(text_of(entry.text));
    log_mutex.unlock();
    EXPECT_EQ(logged, (std::vector<std::string>{"Adding DNS server 192.168.1.1 to the dns server list",
                                                "Adding DNS server [2001:db8::53] to the dns server list",
                                                "Adding DNS server 10.0.0.53 to the dns server list"}));
    set_log_level(log_category::GENERAL, str("0"));

    // A changed file replaces both; a missing file leaves nothing.
    write_file(resolv, "nameserver 10.1.1.1\n");
    EXPECT_EQ(server_texts(), (std::vector<std::string>{"10.1.1.1"}));
    EXPECT_EQ(get_default_domain(), str());
    std::remove(resolv.c_str());
    EXPECT_TRUE(get_dns_servers().empty());
}

TEST_F(local_interfaces, no_resolver_falls_back_to_link_local_multicast)
{
    write_file(resolv, "# no servers\n");
    scan();
    std::vector<str> servers = get_dns_servers();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0], address("FF02::1:3"));
    EXPECT_EQ(servers[1], address("224.0.0.252"));
    // Link-local multicast name resolution answers on 5355, not 53.
    EXPECT_EQ(dns_server_port(servers[0]), 5355);
    EXPECT_EQ(dns_server_port(servers[1]), 5355);
    EXPECT_EQ(dns_server_port(address("192.168.1.1")), 53);
    EXPECT_EQ(dns_server_port(address("2001:db8::53")), 53);

    // An unchanged file is not parsed again, so the groups stay; a change
    // drops them until the next scan.
    EXPECT_EQ(get_dns_servers().size(), 2u);
    write_file(resolv, "# still no servers, but changed\n");
    EXPECT_TRUE(get_dns_servers().empty());

    struct {
        bool v4, v6;
        std::vector<std::string> expected;
    } families[] = {
        {true, false, {"224.0.0.252"}},
        {false, true, {"ff02::1:3"}},
        {false, false, {}},
    };
    for (const auto& f : families) {
        ipv4_enabled = f.v4;
        ipv6_enabled = f.v6;
        write_file(resolv, "# families " + std::to_string(f.v4) + std::to_string(f.v6) + "\n");
        scan();
        EXPECT_EQ(server_texts(), f.expected) << "ipv4 " << f.v4 << ", ipv6 " << f.v6;
    }
}

TEST_F(local_interfaces, resolver_file_is_read_within_bounds)
{
    // A file past 64 KiB is read up to the last whole line before the bound:
    // the server line that straddles it must not turn into a shorter address.
    const std::string straddling = "nameserver 192.168.100.123\n";
    std::string content = "nameserver 10.0.0.1\n";
    while (content.size() < 65536 - 20) content += "# padding padding padding padding\n";
    content.resize(65536 - 20, '#');
    content += '\n';
    content += straddling;  // crosses byte 65536
    content += "nameserver 10.0.0.3\n";
    ASSERT_LT(content.find(straddling), 65536u);
    ASSERT_GT(content.find(straddling) + straddling.size(), 65536u);
    write_file(resolv, content);
    EXPECT_EQ(server_texts(), (std::vector<std::string>{"10.0.0.1"}));

    // Things that are not regular files read as empty and never block.
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* path : {fifo.c_str(), "/dev/zero", "/nonexistent/resolv.conf"}) {
        write_file(resolv, "nameserver 10.0.0.9\n");
        resolv_conf_path = resolv.c_str();
        ASSERT_EQ(server_texts(), (std::vector<std::string>{"10.0.0.9"}));
        resolv_conf_path = path;
        EXPECT_TRUE(get_dns_servers().empty()) << path;
    }
}

// ---- Small helpers ----------------------------------------------------------------

TEST(local_interfaces_helpers, usable_hardware_addresses)
{
    struct {
        std::vector<unsigned char> bytes;
        bool usable;
    } cases[] = {
        {{0x3c, 0x07, 0x54, 0x11, 0x22, 0x33}, true},
        {{0x00, 0x1a, 0x1b, 0x00, 0x00, 0x01}, false},
        {{0x00, 0x2a, 0x2b, 0x00, 0x00, 0x01}, false},
        {{0x00, 0x00, 0x00, 0x12, 0x34, 0x56}, false},
        {{0x00, 0x1a, 0x2b, 0x00, 0x00, 0x01}, true},
        {{0x00, 0x00, 0x01, 0x00, 0x00, 0x01}, true},
        {{0x00, 0x0c, 0x29, 0xaa, 0xbb, 0xcc}, true},
        {{0x02, 0x1a, 0x1b, 0x00, 0x00, 0x01}, true},
        {{0x3c, 0x07, 0x54, 0x11, 0x22}, false},
    };
    for (const auto& c : cases) {
        str mac(c.bytes.data(), int(c.bytes.size()));
        EXPECT_EQ(is_usable_mac(mac), c.usable) << text_of(ip_to_text(mac, false)) << " " << c.bytes.size();
    }
}

TEST(local_interfaces_helpers, hex_to_int_reads_chunk_sizes)
{
    struct {
        const char* text;
        int value;
    } cases[] = {
        {"1a3F", 6719}, {"12g4", 0}, {"", 0}, {"0", 0}, {"7fffffff", 2147483647},
        // Too large for an int: never a small or negative size by wrapping.
        {"80000000", -1}, {"100000000", -1}, {"ffffffffffffffffffff", -1}, {"ffffffffffffffffffffg", 0},
        {" 1a", 0}, {"-1", 0}, {"0x10", 0}, {"00000000000000000010", 16},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_to_int(str(c.text)), c.value) << '"' << c.text << '"';
}

// ---- Two veth interfaces in a namespace ------------------------------------------

// "host" has lan0 (10.61.1.1, fd00:61::1) and lan1 (10.62.1.1, fd00:62::1);
// their peers sit in "peer"; 10.70.0.0/16 and fd00:70::/32 are routed through
// the peer of lan1. No default route: other destinations are unreachable.
// Deleting the namespaces removes the veth pairs with them.
struct two_veth_namespaces {
    test_namespace host{"li"}, peer{"lip"};
    bool ready = false;
    bool ipv6 = false;

    two_veth_namespaces()
    {
        const std::string h = "ip -n " + host.name + " ", p = "ip -n " + peer.name + " ";
        ready = host.ready && peer.ready &&
                run_quietly(h + "link add lan0 address 3c:07:54:11:22:33 type veth peer name peer0 netns " +
                            peer.name) &&
                run_quietly(h + "link add lan1 address 00:1a:1b:00:00:01 type veth peer name peer1 netns " +
                            peer.name) &&
                run_quietly(h + "addr add 10.61.1.1/24 dev lan0") &&
                run_quietly(h + "addr add 10.62.1.1/24 dev lan1") &&
                run_quietly(p + "addr add 10.61.1.2/24 dev peer0") &&
                run_quietly(p + "addr add 10.62.1.2/24 dev peer1") &&
                run_quietly(h + "link set lan0 up") && run_quietly(h + "link set lan1 up") &&
                run_quietly(p + "link set peer0 up") && run_quietly(p + "link set peer1 up") &&
                run_quietly(h + "route add 10.70.0.0/16 via 10.62.1.2");
        if (!ready) return;
        ipv6 = run_quietly(h + "addr add fd00:61::1/64 dev lan0 nodad") &&
               run_quietly(h + "addr add fd00:62::1/64 dev lan1 nodad") &&
               run_quietly(p + "addr add fd00:62::2/64 dev peer1 nodad") &&
               run_quietly(h + "-6 route add fd00:70::/32 via fd00:62::2");
    }
};

TEST_F(local_interfaces, system_choice_and_interface_scan_in_a_namespace_with_two_veths)
{
    REQUIRE_PROGRAMS("ip");
    two_veth_namespaces net;
    if (!net.ready)
        PEER_MISSING("could not build the namespaces " << net.host.name << " and " << net.peer.name << " (needs root)");
    if (!net.ipv6) std::cout << "note: IPv6 is off on this host; only IPv4 choices are checked\n";

    inside_namespace inside(net.host.name);
    ASSERT_TRUE(inside.entered);
    reset_ip_adr_cache();

    struct {
        const char* destination;
        const char* expected;  // empty: no route
        bool ipv6;
    } cases[] = {
        {"10.61.1.7", "10.61.1.1", false},
        {"10.62.1.7", "10.62.1.1", false},
        {"10.70.3.4", "10.62.1.1", false},
        {"10.61.1.1", "10.61.1.1", false},
        {"127.0.0.1", "127.0.0.1", false},
        {"10.99.0.1", "", false},
        {"fd00:61::7", "fd00:61::1", true},
        {"fd00:62::7", "fd00:62::1", true},
        {"fd00:70::1", "fd00:62::1", true},
        {"fd00:99::1", "", true},
    };
    int cached = 0;
    for (const auto& c : cases) {
        if (c.ipv6 && !net.ipv6) continue;
        EXPECT_EQ(address_text(get_ip_adr(address(c.destination))), c.expected) << c.destination;
        if (*c.expected) cached++;
    }
    // Failures are asked again next time, not cached.
    EXPECT_EQ(ip_adr_cache_size(), cached);

    // An explicit route wins over the system's choice.
    update_ip_routing_list(str("10.62.0.0/255.255.0.0/10.61.1.1"));
    EXPECT_EQ(address_text(get_ip_adr(address("10.62.1.7"))), "10.61.1.1");
    EXPECT_EQ(address_text(get_ip_adr(address("10.70.3.4"))), "10.62.1.1");
    update_ip_routing_list(str());

    EXPECT_EQ(get_interface_ip(str("lan0")), str("10.61.1.1"));
    EXPECT_EQ(get_interface_ip(str("lan1")), str("10.62.1.1"));
    EXPECT_EQ(get_interface_ip(str("peer0")), str());
    EXPECT_EQ(get_interface_ip(str("a-name-far-too-long-for-an-interface")), str());
    EXPECT_EQ(get_interface_ip(str()), str());

    // The scan: IPv4 address per interface; hardware addresses except the
    // loopback's zeros and lan1's virtual-adapter prefix.
    mutex_guard control(ctrl_run_mutex);
    std::map<str, str> found = get_system_ip_addresses();
    EXPECT_EQ(found[str("lan0")], str("10.61.1.1"));
    EXPECT_EQ(found[str("lan1")], str("10.62.1.1"));
    EXPECT_EQ(found[str("lo")], str("127.0.0.1"));
    EXPECT_EQ(found.count(str("peer0")), 0u);
    EXPECT_EQ(get_mac_info(), str("3C0754112233"));

    // An interface that has gone keeps its address; the hardware addresses
    // are collected afresh.
    ASSERT_TRUE(run_quietly("ip -n " + net.host.name + " link del lan1"));
    ASSERT_TRUE(run_quietly("ip -n " + net.host.name + " link set lan0 address 3c:07:54:44:55:66"));
    found = get_system_ip_addresses();
    EXPECT_EQ(found[str("lan1")], str("10.62.1.1"));
    EXPECT_EQ(get_mac_info(), str("3C0754445566"));
    control.unlock();

    // Choices made inside the namespace must not answer later tests.
    reset_ip_adr_cache();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
