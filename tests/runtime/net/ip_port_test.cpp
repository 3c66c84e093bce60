// ip_port as a value (emptiness, byte-exact equality) and its conversions to
// and from the socket addresses of the system calls.
#include "runtime/net/ip_port.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/string/str.h"
#include "core/text/string_constants.h"
#include "runtime/net/ip_address.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

str address(const char* text)
{
    return parse_ip_address(str(text));
}

TEST(ip_port, emptiness)
{
    const struct {
        ip_port value;
        bool empty;
    } cases[] = {
        {ip_port(), true},
        {ip_port(ipv4_any_bytes, 0), true},
        {ip_port(ipv4_any_bytes, 5060), false},
        {ip_port(address("2001:db8::1"), 0), true},
        {ip_port(str(), 5060), true},
        {ip_port(address("10.0.0.1"), 5060), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.empty(), c.empty) << text_of(ip_port_to_text(c.value));
}

TEST(ip_port, equality_is_byte_exact)
{
    const struct {
        ip_port a, b;
        bool equal;
    } cases[] = {
        {ip_port(address("10.0.0.1"), 5060), ip_port(address("10.0.0.1"), 5060), true},
        {ip_port(address("10.0.0.1"), 5060), ip_port(address("10.0.0.1"), 5061), false},
        {ip_port(address("10.0.0.1"), 5060), ip_port(address("10.0.0.2"), 5060), false},
        {ip_port(address("2001:db8::1"), 0), ip_port(address("2001:db8::2"), 0), false},
        {ip_port(address("192.168.1.10"), 5060), ip_port(address("::ffff:192.168.1.10"), 5060), false},
        {ip_port(ipv4_any_bytes, 0), ip_port(), false},
        {ip_port(), ip_port(str(), 0), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

TEST(ip_port, clear_and_the_shared_empty_value)
{
    ip_port value(address("10.0.0.1"), 5060);
    ip_port copy = value;
    value.clear();
    EXPECT_EQ(value, ip_port());
    EXPECT_EQ(copy, ip_port(address("10.0.0.1"), 5060));
    EXPECT_TRUE(ip_port::empty_value().empty());
    EXPECT_EQ(&ip_port::empty_value(), &ip_port::empty_value());
}

TEST(ip_port, socket_addresses_both_ways)
{
    sockaddr_in v4;
    ip_port_to_sockaddr(ip_port(address("192.168.1.10"), 5060), v4);
    EXPECT_EQ(v4.sin_family, AF_INET);
    EXPECT_EQ(ntohs(v4.sin_port), 5060);
    EXPECT_EQ(ntohl(v4.sin_addr.s_addr), 0xc0a8010au);
    EXPECT_EQ(sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&v4)), ip_port(address("192.168.1.10"), 5060));

    sockaddr_in6 v6;
    ip_port_to_sockaddr6(ip_port(address("2001:db8::1"), 65535), v6);
    EXPECT_EQ(v6.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(v6.sin6_port), 65535);
    EXPECT_EQ(v6.sin6_addr.s6_addr[0], 0x20);
    EXPECT_EQ(v6.sin6_addr.s6_addr[15], 0x01);
    EXPECT_EQ(sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&v6)), ip_port(address("2001:db8::1"), 65535));

    // A 4-byte address has no IPv6 socket form: the any address with the port.
    ip_port_to_sockaddr6(ip_port(address("10.0.0.1"), 5060), v6);
    EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr));
    EXPECT_EQ(ntohs(v6.sin6_port), 5060);

    sockaddr other;
    std::memset(&other, 0, sizeof other);
    other.sa_family = AF_UNIX;
    EXPECT_EQ(sockaddr_to_ip_port(&other), ip_port());
}

TEST(ip_port, set_nonblocking_switches_the_descriptor)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    set_nonblocking(fd);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
