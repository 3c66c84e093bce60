// The host's network as the system sees it: interface scan (getifaddrs and
// SIOCGIFADDR), explicit routes with the public address, the cache of local
// addresses per destination, and the resolver file's servers and domain.
#include "runtime/net/local_interfaces.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/text/encoding.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/thread_annotations.h"

namespace {

// The port the route probe connects to; nothing is ever sent to it.
constexpr int probe_port = 5060;
constexpr int dns_port = 53;
// RFC 4795: link-local multicast name resolution listens on 5355.
constexpr int llmnr_port = 5355;
// Destinations come from peers (Via, SDP, sources): the cache starts over
// rather than grow without end.
constexpr size_t max_cached_destinations = 65536;
// Far beyond any real resolver file; what lies past it is not read.
constexpr int64_t max_resolv_conf = 65536;

constinit lasting_mutex ip_lock;

struct explicit_routing {
    // The entry's address AND its mask.
    str network;
    // 4 bytes for IPv4, 16 for IPv6.
    str mask;
    // Never an any-address.
    str local_address;
};

struct ip_state {
    std::vector<explicit_routing> explicit_routes;
    str public_ip;
    std::map<str, str> ip_adr_cache;
    std::map<str, str> interface_ips;
    std::set<str> system_macs;
    std::vector<str> dns_servers;
    str default_domain;
    str last_resolv_conf;
};

// Never destroyed: other threads may still ask for addresses while the
// process exits.
ip_state& state()
{
    static ip_state* const s = new ip_state;
    return *s;
}

// Mirrors ip_adr_cache's size for the unlocked read of the memory report.
std::atomic<int> cache_entries{0};

const str& llmnr_ipv6()
{
    static const str* const group = new str(parse_ip_address(str("FF02::1:3")));
    return *group;
}

const str& llmnr_ipv4()
{
    static const str* const group = new str(parse_ip_address(str("224.0.0.252")));
    return *group;
}

bool all_zero(const str& bytes)
{
    const unsigned char* p = bytes.peek_bytes();
    for (int i = 0; i < bytes.length(); i++) {
        if (p[i] != 0) return false;
    }
    return true;
}

bool is_address(const str& bytes)
{
    return bytes.length() == 4 || bytes.length() == 16;
}

// An address literal, strictly: the lenient IPv4 reading would turn a typing
// error into 0.0.0.0 or some other network.
str strict_address(const str& text)
{
    if (is_ipv4_text(text)) return parse_ip_address(text);
    str address = parse_ip_address(text);
    return address.length() == 16 ? address : str();
}

// A prefix of whole bits: /60 covers 2^68 addresses, not the 2^72 of /56.
// Out of range (or absurdly long) counts as 128.
str ipv6_mask(const str& prefix_text)
{
    str digits = prefix_text.trim(whitespace_str);
    int prefix = digits.length() > 4 ? 128 : digits.to_int();
    if (prefix < 0 || prefix > 128) prefix = 128;
    unsigned char mask[16] = {};
    for (int i = 0; i < 16; i++) {
        int bits = prefix - i * 8;
        if (bits >= 8) mask[i] = 0xff;
        else if (bits > 0) mask[i] = static_cast<unsigned char>(0xff << (8 - bits));
    }
    return str(mask, 16);
}

bool route_matches(const explicit_routing& route, const str& destination)
{
    int n = destination.length();
    if (n != route.network.length() || n != route.mask.length()) return false;
    const unsigned char* d = destination.peek_bytes();
    const unsigned char* m = route.mask.peek_bytes();
    const unsigned char* w = route.network.peek_bytes();
    for (int i = 0; i < n; i++) {
        if ((d[i] & m[i]) != w[i]) return false;
    }
    return true;
}

// An entry that does not parse (address, mask or local address) is dropped:
// it must never turn into a catch-all route.
void read_routes(const str& text) REQUIRES(ip_mutex)
{
    ip_state& s = state();
    s.explicit_routes.clear();
    static const str blank(" ");
    for (int n = 0;; n++) {
        str entry = text.word(n, blank);
        if (entry.empty()) break;
        str address = strict_address(entry.field(0, '/'));
        str mask_text = entry.field(1, '/');
        str local_text = entry.field(2, '/');
        if (address.empty()) continue;
        str mask;
        if (address.length() == 16) {
            if (!mask_text.is_number()) continue;
            mask = ipv6_mask(mask_text);
        } else {
            if (!is_ipv4_text(mask_text)) continue;
            mask = parse_ip_address(mask_text);
        }
        str local;
        if (local_text.to_lower() == "public") {
            local = s.public_ip;
        } else {
            local = strict_address(local_text);
        }
        if (!is_address(local) || all_zero(local)) continue;
        s.explicit_routes.push_back({str::bit_and(address, mask), mask, local});
    }
}

const str* routed_address(const str& destination) REQUIRES(ip_mutex)
{
    for (const explicit_routing& route : state().explicit_routes) {
        if (route_matches(route, destination)) return &route.local_address;
    }
    return nullptr;
}

void cache_choice(const str& destination, const str& local) REQUIRES(ip_mutex)
{
    std::map<str, str>& cache = state().ip_adr_cache;
    if (cache.size() >= max_cached_destinations && cache.find(destination) == cache.end()) cache.clear();
    cache[destination] = local;
    cache_entries.store(int(cache.size()), std::memory_order_relaxed);
}

// The address the system binds for a datagram to the destination: a connect
// of a datagram socket sends nothing.
str ask_system(const str& destination)
{
    if (!is_address(destination)) return str();
    bool ipv6 = destination.length() == 16;
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return str();
    int connected;
    if (ipv6) {
        sockaddr_in6 to;
        ip_port_to_sockaddr6(ip_port(destination, probe_port), to);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
        sockaddr_in to;
        ip_port_to_sockaddr(ip_port(destination, probe_port), to);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    str local;
    if (connected == 0) {
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
            local = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&bound)).address;
        }
    }
    close(fd);
    return is_address(local) ? local : str();
}

// At most max_resolv_conf bytes of a regular file; a file cut there (or one
// that grew while it was read) loses its unfinished last line, so that no
// address is read half. Anything else (missing, a pipe, a device) reads as
// empty.
str read_resolv_conf()
{
    int fd = open(resolv_conf_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return str();
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return str();
    }
    int64_t limit = info.st_size < max_resolv_conf ? int64_t(info.st_size) : max_resolv_conf;
    if (limit < 0) limit = 0;
    // One byte more than the limit tells a longer file from one that fits.
    std::vector<unsigned char> buffer(size_t(limit + 1));
    int64_t done = 0;
    while (done <= limit) {
        ssize_t got = read(fd, buffer.data() + done, size_t(limit + 1 - done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    close(fd);
    if (done > limit) {
        done = limit;
        while (done > 0 && buffer[size_t(done - 1)] != '\n' && buffer[size_t(done - 1)] != '\r') done--;
    }
    return str(buffer.data(), int(done));
}

void log_general(int level, const str& text)
{
    log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

}  // namespace

constinit bool ipv4_enabled = true;
constinit bool ipv6_enabled = true;
mutex& ip_mutex = ip_lock.m;
const char* resolv_conf_path = "/etc/resolv.conf";

void init_ip()
{
    ctrl_run_mutex.must_own();
    mutex_guard guard(ip_mutex);
    ip_state& s = state();
    // Interfaces that went away keep their last address.
    s.system_macs.clear();
    init_explicit_routing();

    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        for (ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET || i->ifa_name == nullptr) continue;
            const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            if (link->sll_halen == 6) {
                str hardware(link->sll_addr, 6);
                if (!all_zero(hardware) && is_usable_mac(hardware)) s.system_macs.insert(hardware);
            }
            str name(i->ifa_name);
            str address = get_interface_ip(name);
            if (address.empty()) continue;
            s.interface_ips[name] = address;
            if (log_enabled(log_category::GENERAL, 7)) {
                log_general(7, str::sprintf("Found Interface %s with IP %s", str::make_arg(name),
                                            str::make_arg(address)));
            }
        }
        freeifaddrs(interfaces);
    }

    update_resolv_conf();
    if (s.dns_servers.empty()) {
        // No resolver configured: fall back to link-local multicast name
        // resolution in each family that is in use.
        if (ipv6_enabled) add_dns_server(llmnr_ipv6());
        if (ipv4_enabled) add_dns_server(llmnr_ipv4());
    }
}

void init_explicit_routing()
{
    ctrl_run_mutex.must_own();
    ip_mutex.must_own();
    read_routes(ctrl_read_registry(setting::ip_routing_list));
}

bool update_ip_routing_list(const str& text)
{
    mutex_guard guard(ip_mutex);
    ip_state& s = state();
    s.ip_adr_cache.clear();
    cache_entries.store(0, std::memory_order_relaxed);
    read_routes(text);
    return true;
}

void set_public_ip(const str& address)
{
    ctrl_run_mutex.must_own();
    // Empty forgets the public address; other lengths are no address at all.
    if (!address.empty() && !is_address(address)) return;
    mutex_guard guard(ip_mutex);
    ip_state& s = state();
    bool changed = s.public_ip != address;
    if (changed) s.public_ip = address;
    guard.unlock();
    // Entries naming "public" take the new address; cached choices go.
    if (changed) update_ip_routing_list(ctrl_read_registry(setting::ip_routing_list));
}

void reset_ip_adr_cache()
{
    mutex_guard guard(ip_mutex);
    state().ip_adr_cache.clear();
    cache_entries.store(0, std::memory_order_relaxed);
}

int ip_adr_cache_size()
{
    return cache_entries.load(std::memory_order_relaxed);
}

str get_ip_adr(const str& destination)
{
    mutex_guard guard(ip_mutex);
    ip_state& s = state();
    auto cached = s.ip_adr_cache.find(destination);
    if (cached != s.ip_adr_cache.end()) {
        str local = cached->second;
        return local;
    }
    if (const str* routed = routed_address(destination)) {
        str local = *routed;
        cache_choice(destination, local);
        return local;
    }
    // A slow route lookup must not hold up the other threads.
    guard.unlock();
    str local = ask_system(destination);
    if (local.empty()) return local;
    guard.lock();
    cache_choice(destination, local);
    return local;
}

str get_ip_replacement(const str& destination, const str& default_address)
{
    if (!is_address(destination) || all_zero(destination)) return default_address;
    mutex_guard guard(ip_mutex);
    ip_state& s = state();
    str result = default_address;
    auto cached = s.ip_adr_cache.find(destination);
    if (cached != s.ip_adr_cache.end()) {
        result = cached->second;
    } else if (const str* routed = routed_address(destination)) {
        result = *routed;
        cache_choice(destination, result);
    }
    return result;
}

str get_explicit_route(const str& destination)
{
    mutex_guard guard(ip_mutex);
    const str* routed = routed_address(destination);
    str local = routed ? *routed : str();
    return local;
}

std::map<str, str> get_system_ip_addresses()
{
    ctrl_run_mutex.must_own();
    init_ip();
    mutex_guard guard(ip_mutex);
    std::map<str, str> copy = state().interface_ips;
    return copy;
}

str get_mac_info()
{
    mutex_guard guard(ip_mutex);
    str result;
    for (const str& hardware : state().system_macs) {
        if (!result.empty()) result += ' ';
        result += hex_encode(hardware, true);
    }
    return result;
}

std::vector<str> get_dns_servers()
{
    mutex_guard guard(ip_mutex);
    update_resolv_conf();
    std::vector<str> copy = state().dns_servers;
    return copy;
}

str get_default_domain()
{
    mutex_guard guard(ip_mutex);
    update_resolv_conf();
    str copy = state().default_domain;
    return copy;
}

int dns_server_port(const str& server)
{
    return server == llmnr_ipv6() || server == llmnr_ipv4() ? llmnr_port : dns_port;
}

void update_resolv_conf()
{
    ip_mutex.must_own();
    ip_state& s = state();
    str text = read_resolv_conf();
    if (text == s.last_resolv_conf) return;
    s.last_resolv_conf = text;
    s.dns_servers.clear();
    s.default_domain.clear();
    static const str separators(" \t\r\n");
    str rest = text;
    while (!rest.empty()) {
        str line = rest.cut_line();
        str keyword = line.word(0, separators);
        if (keyword == "nameserver") {
            str server = line.word(1, separators);
            // Names would need the resolver this list is for.
            if (!server.empty() && !is_host_name(server)) {
                str address = parse_ip_address(server);
                if (is_address(address)) add_dns_server(address);
            }
        } else if (keyword == "search") {
            s.default_domain = line.word(1, separators);
        }
    }
}

void add_dns_server(const str& address)
{
    ip_mutex.must_own();
    std::vector<str>& servers = state().dns_servers;
    for (const str& known : servers) {
        if (known == address) return;
    }
    servers.push_back(address);
    if (log_enabled(log_category::GENERAL, 1)) {
        log_general(1, str::sprintf("Adding DNS server %s to the dns server list",
                                    str::make_arg(ip_to_text(address, true))));
    }
}

str get_interface_ip(const str& interface_name)
{
    if (interface_name.empty() || interface_name.length() >= IFNAMSIZ || interface_name.contains('\0')) return str();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return str();
    ifreq request{};
    std::memcpy(request.ifr_name, interface_name.peek_bytes(), size_t(interface_name.length()));
    int asked = ioctl(fd, SIOCGIFADDR, &request);
    close(fd);
    if (asked != 0 || request.ifr_addr.sa_family != AF_INET) return str();
    sockaddr_in address;
    std::memcpy(&address, &request.ifr_addr, sizeof address);
    return ip_to_text(str(&address.sin_addr, 4), false);
}

bool is_usable_mac(const str& hardware_address)
{
    if (hardware_address.length() != 6) return false;
    const unsigned char* b = hardware_address.peek_bytes();
    if (b[0] != 0) return true;
    // Unset addresses and the prefixes of virtual adapters do not identify
    // the host.
    if (b[1] == 0 && b[2] == 0) return false;
    if (b[1] == 0x1a && b[2] == 0x1b) return false;
    if (b[1] == 0x2a && b[2] == 0x2b) return false;
    return true;
}

int hex_to_int(const str& text)
{
    int64_t value = 0;
    bool too_large = false;
    const unsigned char* p = text.peek_bytes();
    for (int i = 0; i < text.length(); i++) {
        int digit = hex_digit_value(char(p[i]));
        bool is_digit = (p[i] >= '0' && p[i] <= '9') || (p[i] >= 'a' && p[i] <= 'f') || (p[i] >= 'A' && p[i] <= 'F');
        if (!is_digit) return 0;
        if (!too_large) {
            value = value * 16 + digit;
            if (value > INT32_MAX) too_large = true;
        }
    }
    return too_large ? -1 : int(value);
}
