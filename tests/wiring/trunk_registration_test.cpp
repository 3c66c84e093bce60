// Trunk registration through both halves of the started vantrel: two trunk
// rows of the working folder are handed to the engine at start; sipp plays
// the providers' registrars. Over UDP the registrar challenges with
// qop=auth, grants 20 s, is refreshed after 10 s with nonce count 2 and
// refuses that refresh with 403; a minute later the trunk registers again.
// Over TCP the registrar names no expiry, and the flow carries a CRLF every
// 30 s. What went over the loopback is read back with tshark. The line id
// of the trunk's Contact is believed only from the trunk's own address.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/packet_capture.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string trunk_row(const std::string& name, const std::string& account, const std::string& registrar,
                      const std::string& proxy, const std::string& realm = "")
{
    return "<row><name>" + name + "</name><type>register</type><domain>1</domain><reg_account>" + account +
           "</reg_account><reg_registrar>" + registrar + "</reg_registrar><reg_user>" + account +
           "</reg_user><reg_pass>secret-" + account + "</reg_pass><outbound_proxy>" + proxy +
           "</outbound_proxy>" + (realm.empty() ? "" : "<reg_realm>" + realm + "</reg_realm>") + "</row>";
}

// The registrar's answer to the REGISTER just received.
std::string answer(const std::string& status_line, const std::string& extra)
{
    return R"(
  <send>
    <![CDATA[
SIP/2.0 )" + status_line + R"(
[last_Via:]
[last_From:]
[last_To:];tag=[pid]provider
[last_Call-ID:]
[last_CSeq:]
)" + extra + R"(Content-Length: 0

    ]]>
  </send>
)";
}

// A REGISTER whose Authorization must carry the nonce count and prove the
// trunk's password; otherwise the scenario fails at the label's timeout.
std::string authorized_register(const std::string& nc, int label, int timeout_ms)
{
    const std::string id = std::to_string(label);
    return R"(  <recv request="REGISTER" timeout=")" + std::to_string(timeout_ms) + R"(">
    <action>
      <ereg regexp="nc=)" + nc + R"(" search_in="hdr" header="Authorization:" check_it="true" assign_to="nc)" +
           id + R"("/>
      <log message="nonce count [$nc)" + id + R"(]"/>
      <verifyauth assign_to="valid)" + id + R"(" username="4711" password="secret-4711"/>
    </action>
  </recv>
  <nop test="valid)" + id + R"(" next=")" + id + R"("/>
  <recv request="NEVER" timeout="100"/>
  <label id=")" + id + R"("/>
)";
}

class trunk_registration_through_both_halves : public namespace_suite<trunk_registration_through_both_halves> {
public:
    static constexpr const char* namespace_tag = "trunks";

protected:
    void TearDown() override
    {
        pbx.server.stop();
        udp_registrar.stop();
        tcp_registrar.stop();
        named_registrar.stop();
        plain_registrar.stop();
    }

    bool start_registrar(peer_process& registrar, const std::string& name, const std::string& transport, int port,
                         const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" +
                             steps + "</scenario>\n");
        return registrar.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file.string(), "-t", transport, "-i",
                                "127.0.0.1", "-p", std::to_string(port), "-m", "1", "-nostdin", "-timeout", "100s",
                                "-timeout_error", "-trace_err", "-error_file",
                                (pbx.folder.folder / (name + "_errors.txt")).string()},
                               (pbx.folder.folder / (name + "_out.txt")).string(),
                               (pbx.folder.folder / (name + "_err.txt")).string());
    }

    static int exit_code(peer_process& process, seconds limit)
    {
        int status = -1;
        const bool ended = wait_until(
            [&] {
                if (process.pid <= 0) return true;
                int raw = 0;
                if (waitpid(process.pid, &raw, WNOHANG) != process.pid) return false;
                process.pid = -1;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                return true;
            },
            limit, milliseconds(200));
        return ended ? status : -2;
    }

    // sipp at the address sends an OPTIONS with the trunk's line id; its
    // exit code (0 when a 200 came back).
    int options_with_line(const std::string& address)
    {
        const std::filesystem::path file = pbx.folder.folder / "options.xml";
        write_text(file, R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options">
  <send retrans="500">
    <![CDATA[
OPTIONS sip:4711@127.0.0.1:5060;line=)" + line_id + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:provider@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:4711@127.0.0.1>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200" timeout="3000"/>
</scenario>
)");
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    file.string() + " -t u1 -i " + address +
                                    " -p 5093 -m 1 -nostdin -timeout 10s -timeout_error >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string report() const
    {
        std::string text = read_text(pbx.log);
        for (const char* name : {"udp_errors.txt", "tcp_errors.txt", "named_errors.txt", "plain_errors.txt"}) {
            const std::filesystem::path errors = pbx.folder.folder / name;
            if (std::filesystem::exists(errors)) text += std::string("\n--- ") + name + "\n" + read_text(errors);
        }
        return text;
    }

    started_pbx pbx;
    peer_process udp_registrar;
    peer_process tcp_registrar;
    peer_process named_registrar;
    peer_process plain_registrar;
    std::string line_id;
};


struct seen_register {
    double time;
    std::string nc;
};

TEST_F(trunk_registration_through_both_halves, digest_refresh_back_off_and_crlf_keep_alive)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    const std::string provider = "provider.example.test";
    pbx.prepare = [&](const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir / "trunks");
        write_text(dir / "trunks/index.txt", "3");
        write_text(dir / "trunks/1.xml", trunk_row("Carrier", "4711", provider, "sip:127.0.0.1:5090"));
        write_text(dir / "trunks/2.xml",
                   trunk_row("Stream", "4712", "stream.example.test", "sip:127.0.0.1:5091;transport=tcp"));
    };

    const std::string capture = (pbx.folder.folder / "trunks.pcap").string();
    std::filesystem::create_directories(pbx.folder.folder);
    peer_process dumpcap;
    ASSERT_TRUE(start_packet_capture(dumpcap, ns->name, "port 5090 or port 5091", capture, 110,
                                     (pbx.folder.folder / "dumpcap_out.txt").string(),
                                     (pbx.folder.folder / "dumpcap_err.txt").string()));

    const std::string challenge = "WWW-Authenticate: Digest realm=\"" + provider +
                                  "\", nonce=\"5d1c0a7e9b\", qop=\"auth\", opaque=\"op-1\", algorithm=MD5\n";
    // The trunk's line id: what its Contact carries, and what anyone who
    // knows the trunk's number can compute.
    line_id = text_of(md5_hex(str("1")).leftstr(8));
    const std::string first_register = R"(  <recv request="REGISTER">
    <action>
      <ereg regexp="^REGISTER sip:provider\.example\.test SIP/2\.0" search_in="msg" check_it="true" assign_to="rl"/>
      <ereg regexp="&lt;sip:4711@provider\.example\.test&gt;;tag=" search_in="hdr" header="From:" check_it="true"
            assign_to="from"/>
      <ereg regexp="&lt;sip:4711@127\.0\.0\.1:5060;transport=udp;line=)" + line_id + R"(&gt;" search_in="hdr"
            header="Contact:" check_it="true" assign_to="contact"/>
      <ereg regexp="outbound" search_in="hdr" header="Supported:" check_it="true" assign_to="supported"/>
      <ereg regexp="3600" search_in="hdr" header="Expires:" check_it="true" assign_to="expires"/>
      <log message="[$rl] [$from] [$contact] [$supported] [$expires]"/>
    </action>
  </recv>
)";
    ASSERT_TRUE(start_registrar(udp_registrar, "udp", "u1", 5090,
                                first_register + answer("401 Unauthorized", challenge) +
                                    authorized_register("00000001", 1, 10000) +
                                    answer("200 OK", "[last_Contact:];expires=20\n") +
                                    authorized_register("00000002", 2, 15000) + answer("403 Forbidden", "") +
                                    authorized_register("00000003", 3, 75000) +
                                    answer("200 OK", "[last_Contact:];expires=3600\n")));
    ASSERT_TRUE(start_registrar(tcp_registrar, "tcp", "t1", 5091,
                                "  <recv request=\"REGISTER\"/>\n" + answer("200 OK", "[last_Contact:]\n") +
                                    "  <pause milliseconds=\"68000\"/>\n"));
    ASSERT_TRUE(pbx.start(*ns, "<log_event_trunk>8</log_event_trunk>")) << report();

    EXPECT_EQ(exit_code(udp_registrar, seconds(100)), 0) << report();
    EXPECT_EQ(exit_code(tcp_registrar, seconds(30)), 0) << report();

    // The line id is believed from the trunk's own address only: OPTIONS
    // outside a dialog are answered to trunks alone, and one from another
    // source that carries the line id stays unanswered.
    EXPECT_EQ(options_with_line("127.0.0.1"), 0) << report();
    EXPECT_NE(options_with_line("127.0.0.2"), 0) << report();
    EXPECT_NE(read_text(pbx.log).find("Could not find a trunk (2 trunks)"), std::string::npos);
    std::this_thread::sleep_for(milliseconds(500));
    dumpcap.stop(SIGINT);

    // The REGISTERs that reached the UDP registrar, with their nonce count,
    // and the status of every answer it gave.
    std::vector<seen_register> registers;
    std::vector<std::pair<double, int>> answers;
    {
        std::istringstream lines(command_output("tshark -r " + capture +
                                                " -Y 'udp.dstport == 5090 && sip.Method == \"REGISTER\"' -T fields "
                                                "-e frame.time_relative -e sip.auth.nc 2>/dev/null"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            seen_register seen{};
            fields >> seen.time >> seen.nc;
            registers.push_back(seen);
        }
        std::istringstream statuses(command_output("tshark -r " + capture +
                                                   " -Y 'udp.srcport == 5090 && sip.Status-Code' -T fields "
                                                   "-e frame.time_relative -e sip.Status-Code 2>/dev/null"));
        double time = 0;
        int status = 0;
        while (statuses >> time >> status) answers.push_back({time, status});
    }
    std::string trace;
    for (const seen_register& seen : registers) trace += std::to_string(seen.time) + " REGISTER nc=" + seen.nc + "\n";
    for (const auto& [time, status] : answers) trace += std::to_string(time) + " " + std::to_string(status) + "\n";
    SCOPED_TRACE(trace);
    ASSERT_EQ(registers.size(), 4u);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(registers[0].nc, "");
    EXPECT_EQ(registers[1].nc, "00000001");
    EXPECT_EQ(registers[2].nc, "00000002");
    EXPECT_EQ(registers[3].nc, "00000003");
    EXPECT_EQ(answers[1].second, 200);
    EXPECT_EQ(answers[2].second, 403);
    // Half of the granted 20 s, then the minute of back-off.
    const double refresh = registers[2].time - answers[1].first;
    EXPECT_GT(refresh, 9.5);
    EXPECT_LT(refresh, 11.5);
    const double back_off = registers[3].time - answers[2].first;
    EXPECT_GT(back_off, 59.5);
    EXPECT_LT(back_off, 62.0);

    // The TCP flow: one REGISTER answered without expiry (the trunk keeps
    // the 3600 s it asked for, so no refresh comes within the test), then a
    // CRLF every 30 s.
    std::istringstream stream_registers(command_output(
        "tshark -r " + capture + " -Y 'tcp.dstport == 5091 && sip.Method == \"REGISTER\"' -T fields "
        "-e frame.time_relative 2>/dev/null"));
    std::vector<double> tcp_registers;
    for (double time = 0; stream_registers >> time;) tcp_registers.push_back(time);
    ASSERT_EQ(tcp_registers.size(), 1u);
    std::istringstream crlf(command_output("tshark -r " + capture +
                                           " -Y 'tcp.dstport == 5091 && tcp.payload == 0d:0a' -T fields "
                                           "-e frame.time_relative 2>/dev/null"));
    std::vector<double> keep_alives;
    for (double time = 0; crlf >> time;) keep_alives.push_back(time);
    ASSERT_EQ(keep_alives.size(), 2u) << "in the 68 s the registrar kept the connection";
    EXPECT_NEAR(keep_alives[0] - tcp_registers[0], 30.0, 1.5);
    EXPECT_NEAR(keep_alives[1] - keep_alives[0], 30.0, 1.0);

    const std::string log = read_text(pbx.log);
    EXPECT_NE(log.find("Trunk 1: setup callback to send re-registration after 10 seconds"), std::string::npos);
    EXPECT_NE(log.find("Registration on trunk 1 (Carrier) failed with code 403. Retry in 60 seconds"),
              std::string::npos);
    EXPECT_NE(log.find("Trunk 2: setup callback to send re-registration after 1800 seconds"), std::string::npos);
}

}  // namespace

// A provider whose registrar challenges with a realm of its own, not its
// host name: the trunk that names that realm answers and registers; the
// trunk that names none keeps its password to the registrar's host name and
// takes the challenge as a refusal.
TEST_F(trunk_registration_through_both_halves, a_challenge_of_another_realm_is_answered_only_when_the_trunk_names_it)
{
    REQUIRE_PEER("sipp");
    const std::string provider = "provider.example.test";
    pbx.prepare = [&](const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir / "trunks");
        write_text(dir / "trunks/index.txt", "3");
        write_text(dir / "trunks/1.xml",
                   trunk_row("Named", "4721", provider, "sip:127.0.0.1:5094", "sip.carrier.test"));
        write_text(dir / "trunks/2.xml", trunk_row("Plain", "4722", provider, "sip:127.0.0.1:5095"));
    };
    const std::string challenge =
        "WWW-Authenticate: Digest realm=\"sip.carrier.test\", nonce=\"7a41c09e\", algorithm=MD5\n";
    const std::string answered = R"(  <recv request="REGISTER">
    <action>
      <ereg regexp="realm=\"sip\.carrier\.test\"" search_in="hdr" header="Authorization:" check_it="true"
            assign_to="realm"/>
      <verifyauth assign_to="valid" username="4721" password="secret-4721"/>
      <log message="answered [$realm]"/>
    </action>
  </recv>
  <nop test="valid" next="1"/>
  <recv request="NEVER" timeout="100"/>
  <label id="1"/>
)";
    ASSERT_TRUE(start_registrar(named_registrar, "named", "u1", 5094,
                                "  <recv request=\"REGISTER\"/>\n" + answer("401 Unauthorized", challenge) +
                                    answered + answer("200 OK", "[last_Contact:];expires=3600\n")));
    ASSERT_TRUE(start_registrar(plain_registrar, "plain", "u1", 5095,
                                "  <recv request=\"REGISTER\"/>\n" + answer("401 Unauthorized", challenge)));
    ASSERT_TRUE(pbx.start(*ns, "<log_event_trunk>8</log_event_trunk>")) << report();

    EXPECT_EQ(exit_code(named_registrar, seconds(30)), 0) << report();
    // The plain trunk does not answer: the challenge reaches it as the
    // registrar's final word.
    const std::string refused = "Registration on trunk 2 (Plain) failed with code 401";
    EXPECT_TRUE(wait_until([&] { return read_text(pbx.log).find(refused) != std::string::npos; }, seconds(30),
                           milliseconds(200)))
        << report();
    EXPECT_EQ(exit_code(plain_registrar, seconds(10)), 0) << report();
    EXPECT_EQ(read_text(pbx.log).find("Registration on trunk 1 (Named) failed"), std::string::npos) << report();
}

}  // namespace VANTREL_TEST_FILE_ID
