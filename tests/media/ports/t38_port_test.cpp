// The fax receiver on a media port: which datagrams reach it, what the
// port's ticks send, and how a failed session ends the call.
#include <gtest/gtest.h>

#include <vector>

#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/media_sockets.h"
#include "runtime/net/ip_address.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/media/ports/rtp_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<int>& hangups()
{
    static std::vector<int> slots;
    return slots;
}

class t38_port_test : public port_table_test {
protected:
    // A port whose RTP socket now carries fax, with the receiver active and
    // the peer's address signalled.
    call_port& fax_port(const loopback_peer& peer) REQUIRES(srv_run_mutex)
    {
        call_port& port = new_port(str("fax-call"));
        allocate_ports(port);
        port.t38_socket4 = port.rtp_socket4;
        port.rtp_socket4.reset();
        port.t.set_port(port.index);
        port.t.set_callerid(str(), str("fax.pdf"));
        port.t38_destination = peer.address();
        port.t38_socket4.set(port.t38_destination);
        return port;
    }
};

// The no-signal indicator as the first packet of a session carries it.
str indicator_packet(int seq)
{
    str packet((unsigned char)(seq >> 8), (unsigned char)(seq & 0xFF), (unsigned char)1);
    return packet + str((unsigned char)0, (unsigned char)0, (unsigned char)0);
}

TEST_F(t38_port_test, only_the_signalled_peer_feeds_the_receiver)
{
    loopback_peer peer;
    call_port& port = fax_port(peer);
    const rtimestamp now = rtimestamp::now();

    // Another host: ignored, no address learned, no media time.
    t38::receive(port, indicator_packet(0), ip_port(parse_ip_address(str("127.0.0.2")), peer.address().port), now);
    EXPECT_EQ(port.t.expected_seq, 0);
    EXPECT_TRUE(port.last_t38_time.empty());
    EXPECT_EQ(port.t38_destination, peer.address());

    // The signalled host from another port (a NAT mapping): taken, and
    // the fax now goes to that port.
    const ip_port remapped(peer.address().address, peer.address().port + 1);
    t38::receive(port, indicator_packet(0), remapped, now);
    EXPECT_EQ(port.t.expected_seq, 1);
    EXPECT_FALSE(port.last_t38_time.empty());
    EXPECT_EQ(port.t38_destination, remapped);
}

TEST_F(t38_port_test, ticks_send_the_session_and_a_failed_one_hangs_up)
{
    loopback_peer peer;
    call_port& port = fax_port(peer);
    for (int tick = 1; tick <= 21; ++tick) t38::send_tick(port);
    const std::vector<str> sent = peer.take(1000);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], indicator_packet(0));

    auto saved = call_port_hooks.hangup;
    hangups().clear();
    call_port_hooks.hangup = [](int slot, const str& reason) {
        EXPECT_EQ(reason, "bye");
        hangups().push_back(slot);
    };
    port.t.set_state(9);
    t38::send_tick(port);
    call_port_hooks.hangup = saved;
    EXPECT_EQ(hangups(), std::vector<int>{port.index});
}

TEST_F(t38_port_test, a_cleared_port_has_an_idle_receiver)
{
    loopback_peer peer;
    call_port& port = fax_port(peer);
    port.t.handle_dcs(str("\x00\x76\x1E", 3));
    const int slot = port.index;
    erase_call_port(slot);
    EXPECT_TRUE(call_ports()[slot].t.empty());
    EXPECT_TRUE(call_ports()[slot].t.reference_line.value.empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
