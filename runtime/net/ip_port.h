// ip_port: one network end point, an address (4 bytes IPv4 or 16 bytes IPv6,
// network order, empty for none) and a port in host order. The family is told
// by the address length alone. Also the conversions to and from socket addresses.
#pragma once
#include "core/string/str.h"

struct sockaddr;
struct sockaddr_in;
struct sockaddr_in6;

class ip_port {
public:
    ip_port() = default;
    // The bytes are taken as they are: no parsing, no length check.
    ip_port(const str& address_bytes, int port_number) : address(address_bytes), port(port_number) {}
    ip_port(const ip_port& other) = default;
    ip_port& operator=(const ip_port& other) = default;

    // Byte-exact: 0.0.0.0 differs from an empty address, and an IPv4 address
    // differs from its IPv4-mapped IPv6 form.
    bool operator==(const ip_port& other) const;
    bool operator!=(const ip_port& other) const { return !(*this == other); }
    // True when either the address or the port is missing.
    bool empty() const { return address.empty() || port == 0; }
    void clear();
    bool is_ipv6() const { return address.length() == 16; }

    // The one shared empty value that getters returning a reference hand out.
    static const ip_port& empty_value();

    str address;
    int port = 0;
};

// IPv4 socket address of the end point. An empty address gives 0.0.0.0 here,
// so callers that need a destination must test for an empty address first.
void ip_port_to_sockaddr(const ip_port& end_point, sockaddr_in& result);
// IPv6 socket address; an address that is not 16 bytes leaves the any address.
void ip_port_to_sockaddr6(const ip_port& end_point, sockaddr_in6& result);
// Reads an IPv4 or IPv6 socket address back (as accept, getsockname and
// recvfrom return it); any other family gives the empty ip_port.
ip_port sockaddr_to_ip_port(const sockaddr* address);
// FIONBIO on; the result is ignored, since every caller goes on either way
// and a blocking socket shows itself on the first read.
void set_nonblocking(int fd);
