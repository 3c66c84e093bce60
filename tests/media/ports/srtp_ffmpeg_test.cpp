// SRTP against Debian's ffmpeg on loopback, both suites, both directions:
// ffmpeg's protected stream must unprotect to exactly the mu-law it encodes
// in clear, and ffmpeg must decode our protected stream back to our audio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/random.h"
#include "media/ports/srtp_context.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

bool have_ffmpeg()
{
    return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
}

#define REQUIRE_FFMPEG()                                                           \
    do {                                                                           \
        if (!have_ffmpeg()) {                                                      \
            if (std::getenv("CI") != nullptr) FAIL() << "ffmpeg is not installed"; \
            GTEST_SKIP() << "ffmpeg is not installed";                             \
        }                                                                          \
    } while (0)

struct udp_socket {
    int fd = -1;
    int port = 0;
    explicit udp_socket(int wanted = 0)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        int size = 1 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(wanted));
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~udp_socket()
    {
        if (fd >= 0) close(fd);
    }
    // The next datagram within ms milliseconds, or empty.
    str receive(int ms)
    {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, ms) <= 0) return str();
        char buffer[2048];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? str(buffer, int(n)) : str();
    }
    void send_to(int to_port, const str& data)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(to_port));
        sendto(fd, data.get_bytes(), size_t(data.length()), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
};

// An even port whose odd neighbour (RTCP) is free too, for ffmpeg to bind.
int free_port_pair()
{
    for (int attempt = 0; attempt < 50; attempt++) {
        int even = 0;
        {
            udp_socket probe;
            even = probe.port & ~1;
        }
        udp_socket rtp(even), rtcp(even + 1);
        if (rtp.port == even && rtcp.port == even + 1) return even;
    }
    return 0;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string temp_path(const char* name)
{
    return "/tmp/vantrel-srtp-" + std::to_string(getpid()) + "-" + name;
}

int16_t ulaw_to_linear(unsigned char value)
{
    value = static_cast<unsigned char>(~value);
    int magnitude = ((value & 0x0F) << 3) + 0x84;
    magnitude <<= (value & 0x70) >> 4;
    return static_cast<int16_t>((value & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

// Whether some socket is bound to the local UDP port, read from the kernel's
// table so that the check never takes the port from its owner.
bool udp_port_bound(int port)
{
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
    }
    return false;
}

// ffmpeg takes a while to start on a busy machine: what is sent before it
// listens is lost, so the sender waits until its port is open (20 s at most).
bool wait_for_listener(int port)
{
    for (int waited = 0; waited < 20000; waited += 20) {
        if (udp_port_bound(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

const char* const suites[] = {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32"};

std::string inline_key(const str& key)
{
    const str text = base64_encode(key, 18);
    return std::string(text.get_chars(), size_t(text.length()));
}

TEST(SrtpFfmpeg, FfmpegStreamsUnprotectToItsPayloads)
{
    REQUIRE_FFMPEG();
    const std::string reference = temp_path("reference.ul");
    ASSERT_EQ(std::system(("timeout 20 ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                           "sine=frequency=700:duration=1 -ar 8000 -ac 1 -f mulaw " +
                           reference)
                              .c_str()),
              0);
    const std::string expected = read_file(reference);
    std::remove(reference.c_str());
    ASSERT_EQ(expected.size(), 8000u);

    for (const char* suite : suites) {
        SCOPED_TRACE(suite);
        const str key = random_bytes(30);
        udp_socket port;
        ASSERT_GT(port.port, 0);
        const std::string command = "timeout 20 ffmpeg -hide_banner -loglevel error -f lavfi -i "
                                    "sine=frequency=700:duration=1 -ar 8000 -ac 1 -c:a pcm_mulaw -payload_type 0 "
                                    "-f rtp -srtp_out_suite " +
                                    std::string(suite) + " -srtp_out_params " + inline_key(key) +
                                    " 'srtp://127.0.0.1:" + std::to_string(port.port) +
                                    "?pkt_size=172' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);

        srtp_ctx context;
        ASSERT_TRUE(context.set_key(key));
        context.tag_len = srtp_suite_tag_length(str(suite));
        std::string received;
        int packets = 0;
        for (str packet = port.receive(2000); !packet.empty(); packet = port.receive(200)) {
            // ffmpeg's own RTCP goes to the odd port; only RTP comes here.
            ASSERT_EQ(context.unprotect_rtp(packet), srtp_ctx::ok) << "packet " << packets;
            received.append(packet.get_chars() + 12, size_t(packet.length() - 12));
            packets++;
        }
        EXPECT_GE(packets, 40);
        EXPECT_EQ(received, expected);
    }
}

// ffmpeg's sender reports go to the odd port as SRTCP: they authenticate and
// decrypt with the stream's key into RTCP sender reports. In the 32-bit suite
// ffmpeg tags them with 4 bytes rather than the 10 of RFC 4568; both pass.
TEST(SrtpFfmpeg, FfmpegSenderReportsUnprotect)
{
    REQUIRE_FFMPEG();
    for (const char* suite : suites) {
        SCOPED_TRACE(suite);
        const int even = free_port_pair();
        ASSERT_GT(even, 0);
        udp_socket rtp(even), rtcp(even + 1);
        ASSERT_EQ(rtcp.port, even + 1);
        const str key = random_bytes(30);
        const std::string command = "timeout 20 ffmpeg -hide_banner -loglevel error -f lavfi -i "
                                    "sine=frequency=700:duration=1 -ar 8000 -ac 1 -c:a pcm_mulaw -payload_type 0 "
                                    "-f rtp -srtp_out_suite " +
                                    std::string(suite) + " -srtp_out_params " + inline_key(key) +
                                    " 'srtp://127.0.0.1:" + std::to_string(even) + "?pkt_size=172' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);

        srtp_ctx context;
        ASSERT_TRUE(context.set_key(key));
        context.tag_len = srtp_suite_tag_length(str(suite));
        int reports = 0;
        for (str packet = rtcp.receive(2000); !packet.empty(); packet = rtcp.receive(200)) {
            ASSERT_EQ(context.unprotect_rtcp(packet), srtp_ctx::ok) << "report " << reports;
            ASSERT_GE(packet.length(), 28);
            EXPECT_EQ(packet.get_bytes()[1], 200) << "a sender report";
            reports++;
        }
        EXPECT_GE(reports, 1);
    }
}

TEST(SrtpFfmpeg, FfmpegDecodesOurProtectedStream)
{
    REQUIRE_FFMPEG();
    for (const char* suite : suites) {
        SCOPED_TRACE(suite);
        const str key = random_bytes(30);
        const int ffmpeg_port = free_port_pair();
        ASSERT_GT(ffmpeg_port, 0);
        const std::string sdp_path = temp_path("in.sdp");
        const std::string wav_path = temp_path("out.wav");
        {
            std::ofstream sdp(sdp_path);
            sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                << "m=audio " << ffmpeg_port << " RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                << "a=crypto:1 " << suite << " inline:" << inline_key(key) << "\r\n";
        }
        int ffmpeg_result = -1;
        std::thread ffmpeg([&] {
            const std::string command = "timeout 20 ffmpeg -hide_banner -loglevel error -y -protocol_whitelist "
                                        "file,udp,rtp,srtp -i " +
                                        sdp_path + " -t 1 -c:a pcm_s16le -f wav " + wav_path;
            ffmpeg_result = std::system(command.c_str());
        });

        // 2 s of a mu-law ramp in 20 ms packets, paced a little faster than
        // real time, starting once ffmpeg had time to bind.
        srtp_ctx context;
        ASSERT_TRUE(context.set_key(key));
        context.tag_len = srtp_suite_tag_length(str(suite));
        udp_socket sender;
        std::vector<int16_t> sent;
        ASSERT_TRUE(wait_for_listener(ffmpeg_port));
        for (int n = 0; n < 100; n++) {
            str packet(static_cast<unsigned char>(0x80), static_cast<unsigned char>(0),
                       static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n));
            const uint32_t timestamp = uint32_t(n) * 160;
            packet += str(static_cast<unsigned char>(timestamp >> 24), static_cast<unsigned char>(timestamp >> 16),
                          static_cast<unsigned char>(timestamp >> 8), static_cast<unsigned char>(timestamp));
            packet += str(static_cast<unsigned char>(0x12), static_cast<unsigned char>(0x34),
                          static_cast<unsigned char>(0x56), static_cast<unsigned char>(0x78));
            for (int i = 0; i < 160; i++) {
                const unsigned char value = static_cast<unsigned char>((n * 160 + i) * 7);
                packet += static_cast<char>(value);
                sent.push_back(ulaw_to_linear(value));
            }
            ASSERT_EQ(context.protect_rtp(packet), srtp_ctx::ok);
            sender.send_to(ffmpeg_port, packet);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        ffmpeg.join();
        std::remove(sdp_path.c_str());
        EXPECT_EQ(ffmpeg_result, 0);
        const std::string wav = read_file(wav_path);
        std::remove(wav_path.c_str());
        const size_t data = wav.find("data");
        ASSERT_NE(data, std::string::npos);
        std::vector<int16_t> decoded((wav.size() - data - 8) / 2);
        std::copy_n(wav.data() + data + 8, decoded.size() * 2, reinterpret_cast<char*>(decoded.data()));
        ASSERT_GE(decoded.size(), 4000u);
        // ffmpeg may join a little late: what it wrote is our audio from
        // some packet on.
        bool found = false;
        for (size_t start = 0; start + decoded.size() <= sent.size() && !found; start += 160) {
            found = std::equal(decoded.begin(), decoded.end(), sent.begin() + long(start));
        }
        EXPECT_TRUE(found);
    }
}


// Our sender reports to ffmpeg's odd port: ffmpeg checks every SRTCP tag and
// warns "HMAC mismatch" for one that fails, so a run with good reports must
// stay silent and a run with one flipped tag byte must not. Only the 80-bit
// suite: ffmpeg tags and checks SRTCP with 4 bytes in the 32-bit suite,
// where RFC 4568 keeps the 10 bytes we send.
std::string ffmpeg_warnings_for_reports(const str& key, bool spoil_tag)
{
    const int ffmpeg_port = free_port_pair();
    if (ffmpeg_port == 0) return "no port pair";
    const std::string sdp_path = temp_path("rtcp.sdp");
    const std::string log_path = temp_path("rtcp.log");
    {
        std::ofstream sdp(sdp_path);
        sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            << "m=audio " << ffmpeg_port << " RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
            << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << inline_key(key) << "\r\n";
    }
    std::thread ffmpeg([&] {
        const std::string command = "timeout 20 ffmpeg -hide_banner -loglevel warning -protocol_whitelist "
                                    "file,udp,rtp,srtp -i " +
                                    sdp_path + " -t 1 -f null - 2>" + log_path;
        (void)std::system(command.c_str());
    });
    srtp_ctx context;
    context.set_key(key);
    context.tag_len = 10;
    udp_socket sender;
    if (!wait_for_listener(ffmpeg_port)) {
        ffmpeg.join();
        return "ffmpeg did not listen";
    }
    for (int n = 0; n < 100; n++) {
        const uint32_t timestamp = uint32_t(n) * 160;
        str packet(static_cast<unsigned char>(0x80), static_cast<unsigned char>(0), static_cast<unsigned char>(n >> 8),
                   static_cast<unsigned char>(n));
        packet += str(static_cast<unsigned char>(timestamp >> 24), static_cast<unsigned char>(timestamp >> 16),
                      static_cast<unsigned char>(timestamp >> 8), static_cast<unsigned char>(timestamp));
        packet += str(static_cast<unsigned char>(0x12), static_cast<unsigned char>(0x34),
                      static_cast<unsigned char>(0x56), static_cast<unsigned char>(0x78));
        packet += str(static_cast<unsigned char>(0xFF), 160);
        context.protect_rtp(packet);
        sender.send_to(ffmpeg_port, packet);
        if (n % 10 == 5) {
            // A sender report: SSRC, NTP time, RTP time, packet and octet counts.
            str report(static_cast<unsigned char>(0x80), static_cast<unsigned char>(200),
                       static_cast<unsigned char>(0), static_cast<unsigned char>(6));
            report += str(static_cast<unsigned char>(0x12), static_cast<unsigned char>(0x34),
                          static_cast<unsigned char>(0x56), static_cast<unsigned char>(0x78));
            report += str(static_cast<unsigned char>(0), 8);
            report += str(static_cast<unsigned char>(timestamp >> 24), static_cast<unsigned char>(timestamp >> 16),
                          static_cast<unsigned char>(timestamp >> 8), static_cast<unsigned char>(timestamp));
            report += str(static_cast<unsigned char>(0), 8);
            context.protect_rtcp(report);
            if (spoil_tag) report.get_writable_bytes()[report.length() - 1] ^= 1;
            sender.send_to(ffmpeg_port + 1, report);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    ffmpeg.join();
    std::remove(sdp_path.c_str());
    const std::string log = read_file(log_path);
    std::remove(log_path.c_str());
    return log;
}

TEST(SrtpFfmpeg, FfmpegAuthenticatesOurSenderReports)
{
    REQUIRE_FFMPEG();
    const str key = random_bytes(30);
    const std::string good = ffmpeg_warnings_for_reports(key, false);
    EXPECT_EQ(good.find("HMAC mismatch"), std::string::npos) << good;
    const std::string spoiled = ffmpeg_warnings_for_reports(key, true);
    EXPECT_NE(spoiled.find("HMAC mismatch"), std::string::npos) << spoiled;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
