// Server addresses and ports read once into their types: the port of a
// server as a setting, a row or a URL names it, and a port received in a
// packet, each refused rather than wrapped or cut to 16 bits.
#include "runtime/net/server_address.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime/net/ip_address.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(server_address, reads_host_and_port_or_refuses_in_words)
{
    const struct {
        const char* text;
        uint16_t default_port;
        const char* host;  // nullptr: refused
        uint16_t port;
        const char* words;  // part of the refusal
    } cases[] = {
        {"127.0.0.1:28080", 80, "127.0.0.1", 28080, ""},
        {"mail.example.test", 25, "mail.example.test", 25, ""},
        {" mail.example.test:587 \r\n", 25, "mail.example.test", 587, ""},
        {"[2001:db8::1]:5061", 5060, "2001:db8::1", 5061, ""},
        {"[::1]", 443, "::1", 443, ""},
        {"host:1", 0, "host", 1, ""},
        {"host:65535", 0, "host", 65535, ""},
        {"host:00080", 0, "host", 80, ""},
        // The web port plus 65536 and the web port less 65536: their low
        // 16 bits are the web port.
        {"127.0.0.1:93616", 80, nullptr, 0, "port 93616 is not a port number from 1 to 65535"},
        {"127.0.0.1:-37456", 80, nullptr, 0, "port -37456 is not a port number from 1 to 65535"},
        {"127.0.0.1:+28080", 80, nullptr, 0, "port +28080"},
        {"127.0.0.1:4294995376", 80, nullptr, 0, "port 4294995376"},
        {"127.0.0.1:65536", 80, nullptr, 0, "port 65536"},
        {"127.0.0.1:0", 80, nullptr, 0, "port 0"},
        {"127.0.0.1:28080x", 80, nullptr, 0, "port 28080x"},
        {"127.0.0.1:x28080", 80, nullptr, 0, "port x28080"},
        {"127.0.0.1: 28080", 80, nullptr, 0, "port  28080"},
        {"127.0.0.1:0x6f50", 80, nullptr, 0, "port 0x6f50"},
        {"127.0.0.1:", 80, nullptr, 0, "has no port after its colon"},
        {"[::1]:", 80, nullptr, 0, "has no port after its colon"},
        {"[::1]:99999", 80, nullptr, 0, "port 99999"},
        {"[::1]x", 80, nullptr, 0, "more after its address"},
        {"[::1", 80, nullptr, 0, "no closing"},
        {"[not.v6]:80", 80, nullptr, 0, "not an IPv6 address"},
        {"2001:db8::1", 80, nullptr, 0, "brackets"},
        {"host:80:81", 80, nullptr, 0, "brackets"},
        {":80", 80, nullptr, 0, "names no host"},
        {"", 80, nullptr, 0, "names no server"},
        {"user@127.0.0.1:80", 80, nullptr, 0, "is not a host name or address"},
        {"127.0.0.1/x", 80, nullptr, 0, "is not a host name or address"},
        {"bad host", 80, nullptr, 0, "is not a host name or address"},
        {"host", 0, nullptr, 0, "names no port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        server_address read;
        read.host = "old";
        read.port = 9;
        const str refusal = read_server_address(str(c.text), c.default_port, read);
        if (c.host == nullptr) {
            EXPECT_NE(text_of(refusal).find(c.words), std::string::npos) << text_of(refusal);
            EXPECT_TRUE(read.host.empty());
            EXPECT_EQ(read.port, 0);
        } else {
            EXPECT_TRUE(refusal.empty()) << text_of(refusal);
            EXPECT_EQ(text_of(read.host), c.host);
            EXPECT_EQ(read.port, c.port);
        }
    }
}

TEST(server_address, is_written_back_as_read)
{
    server_address v4{str("192.0.2.1"), 8080};
    server_address v6{str("2001:db8::1"), 443};
    EXPECT_EQ(text_of(server_address_text(v4)), "192.0.2.1:8080");
    EXPECT_EQ(text_of(server_address_text(v6)), "[2001:db8::1]:443");
    server_address again;
    EXPECT_TRUE(read_server_address(server_address_text(v6), 0, again).empty());
    EXPECT_EQ(again.host, v6.host);
    EXPECT_EQ(again.port, v6.port);
}

TEST(server_address, ports_of_packets_and_of_servers)
{
    const struct {
        const char* text;
        int packet;        // port_number
        uint16_t server;   // server_port
    } cases[] = {
        {"5060", 5060, 5060},
        {" 5061\r\n", 5061, 0},
        {"0", 0, 0},
        {"65535", 65535, 65535},
        {"0005060", 5060, 5060},
        {"65536", -1, 0},
        // 2^32 + 5060 would read as 5060 if the value wrapped.
        {"4294972356", -1, 0},
        {"99999999999999999999", -1, 0},
        {"", -1, 0},
        {"-1", -1, 0},
        {"+5060", -1, 0},
        {"50 60", -1, 0},
        {"5060a", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(port_number(str(c.text)), c.packet);
        EXPECT_EQ(server_port(str(c.text)), c.server);
    }
}

// Every spelling of an address the C library reads, and the names this
// machine answers by itself, are one address before any DNS is asked; any
// other name is left to the resolver.
TEST(host_literal_address, reads_every_spelling_of_an_address_and_the_names_of_this_machine)
{
    char own[256] = {};
    ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
    const std::string machine = own;
    const std::string upper_machine = text_of(str(own).to_upper());
    const std::string loopback = "127.0.0.1";
    const struct {
        std::string host;
        std::string address;  // empty: a name for the resolver
    } cases[] = {
        {"127.0.0.1", loopback},
        {"127.1", loopback},
        {"127.0.1", loopback},
        {"2130706433", loopback},
        {"0x7f000001", loopback},
        {"0x7f.1", loopback},
        {"0177.0.0.1", loopback},
        {"192.0.2.9", "192.0.2.9"},
        {"0", "0.0.0.0"},
        {"localhost", loopback},
        {"LocalHost.", loopback},
        {"phone.localhost", loopback},
        {machine, loopback},
        {machine + ".", loopback},
        {upper_machine, loopback},
        {"[::1]", "::1"},
        {"::ffff:127.0.0.1", "::ffff:7f00:1"},
        {"127.0.0.1.", ""},
        {"256.0.0.1", ""},
        {"4294967296", ""},
        {"1e100.example", ""},
        {"localhost.example.test", ""},
        {"pbx.example.test", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const str address = host_literal_address(value_of(c.host));
        EXPECT_EQ(address.empty() ? std::string() : text_of(ip_to_text(address, false)), c.address);
    }
}

TEST(url_refusal, names_what_keeps_a_url_from_its_server)
{
    const struct {
        const char* url;
        const char* words;  // empty: accepted
        bool port_fault;
    } cases[] = {
        {"http://127.0.0.1:28080/soap", "", false},
        {"https://hooks.example.test/call?x={from}", "", false},
        {"http://[::1]:8080/", "", false},
        {"http://127.0.0.1:93616/soap", "http://127.0.0.1:93616/soap: port 93616 is not a port number from 1 to 65535",
         true},
        {" http://127.0.0.1:-37456/soap ", "http://127.0.0.1:-37456/soap: port -37456 is not a port number", true},
        {"https://127.0.0.1:/x", "has no port after its colon", true},
        {"http://user@example.test/", "is not a host name or address", false},
        {"http://2001:db8::1/", "brackets", false},
        // Known only when the request is made, and read the same way then.
        {"http://{host}:{port}/x", "", false},
        // Not an http address: nothing is sent to it as one.
        {"mongodb://127.0.0.1:93616", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        bool port_fault = true;
        const std::string refusal = text_of(url_refusal(str(c.url), &port_fault));
        EXPECT_EQ(port_fault, c.port_fault);
        if (*c.words == 0) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(c.words), std::string::npos) << refusal;
        }
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
