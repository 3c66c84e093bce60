// RTCP of a port over loopback: the compound report and BYE a peer socket
// receives, decoded by tshark from our own capture of them; what the port
// takes from the peer's sender and extended reports, and only from the
// signalled peer.
#include "media/ports/rtcp.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "media/codecs/codec_table.h"
#include "media/ports/rtcp_internal.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/media/ports/rtp_test_util.h"

namespace VANTREL_TEST_FILE_ID {

using namespace rtcp_bytes;

namespace {

const str own_ssrc("\xA1\xA2\xA3\xA4");
const str peer_ssrc("\xB1\xB2\xB3\xB4");

std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

std::string temp_path(const char* name)
{
    return std::string("/tmp/vantrel-rtcp-") + std::to_string(getpid()) + "-" + name;
}

class rtcp_test : public port_table_test {
protected:
    call_port& reporting_port(loopback_peer& peer) REQUIRES(srv_run_mutex)
    {
        init_codec_names();
        call_port& port = new_port(str("rtcp"));
        allocate_ports(port);
        EXPECT_NE(port.rtp_port, 0);
        port.ssrc = own_ssrc;
        port.remote_ssrc = peer_ssrc;
        port.rtcp_destination = peer.address();
        port.set_local_identity(peer.address());
        port.cname = "alice@example.test";
        port.rtcp_active = true;
        port.send_codec = codec_id::pcmu;
        port.packet_size = 20;
        return port;
    }

    // A datagram the peer sends to the port's IPv4 RTCP socket, read off it.
    static void deliver(call_port& port, loopback_peer& peer, const str& packet) REQUIRES(srv_run_mutex)
    {
        peer.socket.set(ip_port(parse_ip_address(str("127.0.0.1")), port.rtp_port + 1));
        ASSERT_TRUE(peer.socket.send(packet));
        pollfd waiting{port.rtcp_socket4.get_socket(), POLLIN, 0};
        ASSERT_EQ(poll(&waiting, 1, 2000), 1);
        str data;
        ip_port source;
        ASSERT_TRUE(port.rtcp_socket4.try_recv(data, source));
        port.receive_rtcp(data, source, monotonic_clock());
    }
};

TEST(rtcp_set_length, fills_the_length_and_pads)
{
    const struct {
        int length;
        unsigned first, words;
        int padded;
    } cases[] = {{8, 0x81, 1, 8}, {9, 0xA1, 2, 12}, {11, 0xA1, 2, 12}, {4, 0x81, 0, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        str packet(static_cast<char>(0), c.length);
        str header;
        put8(header, 0x81);
        put8(header, 203);
        put16(header, 0);
        header += packet.midstr(4);
        const str sealed = rtcp_set_length(header);
        EXPECT_EQ(sealed.length(), c.padded);
        EXPECT_EQ(get8(sealed, 0), c.first);
        EXPECT_EQ(get16(sealed, 2), c.words);
        EXPECT_EQ(int(get8(sealed, c.padded - 1)), c.padded - c.length);
    }
    EXPECT_TRUE(rtcp_set_length(str()).empty());
}

TEST_F(rtcp_test, tshark_decodes_the_report_and_bye_from_our_capture)
{
    loopback_peer peer;
    call_port& port = reporting_port(peer);
    const std::string file = temp_path("report.pcap");
    port.capture.set_file(str(file.c_str()));
    port.xr.set_options(str("pkt-loss-rle pkt-dup-rle pkt-rcpt-times=200 stat-summary voip-metrics"));
    const int base = arrival_ticks(monotonic_clock());
    for (int seq = 1000; seq < 1050; seq++) {
        if (seq % 7 == 3) continue;
        port.xr.add_packet(seq, seq * 160, base + seq * 160);
        if (seq % 11 == 0) port.xr.add_packet(seq, seq * 160, base + seq * 160);
        port.xr.update_jitter(seq * 160, base + seq * 160 + (seq % 3) * 8);
    }
    str rrtr;
    put32(rrtr, 0x04000002);
    put32(rrtr, 0xE1234567);
    put32(rrtr, 0x89ABCDEF);
    port.xr.receive_rrtr(rrtr, monotonic_clock());

    port.send_rtcp_report();
    port.send_rtcp_bye(str("Disconnect Call"));
    port.send_rtcp_bye(str("Disconnect Call"));
    const std::vector<str> received = peer.take(2000);
    ASSERT_EQ(received.size(), 2u);
    const str& compound = received[0];
    EXPECT_EQ(get8(compound, 1), 200u);
    EXPECT_EQ(compound.midstr(4, 4), own_ssrc);
    EXPECT_EQ(get8(received[1], 1), 203u);
    EXPECT_EQ(port.xr.get_voip_metrics().length(), 36);
    port.capture.close();

    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string decoded =
        run("tshark -n -r " + file + " -o rtcp.heuristic_rtcp:TRUE -V 2>&1");
    for (const char* part : {"Sender Report", "Source description", "Extended report", "Goodbye",
                             "Loss Run Length Encoding", "Duplicate Run Length Encoding", "Packet Receipt Times",
                             "DLRR", "Statistics Summary", "VoIP Metrics", "alice@example.test"}) {
        EXPECT_NE(decoded.find(part), std::string::npos) << part << "\n" << decoded;
    }
    for (const char* fault : {"Malformed", "Expert Info (Error", "Expert Info (Warning"}) {
        EXPECT_EQ(decoded.find(fault), std::string::npos) << fault << "\n" << decoded;
    }
    unlink(file.c_str());
}

TEST_F(rtcp_test, reports_wait_for_the_peer_and_stop_for_fax)
{
    loopback_peer peer;
    call_port& port = reporting_port(peer);
    port.remote_ssrc.clear();
    port.send_rtcp_report();
    EXPECT_TRUE(peer.take(50).empty());
    port.remote_ssrc = peer_ssrc;
    port.t38_destination = peer.address();
    port.send_rtcp_report();
    EXPECT_TRUE(peer.take(50).empty());
    port.t38_destination.clear();
    port.send_rtcp_report();
    const std::vector<str> sent = peer.take(2000);
    ASSERT_EQ(sent.size(), 1u);
    // Before any SR of the peer: LSR and DLSR are 0.
    EXPECT_EQ(get32(sent[0], 44), 0u);
    EXPECT_EQ(get32(sent[0], 48), 0u);
}

TEST_F(rtcp_test, takes_sender_and_extended_reports_of_the_signalled_peer_only)
{
    loopback_peer peer;
    call_port& port = reporting_port(peer);
    // SR of the peer with one report block about our stream.
    str sr;
    put32(sr, 0x81C8000C);
    sr += peer_ssrc;
    put32(sr, 0xE0000000);
    put32(sr, 0x12345678);
    put32(sr, 0);
    put32(sr, 10);
    put32(sr, 1600);
    sr += own_ssrc;
    put32(sr, 0);
    put32(sr, 100);
    put32(sr, 42);  // jitter
    put32(sr, 0);   // LSR 0: the sample is out of range and ignored
    put32(sr, 0);
    // XR with blocks 4, 5 (about us) and 7.
    str xr;
    put32(xr, 0x80CF0000);
    xr += peer_ssrc;
    put32(xr, 0x04000002);
    put32(xr, 0xE1234567);
    put32(xr, 0x89ABCDEF);
    put32(xr, 0x05000003);
    xr += own_ssrc;
    const atimestamp now = atimestamp::now();
    put32(xr, ntp_middle(now.get_time(), now.get_ms()) - 0x3000);
    put32(xr, 0x1000);
    str metrics;
    put32(metrics, 0x07000008);
    metrics += peer_ssrc;
    for (int i = 0; i < 28; i++) put8(metrics, i == 14 ? 40 : 0);
    xr += metrics;
    str compound = sr;
    str fixed = xr.leftstr(2);
    put16(fixed, unsigned(xr.length() / 4 - 1));
    fixed += xr.midstr(4);
    compound += fixed;

    // Another address than the signalled and locked ones: ignored.
    port.receive_rtcp(compound, ip_port(parse_ip_address(str("127.0.0.2")), 5000), monotonic_clock());
    EXPECT_TRUE(port.last_sr_ntp.empty());
    EXPECT_TRUE(port.remote_voip_metrics.empty());

    // Reports from the SDP's RTCP address are taken, but keep the call
    // alive only once that address has shown itself.
    deliver(port, peer, compound);
    EXPECT_FALSE(port.last_sr_ntp.empty());
    EXPECT_TRUE(port.last_rtp_time.empty());
    port.sdp_destination = peer.address();
    port.sdp_address_shown = true;
    deliver(port, peer, compound);
    EXPECT_EQ(port.last_sr_ntp, str("\x00\x00\x12\x34", 4));
    EXPECT_EQ(port.remote_jitter, 42);
    EXPECT_EQ(port.xr.rrtr_ntp, str("\x45\x67\x89\xAB"));
    // Round trip from the DLRR: 0x3000 - 0x1000, within ten milliseconds.
    EXPECT_NEAR(port.xr.rtt, 0x2000, 660);
    EXPECT_EQ(port.remote_voip_metrics, metrics);
    EXPECT_FALSE(port.last_rtp_time.empty());
    EXPECT_EQ(port.rtcp_source.address, peer.address().address);

    // A report block cut off by the report's own length, a metrics block
    // that claims more than its report holds, and a report that claims
    // more than the datagram: none is read as if zeros had arrived.
    port.remote_jitter = 7;
    port.remote_voip_metrics = str();
    str short_sr;
    put32(short_sr, 0x81C80009);
    short_sr += sr.midstr(4, 36);
    str short_xr;
    put32(short_xr, 0x80CF0003);
    short_xr += peer_ssrc;
    short_xr += metrics.leftstr(8);
    str past_end;
    put32(past_end, 0x81C8000C);
    past_end += sr.midstr(4, 20);
    deliver(port, peer, short_sr + short_xr + past_end);
    EXPECT_EQ(port.remote_jitter, 7);
    EXPECT_TRUE(port.remote_voip_metrics.empty());

    // A jitter past what the figure's type holds is held at its end, not
    // read as a negative number.
    str wild = sr.leftstr(40);
    put32(wild, 0xFFFFFFFFu);
    wild += sr.midstr(44);
    deliver(port, peer, wild);
    EXPECT_EQ(port.remote_jitter, INT32_MAX);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
