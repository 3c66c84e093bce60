// Answers that meet closed ports: phones that went away while the server
// still answers them. Bursts of OPTIONS from sockets closed right after
// sending make a started vantrel's answers come back as ICMP port
// unreachables, many at once; the refusals are logged, and afterwards the
// SIP thread is idle again (its CPU time over five quiet seconds, read from
// /proc) and the SIP port still answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

// Sends bursts of OPTIONS, each from a socket of its own that is closed
// right after its request left, so that every answer meets a closed port.
// With "probe" instead, one OPTIONS from a socket that waits for the answer
// and prints its status line.
const char* const options_sender = R"(import socket, sys
def options(port, n):
    return ("OPTIONS sip:pbx.example.test SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bKgone%d;rport\r\n"
            "From: <sip:gone@127.0.0.1>;tag=gone%d\r\n"
            "To: <sip:pbx.example.test>\r\n"
            "Call-ID: gone%d@127.0.0.1\r\n"
            "CSeq: 1 OPTIONS\r\n"
            "Max-Forwards: 70\r\n"
            "Content-Length: 0\r\n\r\n") % (port, n, n, n)
if sys.argv[1] == "probe":
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(5)
    s.sendto(options(s.getsockname()[1], 0).encode(), ("127.0.0.1", 5060))
    print(s.recv(65535).decode(errors="replace").split("\r\n", 1)[0])
    sys.exit(0)
bursts, size = int(sys.argv[1]), int(sys.argv[2])
for b in range(bursts):
    for i in range(size):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.sendto(options(s.getsockname()[1], b * size + i + 1).encode(), ("127.0.0.1", 5060))
        s.close()
)";

// The CPU time a thread of the process has used so far, in clock ticks;
// -1 when it cannot be read.
long long thread_cpu_ticks(int pid, int tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos) return -1;
    // Fields from the state on: utime and stime are the 12th and 13th.
    std::istringstream fields(stat.substr(after_name + 2));
    std::string field;
    long long user = -1, system = -1;
    for (int i = 1; i <= 13 && fields >> field; i++) {
        if (i == 12) user = std::stoll(field);
        if (i == 13) system = std::stoll(field);
    }
    return user < 0 || system < 0 ? -1 : user + system;
}

// The thread of the process with that name; 0 when none has it.
int thread_named(int pid, const std::string& name)
{
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string thread_name;
        std::getline(comm, thread_name);
        if (thread_name == name) return std::stoi(entry.path().filename().string());
    }
    return 0;
}

class refused_answers : public namespace_suite<refused_answers> {
public:
    static constexpr const char* namespace_tag = "refused";

protected:
    void TearDown() override { pbx.server.stop(); }

    started_pbx pbx;
};

TEST_F(refused_answers, bursts_of_answers_to_closed_ports_leave_the_sip_thread_idle)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("snmpget");
    constexpr int bursts = 6, burst_size = 50;
    const std::string community = "refused-community";
    // OPTIONS outside a dialog are answered for any source; the refusals
    // are logged at level 5.
    ASSERT_TRUE(pbx.start(*ns, "<out_of_dialog_options>true</out_of_dialog_options>"
                               "<log_event_general>5</log_event_general>" +
                                   snmp_agent_settings(community)))
        << pbx.report();
    const int sip_thread = thread_named(pbx.server.pid, "sip");
    ASSERT_GT(sip_thread, 0) << "no thread named sip in process " << pbx.server.pid;

    const std::filesystem::path sender = pbx.folder.folder / "options_sender.py";
    write_text(sender, options_sender);
    const long long sent_before = snmp_figure(*ns, community, 11);
    ASSERT_GE(sent_before, 0);
    ns->run("timeout 60 python3 " + sender.string() + " " + std::to_string(bursts) + " " +
            std::to_string(burst_size) + " 2>&1");
    // Every request answered, every answer refused (or dropped by the
    // system's limit on ICMP errors): the refusals have come by then, since
    // loopback refuses a datagram as it is sent.
    const auto answers_sent = [&] { return snmp_figure(*ns, community, 11) - sent_before; };
    ASSERT_TRUE(wait_until([&] { return answers_sent() >= bursts * burst_size; }, seconds(60), milliseconds(200)))
        << "sent " << answers_sent() << "\n" << pbx.report();

    const long long ticks_before = thread_cpu_ticks(pbx.server.pid, sip_thread);
    ASSERT_GE(ticks_before, 0);
    const auto start = steady_clock::now();
    // The measurement itself: five idle seconds of the SIP thread.
    std::this_thread::sleep_for(seconds(5));
    const long long ticks = thread_cpu_ticks(pbx.server.pid, sip_thread) - ticks_before;
    const double seconds_measured = duration<double>(steady_clock::now() - start).count();
    const double share = double(ticks) / double(sysconf(_SC_CLK_TCK)) / seconds_measured;
    std::printf("SIP thread CPU over %.1f idle s after the refusals: %.1f %% of a core\n", seconds_measured,
                share * 100);
    EXPECT_LT(share, 0.05) << pbx.report();
    // The refusals were heard of, and said in a few lines with their count,
    // not one or two lines each.
    const std::string log_text = read_text(pbx.log);
    EXPECT_NE(log_text.find("Connection refused on udp:127.0.0.1:"), std::string::npos);
    size_t refusal_lines = 0;
    for (size_t at = log_text.find("Connection refused on udp:"); at != std::string::npos;
         at = log_text.find("Connection refused on udp:", at + 1))
        refusal_lines++;
    EXPECT_LT(refusal_lines, size_t(bursts));
    EXPECT_EQ(log_text.find("recvfrom returns ECONNREFUSED"), std::string::npos);

    // The port still answers a phone that waits for its answer.
    const std::string answer = ns->run("timeout 20 python3 " + sender.string() + " probe 2>&1");
    EXPECT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << pbx.report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
