// The RTP/RTCP pairs: the port number drawn from the range, binding to the
// configured loopback address, every port of the table with its sockets
// open at once, and a port whose every draw is taken.
#include "media/ports/media_sockets.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <set>

#include "runtime/net/local_interfaces.h"
#include "runtime/net/udp_socket.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/support/descriptor_limit.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using media_sockets_test = port_table_test;

TEST_F(media_sockets_test, port_numbers_are_even_and_inside_the_range)
{
    const struct {
        const char* begin_setting;
        const char* end_setting;
        int begin;
        int end;
        int lowest;
        int highest;
    } cases[] = {
        {"", "", 0, 0, 49152, 57342},
        {"0", "0", 0, 0, 49152, 57342},
        {"20000", "20100", 0, 0, 20000, 20098},
        {"", "", 10000, 10002, 10000, 10000},
        {"", "", 5001, 5003, 5000, 5002},
        {"", "", 6000, 6000, 49152, 57342},   // empty range
        {"", "", 7000, 6000, 49152, 57342},   // reversed
        {"9000", "", 0, 0, 9000, 57342},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begin);
        set_engine_setting(setting::port_begin, str(c.begin_setting));
        set_engine_setting(setting::port_end, str(c.end_setting));
        std::set<int> seen;
        for (int i = 0; i < 400; i++) {
            const int port = random_rtp_port(c.begin, c.end);
            EXPECT_EQ(port % 2, 0);
            EXPECT_GE(port, c.lowest);
            EXPECT_LE(port, c.highest);
            seen.insert(port);
        }
        if (c.highest - c.lowest >= 98) {
            EXPECT_GT(seen.size(), 20u);
        }
    }
}

TEST_F(media_sockets_test, every_port_binds_its_pair_on_the_configured_address_and_clearing_frees_it)
{
    ASSERT_TRUE(raise_descriptor_limit(4 * call_leg_slots + 256));
    std::set<int> numbers;
    for (int i = 0; i < call_leg_slots; i++) {
        call_port& port = new_port(str::sprintf("call-%d", str::make_arg(i)));
        allocate_ports(port);
        ASSERT_NE(port.rtp_port, 0) << i;
        EXPECT_EQ(port.rtp_port % 2, 0);
        EXPECT_GE(port.rtp_port, 30000);
        EXPECT_LT(port.rtp_port, 40000);
        numbers.insert(port.rtp_port);
        for (udp* socket : {&port.rtp_socket4, &port.rtcp_socket4}) {
            ASSERT_TRUE(socket->open());
            EXPECT_EQ(socket->get_local().address, str(127, 0, 0, 1));
        }
        EXPECT_EQ(port.rtp_socket4.get_port(), port.rtp_port);
        EXPECT_EQ(port.rtcp_socket4.get_port(), port.rtp_port + 1);
        if (ipv6_enabled) {
            ASSERT_TRUE(port.rtp_socket6.open());
            EXPECT_EQ(port.rtp_socket6.get_port(), port.rtp_port);
            EXPECT_EQ(port.rtcp_socket6.get_port(), port.rtp_port + 1);
            EXPECT_EQ(port.rtp_socket6.get_local().address.length(), 16);
        }
    }
    EXPECT_EQ(numbers.size(), size_t(call_leg_slots));
    EXPECT_EQ(allocate_call_port(str("one more"), str("t")), -1);

    // A second allocation of a port with sockets changes nothing.
    call_port& first = call_ports()[0];
    const int fd = first.rtp_socket4.get_socket();
    const int number = first.rtp_port;
    allocate_ports(first);
    EXPECT_EQ(first.rtp_socket4.get_socket(), fd);
    EXPECT_EQ(first.rtp_port, number);

    for (int slot = 0; slot < call_leg_slots; slot++) erase_call_port(slot);
    for (const call_port& port : call_ports()) {
        EXPECT_TRUE(port.empty());
        EXPECT_EQ(port.rtp_port, 0);
        EXPECT_FALSE(port.rtp_socket4.open() || port.rtcp_socket4.open() || port.rtp_socket6.open() ||
                     port.rtcp_socket6.open());
    }
    // The freed pair can be bound by anyone again.
    udp again;
    EXPECT_TRUE(again.bind(number, str(127, 0, 0, 1), false));

    // And every slot serves a new call.
    for (int i = 0; i < call_leg_slots; i++) {
        ASSERT_GE(allocate_call_port(str::sprintf("next-%d", str::make_arg(i)), str("t")), 0);
    }
}

TEST_F(media_sockets_test, without_ipv6_only_the_ipv4_pair_is_bound)
{
    const bool saved = ipv6_enabled;
    ipv6_enabled = false;
    call_port& port = new_port(str("v4 only"));
    allocate_ports(port);
    ipv6_enabled = saved;
    EXPECT_NE(port.rtp_port, 0);
    EXPECT_TRUE(port.rtp_socket4.open());
    EXPECT_FALSE(port.rtp_socket6.open());
    EXPECT_FALSE(port.rtcp_socket6.open());
}

TEST_F(media_sockets_test, a_taken_pair_leaves_the_port_without_sockets_until_its_next_try)
{
    udp blocker;
    ASSERT_TRUE(blocker.bind(0, str(127, 0, 0, 1), false));
    const int taken = blocker.get_port() & ~1;
    blocker.close();
    udp rtcp_blocker;
    // The RTCP half of the only pair is in use: every draw fails.
    ASSERT_TRUE(rtcp_blocker.bind(taken + 1, str(127, 0, 0, 1), false));
    set_engine_setting(setting::port_begin, str(taken, 0));
    set_engine_setting(setting::port_end, str(taken + 2, 0));
    call_port& port = new_port(str("unlucky"));
    allocate_ports(port);
    EXPECT_EQ(port.rtp_port, 0);
    EXPECT_FALSE(port.rtp_socket4.open());

    rtcp_blocker.close();
    allocate_ports(port);
    EXPECT_EQ(port.rtp_port, taken);
}

TEST_F(media_sockets_test, bind_addresses_fall_back_to_the_wildcard_and_are_read_once)
{
    set_engine_setting(setting::port_bind4, str("not an address"));
    set_engine_setting(setting::port_bind6, str("127.0.0.1"));
    forget_rtp_bind_addresses();
    EXPECT_EQ(rtp_bind_address4(), str(static_cast<unsigned char>(0), 4));
    EXPECT_EQ(rtp_bind_address6(), str(static_cast<unsigned char>(0), 16));
    set_engine_setting(setting::port_bind4, str("127.0.0.2"));
    EXPECT_EQ(rtp_bind_address4(), str(static_cast<unsigned char>(0), 4));
    forget_rtp_bind_addresses();
    EXPECT_EQ(rtp_bind_address4(), str(127, 0, 0, 2));
    EXPECT_EQ(rtp_bind_address6(), str(static_cast<unsigned char>(0), 16));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
