// ip_port equality and the conversions between ip_port and the socket
// addresses of the system calls.
#include "runtime/net/ip_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

bool ip_port::operator==(const ip_port& other) const
{
    // The port first: it is the cheap test and differs most often.
    return port == other.port && address == other.address;
}

void ip_port::clear()
{
    address.clear();
    port = 0;
}

const ip_port& ip_port::empty_value()
{
    // Never destroyed: getters may hand it out while other globals shut down.
    static const ip_port* empty = new ip_port;
    return *empty;
}

void ip_port_to_sockaddr(const ip_port& end_point, sockaddr_in& result)
{
    std::memset(&result, 0, sizeof result);
    result.sin_family = AF_INET;
    result.sin_port = htons(static_cast<uint16_t>(end_point.port));
    uint32_t host_order = 0;
    const unsigned char* bytes = end_point.address.peek_bytes();
    int count = end_point.address.length() < 4 ? end_point.address.length() : 4;
    for (int i = 0; i < 4; i++) host_order = (host_order << 8) | (i < count ? bytes[i] : 0u);
    result.sin_addr.s_addr = htonl(host_order);
}

void ip_port_to_sockaddr6(const ip_port& end_point, sockaddr_in6& result)
{
    std::memset(&result, 0, sizeof result);
    result.sin6_family = AF_INET6;
    result.sin6_port = htons(static_cast<uint16_t>(end_point.port));
    if (end_point.address.length() == 16)
        std::memcpy(result.sin6_addr.s6_addr, end_point.address.peek_bytes(), 16);
}

ip_port sockaddr_to_ip_port(const sockaddr* address)
{
    if (address == nullptr) return ip_port();
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        return ip_port(str(v6.sin6_addr.s6_addr, 16), ntohs(v6.sin6_port));
    }
    if (address->sa_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        uint32_t host_order = ntohl(v4.sin_addr.s_addr);
        return ip_port(str(static_cast<unsigned char>(host_order >> 24),
                           static_cast<unsigned char>(host_order >> 16),
                           static_cast<unsigned char>(host_order >> 8),
                           static_cast<unsigned char>(host_order)),
                       ntohs(v4.sin_port));
    }
    return ip_port();
}

void set_nonblocking(int fd)
{
    int on = 1;
    ioctl(fd, FIONBIO, &on);
}
