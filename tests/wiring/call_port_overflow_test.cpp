// More calls at once than the engine's call ports hold: a started vantrel
// takes calls from extension 40 to 41, whose registered sipp answers each,
// while 40's call to its own mailbox holds one port more, so that the ports
// fill up with a call whose leg to 41 is still to be placed. Calls that find
// no port are refused, some only after their call object placed its leg,
// which then finds no port; every call gets its answer or its refusal, and
// once all have ended the SNMP agent counts no call object and no leg, and
// 41 takes a new call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

// More calls than the 512 ports hold with two legs each, at a pace at which
// every challenge of the one calling account is answered in time.
constexpr int burst_calls = 300;
constexpr int calls_per_second = 100;
// Each answered call is held this long, so that the whole burst is up at
// once even where a busy machine places it at a fifth of that pace: held
// for less, the first calls ended before the ports filled and no leg was
// ever refused.
constexpr int burst_held_ms = 15000;

std::string offer()
{
    return "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
           "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
}

// The ACK of a refusal of the INVITE with that CSeq: it belongs to the
// INVITE's transaction, whose branch the Via of the refusal carries.
std::string refusal_ack(const std::string& dialled, int cseq)
{
    return R"(
  <send>
    <![CDATA[
ACK sip:)" + dialled + R"(@pbx.example.test SIP/2.0
[last_Via:]
From: "Anna" <sip:40@pbx.example.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:)" + dialled + R"(@pbx.example.test>[peer_tag_param]
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)";
}

// Extension 40 calls the number; an answered call is held for held_ms, then
// ended by its BYE. With refusals allowed, a refusal of either INVITE (the
// challenged one or the one with credentials) is acknowledged and ends the
// call as well; so does a second challenge, which the server gives when the
// nonce of the first was dropped among the many one account holds at once.
std::string caller_steps(const std::string& dialled, int held_ms, bool refusals_allowed)
{
    const sipp_caller caller{"40", dialled, offer()};
    auto refused = [&](const std::vector<int>& codes, const char* label) {
        std::string steps;
        if (!refusals_allowed) return steps;
        for (int code : codes)
            steps += "  <recv response=\"" + std::to_string(code) + "\" optional=\"true\" next=\"" + label + "\"/>\n";
        return steps;
    };
    const std::string first_refusals = refused({503}, "refused_first");
    // The ACK of the challenge takes the branch of the first INVITE, the
    // fourth step back with its possible refusal, else the third.
    std::string steps = caller.invite(1, false) + sipp_recv(100, true) + first_refusals + sipp_recv(401, false, true) +
                        caller.request("ACK", 1, true, first_refusals.empty() ? 3 : 4) + caller.invite(2, true) +
                        sipp_recv(100, true) + sipp_recv(180, true) + sipp_recv(183, true) +
                        refused({401, 480, 486, 500, 503}, "refused") + sipp_recv(200) + caller.request("ACK", 2, true) +
                        "  <pause milliseconds=\"" + std::to_string(held_ms) + "\"/>\n" +
                        caller.request("BYE", 3, true) + sipp_recv(200);
    if (refusals_allowed) {
        steps += "  <nop next=\"done\"/>\n  <label id=\"refused_first\"/>\n" + refusal_ack(dialled, 1) +
                 "  <nop next=\"done\"/>\n  <label id=\"refused\"/>\n" + refusal_ack(dialled, 2) +
                 "  <label id=\"done\"/>\n";
    }
    return steps;
}

// Every INVITE rings and is answered; the caller's BYE ends the call.
std::string callee_steps()
{
    return "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "41", std::string()) +
           sipp_answer_in_dialog("200 OK", "41", offer()) + "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
           sipp_answer_last();
}

class call_port_overflow : public namespace_suite<call_port_overflow> {
public:
    static constexpr const char* namespace_tag = "overflow";

protected:
    void TearDown() override
    {
        callee.stop();
        pbx.server.stop();
    }

    long long figure(int id) { return snmp_figure(*ns, "overflow-community", id); }

    // The sipp command of extension 40 calling the number from its own
    // port: calls calls, all at once at most, each held for held_ms.
    std::vector<std::string> caller_command(const std::string& name, const std::string& dialled, int held_ms,
                                            bool refusals_allowed, int calls, int port)
    {
        const std::string file = pbx.write_sipp_scenario(name, caller_steps(dialled, held_ms, refusals_allowed));
        return {"ip", "netns", "exec", ns->name, "timeout", "120", "sipp", "127.0.0.1:5060", "-sf", file, "-t",
                "u1", "-i", "127.0.0.1", "-p", std::to_string(port), "-mi", "127.0.0.1", "-mp",
                std::to_string(port + 1000), "-au", "40", "-ap", "secret40-Xq", "-auth_uri",
                dialled + "@pbx.example.test", "-aa", "-m", std::to_string(calls), "-l", std::to_string(calls), "-r",
                std::to_string(calls_per_second), "-rp", "1000", "-nostdin", "-timeout", "90s", "-timeout_error",
                "-trace_err", "-error_file", (pbx.folder.folder / (name + "_errors.txt")).string()};
    }
    // Runs the caller to its end; its exit code (1 when some call failed).
    int run_caller(const std::string& name, const std::string& dialled, int held_ms, bool refusals_allowed,
                   int calls, int port)
    {
        peer_process caller;
        if (!caller.start(caller_command(name, dialled, held_ms, refusals_allowed, calls, port),
                          (pbx.folder.folder / (name + "_out.txt")).string(),
                          (pbx.folder.folder / (name + "_err.txt")).string()))
            return -1;
        return caller.exit_code(seconds(130));
    }

    started_pbx pbx;
    peer_process callee;
};

TEST_F(call_port_overflow, a_burst_beyond_the_call_ports_leaves_no_call_behind)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("snmpget");
    // 41 has no mailbox, so that a call it cannot take ends in a refusal.
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_row_columns(dir / "extensions" / "2.xml", "<mb_enable>false</mb_enable>");
    };
    // The guards against floods of new calls are lifted, as for a load test.
    ASSERT_TRUE(pbx.start(*ns, "<max_udp_invite>0</max_udp_invite><performance_limit>0</performance_limit>"
                               "<camp_enabled>false</camp_enabled><log_event_general>5</log_event_general>" +
                                   snmp_agent_settings("overflow-community")))
        << pbx.report();

    const std::string registration = pbx.write_sipp_scenario("register", register_steps("41", "5070"));
    ASSERT_EQ(std::system(ns->inside("timeout 20 sipp 127.0.0.1:5060 -sf " + registration +
                                     " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw -auth_uri pbx.example.test"
                                     " -m 1 -nostdin -timeout 10s -timeout_error >" +
                                     (pbx.folder.folder / "register_out.txt").string() + " 2>&1")
                              .c_str()),
              0)
        << pbx.report();
    const std::string answering = pbx.write_sipp_scenario("callee", callee_steps());
    ASSERT_TRUE(callee.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", answering, "-t", "u1", "-i",
                              "127.0.0.1", "-p", "5070", "-mi", "127.0.0.1", "-mp", "7000", "-aa", "-nostdin",
                              "-m", "100000", "-trace_err", "-error_file",
                              (pbx.folder.folder / "callee_errors.txt").string()},
                             (pbx.folder.folder / "callee_out.txt").string(),
                             (pbx.folder.folder / "callee_err.txt").string()));

    // First one call that holds a single port, 40's own mailbox, so that
    // the ports fill up with one call whose leg is still to be placed.
    peer_process mailbox_caller;
    ASSERT_TRUE(mailbox_caller.start(caller_command("mailbox", "40", 15000, false, 1, 5076),
                                     (pbx.folder.folder / "mailbox_out.txt").string(),
                                     (pbx.folder.folder / "mailbox_err.txt").string()));
    ASSERT_TRUE(wait_until([&] { return figure(13) == 1; }, seconds(20), milliseconds(100))) << pbx.report();
    // Every call of the burst is answered or refused: none is left waiting.
    EXPECT_EQ(run_caller("burst", "41", burst_held_ms, true, burst_calls, 5080), 0) << pbx.report();
    EXPECT_EQ(mailbox_caller.exit_code(seconds(60)), 0) << pbx.report();
    const std::string log = read_text(pbx.log);
    const int unplaced = count_of(log, "Cannot allocate Call-ID ");
    const std::string burst_out = read_text(pbx.folder.folder / "burst_out.txt");
    std::printf("%d calls, %d placed legs found no call port; the caller's answers:\n%s\n", burst_calls, unplaced,
                burst_out.substr(burst_out.find("INVITE ----------> "), 1400).c_str());
    // The burst went beyond the ports: some leg placed for a call found none.
    ASSERT_GT(unplaced, 0) << pbx.report();

    long long call_objects = -1, call_legs = -1;
    const bool all_gone = wait_until(
        [&] {
            call_objects = figure(1);
            call_legs = figure(13);
            return call_objects == 0 && call_legs == 0;
        },
        seconds(90), milliseconds(500));
    std::printf("after the burst: %lld call objects, %lld legs\n", call_objects, call_legs);
    EXPECT_TRUE(all_gone) << call_objects << " call objects and " << call_legs << " legs left\n" << pbx.report();

    // 41 is not held busy by anything the burst left: a new call is answered.
    EXPECT_EQ(run_caller("after", "41", 500, false, 1, 5090), 0) << pbx.report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
