// The stream lock of every stream type, as sequences of packets on a clock
// of the test's own: a port's audio with ZRTP and datagrams that are no RTP,
// and the streams relayed unchanged (video, T.38). Then the short burst an
// address that has not shown itself gets of RTCP reports, ICE answers and
// relayed datagrams.
#include "media/ports/stream_lock.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "media/ports/passthrough_streams.h"
#include "media/ports/rtp_receive.h"
#include "media/ports/rtp_thread.h"
#include "runtime/net/ip_address.h"
#include "sip/transport/stun.h"
#include "tests/media/ports/rtp_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

str be32(uint32_t value)
{
    return str(static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
               static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value));
}

str rtp_datagram(int sequence, uint32_t ssrc)
{
    str packet(static_cast<unsigned char>(0x80), static_cast<unsigned char>(0),
               static_cast<unsigned char>(sequence >> 8), static_cast<unsigned char>(sequence));
    packet += be32(uint32_t(sequence) * 160);
    packet += be32(ssrc);
    return packet + str(char(0xFF), 160);
}

// The activity stamp is that moment.
bool stamped_at(const rtimestamp& stamp, const rtimestamp& moment)
{
    return !stamp.empty() && stamp.ns_since(moment) == 0;
}

// The stream keys of a relayed video stream and a T.38 one.
constexpr int relay_kind = 2;
constexpr int fax_kind = 1;

// The parties of the sequences: the caller (C), whose SDP names S, and a
// forger on a third address (F).
ip_port party(char name)
{
    const std::map<char, const char*> addresses = {{'C', "127.0.0.2"}, {'S', "127.0.0.3"}, {'F', "127.0.0.9"}};
    return ip_port(parse_ip_address(str(addresses.at(name))), 4000);
}

enum class kind {
    rtp,    // an RTP packet of the SSRC and number given
    zrtp,   // a ZRTP Hello
    other,  // 12 bytes that are no RTP
    udptl,  // a T.38 datagram
};

str datagram_of(kind what, uint32_t ssrc, int sequence)
{
    switch (what) {
    case kind::rtp:
        return rtp_datagram(sequence, ssrc);
    case kind::zrtp: {
        str hello(static_cast<unsigned char>(0x10), static_cast<unsigned char>(0), static_cast<unsigned char>(0),
                  static_cast<unsigned char>(sequence));
        hello += be32(0x5A525450);
        hello += be32(ssrc);
        hello += str("\x50\x5a\x00\x1dHello   1.10", 16);
        return hello + str(char(0), 80);
    }
    case kind::other:
        return str("stray-12byte");
    case kind::udptl:
        return str(static_cast<unsigned char>(0), static_cast<unsigned char>(sequence)) + str("\x06\xd0\x01", 3) +
               str(char(0), 8);
    }
    return str();
}

// One packet of a sequence and what it must leave behind.
struct step {
    char source;
    kind what;
    uint32_t ssrc;
    int sequence;
    int at_ms;
    // The packet was taken (for relayed streams: reached the other peer).
    bool taken;
    // The source the stream is latched to afterwards ('-' for none).
    char latched;
    // The packet kept the call alive.
    bool alive;
};

struct sequence_case {
    const char* name;
    std::vector<step> steps;
    // When the stream first sent, in the test's milliseconds (-1: never).
    int first_sent_ms = -1;
};

class stream_lock_test : public rtp_sender_test {
protected:
    rtimestamp at(int ms) const
    {
        rtimestamp time = start;
        time += rtimestamp::ms2ticks(ms);
        return time;
    }

    static char name_of(const ip_port& address)
    {
        if (address.empty()) return '-';
        for (char name : {'C', 'S', 'F'}) {
            if (party(name) == address) return name;
        }
        return '?';
    }

    const rtimestamp start = monotonic_clock();
};

TEST(stream_lock, a_packet_that_is_not_rtp_cannot_open_a_stream_but_goes_on_with_its_peer)
{
    stream_lock_state lock;
    lock.signalled = party('S');
    const rtimestamp now = monotonic_clock();
    EXPECT_EQ(judge_stream(lock, party('F'), str(), 0, now, false), stream_verdict::ignore);
    EXPECT_EQ(judge_stream(lock, party('S'), str(), 0, now, false), stream_verdict::latch);
    EXPECT_EQ(judge_stream(lock, party('C'), be32(1), 1, now, true), stream_verdict::latch);
    lock.latched = party('C');
    lock.ssrc = be32(1);
    lock.sequence = 1;
    EXPECT_EQ(judge_stream(lock, party('C'), str(), 0, now, false), stream_verdict::retune);
    EXPECT_EQ(judge_stream(lock, party('F'), str(), 0, now, false), stream_verdict::ignore);
    EXPECT_TRUE(stream_taken(stream_verdict::follow));
    EXPECT_FALSE(stream_taken(stream_verdict::ignore));

    EXPECT_TRUE(is_rtp_datagram(datagram_of(kind::rtp, 1, 1)));
    EXPECT_FALSE(is_rtp_datagram(datagram_of(kind::zrtp, 1, 1)));
    EXPECT_FALSE(is_rtp_datagram(datagram_of(kind::other, 1, 1)));
    EXPECT_FALSE(is_rtp_datagram(datagram_of(kind::rtp, 1, 1).leftstr(11)));
    // RTCP sharing the port (a receiver report) is no RTP.
    EXPECT_FALSE(is_rtp_datagram(str("\x81\xc9\x00\x07", 4) + str(char(0), 28)));
}

// The port's audio: C's SDP names S; the port has not sent yet unless said.
TEST_F(stream_lock_test, audio_latches_only_on_rtp_and_only_its_peers_rtp_keeps_the_call_alive)
{
    const sequence_case cases[] = {
        {"a ZRTP Hello of a stranger before the caller's first packet",
         {{'F', kind::zrtp, 0x6666, 1, 0, false, '-', false},
          {'C', kind::rtp, 0x1111, 100, 20, true, 'C', true},
          {'F', kind::zrtp, 0x6666, 2, 40, false, 'C', false}}},
        {"a ZRTP Hello from the signalled address opens the stream",
         {{'S', kind::zrtp, 0x2222, 1, 0, true, 'S', false}, {'S', kind::rtp, 0x2222, 5, 20, true, 'S', true}}},
        {"ZRTP of the locked source goes on",
         {{'C', kind::rtp, 0x1111, 100, 0, true, 'C', true}, {'C', kind::zrtp, 0x1111, 1, 20, true, 'C', false}}},
        {"a stray datagram each second keeps nothing alive",
         {{'C', kind::rtp, 0x1111, 100, 0, true, 'C', true},
          {'F', kind::other, 0, 0, 1000, false, 'C', false},
          {'F', kind::other, 0, 0, 2000, false, 'C', false},
          {'C', kind::other, 0, 0, 3000, false, 'C', false},
          {'S', kind::other, 0, 0, 4000, false, 'C', false}}},
        {"a stray datagram first does not open the stream",
         {{'F', kind::other, 0, 0, 0, false, '-', false}, {'C', kind::rtp, 0x1111, 7, 20, true, 'C', true}}},
        {"a stranger's RTP after the caller paused",
         {{'C', kind::rtp, 0x1111, 100, 0, true, 'C', true}, {'F', kind::rtp, 0x6666, 1, 2000, false, 'C', false}}},
        {"a stranger's first RTP after the window", {{'F', kind::rtp, 0x6666, 1, 11000, false, '-', false}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = new_port(str("audio"));
        port.sdp_destination = party('S');
        if (c.first_sent_ms >= 0) port.media_start = at(c.first_sent_ms);
        for (const step& s : c.steps) {
            SCOPED_TRACE(std::string(1, s.source) + " at " + std::to_string(s.at_ms));
            const int foreign = port.foreign_packets;
            port.receive_rtp(datagram_of(s.what, s.ssrc, s.sequence), party(s.source), at(s.at_ms));
            EXPECT_EQ(port.foreign_packets == foreign, s.taken || s.what == kind::other);
            EXPECT_EQ(name_of(port.learned_source), s.latched);
            EXPECT_EQ(stamped_at(port.last_rtp_time, at(s.at_ms)), s.alive);
        }
        erase_call_port(port.index);
    }
}

// A stream relayed unchanged from port a (whose peer C sends on it, its SDP
// naming S) to the peer of port b, a loopback socket.
TEST_F(stream_lock_test, relayed_streams_latch_as_audio_does)
{
    const sequence_case cases[] = {
        {"video: a new source after a 300 ms pause",
         {{'C', kind::rtp, 0x1111, 10, 0, true, 'C', true},
          {'C', kind::rtp, 0x1111, 11, 20, true, 'C', true},
          {'F', kind::rtp, 0x6666, 1, 320, false, 'C', false},
          {'F', kind::rtp, 0x6666, 2, 340, false, 'C', false},
          {'C', kind::rtp, 0x1111, 12, 400, true, 'C', true}}},
        {"video: the locked stream going on from a new address (NAT rebinding)",
         {{'C', kind::rtp, 0x1111, 10, 0, true, 'C', true}, {'F', kind::rtp, 0x1111, 11, 20, true, 'F', true}}},
        {"video: the locked SSRC far from its last number",
         {{'C', kind::rtp, 0x1111, 10, 0, true, 'C', true}, {'F', kind::rtp, 0x1111, 900, 20, false, 'C', false}}},
        {"video: no RTP first, then the caller",
         {{'F', kind::zrtp, 0x6666, 1, 0, false, '-', false},
          {'F', kind::other, 0, 0, 10, false, '-', false},
          {'C', kind::rtp, 0x1111, 10, 20, true, 'C', true},
          {'C', kind::other, 0, 0, 40, true, 'C', false}}},
        {"video: the signalled address takes it after the window",
         {{'F', kind::rtp, 0x6666, 1, 11000, false, '-', false},
          {'S', kind::rtp, 0x2222, 1, 11020, true, 'S', true}},
         0},
        {"video: a stray datagram each second",
         {{'C', kind::rtp, 0x1111, 10, 0, true, 'C', true},
          {'F', kind::other, 0, 0, 1000, false, 'C', false},
          {'F', kind::other, 0, 0, 2000, false, 'C', false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loopback_peer peer;
        call_port& a = new_port(str("stream a"));
        call_port& b = new_port(str("stream b"));
        a.add_destination(b.index);
        for (call_port* port : {&a, &b}) {
            call_port::transparent_port stream;
            ASSERT_TRUE(stream.socket.bind(0, parse_ip_address(str("127.0.0.1")), true));
            stream.carries_rtp = true;
            port->transparent_ports[relay_kind] = stream;
        }
        call_port::transparent_port& own = a.transparent_ports[relay_kind];
        signal_passthrough_address(own, party('S'), true);
        if (c.first_sent_ms >= 0) own.lock.first_sent = at(c.first_sent_ms);
        signal_passthrough_address(b.transparent_ports[relay_kind], peer.address(), true);
        for (const step& s : c.steps) {
            SCOPED_TRACE(std::string(1, s.source) + " at " + std::to_string(s.at_ms));
            relay_passthrough(a, relay_kind, datagram_of(s.what, s.ssrc, s.sequence), party(s.source), at(s.at_ms));
            EXPECT_EQ(peer.take(s.taken ? 1000 : 0).size(), s.taken ? 1u : 0u);
            EXPECT_EQ(name_of(own.lock.latched), s.latched);
            // Where the other peer's packets go: the latched source, or S.
            EXPECT_EQ(name_of(own.destination), s.latched == '-' ? 'S' : s.latched);
            EXPECT_EQ(stamped_at(a.last_t38_time, at(s.at_ms)), s.alive);
        }
        erase_call_port(a.index);
        erase_call_port(b.index);
    }
}

TEST_F(stream_lock_test, a_relayed_t38_stream_latches_to_its_first_source_and_then_the_signalled_address)
{
    loopback_peer peer;
    call_port& a = new_port(str("fax a"));
    call_port& b = new_port(str("fax b"));
    a.add_destination(b.index);
    for (call_port* port : {&a, &b}) {
        call_port::transparent_port stream;
        ASSERT_TRUE(stream.socket.bind(0, parse_ip_address(str("127.0.0.1")), true));
        port->transparent_ports[fax_kind] = stream;
    }
    call_port::transparent_port& own = a.transparent_ports[fax_kind];
    signal_passthrough_address(own, party('S'), true);
    signal_passthrough_address(b.transparent_ports[fax_kind], peer.address(), true);
    const struct {
        char source;
        int at_ms;
        bool relayed;
        char latched;
    } steps[] = {
        {'C', 0, true, 'C'},     // the first source within the window
        {'C', 20, true, 'C'},
        {'F', 500, false, 'C'},  // a stranger after a pause
        {'S', 520, true, 'S'},   // the signalled address may always take it
        {'C', 540, false, 'S'},  // and the first source is now a stranger too
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(1, s.source) + " at " + std::to_string(s.at_ms));
        relay_passthrough(a, fax_kind, datagram_of(kind::udptl, 0, s.at_ms / 20), party(s.source), at(s.at_ms));
        EXPECT_EQ(peer.take(s.relayed ? 1000 : 0).size(), s.relayed ? 1u : 0u);
        EXPECT_EQ(name_of(own.lock.latched), s.latched);
        EXPECT_EQ(stamped_at(a.last_t38_time, at(s.at_ms)), s.relayed);
    }
}

TEST_F(stream_lock_test, an_address_that_has_not_shown_itself_gets_only_the_burst)
{
    loopback_peer third;
    constexpr int attempts = 3 * unproven_burst;

    // RTCP reports: to an SDP's RTCP address nobody showed, then once the
    // stream latched to that host, all of them.
    {
        call_port& port = new_port(str("rtcp"));
        allocate_ports(port);
        port.ssrc = be32(0x5555);
        port.remote_ssrc = be32(0x1111);
        port.rtcp_destination = third.address();
        for (int i = 0; i < attempts; i++) port.send_rtcp_report();
        EXPECT_EQ(int(third.take(1000).size()), unproven_burst);
        port.learned_source = ip_port(third.address().address, 9);
        for (int i = 0; i < attempts; i++) port.send_rtcp_report();
        EXPECT_EQ(int(third.take(1000).size()), attempts);
        erase_call_port(port.index);
    }

    // Answers to authenticated ICE checks from a source that has not shown
    // itself: the burst over the call; the latched source gets every one.
    {
        call_port& port = new_port(str("ice"));
        allocate_ports(port);
        const str request = signed_ice_check(port).raw;
        for (int i = 0; i < attempts; i++) serve_ice(port, port.rtp_socket4, request, third.address());
        // Each answer comes with a check of our own.
        EXPECT_EQ(int(third.take(1000).size()), 2 * unproven_burst);
        port.learned_source = third.address();
        for (int i = 0; i < attempts; i++) serve_ice(port, port.rtp_socket4, request, third.address());
        EXPECT_EQ(int(third.take(1000).size()), 2 * attempts);
        erase_call_port(port.index);
    }

    // A relayed stream towards an SDP address its signalling did not show.
    {
        call_port& a = new_port(str("relay a"));
        call_port& b = new_port(str("relay b"));
        a.add_destination(b.index);
        for (call_port* port : {&a, &b}) {
            call_port::transparent_port stream;
            ASSERT_TRUE(stream.socket.bind(0, parse_ip_address(str("127.0.0.1")), true));
            stream.carries_rtp = true;
            port->transparent_ports[relay_kind] = stream;
        }
        signal_passthrough_address(b.transparent_ports[relay_kind], third.address(), false);
        for (int i = 0; i < attempts; i++) {
            relay_passthrough(a, relay_kind, datagram_of(kind::rtp, 0x1111, 10 + i), party('C'), at(20 * i));
        }
        EXPECT_EQ(int(third.take(1000).size()), unproven_burst);
        // Once the third address sends on its stream, it has shown itself.
        relay_passthrough(b, relay_kind, datagram_of(kind::rtp, 0x3333, 1), third.address(), at(1000));
        for (int i = 0; i < attempts; i++) {
            relay_passthrough(a, relay_kind, datagram_of(kind::rtp, 0x1111, 100 + i), party('C'), at(1020 + 20 * i));
        }
        EXPECT_EQ(int(third.take(1000).size()), attempts);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
