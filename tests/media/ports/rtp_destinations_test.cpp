// Destinations, listeners and pass-through mode; the network destination
// and its sockets; the same-call check before relaying into a slot; and the
// multicast sockets, read back on loopback.
#include "media/ports/rtp_destinations.h"

#include <gtest/gtest.h>

#include "runtime/net/local_interfaces.h"
#include "tests/media/ports/rtp_test_util.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using rtp_destinations_test = rtp_sender_test;

void connect_calls(call_port& a, call_port& b) REQUIRES(srv_run_mutex)
{
    set_rtp_dest(a, {b.index});
    set_rtp_dest(b, {a.index});
    determine_pt_mode(a);
    determine_pt_mode(b);
}

TEST_F(rtp_destinations_test, connected_calls_relay_unchanged_until_something_else_goes_on)
{
    call_port& a = new_port(str("a"));
    call_port& b = new_port(str("b"));
    connect_calls(a, b);
    EXPECT_EQ(a.destinations, std::set<int>{b.index});
    EXPECT_GE(b.find_obuf(a.index, obuf_kind::relay), 0);
    EXPECT_GE(a.find_obuf(b.index, obuf_kind::relay), 0);
    EXPECT_EQ(a.pt_mode, 1);
    EXPECT_EQ(b.pt_mode, 1);

    // A prompt on a: media-aware, and the clock runs for it.
    a.play_list_text = "welcome";
    determine_pt_mode(a);
    EXPECT_EQ(a.pt_mode, 0);
    EXPECT_TRUE(rtp_batch_timer.pending());

    // With pass-through disallowed the mode stays as it was.
    set_engine_setting(setting::allow_pass_through, str("false"));
    a.play_list_text.clear();
    determine_pt_mode(a);
    EXPECT_EQ(a.pt_mode, 0);
    set_engine_setting(setting::allow_pass_through, str());
    determine_pt_mode(a);
    EXPECT_EQ(a.pt_mode, 1);

    // A digit by INFO waiting to play as an event of a's own stream keeps a
    // off relaying, and so does one playing.
    a.info_events_waiting.emplace_back(b.index, 1);
    determine_pt_mode(a);
    EXPECT_EQ(a.pt_mode, 0);
    a.info_events_waiting.clear();
    a.info_event_source = b.index;
    determine_pt_mode(a);
    EXPECT_EQ(a.pt_mode, 0);
    a.info_event_source = -1;
    determine_pt_mode(a);
    EXPECT_EQ(a.pt_mode, 1);

    // A listener on b takes b out of pass-through and back when it goes.
    call_port& c = new_port(str("c"));
    b.add_listener(c.index);
    EXPECT_EQ(b.pt_mode, 0);
    b.remove_listener(c.index);
    EXPECT_EQ(b.pt_mode, 1);

    // Sending into two ports, or a slot out of range, changes the picture.
    set_rtp_dest(a, {b.index, c.index});
    determine_pt_mode(a);
    EXPECT_EQ(a.pt_mode, 0);
    set_rtp_dest(a, {c.index, 512});
    EXPECT_EQ(a.destinations, (std::set<int>{b.index, c.index}));
    set_rtp_dest(a, {c.index});
    EXPECT_LT(b.find_obuf(a.index, obuf_kind::relay), 0);
    EXPECT_GE(c.find_obuf(a.index, obuf_kind::relay), 0);

}

TEST_F(rtp_destinations_test, media_never_goes_into_a_slot_taken_by_another_call)
{
    call_port& a = new_port(str("a"));
    call_port& b = new_port(str("b"));
    connect_calls(a, b);
    EXPECT_EQ(a.destination_port(b.index), &b);
    // The slot is set up for a new call without being erased first.
    b.init(str("someone else"));
    EXPECT_EQ(a.destination_port(b.index), nullptr);
    // Connected again, it is a destination of this call.
    a.remove_destination(b.index);
    a.add_destination(b.index);
    EXPECT_EQ(a.destination_port(b.index), &b);
    erase_call_port(b.index);
    EXPECT_EQ(a.destination_port(b.index), nullptr);
}

TEST_F(rtp_destinations_test, the_destination_is_the_learned_source_or_the_sdp_address)
{
    const str v4 = parse_ip_address(str("127.0.0.1"));
    const str v6 = parse_ip_address(str("::1"));
    call_port& port = new_port(str("dest"));
    allocate_ports(port);
    ASSERT_TRUE(port.rtp_socket4.open());
    ASSERT_TRUE(port.rtp_socket6.open());

    EXPECT_FALSE(port.update_rtp_destination());
    port.symmetric_rtp = true;
    // A learned IPv6 source beats the IPv4 address of the SDP; the IPv4
    // sockets are closed.
    port.sdp_destination = ip_port(v4, 40000);
    port.learned_source = ip_port(v6, 42000);
    ASSERT_TRUE(port.update_rtp_destination());
    EXPECT_EQ(port.rtp_destination, port.learned_source);
    EXPECT_FALSE(port.send_ipv4);
    EXPECT_TRUE(port.send_ipv6);
    EXPECT_FALSE(port.rtp_socket4.open());
    EXPECT_FALSE(port.rtcp_socket4.open());
    EXPECT_EQ(port.local_rtp_identity, ip_port(v6, port.rtp_port));
    EXPECT_EQ(port.local_rtcp_identity, ip_port(v6, port.rtp_port + 1));
    erase_call_port(port.index);

    // A learned 0.0.0.0 is not usable: the SDP address is.
    call_port& other = new_port(str("dest v4"));
    allocate_ports(other);
    other.symmetric_rtp = true;
    other.sdp_destination = ip_port(v4, 40000);
    other.learned_source = ip_port(str(char(0), 4), 41000);
    ASSERT_TRUE(other.update_rtp_destination());
    EXPECT_EQ(other.rtp_destination, other.sdp_destination);
    EXPECT_TRUE(other.send_ipv4);
    EXPECT_FALSE(other.send_ipv6);
    EXPECT_FALSE(other.rtp_socket6.open());
    EXPECT_EQ(other.local_rtp_identity, ip_port(v4, other.rtp_port));

    // Without symmetric RTP a usable learned source is not followed.
    other.learned_source = ip_port(v4, 41000);
    other.symmetric_rtp = false;
    ASSERT_TRUE(other.update_rtp_destination());
    EXPECT_EQ(other.rtp_destination, other.sdp_destination);
    other.symmetric_rtp = true;
    ASSERT_TRUE(other.update_rtp_destination());
    EXPECT_EQ(other.rtp_destination, other.learned_source);
}

TEST_F(rtp_destinations_test, a_multicast_port_sends_through_the_sockets_of_its_destinations_family)
{
    set_engine_setting(setting::mcast_addresses, str("127.0.0.1 ::1"));
    setup_multicast_ports();
    set_engine_setting(setting::mcast_addresses, str());
    ASSERT_EQ(mcast_sockets4.size(), 1u);
    ASSERT_EQ(mcast_sockets6.size(), 1u);

    // Multicast routing on loopback is not something a test can count on;
    // a unicast destination shows the path each packet takes.
    loopback_peer peer;
    call_port& port = sender("multicast", codec_id::pcmu, 20, peer);
    port.use_mc_ports();
    port.send_rtp(str(char(1), 160), 0);
    str data;
    ip_port source;
    pollfd waiting{peer.socket.get_socket(), POLLIN, 0};
    poll(&waiting, 1, 1000);
    ASSERT_TRUE(peer.socket.try_recv(data, source));
    EXPECT_EQ(source.port, mcast_sockets4[0].get_port());
    EXPECT_EQ(parse_rtp(data).payload, str(char(1), 160));
    EXPECT_FALSE(peer.socket.try_recv(data, source));

    mcast_sockets4.clear();
    mcast_sockets6.clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
