// transport_type: reading the transport words in any case, writing them, and
// the predicates the senders and routers ask.
#include "runtime/net/transport_type.h"

#include <gtest/gtest.h>

#include "core/string/str.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(transport_type, reads_the_three_words_in_any_case)
{
    struct read_case {
        const char* text;
        transport_type::type value;
    };
    const read_case cases[] = {
        {"udp", transport_type::udp}, {"UDP", transport_type::udp}, {"uDp", transport_type::udp},
        {"tcp", transport_type::tcp}, {"TCP", transport_type::tcp}, {"tls", transport_type::tls},
        {"TlS", transport_type::tls},
        // Only the whole word counts.
        {"udp ", transport_type::none}, {" tcp", transport_type::none}, {"ws", transport_type::none},
        {"wss", transport_type::none}, {"sctp", transport_type::none}, {"tlsx", transport_type::none},
        {"", transport_type::none},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(transport_type(str(c.text)).get(), c.value);
    }
}

TEST(transport_type, writes_and_classifies_each_value)
{
    struct value_case {
        transport_type::type value;
        const char* text;
        bool valid, udp, tcp, tls, reliable;
    };
    const value_case cases[] = {
        {transport_type::none, "", false, false, false, false, false},
        {transport_type::udp, "udp", true, true, false, false, false},
        {transport_type::tcp, "tcp", true, false, true, false, true},
        {transport_type::tls, "tls", true, false, false, true, true},
    };
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.text);
        transport_type t(c.value);
        EXPECT_EQ(t.serialize(), c.text);
        EXPECT_EQ(t.valid(), c.valid);
        EXPECT_EQ(t.is_udp(), c.udp);
        EXPECT_EQ(t.is_tcp(), c.tcp);
        EXPECT_EQ(t.is_tls(), c.tls);
        EXPECT_EQ(t.is_reliable(), c.reliable);
        // What is written reads back as the same value.
        EXPECT_TRUE(transport_type(t.serialize()) == t);
    }

    transport_type t(str("TLS"));
    EXPECT_TRUE(t != transport_type(transport_type::tcp));
    EXPECT_TRUE(t == transport_type(transport_type::tls));
    t.clear();
    EXPECT_FALSE(t.valid());
    EXPECT_TRUE(t == transport_type());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
