// For the tests of RTP sending: a clock the test moves by hand, a loopback
// socket that plays the peer and reads the port's packets back, and a port
// made ready to send to it, fed from one source slot.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/rtp_sending.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/udp_socket.h"
#include "sip/transport/stun.h"
#include "tests/media/ports/port_test_util.h"

struct rtp_packet {
    bool marker = false;
    int payload_type = -1;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    str ssrc;
    str payload;
};

inline rtp_packet parse_rtp(const str& datagram)
{
    rtp_packet packet;
    EXPECT_GE(datagram.length(), 12);
    if (datagram.length() < 12) return packet;
    const unsigned char* bytes = datagram.get_bytes();
    EXPECT_EQ(bytes[0], 0x80);
    packet.marker = (bytes[1] & 0x80) != 0;
    packet.payload_type = bytes[1] & 0x7F;
    packet.sequence = uint16_t((bytes[2] << 8) | bytes[3]);
    packet.timestamp = (uint32_t(bytes[4]) << 24) | (uint32_t(bytes[5]) << 16) | (uint32_t(bytes[6]) << 8) | bytes[7];
    packet.ssrc = datagram.midstr(8, 4);
    packet.payload = datagram.midstr(12);
    return packet;
}

// The test's clock: starts at the real time and moves only when told.
inline rtimestamp& manual_time()
{
    static rtimestamp now;
    return now;
}

inline rtimestamp read_manual_time()
{
    return manual_time();
}

// Gives the port a browser's ICE credentials and returns a binding request
// as the browser checks the port: signed with the port's own password, its
// wire form in raw.
inline stun_packet signed_ice_check(call_port& port)
{
    port.ice_local_pwd = "local-password";
    port.ice_remote_pwd = "remote-password";
    port.ice_local_ufrag = "lf";
    port.ice_remote_ufrag = "rf";
    stun_packet check(0x0001, str(), true);
    check.username = str("lf:rf");
    check.set_integrity_key(port.ice_local_pwd);
    check.set_fingerprint();
    check.serialize();
    return check;
}

// A UDP socket on 127.0.0.1 that reads what the port sends.
class loopback_peer {
public:
    loopback_peer() { EXPECT_TRUE(socket.bind(0, parse_ip_address(str("127.0.0.1")), true)); }

    ip_port address() const { return ip_port(parse_ip_address(str("127.0.0.1")), socket.get_port()); }

    // Every datagram waiting now; loopback delivers within the send call,
    // the short wait only bounds a slow machine.
    std::vector<str> take(int wait_ms = 0)
    {
        std::vector<str> all;
        pollfd waiting{socket.get_socket(), POLLIN, 0};
        if (wait_ms > 0) poll(&waiting, 1, wait_ms);
        str data;
        ip_port source;
        while (socket.try_recv(data, source))
            if (!only_from || source == *only_from) all.push_back(data);
        return all;
    }

    // Takes datagrams of that source only. Test processes running at once
    // share loopback, and a peer's ephemeral port may be one another
    // process used a moment ago for media that its own peers still send.
    void accept_only(const ip_port& source) { only_from = source; }

    std::vector<rtp_packet> take_rtp(int wait_ms = 0)
    {
        std::vector<rtp_packet> packets;
        for (const str& datagram : take(wait_ms)) packets.push_back(parse_rtp(datagram));
        return packets;
    }

    udp socket;
    std::optional<ip_port> only_from;
};

// A port in slot-order use, bound on loopback, sending PCMU (0), PCMA (8)
// and telephone-event (101) to a loopback peer, fed by source slot 500.
class rtp_sender_test : public port_table_test {
public:
    static constexpr int source_slot = 500;

protected:
    void SetUp() override
    {
        port_table_test::SetUp();
        init_codec_names();
        manual_time() = monotonic_clock();
        rtimestamp_source = read_manual_time;
        rtp_batch_timer.clear();
        rtp_batch_clock.clear();
    }

    void TearDown() override
    {
        rtp_batch_timer.clear();
        rtp_batch_clock.clear();
        rtimestamp_source = monotonic_clock;
        port_table_test::TearDown();
    }

    call_port& sender(const char* call_id, int send_codec, int packet_size, loopback_peer& peer)
        REQUIRES(srv_run_mutex)
    {
        call_port& port = new_port(str(call_id));
        allocate_ports(port);
        EXPECT_NE(port.rtp_port, 0);
        port.payload_map.add(0, codec_id::pcmu);
        port.payload_map.add(8, codec_id::pcma);
        port.payload_map.add(101, codec_id::telephone_event);
        port.send_codec = send_codec;
        port.packet_size = packet_size;
        port.sdp_destination = peer.address();
        // The peer's signalling showed this address.
        port.sdp_address_shown = true;
        EXPECT_TRUE(port.update_rtp_destination());
        port.attach_obuf(source_slot, obuf_kind::relay);
        return port;
    }

    // Between cases of a table: the next port starts on a clock of its own.
    static void stop_clock() REQUIRES(srv_run_mutex)
    {
        rtp_batch_timer.clear();
        rtp_batch_clock.clear();
    }

    // Moves the clock 10 ms and runs the tick that is then due.
    static void tick(int count = 1) REQUIRES(srv_run_mutex)
    {
        for (int i = 0; i < count; i++) {
            manual_time() += rtimestamp::ms2ticks(10);
            next_rtp_batch();
        }
    }
};
