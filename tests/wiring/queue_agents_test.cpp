// Agent availability of a queue in the running server: queue 70 of the test
// data's domain lists agents 40 and 41, whose cell phones are not rung for
// queues. Extension 40 registers with baresip, 41 with sipp, both with
// Digest; extension 42 calls the queue. Each such call shows what the agent
// model says at that moment through what the queue does with it: while no
// agent is registered it sends the caller to 71, while its agents are all
// logged out (do-not-disturb counts) to 72, and otherwise it takes the call
// and rings the agents that are available. Availability must follow the
// registrations, do-not-disturb switched from a phone through its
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

namespace VANTREL_TEST_FILE_ID {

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

class queue_agents : public namespace_suite<queue_agents> {
public:
    static constexpr const char* namespace_tag = "queue";

protected:
    void TearDown() override
    {
        phone.stop(SIGKILL);
        ringer.stop(SIGKILL);
        callee.stop(SIGKILL);
        caller.stop(SIGKILL);
        pbx.server.stop();
    }

    // The test data with queue 70 (account 3) and extension 42 (account 4).
    bool start_server()
    {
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
            write_table_rows(dir, "acds", {"<row><agents>40 41</agents><jump>4?</jump><display>Sales</display>"
                                             "<speed_limit>9</speed_limit><all_unregistered>71</all_unregistered>"
                                             "<primary_logged_out>72</primary_logged_out></row>"});
        };
        return pbx.start(*ns, "<ring180>true</ring180><log_event_app>9</log_event_app><log_event_general>9</log_event_general>"
                              "<save_registration>true</save_registration><pw_pass>not-empty-here</pw_pass>"
                              "<write_legs_to_fs>true</write_legs_to_fs>");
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

    // Extension 42 calls the queue and hangs up once nothing more came for
    // a second and a half. What the queue did with the call: "unregistered"
    // or "logged out" for a caller sent on by those rules, "available" and
    // the agents it rang ("-" for none) for a caller it took; empty when the
    // log shows neither.
    std::string probe()
    {
        sipp_caller dora;
        dora.extension = "42";
        dora.dialled = "70";
        dora.offer = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                     "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
        std::string info_answer = sipp_answer_last();
        info_answer.replace(info_answer.find("<send>"), 6, "<send next=\"6\">");
        // The ACK of the refusal takes the branch of the INVITE six steps
        // back: 100, 180, 183, 200 and 404 lie between.
        const std::string steps =
            dora.start() + "  <label id=\"1\"/>\n  <recv response=\"180\" optional=\"true\" next=\"1\"/>\n" +
            "  <recv response=\"183\" optional=\"true\" next=\"1\"/>\n" +
            "  <recv response=\"200\" optional=\"true\" next=\"5\"/>\n" + sipp_recv(404) +
            dora.request("ACK", 2, true, 6) + "  <nop next=\"9\"/>\n  <label id=\"5\"/>\n" +
            dora.request("ACK", 2, true) + "  <label id=\"6\"/>\n" +
            "  <recv request=\"INFO\" timeout=\"1500\" ontimeout=\"7\"/>\n" + info_answer +
            "  <label id=\"7\"/>\n" + dora.request("BYE", 3, true) + sipp_recv(200) + "  <label id=\"9\"/>\n";
        const size_t before = read_text(pbx.log).size();
        const size_t legs_before = pbx.table_rows("legs").size();
        probes++;
        const int code = run_sipp("probe" + std::to_string(probes), steps, "42", "secret42-Kp", 5080);
        EXPECT_EQ(code, 0) << report();
        // The agents' legs the call rang are gone before the next question
        // (on a loaded machine the last hang-up can take a while).
        EXPECT_TRUE(wait_until([&] { return pbx.table_rows("legs").size() <= legs_before; }, seconds(30),
                               milliseconds(50)))
            << report();
        const std::string log = read_text(pbx.log).substr(before);
        if (log.find("[ACD 70] All agents are unregistered. Send calls to 71") != std::string::npos)
            return "unregistered";
        if (log.find("[ACD 70] Primary agents are logged out, send calls to 72") != std::string::npos)
            return "logged out";
        if (log.find("Next stage in 70 has no agents available") != std::string::npos) return "available -";
        std::smatch stage;
        if (!std::regex_search(log, stage, std::regex("Next stage in 70 has [0-9]+ agents available, ([0-9, ]*) selected")))
            return std::string();
        return "available " + std::regex_replace(stage[1].str(), std::regex(", "), ",");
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

    started_pbx pbx;
    peer_process phone;
    peer_process ringer;
    peer_process callee;
    peer_process caller;
    std::filesystem::path phone_output;
    int probes = 0;
};


TEST_F(queue_agents, availability_follows_registration_do_not_disturb_and_calls)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("ss");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);

    // Nobody ever registered: no agent can be offered the call, and the
    // queue counts its agents as unregistered (not as logged out).
    EXPECT_EQ(probe(), "unregistered");

    // baresip registers 40.
    ASSERT_TRUE(start_phone());
    ASSERT_TRUE(wait_until([&] { return registered("1"); }, seconds(15), milliseconds(100))) << report();
    EXPECT_EQ(probe(), "available 40");

    // sipp registers 41, whose contact is the callee's port.
    ASSERT_EQ(run_sipp("register41", register_steps("41", "5070"), "41", "secret41-Zw", 5071), 0) << report();
    // Its row reaches the file within the round of the bindings' writes.
    ASSERT_TRUE(wait_until([&] { return registered("2"); }, seconds(15), milliseconds(100))) << report();
    // 41's phone rings for each call the queue offers it, until the caller
    // gives up; it makes way for the callee further down.
    const std::string ring = "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "41", "") +
                             "  <recv request=\"CANCEL\"/>\n" + sipp_answer_in_dialog("200 OK", "41", "") +
                             cancelled_invite_steps();
    ASSERT_TRUE(ringer.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", write_scenario("ringer", ring), "-t", "u1",
                              "-i", "127.0.0.1", "-p", "5070", "-m", "50", "-nostdin", "-trace_err", "-error_file",
                              (pbx.folder.folder / "ringer_errors.txt").string()},
                             (pbx.folder.folder / "ringer_out.txt").string(),
                             (pbx.folder.folder / "ringer_err.txt").string()));
    EXPECT_EQ(probe(), "available 40,41");

    // Do-not-disturb from the phones: 41 first, then 40 as well, so that
    // every agent counts as logged out; then both off again. Each switch
    // is recorded in the queue's history.
    ASSERT_EQ(run_sipp("dnd41on", do_not_disturb_steps("41", true), "41", "secret41-Zw", 5073), 0) << report();
    ASSERT_TRUE(wait_until([&] { return history("2").size() == 1; }, seconds(5), milliseconds(50))) << report();
    EXPECT_EQ(probe(), "available 40");
    EXPECT_NE(read_text(pbx.log).find("Extension 41 is on DND"), std::string::npos);
    ASSERT_EQ(run_sipp("dnd40on", do_not_disturb_steps("40", true), "40", "secret40-Xq", 5073), 0) << report();
    ASSERT_TRUE(wait_until([&] { return history("1").size() == 1; }, seconds(5), milliseconds(50))) << report();
    EXPECT_EQ(probe(), "logged out");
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
    EXPECT_EQ(probe(), "available 40,41");

    // The agent-state key of 41's phone logs it out of the queue and in
    // again (put first), each with its history row.
    ASSERT_EQ(run_sipp("logoff41", agent_state_steps("41", "loggedOff"), "41", "secret41-Zw", 5073), 0) << report();
    ASSERT_TRUE(wait_until([&] { return queue_agents_row() == "40"; }, seconds(5), milliseconds(50))) << report();
    EXPECT_EQ(probe(), "available 40");
    ASSERT_EQ(run_sipp("logon41", agent_state_steps("41", "loggedOn"), "41", "secret41-Zw", 5073), 0) << report();
    ASSERT_TRUE(wait_until([&] { return queue_agents_row() == "41 40"; }, seconds(5), milliseconds(50))) << report();
    // The history row reaches its file apart from the queue's row.
    ASSERT_TRUE(wait_until([&] { return history("2").size() == 4; }, seconds(5), milliseconds(50))) << report();
    EXPECT_EQ(history("2"), (std::vector<std::string>{"false dnd", "true dnd", "false login", "true login"}));
    EXPECT_EQ(probe(), "available 40,41");

    // 42 calls 41, which answers; while they talk, 41 has another call.
    const std::string body = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                             "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
    ringer.stop(SIGKILL);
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
    const std::string caller_steps = talk.start() + sipp_recv(180) + sipp_recv(200) +
                                     talk.request("ACK", 2, true) + "  <pause milliseconds=\"8000\"/>\n" +
                                     talk.request("BYE", 3, true) + sipp_recv(200);
    const std::string file = write_scenario("talk", caller_steps);
    // Earlier probes connected calls of their own: only a line written
    // after this call starts tells that it is connected.
    const size_t talk_start = read_text(pbx.log).size();
    ASSERT_TRUE(caller.start({"ip", "netns", "exec", ns->name, "sipp", server_address, "-sf", file, "-t", "u1", "-i",
                              "127.0.0.1", "-p", "5082", "-mi", "127.0.0.1", "-mp", "6200", "-au", "42", "-ap",
                              "secret42-Kp", "-auth_uri", "41@pbx.example.test", "-m", "1", "-nostdin", "-timeout",
                              "40s", "-timeout_error"},
                             (pbx.folder.folder / "talk_out.txt").string(),
                             (pbx.folder.folder / "talk_err.txt").string()));
    const std::regex connected("Call state for call object [0-9]+: connected");
    ASSERT_TRUE(wait_until([&] { return std::regex_search(read_text(pbx.log).substr(talk_start), connected); },
                           seconds(15), milliseconds(50)))
        << report();
    EXPECT_EQ(probe(), "available 40");
    EXPECT_NE(read_text(pbx.log).find("Extension 41 has another call"), std::string::npos);
    int callee_code = -1, caller_code = -1;
    EXPECT_TRUE(wait_until([&] { return process_ended(callee, callee_code) && process_ended(caller, caller_code); },
                           seconds(20), milliseconds(100)))
        << report();
    EXPECT_EQ(caller_code, 0) << report();
    EXPECT_EQ(callee_code, 0) << report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
