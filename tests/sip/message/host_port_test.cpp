// Host and port texts: the split of "host:port" with bracketed IPv6 hosts
// (the RFC 5118 forms), and port numbers read without wrapping.
#include "sip/message/host_port.h"

#include <gtest/gtest.h>

#include "core/string/str.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(host_port, splits_host_and_port)
{
    struct split_case {
        const char* text;
        const char* host;
        const char* port;
    };
    const split_case cases[] = {
        {"[2001:db8::10]:5070", "2001:db8::10", "5070"},
        // The colons inside the brackets never split, so there is no port.
        {"[2001:db8::10:5070]", "2001:db8::10:5070", ""},
        {"[2001:db8::10]", "2001:db8::10", ""},
        {"192.0.2.1:5060", "192.0.2.1", "5060"},
        {"pbx.example.com", "pbx.example.com", ""},
        // Blanks around either part are removed.
        {" pbx : 5061 \r\n", "pbx", "5061"},
        {"[ ::1 ]: 5060\t", "::1", "5060"},
        // Without a colon or closing bracket the text comes back whole.
        {" pbx ", " pbx ", ""},
        {"pbx:", "pbx", ""},
        {"", "", ""},
        // A socket key of a UDP socket: "udp" and a counter.
        {"udp:1", "udp", "1"},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(get_host_part(str(c.text)), c.host);
        EXPECT_EQ(get_port_part(str(c.text)), c.port);
    }
}

TEST(host_port, reads_port_numbers_without_wrapping)
{
    struct number_case {
        const char* text;
        int number;
    };
    const number_case cases[] = {
        {"5060", 5060},
        {" 5061\r\n", 5061},
        {"0", 0},
        {"65535", 65535},
        {"0005060", 5060},
        {"65536", -1},
        // 2^32 + 5060 would read as 5060 if the value wrapped.
        {"4294972356", -1},
        {"99999999999999999999", -1},
        {"", -1},
        {"-1", -1},
        {"+5060", -1},
        {"50 60", -1},
        {"5060a", -1},
    };
    for (const number_case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(port_number(str(c.text)), c.number);
    }
    EXPECT_EQ(port_number(get_port_part(str("[2001:db8::10]:5070"))), 5070);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
