// Helpers of the RTP receive tests: RTP packets built byte by byte, and a
// loopback sender whose datagrams are read back off a port's own RTP
// socket, so that the port sees real source addresses.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <string>

#include "core/string/str.h"
#include "media/ports/call_port.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/udp_socket.h"

inline str be32(uint32_t value)
{
    return str(static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
               static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value));
}

inline str rtp_packet_bytes(int payload_type, int sequence, uint32_t timestamp, uint32_t ssrc, const str& payload,
                             bool marker = false)
{
    str packet(static_cast<unsigned char>(0x80), static_cast<unsigned char>((marker ? 0x80 : 0) | payload_type),
               static_cast<unsigned char>(sequence >> 8), static_cast<unsigned char>(sequence));
    packet += be32(timestamp);
    packet += be32(ssrc);
    packet += payload;
    return packet;
}

inline str telephone_event(int code, bool end, int duration)
{
    return str(static_cast<unsigned char>(code), static_cast<unsigned char>((end ? 0x80 : 0) | 10),
               static_cast<unsigned char>(duration >> 8), static_cast<unsigned char>(duration));
}

inline const str& loopback4()
{
    static const str address("\x7f\x00\x00\x01", 4);
    return address;
}

// A peer on loopback sending to a port's IPv4 RTP socket.
class rtp_peer {
public:
    rtp_peer() { EXPECT_TRUE(socket.bind(0, loopback4(), true)); }
    ip_port address() const { return ip_port(loopback4(), socket.get_port()); }
    void send_to(const call_port& port, const str& packet)
    {
        socket.set(ip_port(loopback4(), port.rtp_port));
        socket.send(packet);
    }
    // What arrived here within the wait, empty when nothing did.
    str receive(int wait_ms = 1000)
    {
        pollfd entry{socket.get_socket(), POLLIN, 0};
        if (poll(&entry, 1, wait_ms) <= 0) return str();
        str data;
        ip_port source;
        socket.try_recv(data, source);
        return data;
    }
    udp socket;
};

// Reads one datagram off the port's IPv4 RTP socket (bounded wait) and hands
// it to the receive path, as the RTP thread does.
inline bool deliver_one(call_port& port, const rtimestamp& arrival = rtimestamp::now())
{
    pollfd entry{port.rtp_socket4.get_socket(), POLLIN, 0};
    if (poll(&entry, 1, 1000) <= 0) return false;
    str data;
    ip_port source;
    if (!port.rtp_socket4.try_recv(data, source)) return false;
    port.receive_rtp(data, source, arrival);
    return true;
}
