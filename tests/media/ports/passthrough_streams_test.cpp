// Pass-through streams: the signalled destination, kept once the stream
// latched; and the relay of a datagram to the other leg's stream on
// loopback. The lock's rules are in stream_lock_test.
#include "media/ports/passthrough_streams.h"

#include <gtest/gtest.h>

#include "tests/media/ports/rtp_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using passthrough_streams_test = rtp_sender_test;

ip_port loopback(int port)
{
    return ip_port(parse_ip_address(str("127.0.0.1")), port);
}

TEST_F(passthrough_streams_test, the_signalled_address_is_the_destination_until_the_stream_latches)
{
    call_port::transparent_port stream;
    signal_passthrough_address(stream, loopback(5000), true);
    EXPECT_EQ(stream.destination, loopback(5000));
    signal_passthrough_address(stream, loopback(5002), true);  // a later SDP
    EXPECT_EQ(stream.destination, loopback(5002));
    stream.lock.latched = loopback(6000);
    stream.destination = loopback(6000);
    signal_passthrough_address(stream, loopback(5004), true);
    EXPECT_EQ(stream.destination, loopback(6000));
    EXPECT_EQ(stream.lock.signalled, loopback(5004));
}

TEST_F(passthrough_streams_test, a_datagram_reaches_the_other_legs_stream_unchanged)
{
    loopback_peer peer;
    loopback_peer sender_end;
    call_port& a = new_port(str("video a"));
    call_port& b = new_port(str("video b"));
    a.add_destination(b.index);
    for (call_port* port : {&a, &b}) {
        call_port::transparent_port stream;
        ASSERT_TRUE(stream.socket.bind(0, parse_ip_address(str("127.0.0.1")), true));
        port->transparent_ports[1] = stream;
    }
    signal_passthrough_address(b.transparent_ports[1], peer.address(), true);

    const str datagram = str("\x80\x60") + str(char(7), 40);
    relay_passthrough(a, 1, datagram, sender_end.address(), manual_time());
    const std::vector<str> relayed = peer.take(1000);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0], datagram);
    EXPECT_EQ(a.rx_packets, 1);
    EXPECT_EQ(a.rx_bytes, datagram.length());
    EXPECT_EQ(b.tx_packets, 1);
    EXPECT_EQ(b.tx_bytes, datagram.length() - 12);
    EXPECT_EQ(a.transparent_ports[1].destination, sender_end.address());

    // The slot now holds another call: nothing of this one reaches it.
    b.init(str("another call"));
    b.transparent_ports[1].destination = peer.address();
    relay_passthrough(a, 1, datagram, sender_end.address(), manual_time());
    EXPECT_TRUE(peer.take(50).empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
