// ConnectCalls on the wire: two RTP-only legs with loopback peers, joined
// by the command as the control half writes it, relay each peer's packets
// to the other through the RTP thread, both ways at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media/audio/g711.h"
#include "media/ports/media_sockets.h"
#include "media/ports/rtp_thread.h"
#include "tests/engine/dialogs/dialog_test_util.h"
#include "tests/media/ports/rtp_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace dialog_test;

constexpr int pcmu_pt = 0;

// 20 ms of PCMU with the sequence number, the timestamp and a payload of
// its own.
str pcmu_packet(uint16_t sequence, uint32_t ssrc)
{
    const uint32_t timestamp = 160u * sequence;
    str packet(static_cast<unsigned char>(0x80), static_cast<unsigned char>(pcmu_pt),
               static_cast<unsigned char>(sequence >> 8), static_cast<unsigned char>(sequence));
    for (uint32_t value : {timestamp, ssrc})
        packet += str(static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                      static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value));
    for (int i = 0; i < 160; i++) packet += static_cast<char>((sequence * 7 + i) & 0x7F);
    return packet;
}

class connect_calls_relay_test : public port_table_test {
protected:
    void SetUp() override
    {
        port_table_test::SetUp();
        init_codec_names();
        rtp_batch_timer.clear();
        rtp_batch_clock.clear();
    }
    void TearDown() override
    {
        if (loop.joinable()) {
            stop_rtp_loop(stop);
            loop.join();
            srv_run_mutex.lock();
        }
        rtp_batch_timer.clear();
        rtp_batch_clock.clear();
        port_table_test::TearDown();
    }

    // An RTP-only leg: PCMU in 20 ms packets to its peer.
    static call_port& leg(const char* call_id, loopback_peer& peer) REQUIRES(srv_run_mutex)
    {
        call_port& port = new_port(str(call_id));
        allocate_ports(port);
        EXPECT_NE(port.rtp_port, 0);
        port.payload_map.add(pcmu_pt, codec_id::pcmu);
        port.send_codec = codec_id::pcmu;
        port.packet_size = 20;
        port.sdp_destination = peer.address();
        EXPECT_TRUE(port.update_rtp_destination());
        return port;
    }

    static void send_paced(loopback_peer& peer, int rtp_port, uint32_t ssrc, int count)
    {
        peer.socket.set(ip_port(parse_ip_address(str("127.0.0.1")), rtp_port));
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < count; i++) {
            std::this_thread::sleep_until(next);
            EXPECT_TRUE(peer.socket.send(pcmu_packet(uint16_t(i + 1), ssrc)));
            next += std::chrono::milliseconds(20);
        }
    }

    // What the peer reads until 200 ms pass without a packet.
    static std::vector<rtp_packet> take_all(loopback_peer& peer)
    {
        std::vector<rtp_packet> all;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            std::vector<rtp_packet> more = peer.take_rtp(200);
            if (more.empty() || std::chrono::steady_clock::now() > give_up) return all;
            all.insert(all.end(), more.begin(), more.end());
        }
    }

    call_id_keys keys;
    std::atomic<bool> stop{false};
    std::thread loop;
};

TEST_F(connect_calls_relay_test, joined_legs_relay_rtp_both_ways)
{
    loopback_peer peer_a, peer_b;
    const int port_a = leg("relay-a@test", peer_a).rtp_port;
    const int port_b = leg("relay-b@test", peer_b).rtp_port;
    send_command("ConnectCalls", element("CallID", "relay-a@test") + element("CallID", "relay-b@test"));
    srv_run_mutex.unlock();
    loop = std::thread([this] { run_rtp_loop(stop); });

    constexpr int count = 25;
    std::thread callee([&] { send_paced(peer_b, port_b, 0xBBBB, count); });
    send_paced(peer_a, port_a, 0xAAAA, count);
    callee.join();

    for (auto [peer, from_ssrc] : {std::pair{&peer_b, 0xAAAA}, std::pair{&peer_a, 0xBBBB}}) {
        SCOPED_TRACE(from_ssrc);
        const std::vector<rtp_packet> heard = take_all(*peer);
        ASSERT_EQ(heard.size(), size_t(count));
        for (int i = 0; i < count; i++) {
            // The other peer's audio, each packet once and in order.
            EXPECT_EQ(heard[i].payload, pcmu_packet(uint16_t(i + 1), from_ssrc).midstr(12)) << i;
            EXPECT_EQ(heard[i].payload_type, pcmu_pt);
        }
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
