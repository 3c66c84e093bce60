// Calls the dial plan sends back into the system, through a started vantrel
// with its default settings (loop detection on). The plan "Office" of
// pbx.example.test sends 91 to its Try Loopback entry, which names extension
// 41 at "localhost", and numbers with a leading 92 to the trunk "Self",
// whose registrar is the server's own SIP port. A sipp callee registers for
// 41 and answers; sipp as extension 40 dials 91 directly, or dials 42, whose
// unconditional forward is 91. Its audio must reach a listener on the media
// port the callee offered. A call to the trunk that points at the server is
// a true loop: the server refuses its own INVITE with 482 "Loop Detected".
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

constexpr int caller_media_port = 6000;
constexpr int callee_media_port = 6100;
// Where the callee's answer asks for the audio: a listener that counts it.
constexpr int heard_port = 6200;
const std::string recorded_audio = "/usr/share/sip-tester/g711a.pcap";

std::string caller_offer()
{
    return "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
           "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
}

std::string callee_answer_offer()
{
    return "v=0\r\no=sipp 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio " + std::to_string(heard_port) + " RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
}

// Counts the datagrams that reach the port and writes the count after each.
const char* const counting_listener = R"(import os, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.settimeout(60)
count = 0
while True:
    try:
        s.recv(4096)
    except OSError:
        break
    count += 1
    with open(sys.argv[2] + ".new", "w") as f:
        f.write(str(count))
    os.replace(sys.argv[2] + ".new", sys.argv[2])
)";

class loopback_calls : public namespace_suite<loopback_calls> {
public:
    static constexpr const char* namespace_tag = "loopback";

protected:
    void SetUp() override
    {
        namespace_suite::SetUp();
        pbx.prepare = [](const std::filesystem::path& dir) {
            write_table_rows(dir, "trunks",
                             {"<row><name>Self</name><domain>1</domain><reg_registrar>127.0.0.1:5060</reg_registrar>"
                              "<hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
            write_table_rows(dir, "dial_plan", {"<row><name>Office</name><domain>1</domain></row>"});
            write_table_rows(dir, "dial_plan_entry",
                             {"<row><id>1</id><preference>10</preference><trunk>*</trunk><pattern>91</pattern>"
                              "<replacement>sip:41@localhost;user=phone</replacement></row>",
                              "<row><id>1</id><preference>20</preference><trunk>1</trunk><pattern>92*</pattern></row>"});
            add_row_columns(dir / "domains" / "1.xml", "<default_dialplan>1</default_dialplan>");
            // Extension 42 forwards every call to 91.
            write_text(dir / "users" / "3.xml",
                       "<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id></row>");
            write_text(dir / "users" / "index.txt", "4");
            write_text(dir / "user_alias" / "3.xml",
                       "<row><user>3</user><domain>1</domain><name>42</name><display>42</display></row>");
            write_text(dir / "user_alias" / "index.txt", "4");
            write_text(dir / "extensions" / "3.xml", "<row><password>secret42-Vu</password><cfa>91</cfa></row>");
            write_text(dir / "extensions" / "index.txt", "4");
        };
    }

    void TearDown() override
    {
        for (peer_process* peer : {&callee, &listener}) peer->stop(SIGKILL);
        pbx.server.stop();
    }

    // Loop detection is left at its default.
    bool start_server()
    {
        return pbx.start(*ns, "<ring180>true</ring180><camp_enabled>false</camp_enabled>"
                              "<log_event_general>9</log_event_general><log_event_sip>9</log_event_sip>"
                              "<log_event_app>9</log_event_app><log_sip_dialog>true</log_sip_dialog>"
                              "<log_sip_other>true</log_sip_other>");
    }

    // 41's binding (contact 127.0.0.1:5070, made from port 5071), then the
    // callee on 5070 that answers one INVITE. The call ends with the
    // caller's BYE, or with the callee's own after three seconds, sent to
    // the Contact of the INVITE it got.
    bool start_callee(bool callee_hangs_up)
    {
        const std::string file = pbx.write_sipp_scenario("register", register_steps("41", "5070"));
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw -auth_uri pbx.example.test"
                                    " -m 1 -nostdin -timeout 10s -timeout_error >" +
                                    (pbx.folder.folder / "register_out.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
        // sipp refuses a variable that no step uses.
        const std::string invite =
            callee_hangs_up ? "  <recv request=\"INVITE\" rrs=\"true\">\n    <action>\n"
                              "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"caller\"/>\n"
                              "    </action>\n  </recv>\n"
                            : "  <recv request=\"INVITE\"/>\n";
        const std::string answered =
            invite + sipp_answer_in_dialog("180 Ringing", "41", std::string()) + "  <pause milliseconds=\"300\"/>\n" +
            sipp_answer_in_dialog("200 OK", "41", callee_answer_offer()) + "  <recv request=\"ACK\"/>\n";
        const std::string ended =
            callee_hangs_up ? "  <pause milliseconds=\"3000\"/>\n" +
                                  sipp_callee_bye("[next_url]", "<sip:41@pbx.example.test>") + sipp_recv(200)
                            : "  <recv request=\"BYE\"/>\n" + sipp_answer_last();
        const std::string callee_file = pbx.write_sipp_scenario("callee", answered + ended);
        return callee.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", callee_file, "-t", "u1", "-i",
                             "127.0.0.1", "-p", "5070", "-mi", "127.0.0.1", "-mp", std::to_string(callee_media_port),
                             "-m", "1", "-nostdin", "-timeout", "40s", "-timeout_error", "-trace_err", "-error_file",
                             (pbx.folder.folder / "callee_errors.txt").string()},
                            (pbx.folder.folder / "callee_out.txt").string(),
                            (pbx.folder.folder / "callee_err.txt").string()) &&
               wait_for_udp_listener(*ns, 5070);
    }

    bool start_listener()
    {
        const std::filesystem::path script = pbx.folder.folder / "counting_listener.py";
        write_text(script, counting_listener);
        return listener.start({"ip", "netns", "exec", ns->name, "python3", script.string(),
                               std::to_string(heard_port), heard_count_file().string()},
                              (pbx.folder.folder / "listener_out.txt").string(),
                              (pbx.folder.folder / "listener_err.txt").string()) &&
               wait_for_udp_listener(*ns, heard_port);
    }

    std::filesystem::path heard_count_file() const { return pbx.folder.folder / "heard.count"; }

    int heard_packets() const
    {
        const std::string text = read_text(heard_count_file());
        return text.empty() ? 0 : std::stoi(text);
    }

    // Extension 40 dials the number, then takes the steps after its second
    // INVITE's 100; sipp's exit code.
    int run_caller(const std::string& dialled, std::string (*steps)(const sipp_caller&))
    {
        const sipp_caller caller{"40", dialled, caller_offer()};
        const std::string file = pbx.write_sipp_scenario("caller_" + dialled, caller.start() + steps(caller));
        const std::string command = "timeout 60 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp " +
                                    std::to_string(caller_media_port) + " -au 40 -ap secret40-Xq -auth_uri " +
                                    dialled + "@pbx.example.test -m 1 -nostdin -timeout 50s -timeout_error "
                                    "-trace_err -error_file " +
                                    (pbx.folder.folder / ("caller_" + dialled + "_errors.txt")).string() + " >" +
                                    (pbx.folder.folder / ("caller_" + dialled + "_out.txt")).string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The callee's exit code once it has ended; -1 when it did not in time.
    int callee_exit_code()
    {
        int status = 0;
        if (!wait_until([&] { return waitpid(callee.pid, &status, WNOHANG) == callee.pid; }, busy_machine_bound,
                        milliseconds(100)))
            return -1;
        callee.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The caller dials the number, 41 rings and answers, the caller's audio
    // reaches the media port 41 offered, and one of the two hangs up.
    void loopback_call_is_answered(const std::string& dialled, bool callee_hangs_up);

    started_pbx pbx;
    peer_process callee;
    peer_process listener;
};

// The Contact values of the INVITEs the log shows for the loopback target
// (each as sent and as received), or what the log holds of an INVITE
// without one.
std::vector<std::string> loopback_invite_contacts(const std::string& log)
{
    std::vector<std::string> contacts;
    const std::string start = "INVITE sip:41@pbx.example.test;user=phone SIP/2.0";
    const std::string name = "Contact: ";
    for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
        // The head ends at its Content-Length line.
        const std::string head = log.substr(at, log.find("Content-Length:", at) - at);
        const size_t value = head.find(name);
        if (value == std::string::npos) {
            contacts.push_back("no Contact in: " + head);
            continue;
        }
        const size_t from = value + name.size();
        contacts.push_back(head.substr(from, head.find_first_of("\r\n", from) - from));
    }
    return contacts;
}

std::string answered_call_steps(const sipp_caller& caller)
{
    return sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) + caller.request("ACK", 2, true) +
           sipp_play_audio(recorded_audio) + "  <pause milliseconds=\"3000\"/>\n" + caller.request("BYE", 3, true) +
           sipp_recv(200);
}

std::string hung_up_call_steps(const sipp_caller& caller)
{
    return sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) + caller.request("ACK", 2, true) +
           sipp_play_audio(recorded_audio) + "  <recv request=\"BYE\"/>\n" + sipp_answer_last();
}

void loopback_calls::loopback_call_is_answered(const std::string& dialled, bool callee_hangs_up)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(std::filesystem::exists(recorded_audio));
    ASSERT_TRUE(start_server()) << pbx.report();
    ASSERT_TRUE(start_listener()) << pbx.report();
    ASSERT_TRUE(start_callee(callee_hangs_up)) << pbx.report();
    EXPECT_EQ(run_caller(dialled, callee_hangs_up ? hung_up_call_steps : answered_call_steps), 0) << pbx.report();
    EXPECT_EQ(callee_exit_code(), 0) << pbx.report();
    // Two seconds and more of the caller's 20 ms packets.
    EXPECT_TRUE(wait_until([&] { return heard_packets() >= 60; }, seconds(10), milliseconds(100)))
        << heard_packets() << " packets reached the callee's media port\n"
        << pbx.report();

    const std::string log = read_text(pbx.log);
    EXPECT_EQ(log.find("Loop Detected"), std::string::npos) << log;
    // The leg sent over the loopback asks to be answered at the server's
    // own SIP address.
    const std::vector<std::string> contacts = loopback_invite_contacts(log);
    ASSERT_FALSE(contacts.empty()) << log;
    for (const std::string& contact : contacts)
        EXPECT_TRUE(std::regex_match(contact, std::regex("<sip:[0-9]+@127\\.0\\.0\\.1:5060(;transport=udp)?>")))
            << contact;
}

TEST_F(loopback_calls, a_number_the_dial_plan_sends_over_the_loopback_rings_and_answers_its_extension)
{
    loopback_call_is_answered("91", false);
}

// The callee's BYE travels back over the loopback leg's Contact.
TEST_F(loopback_calls, a_forward_to_a_loopback_number_rings_and_answers_its_extension_which_hangs_up)
{
    loopback_call_is_answered("42", true);
}

TEST_F(loopback_calls, an_invite_that_comes_back_through_a_trunk_is_refused_as_a_loop)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start_server()) << pbx.report();
    const auto refused = [](const sipp_caller& caller) {
        // The ACK of the refusal takes the INVITE's branch, five steps back.
        return sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(482) + caller.request("ACK", 2, true, 5);
    };
    EXPECT_EQ(run_caller("9200", refused), 0) << pbx.report();
    const std::string log = read_text(pbx.log);
    EXPECT_NE(log.find("482 Loop Detected"), std::string::npos) << log;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
