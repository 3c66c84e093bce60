// Whole calls through both halves of a started vantrel, its call objects,
// the routing of new calls and the treatment of calls to extensions: a sipp callee
// registers a contact for extension 41, sipp as extension 40 calls 41 with
// Digest credentials, the call objects ring the callee's contact with a new
// outgoing leg and join the two legs when it answers. The answered call relays sipp's
// recorded audio (seen by dumpcap on lo: the relayed stream with continuous
// sequence numbers) and ends with the caller's BYE passed on; a CANCEL
// while the callee rings gives 487; the callee's 486 reaches the caller as
// the busy treatment; do not disturb, an unknown number, the domain's call
// limit and an unanswered call end in their refusals. An auto attendant
// answers with its welcome and hangs up an idle caller, asks again for a
// first name when it starts in its name directory, or sends every caller to
// its night extension. With the feature
// stand-in, an answered call is recorded into a WAV file reported once as
// written, its prompt's end comes back as DialogEOF, and the caller's REFER
// is answered 202 through ReferResponse. A call to an extension's fax
// number is answered by the mailbox, the caller's re-INVITE to T.38 is
// answered with the port's image stream, and the two pages that spandsp's
// T.38 terminal sends over UDPTL become the PDF of a fax message equal to
// the source. A busy or declining callee with a mailbox sends the caller
// there. A callee that registers its contact again with a new instance id
// gets one INVITE per call; two devices behind two routers with one private
// Contact both ring; a CANCEL to a callee waits for its first provisional
// answer.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/media/ports/fax_pages_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/packet_capture.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/row_columns.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/tone_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

constexpr int caller_media_port = 6000;
constexpr int callee_media_port = 6100;
const std::string recorded_audio = "/usr/share/sip-tester/g711a.pcap";

std::string sdp()
{
    return "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
           "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
}

// The number the caller dials; a test that dials another sets it first.
std::string dialled = "41";

// Extension 40 dialling the number above, with the SDP offer above.
sipp_caller caller_steps()
{
    return sipp_caller{"40", dialled, sdp()};
}

std::string caller_request(const std::string& method, int cseq, bool with_tag, int branch_steps_back = 0)
{
    return caller_steps().request(method, cseq, with_tag, branch_steps_back);
}

std::string recv(int status, bool optional = false, bool auth = false)
{
    return sipp_recv(status, optional, auth);
}

std::string caller_start()
{
    return caller_steps().start();
}

// A final response whose reason phrase must be the given one.
std::string recv_final(int status, const std::string& reason)
{
    return "  <recv response=\"" + std::to_string(status) +
           "\">\n    <action>\n      <ereg regexp=\"^SIP/2.0 " + std::to_string(status) + " " + reason +
           "\" search_in=\"msg\" check_it=\"true\" assign_to=\"status_line\"/>\n    </action>\n  </recv>\n"
           "  <Reference variables=\"status_line\"/>\n";
}

std::string play_audio(const std::string& file)
{
    return sipp_play_audio(file);
}

// A copy of the recorded audio under another SSRC: two phones never share
// one, and the relay tells streams apart by it. The capture is Ethernet,
// IPv4 without options, UDP: the SSRC sits 8 bytes into the RTP header.
bool copy_with_other_ssrc(const std::string& from, const std::string& to)
{
    std::string bytes = read_text(from);
    constexpr size_t file_header = 24, record_header = 16, ssrc_at = 14 + 20 + 8 + 8;
    if (bytes.size() < file_header) return false;
    for (size_t at = file_header; at + record_header <= bytes.size();) {
        const auto byte = [&](size_t i) { return uint32_t(uint8_t(bytes[at + i])); };
        const size_t captured = byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24;
        if (captured >= ssrc_at + 4 && at + record_header + captured <= bytes.size()) {
            // The UDP checksum covers the SSRC: it is mended with the change
            // (RFC 1624), or the receiving kernel drops the packets.
            const size_t packet = at + record_header, checksum_at = packet + 14 + 20 + 6;
            const auto word = [&](size_t i) { return uint32_t(uint8_t(bytes[i])) << 8 | uint8_t(bytes[i + 1]); };
            const uint32_t old_word = word(packet + ssrc_at);
            bytes[packet + ssrc_at] = char(bytes[packet + ssrc_at] ^ 0x5a);
            const uint32_t old_sum = word(checksum_at);
            if (old_sum != 0) {
                uint32_t sum = (~old_sum & 0xFFFF) + (~old_word & 0xFFFF) + word(packet + ssrc_at);
                while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
                const uint32_t mended = ~sum & 0xFFFF;
                bytes[checksum_at] = char(mended >> 8);
                bytes[checksum_at + 1] = char(mended & 0xFF);
            }
        }
        at += record_header + captured;
    }
    write_text(to, bytes);
    return true;
}

// The callee's answer to the request it received last.
std::string callee_answer(const std::string& status, bool with_sdp)
{
    return sipp_answer_in_dialog(status, "41", with_sdp ? sdp() : std::string());
}

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"call\">\n" + steps + "</scenario>\n";
}

class call_through_both_halves : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("calls"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    // Busy, declining and unanswered callees here end in their refusal:
    // the offer of a callback to an extension's caller is switched off
    // (extension_features tests it).
    bool start()
    {
        return pbx.start(*ns, "<ring180>true</ring180><camp_enabled>false</camp_enabled>"
                              "<log_event_general>9</log_event_general><log_event_sip>9</log_event_sip>"
                              "<log_event_media>9</log_event_media><log_event_app>9</log_event_app>"
                              "<log_event_soap>9</log_event_soap><log_sip_dialog>true</log_sip_dialog>"
                              "<log_sip_other>true</log_sip_other>");
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, scenario(steps));
        return file.string();
    }

    // The callee, started first and left to finish by itself, once its
    // contact is registered for 41.
    bool start_callee(const std::string& steps)
    {
        if (!register_callee()) return false;
        return start_answering(callee, "callee", 5070, callee_media_port, steps);
    }

    // A sipp that answers on the SIP port, its files named after name.
    bool start_answering(peer_process& process, const std::string& name, int sip_port, int media_port,
                         const std::string& steps)
    {
        const std::string file = write_scenario(name, steps);
        // Ready once it listens: an INVITE to a port not yet bound is
        // refused, and the call goes on without it.
        return process.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file, "-t", "u1", "-i", "127.0.0.1",
                              "-p", std::to_string(sip_port), "-mi", "127.0.0.1", "-mp", std::to_string(media_port),
                              "-m", "1", "-nostdin", "-timeout", "25s", "-timeout_error", "-trace_err", "-error_file",
                              (pbx.folder.folder / (name + "_errors.txt")).string()},
                             (pbx.folder.folder / (name + "_out.txt")).string(),
                             (pbx.folder.folder / (name + "_err.txt")).string()) &&
               wait_for_udp_listener(*ns, sip_port);
    }

    // Extension 41's binding, made from another port with the callee's
    // contact (127.0.0.1:5070), as a registrar sees a phone whose
    // registration and calls use different sockets; the Contact header
    // parameters given follow the address.
    bool register_callee(const std::string& contact_parameters = "")
    {
        const std::string file = write_scenario("register", register_steps("41", "5070", contact_parameters));
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw -auth_uri pbx.example.test -m 1 -nostdin "
                                    "-timeout 10s -timeout_error >" +
                                    (pbx.folder.folder / "register_out.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The caller as extension 40; its exit code.
    int run_caller(const std::string& steps)
    {
        const std::string file = write_scenario("caller", steps);
        const std::string command = "timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp " +
                                    std::to_string(caller_media_port) +
                                    " -au 40 -ap secret40-Xq -auth_uri " + dialled +
                                    "@pbx.example.test -s 41 -m 1 -nostdin -timeout 30s -timeout_error "
                                    "-trace_err -error_file " + (pbx.folder.folder / "caller_errors.txt").string() +
                                    " >" + (pbx.folder.folder / "caller_out.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The callee's exit code once it has ended, -1 when it did not end in
    // time.
    int callee_exit_code()
    {
        if (!wait_until([&] { return !callee_running(); }, seconds(30), milliseconds(100))) return -1;
        return callee_status;
    }

    bool callee_running()
    {
        if (callee.pid <= 0) return false;
        int status = 0;
        if (waitpid(callee.pid, &status, WNOHANG) != callee.pid) return true;
        callee.pid = -1;
        callee_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }

    std::string report()
    {
        std::string text;
        for (const char* name : {"caller_out.txt", "caller_errors.txt", "callee_out.txt", "callee_errors.txt",
                                 "recorder_out.txt", "recorder_errors.txt"}) {
            const std::filesystem::path file = pbx.folder.folder / name;
            if (std::filesystem::exists(file)) text += std::string("--- ") + name + "\n" + read_text(file);
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    // The audio that reached the sipp of that media port must be one long
    // stream without gaps, and not come from the other sipp directly.
    void answered_call(int sipp_port);
    std::vector<int16_t> attendant_call_audio(int listen_ms);
    void expect_mailbox_answer(const std::string& status);
    void expect_callee_refusal(const std::string& status, int code, const std::string& reason,
                               const std::string& extension_columns);
    void expect_refusal(const std::string& number, const std::string& extension_columns,
                        const std::string& domain_columns, int code, const char* reason, bool routed);

    static network_namespace* ns;
    started_pbx pbx;
    peer_process callee;
    int callee_status = -1;
};

network_namespace* call_through_both_halves::ns = nullptr;

// RTP packets of the capture by destination port: their sequence numbers in
// the order seen, one list per source port.
std::map<int, std::map<int, std::vector<int>>> rtp_sequences(const std::string& capture)
{
    const std::string command = "tshark -r " + capture +
                                " -o rtp.heuristic_rtp:TRUE -Y rtp -T fields -e udp.srcport -e udp.dstport "
                                "-e rtp.seq 2>/dev/null";
    std::map<int, std::map<int, std::vector<int>>> streams;
    std::istringstream lines(command_output(command));
    int source = 0, destination = 0, sequence = 0;
    while (lines >> source >> destination >> sequence) streams[destination][source].push_back(sequence);
    return streams;
}

// How many steps of a stream's sequence numbers are not one up.
int sequence_gaps(const std::vector<int>& sequence)
{
    int gaps = 0;
    for (size_t i = 1; i < sequence.size(); i++) gaps += (sequence[i - 1] + 1) % 65536 == sequence[i] ? 0 : 1;
    return gaps;
}

// An answered call with audio both ways, ended by the caller's BYE after
// three seconds; the RTP packets that reached each sipp from vantrel's
// ports, and the trace of every stream seen.
void call_through_both_halves::answered_call(int sipp_port)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(std::filesystem::exists(recorded_audio));
    const std::string callee_audio = (pbx.folder.folder / "callee_audio.pcap").string();
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(copy_with_other_ssrc(recorded_audio, callee_audio));
    const std::string capture = (pbx.folder.folder / "media.pcap").string();
    peer_process dumpcap;
    ASSERT_TRUE(start_packet_capture(dumpcap, ns->name, "udp and not port 5060 and not port 5070 and not port 5072",
                                     capture, 40, (pbx.folder.folder / "dumpcap_out.txt").string(),
                                     (pbx.folder.folder / "dumpcap_err.txt").string()));

    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer("180 Ringing", false) +
                             "  <pause milliseconds=\"300\"/>\n" + callee_answer("200 OK", true) +
                             "  <recv request=\"ACK\"/>\n" + play_audio(callee_audio) + "  <recv request=\"BYE\"/>\n" +
                             callee_answer("200 OK", false)));
    const int caller = run_caller(caller_start() + recv(180) + recv(200) +
                                  caller_request("ACK", 2, true) + play_audio(recorded_audio) + "  <pause milliseconds=\"3000\"/>\n" +
                                  caller_request("BYE", 3, true) + recv(200));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
    std::this_thread::sleep_for(milliseconds(300));
    dumpcap.stop(SIGINT);

    const auto streams = rtp_sequences(capture);
    std::string summary;
    for (const auto& [destination, sources] : streams)
        for (const auto& [source, sequence] : sources)
            summary += std::to_string(source) + " -> " + std::to_string(destination) + ": " +
                       std::to_string(sequence.size()) + " packets, " + std::to_string(sequence_gaps(sequence)) +
                       " gaps\n";
    SCOPED_TRACE(summary);
    // Audio that reached the sipp from vantrel's port: long enough to be the
    // relayed speech and without a gap.
    {
        ASSERT_TRUE(streams.count(sipp_port)) << report();
        size_t longest = 0;
        for (const auto& [source, sequence] : streams.at(sipp_port)) {
            // The other sipp's own packets never reach it directly.
            EXPECT_NE(source, sipp_port == caller_media_port ? callee_media_port : caller_media_port);
            EXPECT_EQ(sequence_gaps(sequence), 0) << "from port " << source;
            longest = std::max(longest, sequence.size());
        }
        // Two seconds and more of 20 or 30 ms packets.
        EXPECT_GE(longest, 60u) << report();
    }
}

TEST_F(call_through_both_halves, answered_call_relays_the_callers_audio_and_ends_with_the_callers_bye)
{
    answered_call(callee_media_port);
}

// The callee's audio back to the caller. The caller's leg closes its IPv6
// sockets when its destination is known, and the callee's leg gets the
// freed descriptor numbers: the RTP thread once dropped the callee's socket
// from its watch with the caller's stale entry, and the caller heard the
// first few packets only.
TEST_F(call_through_both_halves, answered_call_relays_the_callees_audio)
{
    answered_call(caller_media_port);
}

// Each leg's record carries what the leg received, measured at its end: a
// call that ends 50 ms after its answer, before the first RTCP report goes
// out (100 ms after sending starts), with audio both ways, has the packet
// loss and quality lines in both extension records; a call in which no
// phone sent audio has none: its records' reports end with the x-SIPterm
// line.
TEST_F(call_through_both_halves, a_short_call_is_measured_in_its_records_and_a_silent_one_is_not)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(std::filesystem::exists(recorded_audio));
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_callee()) << report();
    const std::string callee_audio = (pbx.folder.folder / "callee_audio.pcap").string();
    ASSERT_TRUE(copy_with_other_ssrc(recorded_audio, callee_audio));

    // The records of the calls so far, by their primary call id.
    const auto records = [&] {
        std::map<std::string, std::vector<std::string>> by_call;
        for (const std::string& row : pbx.table_rows("cdre")) by_call[row_column(row, "cid")].push_back(row);
        return by_call;
    };
    std::set<std::string> seen;
    // One call; the reports of its two extension records, once both are in.
    const auto call = [&](bool with_audio) {
        const std::string callee_steps = "  <recv request=\"INVITE\"/>\n" + callee_answer("200 OK", true) +
                                         "  <recv request=\"ACK\"/>\n" +
                                         (with_audio ? play_audio(callee_audio) : std::string()) +
                                         "  <recv request=\"BYE\"/>\n" + callee_answer("200 OK", false);
        EXPECT_TRUE(start_answering(callee, "callee", 5070, callee_media_port, callee_steps)) << report();
        EXPECT_EQ(run_caller(caller_start() + recv(180, true) + recv(200) + caller_request("ACK", 2, true) +
                             (with_audio ? play_audio(recorded_audio) : std::string()) +
                             "  <pause milliseconds=\"50\"/>\n" + caller_request("BYE", 3, true) + recv(200)),
                  0)
            << report();
        EXPECT_EQ(callee_exit_code(), 0) << report();
        std::vector<std::string> reports;
        EXPECT_TRUE(wait_until(
            [&] {
                for (const auto& [cid, rows] : records()) {
                    if (seen.count(cid) != 0 || rows.size() < 2) continue;
                    seen.insert(cid);
                    for (const std::string& row : rows) reports.push_back(row_column(row, "vq"));
                    return true;
                }
                return false;
            },
            seconds(20)))
            << report();
        return reports;
    };

    const std::vector<std::string> measured = call(true);
    ASSERT_EQ(measured.size(), 2u) << report();
    for (const std::string& vq : measured) {
        EXPECT_NE(vq.find("\r\nPacketLoss:NLR="), std::string::npos) << vq;
        EXPECT_NE(vq.find("\r\nQualityEst:MOSLQ="), std::string::npos) << vq;
    }
    const std::vector<std::string> silent = call(false);
    ASSERT_EQ(silent.size(), 2u) << report();
    for (const std::string& vq : silent) {
        EXPECT_EQ(vq.find("VQSessionReport: CallTerm\r\nLocalMetrics:\r\n"), 0u) << vq;
        EXPECT_EQ(vq.find("PacketLoss:"), std::string::npos) << vq;
        EXPECT_EQ(vq.find("QualityEst:"), std::string::npos) << vq;
        EXPECT_NE(vq.find("\r\nx-SIPterm:"), std::string::npos) << vq;
        EXPECT_EQ(vq.substr(vq.size() - 2), "\r\n") << vq;
        EXPECT_EQ(vq.find("\r\n", vq.find("\r\nx-SIPterm:") + 2), vq.size() - 2) << vq;
    }
}

TEST_F(call_through_both_halves, cancel_while_the_callee_rings_gives_487)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer("180 Ringing", false) +
                             "  <recv request=\"CANCEL\"/>\n" + callee_answer("200 OK", false) +
                             "  <pause milliseconds=\"50\"/>\n" + cancelled_invite_steps()));
    const int caller = run_caller(caller_start() + recv(180) + "  <pause milliseconds=\"500\"/>\n" +
                                  caller_request("CANCEL", 2, false, 4) + recv(200) + recv(487) +
                                  caller_request("ACK", 2, true, 7));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
}

// The caller gives up before the callee has answered the INVITE at all:
// the CANCEL to the callee waits for its first provisional answer, so it
// can never overtake the INVITE (a CANCEL before the 180 would abort this
// callee's scenario).
TEST_F(call_through_both_halves, a_cancel_to_the_callee_waits_for_its_first_provisional_answer)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n  <pause milliseconds=\"1500\"/>\n" +
                             callee_answer("180 Ringing", false) + "  <recv request=\"CANCEL\"/>\n" +
                             callee_answer("200 OK", false) + cancelled_invite_steps()));
    // The caller's start with its 100 Trying awaited: a pause may not follow
    // an optional answer.
    const std::string start_heard = caller_steps().invite(1, false) + recv(100, true) + recv(401, false, true) +
                                    caller_request("ACK", 1, true, 3) + caller_steps().invite(2, true) + recv(100);
    const int caller = run_caller(start_heard + "  <pause milliseconds=\"500\"/>\n" +
                                  caller_request("CANCEL", 2, false, 3) + recv(200) + recv(487) +
                                  caller_request("ACK", 2, true, 6));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
    EXPECT_NE(read_text(pbx.log).find("CANCEL waits for a provisional answer to the INVITE"), std::string::npos);
}

// A callee (a carrier, most often) that answers 100 Trying at once and
// would ring only later: the 100 shows the INVITE arrived, so the CANCEL
// of a caller who gave up goes at once and does not wait for a ringing.
TEST_F(call_through_both_halves, a_cancel_to_the_callee_goes_once_its_100_trying_came)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string trying = R"(
  <send>
    <![CDATA[
SIP/2.0 100 Trying
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
  </send>
)";
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + trying + "  <recv request=\"CANCEL\"/>\n" +
                             callee_answer("200 OK", false) + cancelled_invite_steps()));
    const std::string start_heard = caller_steps().invite(1, false) + recv(100, true) + recv(401, false, true) +
                                    caller_request("ACK", 1, true, 3) + caller_steps().invite(2, true) + recv(100);
    const int caller = run_caller(start_heard + "  <pause milliseconds=\"500\"/>\n" +
                                  caller_request("CANCEL", 2, false, 3) + recv(200) + recv(487) +
                                  caller_request("ACK", 2, true, 6));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
}

// A callee that is busy or declines and has no mailbox stays so to the
// caller. No provisional response reached the caller: the identity routing
// found travels in the refusal.
void call_through_both_halves::expect_callee_refusal(const std::string& status, int code, const std::string& reason,
                                                     const std::string& extension_columns)
{
    REQUIRE_PEER("sipp");
    pbx.prepare = [extension_columns](const std::filesystem::path& dir) {
        if (!extension_columns.empty()) add_row_columns(dir / "extensions/2.xml", extension_columns);
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer(status, false) +
                             "  <recv request=\"ACK\"/>\n"));
    const std::string refusal =
        "  <recv response=\"" + std::to_string(code) + "\">\n    <action>\n"
        "      <ereg regexp=\"^SIP/2.0 " + std::to_string(code) + " " + reason +
        "\" search_in=\"msg\" check_it=\"true\" assign_to=\"status_line\"/>\n"
        "      <ereg regexp=\"P-Asserted-Identity: \" search_in=\"msg\" check_it=\"true\" "
        "assign_to=\"identity\"/>\n    </action>\n  </recv>\n"
        "  <Reference variables=\"status_line,identity\"/>\n";
    const int caller = run_caller(caller_start() + refusal + caller_request("ACK", 2, true, 3));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
}

TEST_F(call_through_both_halves, busy_callee_reaches_the_caller)
{
    expect_callee_refusal("486 Busy Here", 486, "Busy Here", "<mb_enable>false</mb_enable>");
}

// A callee that is busy or declines sends the caller to its mailbox: the
// mailbox answers the caller, whose hang-up then ends the call.
void call_through_both_halves::expect_mailbox_answer(const std::string& status)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer(status, false) +
                             "  <recv request=\"ACK\"/>\n"));
    const int caller = run_caller(caller_start() + recv(100, true) + recv(180, true) + recv(183, true) + recv(200) +
                                  caller_request("ACK", 2, true) + caller_request("BYE", 3, true) +
                                  recv(200));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
}

TEST_F(call_through_both_halves, busy_callee_with_a_mailbox_sends_the_caller_there)
{
    expect_mailbox_answer("486 Busy Here");
}

TEST_F(call_through_both_halves, declining_callee_reaches_the_caller_as_decline)
{
    expect_callee_refusal("603 Decline", 603, "Decline", "<mb_enable>false</mb_enable>");
}

TEST_F(call_through_both_halves, declining_callee_with_a_mailbox_sends_the_caller_there)
{
    expect_mailbox_answer("603 Decline");
}

// An offer with no codec the system has (Opus alone) is refused with 488
// before anyone is rung: the callee, registered and waiting, never sees an
// INVITE, and the call logic never hears of the call.
TEST_F(call_through_both_halves, an_offer_without_a_usable_codec_gets_488_and_rings_nobody)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer("486 Busy Here", false) +
                             "  <recv request=\"ACK\"/>\n"));
    std::string steps = caller_start();
    const std::string opus = "m=audio [media_port] RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n";
    for (size_t at = steps.find("m=audio"); at != std::string::npos; at = steps.find("m=audio", at + opus.size()))
        steps.replace(at, steps.find("\r\n", steps.find("a=rtpmap", at)) + 2 - at, opus);
    const int caller = run_caller(steps + recv_final(488, "Not Acceptable Here") + caller_request("ACK", 2, true, 3));
    EXPECT_EQ(caller, 0) << report();
    // The callee would have ended at an INVITE; it still waits.
    EXPECT_TRUE(callee_running()) << report();
    EXPECT_EQ(count_of(read_text(pbx.log), "INVITE sip:41@127.0.0.1:5070"), 0) << report();
    callee.stop();
}

// The Call-IDs of the INVITEs in a capture of SIP over UDP, in the order
// sent; a retransmission names its Call-ID again.
std::vector<std::string> invite_call_ids(const std::string& capture)
{
    const std::string bytes = read_text(capture);
    std::vector<std::string> call_ids;
    for (size_t at = bytes.find("INVITE sip:"); at != std::string::npos; at = bytes.find("INVITE sip:", at + 1)) {
        // Only a request line: the start of the datagram's text.
        const size_t line_end = bytes.find("\r\n", at);
        if (line_end == std::string::npos || bytes.compare(line_end - 7, 7, "SIP/2.0") != 0) continue;
        const size_t header = bytes.find("\r\nCall-ID: ", line_end);
        if (header == std::string::npos) continue;
        const size_t value = header + 11;
        call_ids.push_back(bytes.substr(value, bytes.find("\r\n", value) - value));
    }
    return call_ids;
}

// A softphone reinstalled at the same address registers the same Contact
// URI again under a new Call-ID and a new instance id. Its new binding takes
// the old one's place: the call reaches the phone as one INVITE, not one per
// binding, and is answered and ended there. 41 may hold a single binding:
// the old one is gone before the new one is counted.
TEST_F(call_through_both_halves, a_contact_registered_again_with_a_new_instance_gets_one_invite_per_call)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_row_columns(dir / "extensions/2.xml", "<max_regs>1</max_regs>");
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string capture = (pbx.folder.folder / "phone_sip.pcap").string();
    peer_process dumpcap;
    ASSERT_TRUE(start_packet_capture(dumpcap, ns->name, "udp dst port 5070", capture, 60,
                                     (pbx.folder.folder / "dumpcap_out.txt").string(),
                                     (pbx.folder.folder / "dumpcap_err.txt").string()));
    // Each sipp run registers under a Call-ID of its own.
    ASSERT_TRUE(register_callee(";+sip.instance=\"<urn:uuid:0a3c2c51-1f57-4c4a-9d0e-5b4a6f2e1a01>\""))
        << read_text(pbx.folder.folder / "register_out.txt");
    ASSERT_TRUE(register_callee(";+sip.instance=\"<urn:uuid:7d41e0a2-93b6-4f1e-8c55-2e9f0b6d3c02>\""))
        << read_text(pbx.folder.folder / "register_out.txt");

    ASSERT_TRUE(start_answering(callee, "callee", 5070, callee_media_port,
                                "  <recv request=\"INVITE\"/>\n" + callee_answer("180 Ringing", false) +
                                    callee_answer("200 OK", true) + "  <recv request=\"ACK\"/>\n" +
                                    "  <recv request=\"BYE\"/>\n" + callee_answer("200 OK", false)));
    const int caller = run_caller(caller_start() + recv(180) + recv(200) + caller_request("ACK", 2, true) +
                                  "  <pause milliseconds=\"1000\"/>\n" + caller_request("BYE", 3, true) + recv(200));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
    dumpcap.stop(SIGINT);

    const std::vector<std::string> invites = invite_call_ids(capture);
    ASSERT_FALSE(invites.empty()) << report();
    const std::set<std::string> calls(invites.begin(), invites.end());
    EXPECT_EQ(calls.size(), 1u) << "INVITEs of distinct calls reached the phone\n" << report();
}

// Two devices of 41 behind two routers write the same private Contact
// (sip:41@127.0.0.200:5070) and a Via of that address; the registrar sees
// them from two other addresses (127.0.0.2 and 127.0.0.3, port 5070). They
// are two bindings: the second one's 200 lists both, and a call rings both
// over the flows they registered from.
TEST_F(call_through_both_halves, two_devices_behind_two_routers_with_one_contact_both_ring)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string natted = "127.0.0.200:5070";
    const auto register_behind = [&](const std::string& address, int bindings_listed) {
        std::string steps;
        for (int cseq : {1, 2}) {
            steps += R"(
  <send retrans="500">
    <![CDATA[
REGISTER sip:pbx.example.test SIP/2.0
Via: SIP/2.0/UDP )" + natted + R"(;branch=[branch];rport
From: <sip:41@pbx.example.test>;tag=[pid]reg[call_number]
To: <sip:41@pbx.example.test>
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( REGISTER
Contact: <sip:41@)" + natted + R"(>
Expires: 300
)" + (cseq == 2 ? "[authentication]\n" : "") + R"(Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)";
        }
        std::string listed = "41@127\\.0\\.0\\.200:5070";
        // The regular expression's dot takes line ends too.
        for (int more = 1; more < bindings_listed; more++) listed += ".*41@127\\.0\\.0\\.200:5070";
        const size_t second = steps.find("  <send retrans=\"500\">", 10);
        steps.insert(second, "  <recv response=\"401\" auth=\"true\"/>\n");
        steps += "  <recv response=\"200\">\n    <action>\n      <ereg regexp=\"" + listed +
                 "\" search_in=\"msg\" check_it=\"true\" assign_to=\"listed\"/>\n    </action>\n  </recv>\n"
                 "  <Reference variables=\"listed\"/>\n";
        const std::string file = write_scenario("register_" + address, steps);
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i " + address + " -p 5070 -au 41 -ap secret41-Zw -auth_uri "
                                    "pbx.example.test -m 1 -nostdin -timeout 10s -timeout_error >" +
                                    (pbx.folder.folder / "register_out.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    ASSERT_TRUE(register_behind("127.0.0.2", 1)) << read_text(pbx.folder.folder / "register_out.txt");
    ASSERT_TRUE(register_behind("127.0.0.3", 2)) << read_text(pbx.folder.folder / "register_out.txt")
                                                 << read_text(pbx.log);

    // Each device rings, and is cancelled when the caller gives up.
    const std::string rings = "  <recv request=\"INVITE\"/>\n" + callee_answer("180 Ringing", false) +
                              "  <recv request=\"CANCEL\"/>\n" + callee_answer("200 OK", false) +
                              cancelled_invite_steps();
    peer_process devices[2];
    const char* addresses[2] = {"127.0.0.2", "127.0.0.3"};
    for (int i = 0; i < 2; i++) {
        const std::string name = std::string("device") + std::to_string(i + 1);
        const std::string file = write_scenario(name, rings);
        ASSERT_TRUE(devices[i].start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file, "-t", "u1", "-i",
                                      addresses[i], "-p", "5070", "-mi", addresses[i], "-mp",
                                      std::to_string(callee_media_port), "-m", "1", "-nostdin", "-timeout", "25s",
                                      "-timeout_error"},
                                     (pbx.folder.folder / (name + "_out.txt")).string(),
                                     (pbx.folder.folder / (name + "_err.txt")).string()));
        const std::string bound = std::string(addresses[i]) + ":5070 ";
        ASSERT_TRUE(wait_until([&] { return ns->run("ss -H -lnu").find(bound) != std::string::npos; }, seconds(10),
                               milliseconds(50)));
    }
    const int caller = run_caller(caller_start() + recv(180) + "  <pause milliseconds=\"1500\"/>\n" +
                                  caller_request("CANCEL", 2, false, 4) + recv(200) + recv(487) +
                                  caller_request("ACK", 2, true, 7));
    EXPECT_EQ(caller, 0) << report();
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(addresses[i]);
        int status = 0;
        const bool ended = wait_until([&] { return waitpid(devices[i].pid, &status, WNOHANG) == devices[i].pid; },
                                      seconds(30), milliseconds(100));
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << read_text(pbx.folder.folder / ("device" + std::to_string(i + 1) + "_out.txt")) << report();
        if (ended) devices[i].pid = -1;
    }
}

// A digit the caller sends by INFO in the answered call reaches the callee
// as INFO: neither peer offered telephone-event, so each takes digits by
// INFO.
TEST_F(call_through_both_halves, an_info_digit_passes_to_the_other_phone)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string digit_check =
        "    <action>\n      <ereg regexp=\"Signal= ?5\" search_in=\"body\" check_it=\"true\" "
        "assign_to=\"signal\"/>\n    </action>\n";
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer("180 Ringing", false) +
                             callee_answer("200 OK", true) + "  <recv request=\"ACK\"/>\n" +
                             "  <recv request=\"INFO\">\n" + digit_check + "  </recv>\n" +
                             callee_answer("200 OK", false) + "  <recv request=\"BYE\"/>\n" +
                             callee_answer("200 OK", false) + "  <Reference variables=\"signal\"/>\n"));
    const std::string info =
        caller_steps().request("INFO", 3, true, 0, "application/dtmf-relay", "Signal=5\r\nDuration=160\r\n");
    const int caller = run_caller(caller_start() + recv(180) + recv(200) +
                                  caller_request("ACK", 2, true) + "  <pause milliseconds=\"500\"/>\n" + info +
                                  recv(200) + "  <pause milliseconds=\"500\"/>\n" + caller_request("BYE", 4, true) +
                                  recv(200));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
}

// Refusals the caller hears without the callee's phone ringing: do not
// disturb, a number that is no account, and the domain's call limit. The
// treatment of a call to an extension without a mailbox ends in the
// refusal itself. routed: routing ran and told the caller whom it calls.
void call_through_both_halves::expect_refusal(const std::string& number, const std::string& extension_columns,
                                              const std::string& domain_columns, int code, const char* reason,
                                              bool routed)
{
    REQUIRE_PEER("sipp");
    pbx.prepare = [&](const std::filesystem::path& dir) {
        if (!extension_columns.empty()) add_row_columns(dir / "extensions/2.xml", extension_columns);
        if (!domain_columns.empty()) add_row_columns(dir / "domains/1.xml", domain_columns);
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    dialled = number;
    // Without a provisional response the caller holds no dialog: the
    // identity routing found reaches it in the refusal alone.
    (void)routed;
    const int caller = run_caller(caller_start() + recv_final(code, reason) + caller_request("ACK", 2, true, 3));
    dialled = "41";
    EXPECT_EQ(caller, 0) << report();
}

TEST_F(call_through_both_halves, do_not_disturb_gives_busy)
{
    expect_refusal("41", "<dnd>true</dnd><mb_enable>false</mb_enable>", "", 486, "Busy Here", true);
}

TEST_F(call_through_both_halves, unknown_number_gives_not_found)
{
    expect_refusal("49", "", "", 404, "Not Found", true);
}

TEST_F(call_through_both_halves, domain_call_limit_gives_service_unavailable)
{
    expect_refusal("41", "", "<max_calls>0</max_calls>", 503, "Service Unavailable", false);
}

// Account 50, an auto attendant with the given columns of its row.
void add_auto_attendant(const std::filesystem::path& dir, const std::string& columns)
{
    write_text(dir / "users/3.xml", "<row><alias>3</alias><domain>1</domain><type>attendants</type><id>1</id></row>");
    write_text(dir / "users/index.txt", "4\n");
    write_text(dir / "user_alias/3.xml", "<row><user>3</user><domain>1</domain><name>50</name><display>50</display></row>");
    write_text(dir / "user_alias/index.txt", "4\n");
    std::filesystem::create_directories(dir / "attendants");
    write_text(dir / "attendants/1.xml", "<row>" + columns + "</row>");
    write_text(dir / "attendants/index.txt", "2\n");
}

// The auto attendant answers with its welcome and, with nobody pressing a
// key, hangs up after its idle time.
TEST_F(call_through_both_halves, auto_attendant_answers_and_hangs_up_an_idle_caller)
{
    REQUIRE_PEER("sipp");
    pbx.prepare = [](const std::filesystem::path& dir) { add_auto_attendant(dir, "<hangup>2</hangup>"); };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    dialled = "50";
    const int caller = run_caller(caller_start() + recv(200) + caller_request("ACK", 2, true) +
                                  "  <recv request=\"BYE\" timeout=\"8000\"/>\n" + sipp_answer_last());
    dialled = "41";
    EXPECT_EQ(caller, 0) << report();
    EXPECT_NE(read_text(pbx.log).find("Attendant: Timeout in state"), std::string::npos) << report();
}

// The prompt folders of the working directory: the made prompt set's, or
// tone-coded test prompts written over copies of them.
void link_prompt_set(const std::filesystem::path& dir)
{
    for (const char* folder : {"audio_en", "audio_de", "audio_moh"})
        std::filesystem::create_directory_symlink(std::filesystem::path(VANTREL_PROMPT_SET) / folder, dir / folder);
}

double seconds_of(const std::string& file)
{
    return std::stod(command_output("sox --i -D " + file));
}

// A call to the auto attendant that listens for the seconds given, with what
// reached the caller captured on lo; the audio of that capture.
std::vector<int16_t> call_through_both_halves::attendant_call_audio(int listen_ms)
{
    const std::string capture = (pbx.folder.folder / "attendant.pcap").string();
    peer_process dumpcap;
    if (!start_packet_capture(dumpcap, ns->name, "udp dst port " + std::to_string(caller_media_port), capture, 40,
                              (pbx.folder.folder / "dumpcap_out.txt").string(),
                              (pbx.folder.folder / "dumpcap_err.txt").string()))
        return {};
    dialled = "50";
    const int caller = run_caller(caller_start() + recv(200) + caller_request("ACK", 2, true) +
                                  "  <pause milliseconds=\"" + std::to_string(listen_ms) + "\"/>\n" +
                                  caller_request("BYE", 3, true) + recv(200));
    dialled = "41";
    EXPECT_EQ(caller, 0) << report();
    std::this_thread::sleep_for(milliseconds(300));
    dumpcap.stop(SIGINT);
    return prompt_finder::rtp_audio(capture, caller_media_port);
}

// The attendant's welcome and menu reach the caller as speech as long as
// the prompt set's recordings of them, with the half second of the
// welcome's gap between them and the menu's two seconds after the menu: the
// files were played, not skipped as missing.
TEST_F(call_through_both_halves, auto_attendant_plays_its_welcome_and_menu_as_speech_of_their_lengths)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    REQUIRE_PEER("sox");
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_auto_attendant(dir, "<def_gap>0</def_gap>");
        link_prompt_set(dir);
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string set = VANTREL_PROMPT_SET;
    const double welcome = seconds_of(set + "/audio_en/aa_welcome_auto.wav");
    const double menu = seconds_of(set + "/audio_en/aa_enter_extension_number.wav");
    // Welcome, half a second, menu, two seconds, and the menu again.
    const auto audio = attendant_call_audio(int(1000 * (welcome + menu + 2.5 + 2.0)));
    const auto heard = prompt_finder::sound_stretches(audio);
    std::string found;
    for (const auto& s : heard) found += std::to_string(s.start_ms) + "+" + std::to_string(s.length_ms) + " ";
    SCOPED_TRACE("stretches of sound (start+length ms): " + found);
    ASSERT_GE(heard.size(), 3u) << report();
    // The recordings start and end with a little silence of their own,
    // which the pauses between them gain.
    EXPECT_NEAR(heard[0].length_ms, 1000 * welcome - 200, 350);
    EXPECT_NEAR(heard[1].length_ms, 1000 * menu - 200, 350);
    EXPECT_NEAR(heard[1].start_ms - (heard[0].start_ms + heard[0].length_ms), 800, 400);
    // The menu again after its own two seconds; the caller's BYE cuts it.
    EXPECT_NEAR(heard[2].start_ms - (heard[1].start_ms + heard[1].length_ms), 2300, 400);
}

// With tone-coded prompts in place of the two recordings, the finder names
// them in the order the attendant plays them.
TEST_F(call_through_both_halves, auto_attendant_plays_welcome_then_menu_as_the_prompt_finder_names_them)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    prompt_finder::tone_prompt_set prompts;
    pbx.prepare = [&](const std::filesystem::path& dir) {
        add_auto_attendant(dir, "<def_gap>0</def_gap>");
        std::filesystem::create_directories(dir / "audio_en");
        // The scan needs a prompt language: one file of the set is enough.
        std::filesystem::copy_file(std::filesystem::path(VANTREL_PROMPT_SET) / "audio_en/bi_1.wav",
                                   dir / "audio_en/bi_1.wav");
        prompts.add(dir / "audio_en", "aa_welcome_auto", 600);
        prompts.add(dir / "audio_en", "aa_enter_extension_number", 800);
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const auto heard = prompt_finder::find_prompts(attendant_call_audio(3000));
    const auto names = prompts.names(heard);
    ASSERT_GE(names.size(), 2u) << report();
    EXPECT_EQ(names[0], "aa_welcome_auto");
    for (size_t i = 1; i < names.size(); i++) EXPECT_EQ(names[i], "aa_enter_extension_number") << i;
    EXPECT_NEAR(heard[0].length_ms, 600, 100);
    EXPECT_NEAR(heard[1].length_ms, 800, 100);
    // The welcome's gap: half a second of silence.
    EXPECT_NEAR(heard[1].start_ms - (heard[0].start_ms + heard[0].length_ms), 500, 150);
}

// An attendant that starts in its name directory asks for the first name,
// and asks again after the five seconds of its pause.
TEST_F(call_through_both_halves, auto_attendant_name_directory_asks_again_after_its_pause)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    prompt_finder::tone_prompt_set prompts;
    pbx.prepare = [&](const std::filesystem::path& dir) {
        add_auto_attendant(dir, "<name_trigger>start</name_trigger>");
        std::filesystem::create_directories(dir / "audio_en");
        std::filesystem::copy_file(std::filesystem::path(VANTREL_PROMPT_SET) / "audio_en/bi_1.wav",
                                   dir / "audio_en/bi_1.wav");
        prompts.add(dir / "audio_en", "aa_welcome_auto", 600);
        prompts.add(dir / "audio_en", "aa_enter_first_name", 700);
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const auto heard = prompt_finder::find_prompts(attendant_call_audio(7500));
    const auto names = prompts.names(heard);
    ASSERT_EQ(names.size(), 2u) << report();
    for (const std::string& name : names) EXPECT_EQ(name, "aa_enter_first_name");
    EXPECT_NEAR(heard[0].length_ms, 700, 100);
    EXPECT_NEAR(heard[1].start_ms - (heard[0].start_ms + heard[0].length_ms), 5000, 300);
}

// Night service on all calls: the attendant's caller reaches extension 41.
TEST_F(call_through_both_halves, auto_attendant_night_service_rings_the_night_extension)
{
    REQUIRE_PEER("sipp");
    pbx.prepare = [](const std::filesystem::path& dir) { add_auto_attendant(dir, "<flag>#t</flag><night>41</night>"); };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer("180 Ringing", false) +
                             callee_answer("200 OK", true) + "  <recv request=\"ACK\"/>\n" +
                             "  <recv request=\"BYE\"/>\n" + callee_answer("200 OK", false)));
    dialled = "50";
    const int caller = run_caller(caller_start() + recv(180) + recv(200) +
                                  caller_request("ACK", 2, true) + "  <pause milliseconds=\"500\"/>\n" +
                                  caller_request("BYE", 3, true) + recv(200));
    dialled = "41";
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
}

// A callee that rings and never answers: after the extension's no-answer
// time-out its phone is cancelled and the caller gets 408.
TEST_F(call_through_both_halves, unanswered_call_times_out)
{
    REQUIRE_PEER("sipp");
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_row_columns(dir / "extensions/2.xml", "<mb_enable>false</mb_enable><cfn_timeout>2</cfn_timeout>");
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer("180 Ringing", false) +
                             "  <recv request=\"CANCEL\"/>\n" + callee_answer("200 OK", false) +
                             "  <pause milliseconds=\"50\"/>\n" + cancelled_invite_steps()));
    const int caller = run_caller(caller_start() + recv(180) +
                                  recv_final(408, "Request Timeout") + caller_request("ACK", 2, true, 6));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
}

// The caller's REFER in its dialog, CSeq 3.
std::string caller_refer()
{
    return R"(
  <send retrans="500">
    <![CDATA[
REFER sip:41@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Anna" <sip:40@pbx.example.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:41@pbx.example.test>[peer_tag_param]
Call-ID: [call_id]
CSeq: 3 REFER
Contact: <sip:40@[local_ip]:[local_port]>
Refer-To: <sip:42@pbx.example.test>
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)";
}

uint32_t little_endian_32(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

TEST_F(call_through_both_halves, answered_call_is_recorded_hears_its_prompt_and_has_its_refer_accepted)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("sox");
    pbx.binary = VANTREL_CALL_STAND_IN;
    pbx.environment = {"VANTREL_FEATURE_STAND_IN=1"};
    pbx.prepare = [](const std::filesystem::path& dir) {
        const std::string command =
            "sox -n -r 8000 -c 1 -b 16 -e signed-integer " + (dir / "prompt.wav").string() + " synth 0.4 sine 440";
        ASSERT_EQ(std::system(command.c_str()), 0);
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer("180 Ringing", false) +
                             callee_answer("200 OK", true) + "  <recv request=\"ACK\"/>\n" +
                             play_audio(recorded_audio) + "  <recv request=\"BYE\"/>\n" +
                             callee_answer("200 OK", false)));
    const int caller = run_caller(caller_start() + recv(180) + recv(200) +
                                  caller_request("ACK", 2, true) + play_audio(recorded_audio) + "  <pause milliseconds=\"1000\"/>\n" +
                                  caller_refer() + recv(202) + "  <pause milliseconds=\"1500\"/>\n" +
                                  caller_request("BYE", 4, true) + recv(200));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();

    // The recording is closed with the caller's port; its report follows.
    const std::string written = "Stand-in: file recordings/call.wav written ()";
    EXPECT_TRUE(wait_until([&] { return read_text(pbx.log).find(written) != std::string::npos; }, seconds(5),
                           milliseconds(100)))
        << report();
    std::this_thread::sleep_for(milliseconds(300));
    const std::string log = read_text(pbx.log);
    EXPECT_EQ(count_of(log, written), 1) << log;
    EXPECT_EQ(count_of(log, "Stand-in: REFER to <sip:42@pbx.example.test>, CSeq 3"), 1) << log;
    EXPECT_GE(count_of(log, "Stand-in: end of prompts for call"), 1) << log;

    // sox reads the header as G.711 mu-law, 8 kHz mono; the RIFF and data
    // sizes in it are those of the file as written.
    const std::filesystem::path recording = pbx.dir / "recordings" / "call.wav";
    ASSERT_TRUE(std::filesystem::exists(recording)) << log;
    const std::string info = command_output("sox --i " + recording.string() + " 2>&1");
    EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
    EXPECT_NE(info.find("u-law"), std::string::npos) << info;
    const std::string bytes = read_text(recording);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    EXPECT_EQ(little_endian_32(bytes, 4), bytes.size() - 8);
    const size_t data = bytes.rfind("data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(little_endian_32(bytes, data + 4), bytes.size() - data - 8);
    // About two and a half seconds of the call, at a byte per sample.
    EXPECT_GE(bytes.size() - data - 8, 8000u) << info;
}

// The caller's re-INVITE that switches the call to fax: an image stream
// over UDPTL at the fax sender's socket.
std::string reinvite_to_t38(int cseq, int image_port)
{
    const std::string offer = "v=0\r\no=sipp 1 2 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
                              "m=image " + std::to_string(image_port) + " udptl t38\r\nc=IN IP4 127.0.0.1\r\n"
                              "a=T38FaxVersion:0\r\na=T38MaxBitRate:14400\r\n"
                              "a=T38FaxRateManagement:transferredTCF\r\na=T38FaxUdpEC:t38UDPRedundancy\r\n";
    std::string step = caller_request("INVITE", cseq, true);
    step.replace(step.find("Content-Length: 0\n"), 18,
                 "Contact: <sip:40@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n" +
                     offer);
    return step;
}

// The fax sender's UDPTL side: spandsp's T.38 terminal on a socket of its
// own, one primary IFP per datagram without redundancy, as on the wire.
struct udptl_fax_sender {
    int socket_fd = -1;
    int local_port = 0;
    sockaddr_in peer{};
    t38_terminal_state_t* terminal = nullptr;
    int sequence = 0;
    int last_received = -1;
    bool finished = false;
    int result = -1;

    bool open()
    {
        socket_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (socket_fd < 0 || bind(socket_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(socket_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            return false;
        local_port = ntohs(local.sin_port);
        return true;
    }
    ~udptl_fax_sender()
    {
        if (terminal != nullptr) t38_terminal_free(terminal);
        if (socket_fd >= 0) ::close(socket_fd);
    }

    static int send_ifp(t38_core_state_t*, void* user_data, const uint8_t* buf, int len, int count)
    {
        auto* sender = static_cast<udptl_fax_sender*>(user_data);
        std::string datagram = {char(sender->sequence >> 8 & 0xFF), char(sender->sequence & 0xFF), char(len)};
        datagram.append(reinterpret_cast<const char*>(buf), size_t(len));
        datagram += std::string(2, '\0');
        sender->sequence = (sender->sequence + 1) & 0xFFFF;
        for (int i = 0; i < (count < 1 ? 1 : count); ++i)
            sendto(sender->socket_fd, datagram.data(), datagram.size(), 0,
                   reinterpret_cast<const sockaddr*>(&sender->peer), sizeof sender->peer);
        return 0;
    }
    static void done(t30_state_t*, void* user_data, int completion)
    {
        auto* sender = static_cast<udptl_fax_sender*>(user_data);
        sender->finished = true;
        sender->result = completion;
    }

    // The two pages of source.tif to the receiver's port, in real time:
    // the receiver paces its answers by the clock.
    void send_fax(int receiver_port, std::chrono::seconds bound)
    {
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer.sin_port = htons(uint16_t(receiver_port));
        terminal = fax_pages::start_fax_sender(send_ifp, done, this, "+1 555 0100");
        if (terminal == nullptr) return;
        const auto end = steady_clock::now() + bound;
        auto tick = steady_clock::now();
        while (!finished && steady_clock::now() < end) {
            t38_terminal_send_timeout(terminal, 160);
            tick += milliseconds(20);
            for (;;) {
                const auto left = duration_cast<milliseconds>(tick - steady_clock::now()).count();
                pollfd waiting{socket_fd, POLLIN, 0};
                if (poll(&waiting, 1, left > 0 ? int(left) : 0) <= 0) break;
                unsigned char packet[1500];
                const ssize_t size = ::recv(socket_fd, packet, sizeof packet, 0);
                // A short primary IFP: sequence number, length octet, IFP.
                if (size < 3 || packet[2] >= 0x80 || 3 + packet[2] > size) continue;
                const int seq = packet[0] << 8 | packet[1];
                if (seq == last_received) continue;
                last_received = seq;
                t38_core_rx_ifp_packet(t38_terminal_get_t38_core_state(terminal), packet + 3, packet[2], uint16_t(seq));
            }
        }
    }
};

// The number written right after the last marker in the text, -1 when
// there is none.
int number_after(const std::string& text, const std::string& marker)
{
    const size_t at = text.rfind(marker);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + marker.size());
}

TEST_F(call_through_both_halves, a_fax_number_takes_the_callers_t38_fax_into_a_pdf_equal_to_the_source)
{
    for (const char* peer : {"sipp", "qpdf", "pdftoppm", "ppm2tiff", "tiffcp"}) REQUIRE_PEER(peer);
    // 41 receives faxes at 49.
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_row_columns(dir / "extensions" / "2.xml", "<fax>49</fax>");
        write_text(dir / "user_alias" / "3.xml",
                   "<row><user>2</user><domain>1</domain><name>49</name><display>49</display></row>");
        write_text(dir / "user_alias" / "index.txt", "4");
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(pbx.folder.folder);
    struct back_home {
        std::filesystem::path path;
        ~back_home() { std::filesystem::current_path(path); }
    } restore{home};
    ASSERT_TRUE(fax_pages::make_tiff("g3:2d")) << "libtiff-tools are required";

    ASSERT_TRUE(ns->enter());
    udptl_fax_sender sender;
    const bool opened = sender.open();
    ns->leave();
    ASSERT_TRUE(opened);

    // The caller's SIP side: the call, the re-INVITE whose answer names the
    // port's T.38 socket, then the end of the call once the test says so
    // (an OPTIONS of the test within the call).
    dialled = "49";
    const std::string t38_answer =
        "    <action>\n      <ereg regexp=\"m=image ([0-9]+) udptl t38\" search_in=\"body\" check_it=\"true\" "
        "assign_to=\"image,t38_port\"/>\n    </action>\n";
    const std::string steps =
        caller_start() + recv(200) + caller_request("ACK", 2, true) +
        "  <pause milliseconds=\"500\"/>\n" + reinvite_to_t38(3, sender.local_port) + recv(100, true) +
        "  <recv response=\"200\">\n" + t38_answer + "  </recv>\n" + caller_request("ACK", 3, true) +
        "  <nop>\n    <action>\n      <log message=\"T38PORT=[$t38_port] CALLID=[call_id] \"/>\n"
        "    </action>\n  </nop>\n  <recv request=\"OPTIONS\" timeout=\"240000\"/>\n" +
        caller_request("BYE", 4, true) + recv(200) + "  <Reference variables=\"image\"/>\n";
    dialled = "41";
    const std::string file = write_scenario("fax_caller", steps);
    const std::string sipp_log = (pbx.folder.folder / "fax_caller_log.txt").string();
    ASSERT_TRUE(callee.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf", file, "-t", "u1",
                              "-i", "127.0.0.1", "-p", "5072", "-mi", "127.0.0.1", "-mp",
                              std::to_string(caller_media_port), "-au", "40", "-ap", "secret40-Xq", "-auth_uri",
                              "49@pbx.example.test", "-s", "49", "-m",
                              "1", "-nostdin", "-timeout", "280s", "-timeout_error", "-trace_err", "-error_file",
                              (pbx.folder.folder / "caller_errors.txt").string(), "-trace_logs", "-log_file",
                              sipp_log},
                             (pbx.folder.folder / "caller_out.txt").string(),
                             (pbx.folder.folder / "caller_err.txt").string()));
    ASSERT_TRUE(wait_until([&] { return read_text(sipp_log).find("T38PORT=") != std::string::npos; }, seconds(20),
                           milliseconds(100)))
        << report();
    const std::string logged = read_text(sipp_log);
    const int t38_port = number_after(logged, "T38PORT=");
    const size_t id_at = logged.find("CALLID=") + 7;
    const std::string call_id = logged.substr(id_at, logged.find(' ', id_at) - id_at);
    ASSERT_GT(t38_port, 0) << logged;

    ASSERT_TRUE(ns->enter());
    sender.send_fax(t38_port, seconds(180));
    // The sender is done: the caller hangs up.
    const std::string options = "OPTIONS sip:40@127.0.0.1:5072 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                std::to_string(sender.local_port) +
                                ";branch=z9hG4bKfaxdone\r\nFrom: <sip:test@127.0.0.1>;tag=done\r\n"
                                "To: <sip:40@127.0.0.1>\r\nCall-ID: " + call_id +
                                "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    sockaddr_in caller_sip{};
    caller_sip.sin_family = AF_INET;
    caller_sip.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    caller_sip.sin_port = htons(5072);
    sendto(sender.socket_fd, options.data(), options.size(), 0, reinterpret_cast<const sockaddr*>(&caller_sip),
           sizeof caller_sip);
    ns->leave();
    ASSERT_TRUE(sender.finished) << report();
    EXPECT_EQ(sender.result, T30_ERR_OK) << t30_completion_code_to_str(sender.result);
    EXPECT_EQ(callee_exit_code(), 0) << report();

    // The mailbox named the document after its fax message when it heard of
    // the offer: one PDF under recordings/, written once the call ended.
    const auto fax_documents = [&] {
        std::vector<std::filesystem::path> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.dir / "recordings", error))
            if (entry.path().extension() == ".pdf" && entry.file_size() > 0) found.push_back(entry.path());
        return found;
    };
    EXPECT_TRUE(wait_until([&] { return !fax_documents().empty(); }, seconds(10), milliseconds(100))) << report();
    const std::vector<std::filesystem::path> documents = fax_documents();
    ASSERT_EQ(documents.size(), 1u) << report();
    EXPECT_EQ(documents[0].filename().string().rfind("msg", 0), 0u) << documents[0];
    fax_pages::check_fax_pdf(documents[0].string());
}

// A fax machine calling 41, who has no phone: the mailbox hears its calling
// tone (1100 Hz) during the greeting and answers with the fax tone; the
// caller's T.38 re-INVITE then carries the pages into a fax message of 41's
// whose document passes qpdf's check and shows the pages sent.
TEST_F(call_through_both_halves, a_calling_tone_in_the_mailbox_turns_the_call_into_a_fax_message)
{
    for (const char* peer : {"sipp", "qpdf", "pdftoppm", "ppm2tiff", "tiffcp"}) REQUIRE_PEER(peer);
    // The mailbox's fax tone lasts long enough for the caller's offer to
    // come while it plays, as a fax machine's does. Its greeting is still
    // playing when the calling tone comes, as a recorded greeting would be:
    // a greeting that ends at once (no file) moves the mailbox on to the
    // recording before the tone is heard, or its end reaches the mailbox
    // after it took the tone and cuts the fax tone short.
    pbx.prepare = [](const std::filesystem::path& dir) {
        prompt_finder::tone_prompt_set prompts;
        prompts.add(dir / "audio_moh", "bi_ced", 6000);
        prompts.add(dir / "audio_en", "mb_this_is_the_mailbox_of", 8000);
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(pbx.folder.folder);
    struct back_home {
        std::filesystem::path path;
        ~back_home() { std::filesystem::current_path(path); }
    } restore{home};
    ASSERT_TRUE(fax_pages::make_tiff("g3:2d")) << "libtiff-tools are required";
    const std::filesystem::path calling_tone = pbx.folder.folder / "cng.pcap";
    ASSERT_TRUE(write_tone_capture(calling_tone, 1100.0, 3000, true));

    ASSERT_TRUE(ns->enter());
    udptl_fax_sender sender;
    const bool opened = sender.open();
    ns->leave();
    ASSERT_TRUE(opened);

    // The caller's SIP side: the call with its calling tone, the re-INVITE
    // once the test says the mailbox took the tone, and the end of the call
    // once the test says the pages are through.
    const std::string t38_answer =
        "    <action>\n      <ereg regexp=\"m=image ([0-9]+) udptl t38\" search_in=\"body\" check_it=\"true\" "
        "assign_to=\"image,t38_port\"/>\n    </action>\n";
    const std::string word = "  <recv request=\"OPTIONS\" timeout=\"240000\"/>\n";
    const std::string steps =
        caller_start() + recv(180, true) + recv(183, true) + recv(200) + caller_request("ACK", 2, true) + play_audio(calling_tone.string()) +
        "  <nop>\n    <action>\n      <log message=\"CALLID=[call_id] \"/>\n    </action>\n  </nop>\n" + word +
        reinvite_to_t38(3, sender.local_port) + recv(100, true) + "  <recv response=\"200\">\n" + t38_answer +
        "  </recv>\n" + caller_request("ACK", 3, true) +
        "  <nop>\n    <action>\n      <log message=\"T38PORT=[$t38_port] \"/>\n    </action>\n  </nop>\n" + word +
        caller_request("BYE", 4, true) + recv(200) + "  <Reference variables=\"image\"/>\n";
    const std::string file = write_scenario("fax_caller", steps);
    const std::string sipp_log = (pbx.folder.folder / "fax_caller_log.txt").string();
    ASSERT_TRUE(callee.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf", file, "-t", "u1",
                              "-i", "127.0.0.1", "-p", "5072", "-mi", "127.0.0.1", "-mp",
                              std::to_string(caller_media_port), "-au", "40", "-ap", "secret40-Xq", "-auth_uri",
                              "41@pbx.example.test", "-m", "1", "-nostdin", "-timeout", "280s", "-timeout_error",
                              "-trace_err", "-error_file", (pbx.folder.folder / "caller_errors.txt").string(),
                              "-trace_logs", "-log_file", sipp_log},
                             (pbx.folder.folder / "caller_out.txt").string(),
                             (pbx.folder.folder / "caller_err.txt").string()));
    ASSERT_TRUE(wait_until([&] { return read_text(sipp_log).find("CALLID=") != std::string::npos; }, seconds(20),
                           milliseconds(100)))
        << report();
    const std::string logged = read_text(sipp_log);
    const size_t id_at = logged.find("CALLID=") + 7;
    const std::string call_id = logged.substr(id_at, logged.find(' ', id_at) - id_at);
    const auto tell_caller = [&](const std::string& branch) {
        const std::string options = "OPTIONS sip:40@127.0.0.1:5072 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                    std::to_string(sender.local_port) + ";branch=z9hG4bK" + branch +
                                    "\r\nFrom: <sip:test@127.0.0.1>;tag=" + branch +
                                    "\r\nTo: <sip:40@127.0.0.1>\r\nCall-ID: " + call_id +
                                    "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        sockaddr_in caller_sip{};
        caller_sip.sin_family = AF_INET;
        caller_sip.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        caller_sip.sin_port = htons(5072);
        return sendto(sender.socket_fd, options.data(), options.size(), 0,
                      reinterpret_cast<const sockaddr*>(&caller_sip), sizeof caller_sip) == ssize_t(options.size());
    };
    // The mailbox took the calling tone: the caller offers T.38.
    ASSERT_TRUE(wait_until([&] { return read_text(pbx.log).find("Received FAX CNG tone") != std::string::npos; },
                           seconds(20), milliseconds(50)))
        << report();
    ASSERT_TRUE(ns->enter());
    const bool offered = tell_caller("offer");
    ns->leave();
    ASSERT_TRUE(offered);
    ASSERT_TRUE(wait_until([&] { return read_text(sipp_log).find("T38PORT=") != std::string::npos; }, seconds(20),
                           milliseconds(100)))
        << report();
    const int t38_port = number_after(read_text(sipp_log), "T38PORT=");
    ASSERT_GT(t38_port, 0) << read_text(sipp_log);

    ASSERT_TRUE(ns->enter());
    sender.send_fax(t38_port, seconds(180));
    const bool told = tell_caller("done");
    ns->leave();
    ASSERT_TRUE(told);
    ASSERT_TRUE(sender.finished) << report();
    EXPECT_EQ(sender.result, T30_ERR_OK) << t30_completion_code_to_str(sender.result);
    EXPECT_EQ(callee_exit_code(), 0) << report();

    // One fax message of 41's, named as its document, which the engine
    // wrote once the call ended.
    const auto fax_rows = [&] {
        std::vector<std::string> found;
        for (const std::string& row : pbx.table_rows("messages"))
            if (row.find("<type>fax</type>") != std::string::npos) found.push_back(row);
        return found;
    };
    ASSERT_TRUE(wait_until([&] { return fax_rows().size() == 1; }, seconds(10), milliseconds(100))) << report();
    const std::string row = fax_rows()[0];
    EXPECT_NE(row.find("<user>2</user>"), std::string::npos) << row;
    const size_t name_at = row.find("<filename>") + 10;
    const std::filesystem::path document = pbx.dir / row.substr(name_at, row.find("</filename>") - name_at);
    EXPECT_EQ(document.extension(), ".pdf") << row;
    ASSERT_TRUE(wait_until(
        [&] { return std::filesystem::exists(document) && std::filesystem::file_size(document) > 0; }, seconds(10),
        milliseconds(100)))
        << report();
    EXPECT_EQ(pbx.table_rows("messages").size(), 1u) << report();
    fax_pages::check_fax_pdf(document.string());
}

// A SIP recorder takes the recording: the engine calls it on a leg of its
// own, and the RTP that reaches the recorder carries the call's speech.
TEST_F(call_through_both_halves, answered_call_is_recorded_by_a_sip_recorder)
{
    for (const char* peer : {"sipp", "dumpcap", "tshark"}) REQUIRE_PEER(peer);
    ASSERT_TRUE(std::filesystem::exists(recorded_audio));
    constexpr int recorder_media_port = 6200;
    pbx.binary = VANTREL_CALL_STAND_IN;
    pbx.environment = {"VANTREL_FEATURE_STAND_IN=1", "VANTREL_STAND_IN_RECORDER=sip:recorder@127.0.0.1:5080"};
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string capture = (pbx.folder.folder / "recorder.pcap").string();
    peer_process dumpcap;
    ASSERT_TRUE(start_packet_capture(dumpcap, ns->name, "udp dst port " + std::to_string(recorder_media_port),
                                     capture, 40, (pbx.folder.folder / "dumpcap_out.txt").string(),
                                     (pbx.folder.folder / "dumpcap_err.txt").string()));

    // The recorder answers, and is hung up when the recorded call ends.
    peer_process recorder;
    const std::string invite_check =
        "    <action>\n      <ereg regexp=\"^INVITE sip:recorder@127.0.0.1:5080\" search_in=\"msg\" "
        "check_it=\"true\" assign_to=\"uri\"/>\n    </action>\n";
    ASSERT_TRUE(start_answering(recorder, "recorder", 5080, recorder_media_port,
                                "  <recv request=\"INVITE\">\n" + invite_check + "  </recv>\n" +
                                    callee_answer("200 OK", true) + "  <recv request=\"ACK\"/>\n" +
                                    "  <recv request=\"BYE\"/>\n" + callee_answer("200 OK", false) +
                                    "  <Reference variables=\"uri\"/>\n"));
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer("180 Ringing", false) +
                             callee_answer("200 OK", true) + "  <recv request=\"ACK\"/>\n" +
                             "  <recv request=\"BYE\"/>\n" + callee_answer("200 OK", false)));
    const int caller = run_caller(caller_start() + recv(180) + recv(200) +
                                  caller_request("ACK", 2, true) + play_audio(recorded_audio) +
                                  "  <pause milliseconds=\"3000\"/>\n" + caller_request("BYE", 3, true) + recv(200));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
    EXPECT_TRUE(wait_until([&] { return !recorder.running(); }, seconds(10), milliseconds(100))) << report();
    std::this_thread::sleep_for(milliseconds(300));
    dumpcap.stop(SIGINT);
    // No file is written for a recorder.
    EXPECT_EQ(count_of(read_text(pbx.log), "Stand-in: file "), 0) << report();

    // A-law RTP from vantrel's recording leg; the caller's speech in it is
    // far from the silence code (0xD5/0x55 and its neighbours).
    const std::string fields = command_output("tshark -r " + capture +
                                              " -o rtp.heuristic_rtp:TRUE -Y rtp -T fields -e rtp.p_type "
                                              "-e rtp.payload 2>/dev/null");
    std::istringstream lines(fields);
    int packets = 0, type = -1;
    long loud = 0, samples = 0;
    std::string payload;
    while (lines >> type >> payload) {
        packets += 1;
        EXPECT_EQ(type, 8);
        for (size_t i = 0; i + 1 < payload.size(); i += 2) {
            if (payload[i] == ':') i++;
            const int code = std::stoi(payload.substr(i, 2), nullptr, 16) ^ 0x55;
            samples += 1;
            loud += (code & 0x7F) >= 0x20 ? 1 : 0;
        }
    }
    // Two seconds and more of the call.
    EXPECT_GE(packets, 60) << report();
    EXPECT_GT(loud, samples / 20) << loud << " of " << samples;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
