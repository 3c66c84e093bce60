// Agent availability of a queue in the running server: queue 70 of the test
// data's domain lists agents 40 and 41, whose cell phones are not rung for
// queues. Extension 40 registers with baresip, 41 with sipp, both with
// Digest; extension 42 calls the queue. Until the queue call's own start is
// built, the queue probe answers each such call with what the agent model
// says at that moment: which agents are available, and whether no agent is
// registered or none is free of do-not-disturb. Availability must follow
// the registrations, do-not-disturb switched from a phone through its
// as-feature-event subscription, and a running call of an agent.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/baresip_peer.h"
#include "tests/support/network_namespace.h"
#include "tests/support/row_columns.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace {

using namespace std::chrono;

const std::string server_address = "127.0.0.1:5060";

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"queue\">\n" + steps + "</scenario>\n";
}

// A SUBSCRIBE of the extension to its own as-feature-event with the CSTA
// request (element name and content) as its body: refused with a challenge
// first, then accepted.
std::string feature_event_steps(const std::string& extension, const std::string& request, const std::string& content)
{
    const std::string body = "<" + request + " xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">"
                             "<device>" + extension + "</device>" + content + "</" + request + ">";
    std::string steps;
    for (int cseq : {1, 2}) {
        steps += R"(
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:)" + extension + R"(@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:)" + extension + R"(@pbx.example.test>;tag=[pid]dnd[call_number]
To: <sip:)" + extension + R"(@pbx.example.test>
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( SUBSCRIBE
Contact: <sip:)" + extension + R"(@[local_ip]:[local_port]>
Event: as-feature-event
)" + (cseq == 2 ? "[authentication]\n" : "") + R"(Expires: 3600
Max-Forwards: 70
Content-Type: application/x-as-feature-event+xml
Content-Length: [len]

)" + body + R"(
    ]]>
  </send>
)";
        steps += sipp_recv(cseq == 1 ? 401 : 200, false, cseq == 1);
    }
    return steps;
}

// The phone's do-not-disturb key.
std::string do_not_disturb_steps(const std::string& extension, bool on)
{
    return feature_event_steps(extension, "SetDoNotDisturb",
                               std::string("<doNotDisturbOn>") + (on ? "true" : "false") + "</doNotDisturbOn>");
}

// The phone's agent-state key.
std::string agent_state_steps(const std::string& extension, const std::string& state)
{
    return feature_event_steps(extension, "SetAgentState", "<requestedAgentState>" + state + "</requestedAgentState>");
}

class queue_agents : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("queue"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override
    {
        phone.stop(SIGKILL);
        callee.stop(SIGKILL);
        caller.stop(SIGKILL);
        pbx.server.stop();
    }

    // The test data with queue 70 (account 3) and extension 42 (account 4).
    bool start_server()
    {
        pbx.binary = VANTREL_CALL_STAND_IN;
        pbx.environment = {"VANTREL_QUEUE_PROBE=1"};
        pbx.prepare = [](const std::filesystem::path& dir) {
            write_text(dir / "users" / "3.xml",
                       "<row><alias>3</alias><domain>1</domain><type>acds</type><id>1</id></row>");
            write_text(dir / "users" / "4.xml",
                       "<row><alias>4</alias><domain>1</domain><type>extensions</type><id>3</id></row>");
            write_text(dir / "users" / "index.txt", "5");
            write_text(dir / "user_alias" / "3.xml",
                       "<row><user>3</user><domain>1</domain><name>70</name><display>70</display></row>");
            write_text(dir / "user_alias" / "4.xml",
                       "<row><user>4</user><domain>1</domain><name>42</name><display>42</display></row>");
            write_text(dir / "user_alias" / "index.txt", "5");
            write_text(dir / "extensions" / "3.xml",
                       "<row><password>secret42-Kp</password><first_name>Dora</first_name></row>");
            write_text(dir / "extensions" / "index.txt", "4");
            add_row_columns(dir / "extensions" / "1.xml", "<cell_acd>false</cell_acd>");
            add_row_columns(dir / "extensions" / "2.xml", "<cell_acd>false</cell_acd>");
            write_table_rows(dir, "acds", {"<row><agents>40 41</agents><jump>4?</jump><display>Sales</display></row>"});
        };
        return pbx.start(*ns, "<ring180>true</ring180><log_event_app>9</log_event_app><log_event_general>9</log_event_general>"
                              "<save_registration>true</save_registration><pw_pass>not-empty-here</pw_pass>");
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, scenario(steps));
        return file.string();
    }

    // sipp as the extension, run to its end from the port; its exit code.
    int run_sipp(const std::string& name, const std::string& steps, const std::string& extension,
                 const std::string& password, int port)
    {
        const std::string file = write_scenario(name, steps);
        const std::string command = "timeout 30 ip netns exec " + ns->name + " sipp " + server_address + " -sf " +
                                    file + " -t u1 -i 127.0.0.1 -p " + std::to_string(port) + " -au " + extension +
                                    " -ap " + password + sipp_auth_uri_option(steps) +
                                    " -m 1 -nostdin -timeout 20s -timeout_error -trace_err -error_file " +
                                    (pbx.folder.folder / (name + "_errors.txt")).string() + " >" +
                                    (pbx.folder.folder / (name + "_out.txt")).string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Extension 42 calls the queue; the probe's answer for that call
    // ("available ... unregistered ... logged out ..."), empty when none.
    std::string probe()
    {
        sipp_caller dora;
        dora.extension = "42";
        dora.dialled = "70";
        dora.offer = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                     "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
        const std::string steps = dora.start() + sipp_recv(183, true) + sipp_recv(480) + dora.request("ACK", 2, true, 4);
        const int before = count_of(read_text(pbx.log), "Queue probe: call ");
        probes++;
        const int code = run_sipp("probe" + std::to_string(probes), steps, "42", "secret42-Kp", 5080);
        EXPECT_EQ(code, 0) << report();
        const std::string log = read_text(pbx.log);
        if (count_of(log, "Queue probe: call ") != before + 1) return std::string();
        const size_t at = log.rfind("Queue probe: call ");
        const size_t answer = log.find(" available ", at);
        return log.substr(answer + 1, log.find('\n', answer) - answer - 1);
    }

    // baresip registers extension 40 over UDP, with only its account reader.
    bool start_phone()
    {
        baresip_setup setup;
        setup.sip_port = "5090";
        setup.accounts = "<sip:40@pbx.example.test>;auth_pass=secret40-Xq;outbound=\"sip:" + server_address +
                         ";transport=udp\"\n";
        setup.options = {"-t", "120"};
        phone_output = pbx.folder.folder / "baresip.txt";
        return start_baresip(phone, ns->name, pbx.folder.folder / "baresip", setup, phone_output);
    }

    // The extension's binding is a row of "registrations".
    bool registered(const std::string& account)
    {
        for (const std::string& row : pbx.table_rows("registrations"))
            if (xml_row_column(row, "tuser") == account && xml_row_column(row, "event").empty()) return true;
        return false;
    }

    // The queue's logged-in agents as its row file holds them.
    std::string queue_agents_row() { return xml_row_column(read_text(pbx.dir / "acds" / "1.xml"), "agents"); }

    // The history rows of "login" for the agent and queue in the order
    // written, as "a r".
    std::vector<std::string> history(const std::string& agent)
    {
        std::map<int, std::string> by_id;
        if (std::filesystem::exists(pbx.dir / "login"))
            for (const auto& entry : std::filesystem::directory_iterator(pbx.dir / "login"))
                if (entry.path().extension() == ".xml")
                    by_id[std::atoi(entry.path().stem().c_str())] = read_text(entry.path());
        std::vector<std::string> rows;
        for (const auto& [id, row] : by_id)
            if (xml_row_column(row, "e") == agent && xml_row_column(row, "g") == "3")
                rows.push_back(xml_row_column(row, "a") + " " + xml_row_column(row, "r"));
        return rows;
    }

    bool process_ended(peer_process& process, int& code)
    {
        if (process.pid <= 0) return true;
        int status = 0;
        if (waitpid(process.pid, &status, WNOHANG) != process.pid) return false;
        process.pid = -1;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    std::string report()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.folder.folder))
            if (entry.path().extension() == ".txt" && entry.path().filename() != "log.txt")
                text += "--- " + entry.path().filename().string() + "\n" + read_text(entry.path());
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    started_pbx pbx;
    peer_process phone;
    peer_process callee;
    peer_process caller;
    std::filesystem::path phone_output;
    int probes = 0;
};

network_namespace* queue_agents::ns = nullptr;

TEST_F(queue_agents, availability_follows_registration_do_not_disturb_and_calls)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("ss");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);

    // Nobody ever registered: no agent can be offered the call, and the
    // queue counts its agents as unregistered (not as logged out).
    EXPECT_EQ(probe(), "available - unregistered 1 logged out 0");
    const std::string log = read_text(pbx.log);
    EXPECT_NE(log.find("Agent 40 has no registrations and no cell phone inclusion"), std::string::npos) << log;
    EXPECT_NE(log.find("Agent 41 has no registrations and no cell phone inclusion"), std::string::npos) << log;

    // baresip registers 40.
    ASSERT_TRUE(start_phone());
    ASSERT_TRUE(wait_until([&] { return registered("1"); }, seconds(15), milliseconds(100))) << report();
    EXPECT_EQ(probe(), "available 40 unregistered 0 logged out 0");

    // sipp registers 41, whose contact is the callee's port.
    ASSERT_EQ(run_sipp("register41", register_steps("41", "5070"), "41", "secret41-Zw", 5071), 0) << report();
    ASSERT_TRUE(registered("2")) << report();
    EXPECT_EQ(probe(), "available 40,41 unregistered 0 logged out 0");

    // Do-not-disturb from the phones: 41 first, then 40 as well, so that
    // every agent counts as logged out; then both off again. Each switch
    // is recorded in the queue's history.
    ASSERT_EQ(run_sipp("dnd41on", do_not_disturb_steps("41", true), "41", "secret41-Zw", 5073), 0) << report();
    ASSERT_TRUE(wait_until([&] { return history("2").size() == 1; }, seconds(5), milliseconds(50))) << report();
    EXPECT_EQ(probe(), "available 40 unregistered 0 logged out 0");
    EXPECT_NE(read_text(pbx.log).find("Extension 41 is on DND"), std::string::npos);
    ASSERT_EQ(run_sipp("dnd40on", do_not_disturb_steps("40", true), "40", "secret40-Xq", 5073), 0) << report();
    ASSERT_TRUE(wait_until([&] { return history("1").size() == 1; }, seconds(5), milliseconds(50))) << report();
    EXPECT_EQ(probe(), "available - unregistered 0 logged out 1");
    for (const char* agent : {"40", "41"}) {
        const std::string password = std::string(agent) == "40" ? "secret40-Xq" : "secret41-Zw";
        ASSERT_EQ(run_sipp(std::string("dnd") + agent + "off", do_not_disturb_steps(agent, false), agent, password,
                           5073),
                  0)
            << report();
    }
    ASSERT_TRUE(wait_until([&] { return history("1").size() == 2 && history("2").size() == 2; }, seconds(5),
                           milliseconds(50)))
        << report();
    EXPECT_EQ(history("2"), (std::vector<std::string>{"false dnd", "true dnd"}));
    EXPECT_EQ(probe(), "available 40,41 unregistered 0 logged out 0");

    // The agent-state key of 41's phone logs it out of the queue and in
    // again (put first), each with its history row.
    ASSERT_EQ(run_sipp("logoff41", agent_state_steps("41", "loggedOff"), "41", "secret41-Zw", 5073), 0) << report();
    ASSERT_TRUE(wait_until([&] { return queue_agents_row() == "40"; }, seconds(5), milliseconds(50))) << report();
    EXPECT_EQ(probe(), "available 40 unregistered 0 logged out 0");
    ASSERT_EQ(run_sipp("logon41", agent_state_steps("41", "loggedOn"), "41", "secret41-Zw", 5073), 0) << report();
    ASSERT_TRUE(wait_until([&] { return queue_agents_row() == "41 40"; }, seconds(5), milliseconds(50))) << report();
    EXPECT_EQ(history("2"), (std::vector<std::string>{"false dnd", "true dnd", "false login", "true login"}));
    EXPECT_EQ(probe(), "available 40,41 unregistered 0 logged out 0");

    // 42 calls 41, which answers; while they talk, 41 has another call.
    const std::string body = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                             "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
    const std::string callee_steps = "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "41", "") +
                                     sipp_answer_in_dialog("200 OK", "41", body) +
                                     "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + sipp_answer_last();
    ASSERT_TRUE(callee.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", write_scenario("callee", callee_steps),
                              "-t", "u1", "-i", "127.0.0.1", "-p", "5070", "-mi", "127.0.0.1", "-mp", "6100", "-m", "1",
                              "-nostdin", "-timeout", "40s", "-timeout_error"},
                             (pbx.folder.folder / "callee_out.txt").string(),
                             (pbx.folder.folder / "callee_err.txt").string()));
    sipp_caller talk;
    talk.extension = "42";
    talk.dialled = "41";
    talk.offer = body;
    // The caller holds the call for a while of its own and then hangs up;
    // the test asks the queue once the call is connected.
    const std::string caller_steps = talk.start() + sipp_recv(180) + sipp_caller_id_update() + sipp_recv(200) +
                                     talk.request("ACK", 2, true) + "  <pause milliseconds=\"8000\"/>\n" +
                                     talk.request("BYE", 3, true) + sipp_recv(200);
    const std::string file = write_scenario("talk", caller_steps);
    ASSERT_TRUE(caller.start({"ip", "netns", "exec", ns->name, "sipp", server_address, "-sf", file, "-t", "u1", "-i",
                              "127.0.0.1", "-p", "5082", "-mi", "127.0.0.1", "-mp", "6200", "-au", "42", "-ap",
                              "secret42-Kp", "-auth_uri", "41@pbx.example.test", "-m", "1", "-nostdin", "-timeout",
                              "40s", "-timeout_error"},
                             (pbx.folder.folder / "talk_out.txt").string(),
                             (pbx.folder.folder / "talk_err.txt").string()));
    const std::regex connected("Call state for call object [0-9]+: connected");
    ASSERT_TRUE(wait_until([&] { return std::regex_search(read_text(pbx.log), connected); }, seconds(15),
                           milliseconds(50)))
        << report();
    EXPECT_EQ(probe(), "available 40 unregistered 0 logged out 0");
    EXPECT_NE(read_text(pbx.log).find("Extension 41 has another call"), std::string::npos);
    int callee_code = -1, caller_code = -1;
    EXPECT_TRUE(wait_until([&] { return process_ended(callee, callee_code) && process_ended(caller, caller_code); },
                           seconds(20), milliseconds(100)))
        << report();
    EXPECT_EQ(caller_code, 0) << report();
    EXPECT_EQ(callee_code, 0) << report();
}

}  // namespace
