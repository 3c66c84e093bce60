// End to end through the RTP thread: two RTP-only legs joined the way
// ConnectCalls joins them, each with a loopback peer that sends real-time
// 20 ms RTP and reads what the relay sends it. Pass-through must keep the
// far side's sequence and clock continuous (checked on the packets read and
// by tshark's RTP stream analysis of a capture on lo), PCMU must come out as
// PCMA with the same audio, and digits must come out as our own
// telephone-events ending with the triple end packet.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "media/audio/g711.h"
#include "media/ports/rtp_destinations.h"
#include "media/ports/rtp_thread.h"
#include "runtime/sync/mutex.h"
#include "tests/media/ports/rtp_test_util.h"
#include "tests/support/packet_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

constexpr int pcmu_pt = 0;
constexpr int pcma_pt = 8;
constexpr int event_pt = 101;

str header(bool marker, int payload_type, uint16_t sequence, uint32_t timestamp, uint32_t ssrc)
{
    str packet(static_cast<unsigned char>(0x80), static_cast<unsigned char>((marker ? 0x80 : 0) | payload_type),
               static_cast<unsigned char>(sequence >> 8), static_cast<unsigned char>(sequence));
    for (uint32_t value : {timestamp, ssrc}) {
        packet += str(static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                      static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value));
    }
    return packet;
}

// 160 samples of a tone whose pitch rises with n, so that no two packets
// are alike and the audio can be lined up after the relay.
str voice_samples(int n)
{
    str samples;
    for (int i = 0; i < 160; i++) {
        const double t = (n * 160 + i) / 8000.0;
        const int16_t s = int16_t(8000 * std::sin(2 * M_PI * (300 + 40 * n) * t));
        samples += char(s & 0xFF);
        samples += char((s >> 8) & 0xFF);
    }
    return samples;
}

int16_t sample_at(const str& linear, int index)
{
    const unsigned char* b = linear.get_bytes();
    return int16_t(b[2 * index] | (b[2 * index + 1] << 8));
}

// What the peer has read once the relay has had time for the last packet
// sent: everything until 200 ms pass without a packet (at most 3 s).
std::vector<rtp_packet> take_all(loopback_peer& peer)
{
    std::vector<rtp_packet> all;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        std::vector<rtp_packet> more = peer.take_rtp(200);
        if (more.empty() || std::chrono::steady_clock::now() > give_up) return all;
        all.insert(all.end(), more.begin(), more.end());
    }
}

class rtp_relay_test : public port_table_test {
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
        stop_loop();
        rtp_batch_timer.clear();
        rtp_batch_clock.clear();
        port_table_test::TearDown();
    }

    // A leg speaking the codec with 20 ms packets to the peer, telephone-
    // events on 101.
    static call_port& leg(const char* tag, int payload_type, int codec, loopback_peer& peer) REQUIRES(srv_run_mutex)
    {
        call_port& port = new_port(str("relay-call"), str(tag));
        allocate_ports(port);
        EXPECT_NE(port.rtp_port, 0);
        port.payload_map.add(payload_type, codec);
        port.payload_map.add(event_pt, codec_id::telephone_event);
        port.send_codec = codec;
        port.packet_size = 20;
        port.sdp_destination = peer.address();
        // The peer's signalling showed this address.
        port.sdp_address_shown = true;
        EXPECT_TRUE(port.update_rtp_destination());
        peer.accept_only(relay_address(port));
        return port;
    }

    // As ConnectCalls: destinations, sending, then the mode decision; then
    // the RTP thread runs and the test body no longer holds the mutex.
    void connect_and_run(call_port& a, call_port& b) REQUIRES(srv_run_mutex)
    {
        set_rtp_dest(a, std::set<int>{b.index});
        start_sending(a);
        set_rtp_dest(b, std::set<int>{a.index});
        start_sending(b);
        determine_pt_mode(a);
        determine_pt_mode(b);
        srv_run_mutex.unlock();
        loop = std::thread([this] { run_rtp_loop(stop); });
    }

    void stop_loop()
    {
        if (!loop.joinable()) return;
        stop_rtp_loop(stop);
        loop.join();
        srv_run_mutex.lock();
    }

    // The port's RTP address, for a peer to send to.
    static ip_port relay_address(const call_port& port)
    {
        return ip_port(parse_ip_address(str("127.0.0.1")), port.rtp_port);
    }

    // Sends the packets 20 ms apart, in real time as a phone would.
    static void send_paced(loopback_peer& peer, const call_port& to, const std::vector<str>& packets)
    {
        peer.socket.set(relay_address(to));
        auto next = std::chrono::steady_clock::now();
        for (const str& packet : packets) {
            std::this_thread::sleep_until(next);
            EXPECT_TRUE(peer.socket.send(packet));
            next += std::chrono::milliseconds(20);
        }
    }

    std::atomic<bool> stop{false};
    std::thread loop;
};

// Packets of one stream: count of them from the sequence number and
// timestamp given, each with its own payload.
std::vector<str> pcmu_stream(int count, uint16_t first_sequence, uint32_t first_timestamp, uint32_t ssrc, int first_n)
{
    std::vector<str> packets;
    for (int i = 0; i < count; i++) {
        str packet = header(i == 0, pcmu_pt, uint16_t(first_sequence + i), first_timestamp + uint32_t(160 * i), ssrc);
        packet += ulaw_encode(voice_samples(first_n + i));
        packets.push_back(packet);
    }
    return packets;
}

TEST_F(rtp_relay_test, pass_through_keeps_the_far_sides_sequence_and_clock_continuous)
{
    loopback_peer peer_a, peer_b;
    call_port& a = leg("a", pcmu_pt, codec_id::pcmu, peer_a);
    call_port& b = leg("b", pcmu_pt, codec_id::pcmu, peer_b);
    const str b_ssrc = b.ssrc;
    connect_and_run(a, b);

    // The caller wraps its sequence number and its clock mid-call, then
    // restarts as a new stream (another SSRC, numbers from elsewhere), as a
    // phone does after a re-INVITE; the callee talks back meanwhile.
    std::vector<str> sent = pcmu_stream(25, 65530, 0xFFFFF000u, 0x1111, 0);
    for (const str& packet : pcmu_stream(25, 100, 5000, 0x2222, 25)) sent.push_back(packet);
    std::thread callee([&] { send_paced(peer_b, b, pcmu_stream(40, 7, 9, 0x3333, 60)); });
    send_paced(peer_a, a, sent);
    callee.join();

    const std::vector<rtp_packet> at_b = take_all(peer_b);
    ASSERT_EQ(at_b.size(), sent.size());
    for (size_t i = 0; i < at_b.size(); i++) {
        SCOPED_TRACE(i);
        // Pass-through: the payload as sent, under the relay's own SSRC.
        EXPECT_EQ(at_b[i].payload, sent[i].midstr(12));
        EXPECT_EQ(at_b[i].payload_type, pcmu_pt);
        EXPECT_EQ(at_b[i].ssrc, b_ssrc);
        if (i == 0) continue;
        EXPECT_EQ(at_b[i].sequence, uint16_t(at_b[i - 1].sequence + 1));
        const uint32_t step = at_b[i].timestamp - at_b[i - 1].timestamp;
        if (i == 25) {
            // The new stream goes on from where time has got to.
            EXPECT_GE(step, 160u);
            EXPECT_LE(step, 8000u);
        } else {
            EXPECT_EQ(step, 160u);
        }
    }
    EXPECT_EQ(take_all(peer_a).size(), 40u);

    stop_loop();
    EXPECT_EQ(a.pt_mode, 1);
    EXPECT_EQ(b.pt_mode, 1);
}

// The same relay seen by tshark: a capture on lo of the legs' traffic, and
// its RTP stream analysis of the stream towards the callee, which must show
// no loss and no sequence errors across the caller's wrap.
TEST_F(rtp_relay_test, tshark_sees_no_loss_and_no_sequence_errors_in_the_relayed_stream)
{
    if (geteuid() != 0 || system("command -v dumpcap >/dev/null && command -v tshark >/dev/null") != 0) {
        if (getenv("CI")) FAIL() << "dumpcap and tshark, run as root, are needed";
        GTEST_SKIP() << "needs dumpcap and tshark, run as root";
    }
    loopback_peer peer_a, peer_b;
    call_port& a = leg("a", pcmu_pt, codec_id::pcmu, peer_a);
    call_port& b = leg("b", pcmu_pt, codec_id::pcmu, peer_b);
    const int relay_port = b.rtp_port;
    const int callee_port = peer_b.socket.get_port();
    char folder[] = "/tmp/rtp_relay_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string capture = std::string(folder) + "/relay.pcap";
    const std::string filter = "udp and port " + std::to_string(callee_port);
    // It stops by itself after 20 s.
    peer_process dumpcap;
    ASSERT_TRUE(start_packet_capture(dumpcap, "", filter, capture, 20, std::string(folder) + "/dumpcap_out.txt",
                                     std::string(folder) + "/dumpcap_err.txt"));
    connect_and_run(a, b);
    send_paced(peer_a, a, pcmu_stream(60, 65500, 1000, 0x4444, 0));
    EXPECT_EQ(take_all(peer_b).size(), 60u);
    usleep(200000);
    dumpcap.stop(SIGINT);

    const std::string command = "tshark -r " + capture + " -d udp.port==" + std::to_string(callee_port) +
                                ",rtp -q -z rtp,streams 2>&1";
    FILE* analysis = popen(command.c_str(), "r");
    ASSERT_NE(analysis, nullptr);
    std::string report;
    char line[512];
    while (fgets(line, sizeof line, analysis)) report += line;
    pclose(analysis);
    std::filesystem::remove_all(folder);
    SCOPED_TRACE(report);

    // One stream line: addresses and ports, SSRC, payload, packets, lost
    // (with its percentage), max delta, max jitter, mean jitter, problem
    // flag "X" when tshark found a wrong sequence or timestamp.
    std::string stream_line;
    const std::string from = " " + std::to_string(relay_port) + " ";
    for (size_t start = 0; start < report.size();) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos) end = report.size();
        const std::string text = report.substr(start, end - start);
        if (text.find(from) != std::string::npos && text.find("g711U") != std::string::npos) stream_line = text;
        start = end + 1;
    }
    ASSERT_FALSE(stream_line.empty());
    EXPECT_NE(stream_line.find(" 60 "), std::string::npos);
    EXPECT_NE(stream_line.find(" 0 (0.0%)"), std::string::npos);
    EXPECT_EQ(stream_line.find(" X"), std::string::npos);
}

// A caller speaking PCMU and a callee speaking PCMA: neither port can relay
// unchanged, so both fall back to transcoding on the 10 ms clock. Each side
// decodes what it gets; lined up with what the other side sent, the audio
// must agree to within the two laws' quantisation.
TEST_F(rtp_relay_test, pcmu_and_pcma_legs_hear_each_others_audio)
{
    loopback_peer peer_a, peer_b;
    call_port& a = leg("a", pcmu_pt, codec_id::pcmu, peer_a);
    call_port& b = leg("b", pcma_pt, codec_id::pcma, peer_b);
    connect_and_run(a, b);

    constexpr int packets = 40;
    std::vector<str> from_a, from_b;
    str linear_a, linear_b;  // what each side sent, as the relay decodes it
    for (int i = 0; i < packets; i++) {
        str ulaw = ulaw_encode(voice_samples(i));
        str alaw = alaw_encode(voice_samples(100 + i));
        linear_a += ulaw_decode(ulaw);
        linear_b += alaw_decode(alaw);
        from_a.push_back(header(i == 0, pcmu_pt, uint16_t(i), uint32_t(160 * i), 0x5555) + ulaw);
        from_b.push_back(header(i == 0, pcma_pt, uint16_t(i), uint32_t(160 * i), 0x6666) + alaw);
    }
    std::thread callee([&] { send_paced(peer_b, b, from_b); });
    send_paced(peer_a, a, from_a);
    callee.join();

    struct direction {
        const char* name;
        loopback_peer& receiver;
        int payload_type;
        const str& sent;
    };
    for (const direction& d : {direction{"a to b", peer_b, pcma_pt, linear_a}, direction{"b to a", peer_a, pcmu_pt, linear_b}}) {
        SCOPED_TRACE(d.name);
        str heard;
        std::vector<rtp_packet> got = take_all(d.receiver);
        ASSERT_GE(got.size(), size_t(packets / 2));
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].payload_type, d.payload_type);
            if (i > 0) {
                EXPECT_EQ(got[i].sequence, uint16_t(got[i - 1].sequence + 1));
            }
            heard += d.payload_type == pcma_pt ? alaw_decode(got[i].payload) : ulaw_decode(got[i].payload);
        }
        // Compared in 10 ms frames, the unit the relay queues and transcodes:
        // every frame heard that is not silence must be a frame the other
        // side sent, later in the call than the one heard before it, and
        // most of the call must come through. A busy machine may bunch the
        // packets sent or make the relay's clock skip a tick, and the frames
        // of that moment are then left out; none may be changed or moved.
        constexpr int frame = 80;
        const int heard_frames = heard.length() / 2 / frame, sent_frames = d.sent.length() / 2 / frame;
        auto silent = [&](int h) {
            for (int k = 0; k < frame; k++)
                if (std::abs(sample_at(heard, h * frame + k)) >= 64) return false;
            return true;
        };
        // A-law and µ-law steps are at most 1/16 of the magnitude apart.
        auto same = [&](int h, int s) {
            for (int k = 0; k < frame; k++) {
                const int sent_sample = sample_at(d.sent, s * frame + k);
                if (std::abs(sample_at(heard, h * frame + k) - sent_sample) > 32 + std::abs(sent_sample) / 16)
                    return false;
            }
            return true;
        };
        int matched = 0, last = -1;
        for (int h = 0; h < heard_frames; h++) {
            if (silent(h)) continue;
            int found = -1;
            for (int s = last + 1; s < sent_frames && found < 0; s++)
                if (same(h, s)) found = s;
            EXPECT_GE(found, 0) << "heard frame " << h << " is no frame sent after frame " << last;
            if (found < 0) continue;
            last = found;
            matched++;
        }
        EXPECT_GE(matched, sent_frames / 2);
    }
}

// A caller that sends a digit as RFC 4733 events with a single end packet,
// to a callee on another codec: the callee's port sends the digit as its
// own events, on its own clock and numbers, ending with three end packets.
TEST_F(rtp_relay_test, digits_come_out_as_our_own_events_with_three_end_packets)
{
    loopback_peer peer_a, peer_b;
    call_port& a = leg("a", pcmu_pt, codec_id::pcmu, peer_a);
    call_port& b = leg("b", pcma_pt, codec_id::pcma, peer_b);
    const str b_ssrc = b.ssrc;
    connect_and_run(a, b);

    // 10 packets of voice, then digit 5 renewed every 20 ms (one timestamp,
    // durations growing by 160) until the callee's port has sent eight event
    // packets of its own, a single end packet, then voice again. The end
    // waits for the callee's packets rather than following a fixed count of
    // ours: how many the callee sends while the digit lasts is its own
    // clock's, and a busy machine may bunch the caller's packets together.
    constexpr uint32_t event_timestamp = 1600;
    constexpr int running_wanted = 8;
    send_paced(peer_a, a, pcmu_stream(10, 0, 0, 0x7777, 0));
    std::vector<rtp_packet> all;
    int running_seen = 0;
    uint16_t sequence = 10;
    int duration = 0;
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    for (int renewals = 0; running_seen < running_wanted; renewals++) {
        ASSERT_LT(renewals, 250) << "the callee's port sent " << running_seen << " event packets in 5 s";
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(20);
        duration += 160;
        str packet = header(renewals == 0, event_pt, sequence++, event_timestamp, 0x7777);
        packet += str(static_cast<unsigned char>(5), static_cast<unsigned char>(0x0A),
                      static_cast<unsigned char>(duration >> 8), static_cast<unsigned char>(duration));
        EXPECT_TRUE(peer_a.socket.send(packet));
        for (const rtp_packet& out : peer_b.take_rtp(0)) {
            all.push_back(out);
            if (out.payload_type == event_pt && out.payload.length() == 4 && !(out.payload.get_bytes()[1] & 0x80))
                running_seen++;
        }
    }
    duration += 160;
    std::vector<str> sent;
    str end = header(false, event_pt, sequence++, event_timestamp, 0x7777);
    end += str(static_cast<unsigned char>(5), static_cast<unsigned char>(0x8A), static_cast<unsigned char>(duration >> 8),
               static_cast<unsigned char>(duration));
    sent.push_back(end);
    for (const str& packet : pcmu_stream(10, sequence, event_timestamp + uint32_t(duration), 0x7777, 20))
        sent.push_back(packet);
    send_paced(peer_a, a, sent);

    std::vector<rtp_packet> events;
    for (const rtp_packet& packet : take_all(peer_b)) all.push_back(packet);
    for (const rtp_packet& packet : all) {
        EXPECT_EQ(packet.ssrc, b_ssrc);
        if (packet.payload_type == event_pt) events.push_back(packet);
    }
    ASSERT_GE(events.size(), size_t(running_wanted + 3));
    int ends = 0, running = 0;
    for (size_t i = 0; i < events.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(events[i].payload.length(), 4);
        const unsigned char* p = events[i].payload.get_bytes();
        EXPECT_EQ(p[0], 5);
        const bool end = (p[1] & 0x80) != 0;
        const int duration = (p[2] << 8) | p[3];
        // One event: one timestamp, ours; the marker on its first packet.
        EXPECT_EQ(events[i].timestamp, events[0].timestamp);
        EXPECT_EQ(events[i].marker, i == 0);
        if (end) {
            ends++;
            // The end is one packet past the last running one, and the three
            // end packets are one packet sent three times.
            EXPECT_EQ(duration, 160 * (running + 1));
            EXPECT_EQ(events[i].sequence, events[events.size() - 3].sequence);
            EXPECT_EQ(events[i].payload, events.back().payload);
        } else {
            EXPECT_EQ(ends, 0) << "the event went on after its end";
            // Every packet of the callee's own clock adds its 20 ms,
            // whatever durations the caller's packets carried.
            running++;
            EXPECT_EQ(duration, 160 * running);
        }
    }
    EXPECT_EQ(ends, 3);
    EXPECT_GE(running, running_wanted);
    // The events sit in the callee's stream between its voice packets, on its
    // numbering: the first event follows the voice before it directly.
    for (size_t i = 1; i < all.size(); i++) {
        if (all[i].payload_type == event_pt && all[i - 1].payload_type == pcma_pt) {
            EXPECT_EQ(all[i].sequence, uint16_t(all[i - 1].sequence + 1));
        }
    }
}
}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
