// The capture start the media tests rely on: once it reports dumpcap
// capturing, the very next datagram the filter takes is in the file, and a
// dumpcap that cannot capture is reported at once rather than after the
// whole bound.
#include "tests/support/packet_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/network_namespace.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class packet_capture_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PEER("dumpcap");
        if (!ns.ready) {
            if (in_ci() || geteuid() == 0) FAIL() << "network namespace " << ns.name << " could not be made";
            GTEST_SKIP() << "network namespaces cannot be created here (needs root)";
        }
    }

    test_namespace ns{"capture"};
    const std::string folder = std::filesystem::current_path().string();
};

TEST_F(packet_capture_test, the_first_datagram_after_the_start_is_captured)
{
    // Several rounds: a capture that only seemed ready would miss some.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        const std::string file = folder + "/first_" + std::to_string(round) + ".pcap";
        peer_process dumpcap;
        ASSERT_TRUE(start_packet_capture(dumpcap, ns.name, "udp dst port 4000", file, 60, folder + "/out.txt",
                                         folder + "/err.txt"))
            << file_text(folder + "/err.txt");
        int sender = -1;
        {
            inside_namespace inside(ns.name);
            ASSERT_TRUE(inside.entered);
            sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        }
        ASSERT_GE(sender, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(4000);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string payload = "the first datagram of round " + std::to_string(round);
        ASSERT_EQ(sendto(sender, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  ssize_t(payload.size()));
        close(sender);
        EXPECT_TRUE(wait_until([&] { return file_text(file).find(payload) != std::string::npos; }, busy_machine_bound,
                               std::chrono::milliseconds(50)));
        dumpcap.stop(SIGINT);
        std::filesystem::remove(file);
    }
}

TEST_F(packet_capture_test, a_dumpcap_that_cannot_capture_is_reported_at_once)
{
    const auto started = std::chrono::steady_clock::now();
    peer_process dumpcap;
    EXPECT_FALSE(start_packet_capture(dumpcap, ns.name, "no such filter ((", folder + "/refused.pcap", 60,
                                      folder + "/out.txt", folder + "/err.txt"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, busy_machine_bound / 2) << file_text(folder + "/err.txt");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
