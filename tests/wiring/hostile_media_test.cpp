// A call through a started vantrel as a hostile party makes it: a Python
// caller as extension 40 (tests/wiring/hostile_media.py) calls a sipp
// callee registered as 41, which answers and plays recorded speech, while
// dumpcap records every media packet on the namespace's loopback.
// - Media latching: after the caller pauses 2 s and puts the call on hold
//   and back, a forger on a third address neither has its packets relayed
//   nor gets the callee's audio; a sender that goes on with the caller's
//   SSRC from a new address (a NAT rebinding) is followed both ways.
// - Reflection: an INVITE whose SDP names an address that never sends gets
//   at most the short burst there in 10 s; a caller that sends gets audio.
// - Malformed re-INVITEs and headers: each gets its final answer, with the
//   To tag of the dialog, and the log read back shows every line of outside
//   text marked and its control bytes escaped.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/packet_capture.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string script = std::string(VANTREL_TEST_DATA) + "/../wiring/hostile_media.py";
const std::string recorded_audio = "/usr/share/sip-tester/g711a.pcap";
constexpr int callee_media_port = 6100;
// The short burst an address that has not shown itself may get.
constexpr int unproven_burst = 5;

// The callee: answers each call with PCMA, plays the recorded speech twice
// (14 s in all) and answers the BYE.
std::string callee_steps()
{
    const std::string sdp = "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
                            "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
    const std::string play = sipp_play_audio(recorded_audio);
    return "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("200 OK", "41", sdp) +
           "  <recv request=\"ACK\"/>\n" + play + "  <pause milliseconds=\"7100\"/>\n" + play +
           "  <recv request=\"BYE\" timeout=\"60000\"/>\n" + sipp_answer_last();
}

// "name|value|..." lines of the script, by name.
std::map<std::string, std::vector<std::string>> result_lines(const std::string& output)
{
    std::map<std::string, std::vector<std::string>> results;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, '|')) fields.push_back(field);
        if (fields.size() >= 2) results[fields[0]] = std::vector<std::string>(fields.begin() + 1, fields.end());
    }
    return results;
}

class hostile_media : public namespace_suite<hostile_media> {
public:
    static constexpr const char* namespace_tag = "media";

protected:
    void TearDown() override
    {
        callee.stop(SIGKILL);
        dumpcap.stop(SIGKILL);
        pbx.server.stop();
    }

    // The server, 41 registered, the callee for that many calls and the
    // capture of every media packet.
    void start(int calls)
    {
        REQUIRE_PEER("sipp");
        REQUIRE_PEER("python3");
        REQUIRE_PEER("dumpcap");
        REQUIRE_PEER("tshark");
        ASSERT_TRUE(std::filesystem::exists(recorded_audio));
        ASSERT_TRUE(pbx.start(*ns, "<log_event_sip>9</log_event_sip><log_event_media>9</log_event_media>"
                                   "<log_sip_dialog>true</log_sip_dialog><log_sip_other>true</log_sip_other>"))
            << read_text(pbx.log);
        const std::string register_file = write_scenario("register", register_steps("41", "5070"));
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    register_file + sipp_auth_uri_option(register_steps("41", "5070")) +
                                    " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw -m 1 -nostdin "
                                    "-timeout 10s -timeout_error >" +
                                    (pbx.folder.folder / "register_out.txt").string() + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << read_text(pbx.folder.folder / "register_out.txt");

        capture = (pbx.folder.folder / "media.pcap").string();
        ASSERT_TRUE(start_packet_capture(
            dumpcap, ns->name, "udp and not port 5060 and not port 5070 and not port 5071 and not port 5082", capture,
            60, (pbx.folder.folder / "dumpcap_out.txt").string(), (pbx.folder.folder / "dumpcap_err.txt").string()));

        const std::string callee_file = write_scenario("callee", callee_steps());
        ASSERT_TRUE(callee.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", callee_file, "-t", "u1", "-i",
                                  "127.0.0.1", "-p", "5070", "-mi", "127.0.0.1", "-mp",
                                  std::to_string(callee_media_port), "-m", std::to_string(calls), "-nostdin",
                                  "-timeout", "60s"},
                                 (pbx.folder.folder / "callee_out.txt").string(),
                                 (pbx.folder.folder / "callee_err.txt").string()));
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" +
                             steps + "</scenario>\n");
        return file.string();
    }

    std::map<std::string, std::vector<std::string>> run_script(const std::string& arguments)
    {
        return result_lines(command_output("timeout 120 ip netns exec " + ns->name + " /usr/bin/python3 " + script + " " +
                                           arguments + " 2>&1"));
    }

    // The capture, once dumpcap has ended: "source -> destination first
    // payload byte" per RTP packet, counted.
    std::map<std::string, int> media_flows()
    {
        dumpcap.stop(SIGINT);
        std::map<std::string, int> flows;
        std::istringstream lines(command_output("tshark -r " + capture +
                                                " -o rtp.heuristic_rtp:TRUE -Y rtp -T fields -e ip.src -e "
                                                "udp.srcport -e ip.dst -e udp.dstport -e rtp.payload 2>/dev/null"));
        std::string source, source_port, destination, destination_port, payload;
        while (lines >> source >> source_port >> destination >> destination_port >> payload) {
            flows[source + ":" + source_port + " -> " + destination + ":" + destination_port + " " +
                  payload.substr(0, 2)]++;
        }
        return flows;
    }

    // Packets of the capture from or to the address with the first payload
    // byte given (empty: any). A part naming a whole destination ends in a
    // space, so port 6100 does not also match the server's port 61006.
    static int count_flows(const std::map<std::string, int>& flows, const std::string& part,
                           const std::string& first_byte = "")
    {
        int count = 0;
        for (const auto& [flow, packets] : flows) {
            if (flow.find(part) == std::string::npos) continue;
            if (!first_byte.empty() && flow.substr(flow.size() - 2) != first_byte) continue;
            count += packets;
        }
        return count;
    }

    static std::string summary(const std::map<std::string, int>& flows)
    {
        std::string text;
        for (const auto& [flow, packets] : flows) text += flow + ": " + std::to_string(packets) + "\n";
        return text;
    }

    started_pbx pbx;
    peer_process callee;
    peer_process dumpcap;
    std::string capture;
};


TEST_F(hostile_media, a_forger_never_takes_the_stream_and_a_rebound_sender_is_followed)
{
    start(1);
    const auto results = run_script("latch");
    const auto flows = media_flows();
    SCOPED_TRACE(summary(flows));
    ASSERT_TRUE(results.count("forger") && results.count("rebound")) << read_text(pbx.log);
    // Nothing of the call reached the forger, and none of its packets
    // (payload 0x55) reached the callee.
    EXPECT_EQ(results.at("forger")[0], "0");
    EXPECT_EQ(count_flows(flows, "-> 127.0.0.3:"), 0);
    EXPECT_GT(count_flows(flows, "127.0.0.3:6300 -> "), 0);
    EXPECT_EQ(count_flows(flows, "-> 127.0.0.1:" + std::to_string(callee_media_port) + " ", "55"), 0);
    // The rebound stream (payload 0x66) was relayed, and the callee's audio
    // went to its new address.
    EXPECT_GT(std::stoi(results.at("rebound")[0]), 20);
    EXPECT_GT(count_flows(flows, "-> 127.0.0.1:" + std::to_string(callee_media_port) + " ", "66"), 50);
}

TEST_F(hostile_media, an_address_that_never_sends_gets_only_the_short_burst)
{
    start(2);
    const auto results = run_script("reflect 127.0.0.9:7000");
    const auto flows = media_flows();
    SCOPED_TRACE(summary(flows));
    ASSERT_TRUE(results.count("silent") && results.count("sending")) << read_text(pbx.log);
    EXPECT_LE(std::stoi(results.at("silent")[0]), unproven_burst);
    EXPECT_LE(count_flows(flows, "-> 127.0.0.9:7000 "), unproven_burst);
    // The same call from a caller whose media address sends gets the
    // callee's speech.
    EXPECT_GT(std::stoi(results.at("sending")[0]), 100);
}

TEST_F(hostile_media, malformed_requests_get_their_final_answer_and_the_log_marks_outside_text)
{
    start(1);
    const auto results = run_script("malformed");
    const struct {
        const char* name;
        const char* status;
    } expected[] = {
        {"c= line that does not parse", "488"},
        {"c= line without an address", "488"},
        {"10,000 payload types", "488"},
        {"IPv6 c= naming an IPv4 address", "488"},
        {"IPv6 session c= with an IPv4 media c= (valid)", "200"},
        {"IPv4 family naming an IPv6 address", "488"},
        {"3,000-byte crypto line", "488"},
        {"RTP/SAVP over UDP", "488"},
        {"media port out of range", "488"},
        {"no m= line at all", "488"},
        {"From with an unterminated quote", "400"},
        {"From with a raw CR", "400"},
        {"From with an ESC", "400"},
        {"From with an unterminated angle bracket", "400"},
        {"OPTIONS imitating a log line", "400"},
    };
    const std::string log = read_text(pbx.log);
    for (const auto& c : expected) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(results.count(c.name)) << log;
        EXPECT_EQ(results.at(c.name)[0], c.status);
        // Every answer carries the To tag of its dialog.
        EXPECT_EQ(results.at(c.name)[1], "1");
    }
    // No answer writes the broken display name back.
    EXPECT_EQ(log.find("<\"../../x>"), std::string::npos);

    // Every line of the log is the server's own ("[level] time: ") or a
    // marked line of outside text; no control byte is written raw. (The
    // process prints "Starting up" once before its log exists.)
    std::istringstream lines(log.substr(log.find('[')));
    std::string line;
    int marked = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        const bool own = line.size() > 3 && line[0] == '[' && line.find("] ") != std::string::npos;
        const bool outside = line.rfind("  | ", 0) == 0;
        EXPECT_TRUE(own || outside);
        marked += outside ? 1 : 0;
        for (unsigned char c : line) EXPECT_FALSE((c < 0x20 && c != '\t') || c == 0x7F) << int(c);
    }
    EXPECT_GT(marked, 100);
    EXPECT_NE(log.find("\n  | [1] 20160101000000: The IP address 10.9.9.9 has been blacklisted"), std::string::npos);
    EXPECT_EQ(log.find("\n[1] 20160101000000:"), std::string::npos);
    EXPECT_NE(log.find("  | X-Escape: \\x1B[2J\\x1B]0;owned\\x07"), std::string::npos);
    EXPECT_NE(log.find("\\x1B[2J\" <sip:40@pbx.example.test>"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
