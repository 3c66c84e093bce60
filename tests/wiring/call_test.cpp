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
// answers with its welcome and hangs up an idle caller, or sends every
// caller to its night extension. With the feature
// stand-in, an answered call is recorded into a WAV file reported once as
// written, its prompt's end comes back as DialogEOF, and the caller's REFER
// is answered 202 through ReferResponse.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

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

// The caller's INVITE; with credentials the second, answering the 401 of
// the first.
std::string invite(int cseq, bool credentials)
{
    return R"(
  <send retrans="500">
    <![CDATA[
INVITE sip:)" + dialled + R"(@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Anna" <sip:40@pbx.example.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:)" + dialled + R"(@pbx.example.test>
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( INVITE
Contact: <sip:40@[local_ip]:[local_port]>
)" + (credentials ? "[authentication]\n" : "") + R"(Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

)" + sdp() + R"(
    ]]>
  </send>
)";
}

// A request of the caller's dialog; CANCEL and the ACK of an error take the
// INVITE's branch, named by how many steps back it was sent.
std::string caller_request(const std::string& method, int cseq, bool with_tag, int branch_steps_back = 0)
{
    const std::string branch = branch_steps_back > 0 ? "[branch-" + std::to_string(branch_steps_back) + "]" : "[branch]";
    return R"(
  <send>
    <![CDATA[
)" + method + R"( sip:)" + dialled + R"(@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=)" + branch + R"(
From: "Anna" <sip:40@pbx.example.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:)" + dialled + R"(@pbx.example.test>)" + (with_tag ? "[peer_tag_param]" : "") + R"(
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + " " + method + R"(
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)";
}

std::string recv(int status, bool optional = false, bool auth = false)
{
    return "  <recv response=\"" + std::to_string(status) + "\"" + (optional ? " optional=\"true\"" : "") +
           (auth ? " auth=\"true\"" : "") + "/>\n";
}

// Up to the second INVITE's 100: the 401 challenge, its ACK and the INVITE
// with credentials.
std::string caller_start()
{
    return invite(1, false) + recv(100, true) + recv(401, false, true) + caller_request("ACK", 1, true, 3) +
           invite(2, true) + recv(100, true);
}

// Routing tells the caller whom it now calls (the redial memory's caller
// ID), which the engine sends as an INFO with the asserted identity.
std::string caller_id_update()
{
    return "  <recv request=\"INFO\"/>\n" + sipp_answer_last();
}

// A final response whose reason phrase must be the given one.
std::string recv_final(int status, const std::string& reason)
{
    return "  <recv response=\"" + std::to_string(status) +
           "\">\n    <action>\n      <ereg regexp=\"^SIP/2.0 " + std::to_string(status) + " " + reason +
           "\" search_in=\"msg\" check_it=\"true\" assign_to=\"status_line\"/>\n    </action>\n  </recv>\n"
           "  <Reference variables=\"status_line\"/>\n";
}

// Adds column elements to a row file of the copied test data.
void set_columns(const std::filesystem::path& row_file, const std::string& columns)
{
    std::string row = read_text(row_file);
    row.insert(row.rfind("</row>"), columns);
    write_text(row_file, row);
}

std::string play_audio(const std::string& file)
{
    return "  <nop>\n    <action>\n      <exec play_pcap_audio=\"" + file + "\"/>\n    </action>\n  </nop>\n";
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
    return R"(
  <send>
    <![CDATA[
SIP/2.0 )" + status + R"(
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:41@[local_ip]:[local_port]>
)" + (with_sdp ? "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sdp() : "Content-Length: 0\n\n") +
           R"(
    ]]>
  </send>
)";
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

    bool start()
    {
        return pbx.start(*ns, "<ring180>true</ring180><log_event_general>9</log_event_general><log_event_sip>9</log_event_sip>"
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
        const std::string file = write_scenario("callee", steps);
        return callee.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file, "-t", "u1", "-i", "127.0.0.1",
                             "-p", "5070", "-mi", "127.0.0.1", "-mp", std::to_string(callee_media_port), "-m", "1",
                             "-nostdin", "-timeout", "25s", "-timeout_error", "-trace_err", "-error_file",
                             (pbx.folder.folder / "callee_errors.txt").string()},
                            (pbx.folder.folder / "callee_out.txt").string(),
                            (pbx.folder.folder / "callee_err.txt").string());
    }

    // Extension 41's binding, made from another port with the callee's
    // contact (127.0.0.1:5070), as a registrar sees a phone whose
    // registration and calls use different sockets.
    bool register_callee()
    {
        const std::string file = write_scenario("register", register_steps("41", "5070"));
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw -m 1 -nostdin "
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
                                    " -au 40 -ap secret40-Xq -s 41 -m 1 -nostdin -timeout 30s -timeout_error "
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
        for (const char* name : {"caller_out.txt", "caller_errors.txt", "callee_out.txt", "callee_errors.txt"}) {
            const std::filesystem::path file = pbx.folder.folder / name;
            if (std::filesystem::exists(file)) text += std::string("--- ") + name + "\n" + read_text(file);
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    // The audio that reached the sipp of that media port must be one long
    // stream without gaps, and not come from the other sipp directly.
    void answered_call(int sipp_port);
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
    ASSERT_TRUE(dumpcap.start({"ip", "netns", "exec", ns->name, "dumpcap", "-q", "-i", "lo", "-f",
                               "udp and not port 5060 and not port 5070 and not port 5072",
                               "-w", capture, "-a", "duration:40"},
                              (pbx.folder.folder / "dumpcap_out.txt").string(),
                              (pbx.folder.folder / "dumpcap_err.txt").string()));
    // dumpcap makes its file before its filter is in place.
    wait_until([&] { return std::filesystem::exists(capture); }, seconds(5), milliseconds(50));
    std::this_thread::sleep_for(seconds(1));

    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer("180 Ringing", false) +
                             "  <pause milliseconds=\"300\"/>\n" + callee_answer("200 OK", true) +
                             "  <recv request=\"ACK\"/>\n" + play_audio(callee_audio) + "  <recv request=\"BYE\"/>\n" +
                             callee_answer("200 OK", false)));
    const int caller = run_caller(caller_start() + caller_id_update() + recv(180, true) + recv(200) +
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

TEST_F(call_through_both_halves, cancel_while_the_callee_rings_gives_487)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer("180 Ringing", false) +
                             "  <recv request=\"CANCEL\"/>\n" + callee_answer("200 OK", false) +
                             "  <pause milliseconds=\"50\"/>\n" + cancelled_invite_steps()));
    const int caller = run_caller(caller_start() + caller_id_update() + recv(180) + "  <pause milliseconds=\"500\"/>\n" +
                                  caller_request("CANCEL", 2, false, 6) + recv(200) + recv(487) +
                                  caller_request("ACK", 2, true, 9));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
}

TEST_F(call_through_both_halves, busy_callee_reaches_the_caller)
{
    REQUIRE_PEER("sipp");
    // Without a mailbox, the busy treatment refuses the caller.
    pbx.prepare = [](const std::filesystem::path& dir) {
        set_columns(dir / "extensions/2.xml", "<mb_enable>false</mb_enable>");
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer("486 Busy Here", false) +
                             "  <recv request=\"ACK\"/>\n"));
    const int caller = run_caller(caller_start() + caller_id_update() + recv(180, true) +
                                  recv_final(486, "Busy Here") + caller_request("ACK", 2, true, 6));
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
        if (!extension_columns.empty()) set_columns(dir / "extensions/2.xml", extension_columns);
        if (!domain_columns.empty()) set_columns(dir / "domains/1.xml", domain_columns);
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    dialled = number;
    const int caller = run_caller(caller_start() + (routed ? caller_id_update() : "") + recv_final(code, reason) +
                                  caller_request("ACK", 2, true, routed ? 5 : 3));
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
    const int caller = run_caller(caller_start() + caller_id_update() + recv(200) + caller_request("ACK", 2, true) +
                                  "  <recv request=\"BYE\" timeout=\"8000\"/>\n" + sipp_answer_last());
    dialled = "41";
    EXPECT_EQ(caller, 0) << report();
    EXPECT_NE(read_text(pbx.log).find("Attendant: Timeout in state"), std::string::npos) << report();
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
    const int caller = run_caller(caller_start() + caller_id_update() + recv(180, true) + recv(200) +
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
        set_columns(dir / "extensions/2.xml", "<mb_enable>false</mb_enable><cfn_timeout>2</cfn_timeout>");
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + callee_answer("180 Ringing", false) +
                             "  <recv request=\"CANCEL\"/>\n" + callee_answer("200 OK", false) +
                             "  <pause milliseconds=\"50\"/>\n" + cancelled_invite_steps()));
    const int caller = run_caller(caller_start() + caller_id_update() + recv(180) +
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
    const int caller = run_caller(caller_start() + caller_id_update() + recv(180, true) + recv(200) +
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

}  // namespace
