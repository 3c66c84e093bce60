// Address texts both ways (the canonical IPv6 texts of RFC 5952 included),
// end-point texts, address-list matching within one family, the literal and
// host-name tests and the host:port split.
#include "runtime/net/ip_address.h"

#include <gtest/gtest.h>

#include <string>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string hex_of(const str& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes.length(); i++) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

str bytes_of(const std::string& hex)
{
    str out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(hex_digit_value(hex[i]) * 16 + hex_digit_value(hex[i + 1]));
    return out;
}

struct round_trip_case {
    const char* text;
    const char* bytes;
    const char* canonical;
};

// Every text parses to the bytes, and the bytes write back as the canonical
// text. The IPv6 rows are the examples of RFC 5952 sections 2 and 4.
const round_trip_case round_trips[] = {
    {"192.168.1.1", "c0a80101", "192.168.1.1"},
    {"0.0.0.0", "00000000", "0.0.0.0"},
    {"255.255.255.255", "ffffffff", "255.255.255.255"},
    {"2001:db8:0:0:1:0:0:1", "20010db8000000000001000000000001", "2001:db8::1:0:0:1"},
    {"2001:0db8:0:0:1:0:0:1", "20010db8000000000001000000000001", "2001:db8::1:0:0:1"},
    {"2001:db8::1:0:0:1", "20010db8000000000001000000000001", "2001:db8::1:0:0:1"},
    {"2001:db8::0:1:0:0:1", "20010db8000000000001000000000001", "2001:db8::1:0:0:1"},
    {"2001:0db8::1:0:0:1", "20010db8000000000001000000000001", "2001:db8::1:0:0:1"},
    {"2001:db8:0:0:1::1", "20010db8000000000001000000000001", "2001:db8::1:0:0:1"},
    {"2001:db8:0000:0:1::1", "20010db8000000000001000000000001", "2001:db8::1:0:0:1"},
    {"2001:DB8:0:0:1::1", "20010db8000000000001000000000001", "2001:db8::1:0:0:1"},
    {"2001:db8:aaaa:bbbb:cccc:dddd:eeee:0001", "20010db8aaaabbbbccccddddeeee0001",
     "2001:db8:aaaa:bbbb:cccc:dddd:eeee:1"},
    {"2001:db8:0:0:0:0:2:1", "20010db8000000000000000000020001", "2001:db8::2:1"},
    // A single zero group stays "0" (RFC 5952 section 4.2.2).
    {"2001:db8:0:1:1:1:1:1", "20010db8000000010001000100010001", "2001:db8:0:1:1:1:1:1"},
    {"1:0:2:3:4:5:6:7", "00010000000200030004000500060007", "1:0:2:3:4:5:6:7"},
    // The longest run wins, the first of equal runs (section 4.2.3).
    {"2001:0:0:1:0:0:0:1", "20010000000000010000000000000001", "2001:0:0:1::1"},
    {"1:0:0:2:0:0:0:3", "00010000000000020000000000000003", "1:0:0:2::3"},
    {"1:0:0:2:0:0:3:4", "00010000000000020000000000030004", "1::2:0:0:3:4"},
    {"::1", "00000000000000000000000000000001", "::1"},
    {"::", "00000000000000000000000000000000", "::"},
    {"1::", "00010000000000000000000000000000", "1::"},
    {"[fe80::1]", "fe800000000000000000000000000001", "fe80::1"},
    {"1:2::3", "00010002000000000000000000000003", "1:2::3"},
    // "::" may stand for one group when reading.
    {"::1:2:3:4:5:6:7", "00000001000200030004000500060007", "0:1:2:3:4:5:6:7"},
    {"1:2:3:4:5:6:7::", "00010002000300040005000600070000", "1:2:3:4:5:6:7:0"},
    // A dotted IPv4 tail fills the last two groups.
    {"::ffff:192.0.2.1", "00000000000000000000ffffc0000201", "::ffff:c000:201"},
};

TEST(ip_address, texts_parse_to_bytes_and_write_back_canonically)
{
    for (const auto& c : round_trips) {
        SCOPED_TRACE(c.text);
        str bytes = parse_ip_address(str(c.text));
        EXPECT_EQ(hex_of(bytes), c.bytes);
        EXPECT_EQ(text_of(ip_to_text(bytes, false)), c.canonical);
        EXPECT_EQ(hex_of(parse_ip_address(ip_to_text(bytes, true))), c.bytes);
    }
}

TEST(ip_address, ipv4_form_is_read_leniently)
{
    // Callers hand in "address:port" and out-of-range fields; the IPv4 form
    // always gives four bytes.
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"192.168.1.1:5060", "c0a80101"},
        {"300.1.2.3", "2c010203"},
        {"", "00000000"},
        {"10", "0a000000"},
        {"10.1", "0a010000"},
        {"1..2.3.4", "01020304"},
        {"host", "00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hex_of(parse_ip_address(str(c.text))), c.bytes);
    }
}

TEST(ip_address, malformed_ipv6_texts_give_no_address)
{
    // Never more than 16 bytes: an address of another length would be taken
    // for IPv4 by the socket code.
    const char* bad[] = {
        "1:2:3:4:5:6:7:8:9", "1::2::3",       ":1:2:3:4:5:6:7", "1:2:3:4:5:6:7:",
        "12345::1",          "fe80::1%eth0",  "::g",            "1:2:3:4:5:6:7",
        "[::1]:5060",        "::ffff:1.2.3",  "::ffff:1.2.3.256", "1:2:3:4:5:6:7:1.2.3.4",
        ":::",               "1:::2",         "[::1",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parse_ip_address(str(text)).empty());
    }
}

TEST(ip_address, writing_addresses)
{
    EXPECT_EQ(text_of(ip_to_text(str(), false)), "0.0.0.0");
    EXPECT_EQ(text_of(ip_to_text(bytes_of("0a0000"), true)), "0.0.0.0");
    EXPECT_EQ(text_of(ip_to_text(bytes_of("0a000001"), true)), "10.0.0.1");
    EXPECT_EQ(text_of(ip_to_text(bytes_of("00000000000000000000000000000001"), true)), "[::1]");
    EXPECT_EQ(text_of(ipv6_groups_to_text(bytes_of("000100ab0000ffff"))), "1:ab:0:ffff");
    EXPECT_EQ(text_of(ipv6_groups_to_text(str())), "");

    const struct {
        char c;
        int value;
    } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', 0}, {':', 0}, {'.', 0}};
    for (const auto& d : digits) EXPECT_EQ(hex_digit_value(d.c), d.value) << d.c;
}

TEST(ip_address, end_point_texts)
{
    const struct {
        const char* address;
        int port;
        transport_type::type transport;
        const char* plain;
        const char* with_transport;
    } cases[] = {
        {"10.0.0.1", 5060, transport_type::udp, "10.0.0.1:5060", "udp:10.0.0.1:5060"},
        {"2001:db8::1", 5061, transport_type::tls, "[2001:db8::1]:5061", "tls:[2001:db8::1]:5061"},
        {"::1", 80, transport_type::tcp, "[::1]:80", "tcp:[::1]:80"},
        {"192.168.0.2", 0, transport_type::none, "192.168.0.2:0", ":192.168.0.2:0"},
    };
    for (const auto& c : cases) {
        ip_port end_point(parse_ip_address(str(c.address)), c.port);
        EXPECT_EQ(text_of(ip_port_to_text(end_point)), c.plain);
        EXPECT_EQ(text_of(transport_ip_port_to_text(transport_type(c.transport), end_point)), c.with_transport);
    }
    EXPECT_EQ(text_of(ip_port_to_text(ip_port())), "0.0.0.0:0");
}

TEST(ip_address, transport_words)
{
    EXPECT_EQ(text_of(transport_type(transport_type::udp).serialize()), "udp");
    EXPECT_EQ(text_of(transport_type(transport_type::tcp).serialize()), "tcp");
    EXPECT_EQ(text_of(transport_type(transport_type::tls).serialize()), "tls");
    EXPECT_EQ(text_of(transport_type().serialize()), "");
    EXPECT_FALSE(transport_type().valid());
}

struct list_case {
    const char* address;
    const char* list;
    bool admitted;
};

const list_case list_cases[] = {
    {"10.1.2.3", "192.168.0.0/16 10.0.0.0/8", true},
    {"10.1.2.3", "10.1.2.4", false},
    {"10.1.2.3", "10.1.2.3", true},
    {"10.1.2.3", "", false},
    {"10.1.2.3", "  \r\n\t", false},
    {"10.1.2.3", "192.168.0.1\r\n\t10.0.0.0/8", true},
    {"127.0.0.1", "LOCALHOST", true},
    {"127.0.0.2", "localhost", false},
    {"::1", "localhost", false},
    {"1.2.3.4", "0.0.0.0/0", true},
    // Prefixes that end inside a byte.
    {"10.127.255.255", "10.0.0.0/9", true},
    {"10.128.0.0", "10.0.0.0/9", false},
    {"192.168.1.1", "192.168.1.0/31", true},
    {"192.168.1.2", "192.168.1.0/31", false},
    // Families never mix: 32.1.13.184 has the bytes 20 01 0d b8.
    {"::1", "0.0.0.0/0", false},
    {"2001:db8::1", "32.1.13.184/32", false},
    {"2001:db8::1", "32.1.13.184/16", false},
    {"32.1.13.184", "2001:db8::/32", false},
    {"::ffff:10.1.2.3", "10.0.0.0/8", false},
    {"10.1.2.3", "::ffff:10.0.0.0/104", false},
    // IPv6 prefixes of any length up to /128.
    {"2001:db8:1::5", "2001:db8::/32", true},
    {"2001:db9::5", "2001:db8::/32", false},
    {"2001:db8::1:0:0:1", "2001:db8:0:0:1::/80", true},
    {"2001:db8:0:0:2::", "2001:db8:0:0:1::/80", false},
    {"2001:db8::1", "2001:db8::/127", true},
    {"2001:db8::2", "2001:db8::/127", false},
    {"2001:db8::1", "2001:db8::1/128", true},
    {"2001:db8::1", "2001:db8::1", true},
    {"2001:db8::1", "[2001:db8::1]/128", true},
    {"2001:db8::1", "2001:DB8::1", true},
    {"1::", "::/0", true},
    // A malformed entry admits nothing, and the entries after it still count.
    {"10.0.0.1", "10.0.0.0/abc", false},
    {"10.0.0.1", "10.0.0.1/40", false},
    {"10.0.0.1", "10.0.0.0/", false},
    {"10.0.0.1", "10.0.0/8", false},
    {"10.0.0.1", "10.0.0.0/-1", false},
    {"10.0.0.1", "10.0.0.0/8x", false},
    {"10.0.0.1", "10.0.0.1:5060", false},
    {"10.0.0.1", "010.0.0.1/0008", false},
    {"10.0.0.1", "300.0.0.1/0", false},
    {"fe80::1", "fe80::1%eth0", false},
    {"fe80::1", "fe80::/129", false},
    {"fe80::1", "fe80::/", false},
    {"10.0.0.1", "localhost/8", false},
    {"10.1.1.1", "garbage 10.0.0.0/8", true},
    {"10.1.1.1", "10.0.0.0/abc 10.1.1.1", true},
};

TEST(ip_address, list_matching)
{
    for (const auto& c : list_cases) {
        SCOPED_TRACE(std::string(c.address) + " in \"" + c.list + "\"");
        str address = parse_ip_address(str(c.address));
        ASSERT_FALSE(address.empty());
        EXPECT_EQ(ip_in_list(address, str(c.list)), c.admitted);
    }
}

TEST(ip_address, addresses_of_no_family_match_nothing)
{
    EXPECT_FALSE(ip_in_list(str(), str("0.0.0.0/0 ::/0")));
    EXPECT_FALSE(ip_in_list(bytes_of("0a0000"), str("0.0.0.0/0")));
}

TEST(ip_address, literals_and_host_names)
{
    const struct {
        const char* text;
        bool ipv4_text;
        bool host_name;
    } cases[] = {
        {"10.0.0.1", true, false},
        {"255.255.255.255", true, false},
        {"0.0.0.0", true, false},
        {"10.0.0", false, true},
        {"10.0.0.1.5", false, true},
        {"10.0.0.256", false, true},
        {"1.2.3", false, true},
        // Digits beyond 32 bits must not wrap around into range.
        {"4294967297.0.0.1", false, true},
        {"99999999999999999999.0.0.1", false, true},
        {"fe80::1", false, false},
        {"[::1]", false, false},
        {"::1", false, false},
        {"", false, true},
        {"[]", false, true},
        {"sip.example.com", false, true},
        {"deadbeef", false, true},
        {"abc:def", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_ipv4_text(str(c.text)), c.ipv4_text);
        EXPECT_EQ(is_host_name(str(c.text)), c.host_name);
    }
}

TEST(ip_address, host_and_port_split)
{
    const struct {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {
        {"[::1]:5060", "::1", "5060"},
        {"[::1]", "::1", ""},
        {"[ 2001:db8::1 ]:5061", "2001:db8::1", "5061"},
        {"10.0.0.1:5060", "10.0.0.1", "5060"},
        {" sip.example.com : 80 ", "sip.example.com", "80"},
        {"sip.example.com", "sip.example.com", ""},
        {" untrimmed ", " untrimmed ", ""},
        {"host:", "host", ""},
        {"", "", ""},
        // The colons inside the brackets never split, so there is no port.
        {"[2001:db8::10:5070]", "2001:db8::10:5070", ""},
        // A socket key of a UDP socket: "udp" and a counter.
        {"udp:1", "udp", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_of(get_host_part(str(c.text))), c.host);
        EXPECT_EQ(text_of(get_port_part(str(c.text))), c.port);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
