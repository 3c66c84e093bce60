// The process's own ports and the connections it opened; see own_ports.h.
#include "runtime/net/own_ports.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "runtime/sync/mutex.h"

namespace {

struct own_port {
    bool stream = false;
    bool sip = false;
    int port = 0;
};

// Named once, when first used: the SIP thread's sends and the control half's
// checks both take it, and a name written on every call is a write the two
// share unordered.
mutex& own_ports_mutex()
{
    static mutex m;
    static const bool named = (m.set_name("own_ports"), true);
    static_cast<void>(named);
    return m;
}

std::map<uint64_t, own_port>& own_ports()
{
    static std::map<uint64_t, own_port> ports;
    return ports;
}

// Opened connections by local address and port; a count, since copies of a
// connection close once but the same end point is never open twice.
std::map<std::pair<str, int>, int>& opened()
{
    static std::map<std::pair<str, int>, int> ends;
    return ends;
}

// The IPv4 form of an IPv4-mapped IPv6 address; any other address as it is.
str plain_address(const str& address)
{
    static const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (address.length() == 16 && std::memcmp(address.peek_bytes(), mapped_prefix, 12) == 0) return address.midstr(12);
    return address;
}

}  // namespace

void note_own_port(uint64_t key, bool stream, bool sip, int port)
{
    mutex_guard guard(own_ports_mutex());
    own_ports()[key] = own_port{stream, sip, port};
}

void forget_own_port(uint64_t key)
{
    mutex_guard guard(own_ports_mutex());
    own_ports().erase(key);
}

bool host_address(const str& address)
{
    const str bytes = plain_address(address);
    const unsigned char* b = bytes.peek_bytes();
    if (bytes.length() == 4) {
        if (b[0] == 127 || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0)) return true;
    } else if (bytes.length() == 16) {
        bool zero = true;
        for (int i = 0; i < 15; i++) zero = zero && b[i] == 0;
        if (zero && (b[15] == 0 || b[15] == 1)) return true;
    } else {
        return false;
    }
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return false;
    bool found = false;
    for (const ifaddrs* each = interfaces; each != nullptr && !found; each = each->ifa_next) {
        if (each->ifa_addr == nullptr) continue;
        if (each->ifa_addr->sa_family == AF_INET && bytes.length() == 4) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(each->ifa_addr);
            found = std::memcmp(&in->sin_addr, b, 4) == 0;
        } else if (each->ifa_addr->sa_family == AF_INET6 && bytes.length() == 16) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(each->ifa_addr);
            found = std::memcmp(&in6->sin6_addr, b, 16) == 0;
        }
    }
    freeifaddrs(interfaces);
    return found;
}

const char* own_stream_port_refusal(const ip_port& target, bool sip)
{
    if (target.port < 1 || target.port > 65535) return "the port is no port a connection can reach";
    bool listened = false;
    bool refused = false;
    {
        mutex_guard guard(own_ports_mutex());
        for (const auto& [key, entry] : own_ports()) {
            if (!entry.stream || entry.port != target.port) continue;
            listened = true;
            if (!(entry.sip && sip)) refused = true;
        }
    }
    if (!listened || !refused || !host_address(target.address)) return nullptr;
    return sip ? "it is one of this server's own ports that speak no SIP" : "it is one of this server's own ports";
}

const char* own_datagram_port_refusal(const ip_port& target)
{
    bool listened = false;
    {
        mutex_guard guard(own_ports_mutex());
        for (const auto& [key, entry] : own_ports())
            if (!entry.stream && !entry.sip && entry.port == target.port) listened = true;
    }
    if (!listened || !host_address(target.address)) return nullptr;
    return "it is one of this server's own ports that speak no SIP";
}

void note_opened_connection(const ip_port& local)
{
    if (local.port == 0) return;
    mutex_guard guard(own_ports_mutex());
    opened()[{plain_address(local.address), local.port}]++;
}

void forget_opened_connection(const ip_port& local)
{
    if (local.port == 0) return;
    mutex_guard guard(own_ports_mutex());
    const auto found = opened().find({plain_address(local.address), local.port});
    if (found == opened().end()) return;
    if (--found->second <= 0) opened().erase(found);
}

bool opened_by_this_process(const ip_port& peer)
{
    if (peer.port == 0) return false;
    mutex_guard guard(own_ports_mutex());
    return opened().count({plain_address(peer.address), peer.port}) != 0;
}
