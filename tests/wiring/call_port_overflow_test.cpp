// More calls at once than the engine's call ports hold: a started vantrel
// takes calls from extension 40 to 41, whose registered sipp answers each.
// 40's call to its own mailbox holds one port and 255 answered calls to 41
// hold two each, until the test releases them: 511 of the 512 ports, counted
// by the SNMP agent before anything else is sent. Each further call then
// takes the last port for its own leg, and the leg its call object places to
// 41 finds none: every such call is refused. Once the held calls are
// released and have ended, the SNMP agent counts no call object and no leg,
// and 41 takes a new call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_release.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

// The engine's call ports; a call to 41 holds two, the caller's leg and
// the one placed to 41, a call to the caller's own mailbox one.
constexpr int call_ports = 512;
constexpr int held_calls = (call_ports - 1) / 2;
// Each of these comes when the ports are full but one.
constexpr int overflow_calls = 5;
constexpr int calls_per_second = 50;

std::string offer()
{
    return "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
           "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
}

// The ACK of a challenge or refusal of the INVITE with that CSeq (a number
// or a sipp variable): it belongs to the INVITE's transaction, whose branch
// the Via of the answer carries.
std::string non_2xx_ack(const std::string& dialled, const std::string& cseq)
{
    return R"(
  <send>
    <![CDATA[
ACK sip:)" + dialled + R"(@pbx.example.test SIP/2.0
[last_Via:]
From: "Anna" <sip:40@pbx.example.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:)" + dialled + R"(@pbx.example.test>[peer_tag_param]
Call-ID: [call_id]
CSeq: )" + cseq + R"( ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)";
}

std::string non_2xx_ack(const std::string& dialled, int cseq)
{
    return non_2xx_ack(dialled, std::to_string(cseq));
}

// How a call of the caller's ends.
enum class ending {
    // Answered, then held until the test releases it, and ended by its BYE.
    held_until_released,
    // Answered and ended by its BYE half a second later.
    brief,
    // Refused after the challenge was answered (an answer fails the call).
    refused,
};

// The answers to the INVITE with credentials and CSeq cseq, and what
// follows. A second challenge of this INVITE (the server may have dropped
// the nonce of the first among the many one account is given at once) is
// answered once more with the next CSeq. A challenge repeated for an
// earlier INVITE (the server answers that INVITE's retransmission, or
// repeats its answer, when a busy machine held the ACK back) is
// acknowledged again, and this INVITE's answers are still awaited. Labels
// and variables carry the CSeq, so that both paths can be written out.
std::string answered_steps(const sipp_caller& caller, int cseq, ending how, bool second_challenge_allowed)
{
    const std::string n = std::to_string(cseq);
    std::string steps = "  <label id=\"wait" + n + "\"/>\n" + sipp_recv(100, true) + sipp_recv(180, true) +
                        sipp_recv(183, true) + "  <recv response=\"401\" optional=\"true\" auth=\"true\" next=\"challenged" +
                        n + "\">\n    <action>\n      <ereg regexp=\"(^|[^0-9])" + n +
                        " INVITE\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"fresh" + n +
                        "\"/>\n      <ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"challenged_cseq" + n +
                        "\"/>\n    </action>\n  </recv>\n";
    if (how == ending::refused) {
        for (int code : {480, 486, 500})
            steps += "  <recv response=\"" + std::to_string(code) + "\" optional=\"true\" next=\"refused" + n + "\"/>\n";
        steps += sipp_recv(503) + "  <label id=\"refused" + n + "\"/>\n" + non_2xx_ack(caller.dialled, cseq);
    } else {
        steps += sipp_recv(200) + caller.request("ACK", cseq, true);
        if (how == ending::held_until_released) steps += sipp_held_until_released();
        else steps += "  <pause milliseconds=\"500\"/>\n";
        steps += caller.request("BYE", cseq + 1, true) + sipp_recv(200);
    }
    steps += "  <nop next=\"done\"/>\n  <label id=\"challenged" + n + "\"/>\n  <nop test=\"fresh" + n +
             "\" next=\"again" + n + "\"/>\n" + non_2xx_ack(caller.dialled, "[$challenged_cseq" + n + "]") +
             "  <nop next=\"wait" + n + "\"/>\n  <label id=\"again" + n + "\"/>\n" + non_2xx_ack(caller.dialled, cseq);
    // A third challenge ends the call unanswered.
    if (!second_challenge_allowed) return steps + "  <nop next=\"done\"/>\n";
    return steps + caller.invite(cseq + 1, true) + answered_steps(caller, cseq + 1, how, false);
}

// Extension 40 calls the number: the 401 challenge, its ACK and the INVITE
// with credentials, then the ending given. Where a refusal is expected, one
// may come before the challenge too, when no port is free at all.
std::string caller_steps(const std::string& dialled, ending how)
{
    const sipp_caller caller{"40", dialled, offer()};
    std::string steps = caller.invite(1, false) + sipp_recv(100, true);
    if (how == ending::refused) steps += "  <recv response=\"503\" optional=\"true\" next=\"refused_first\"/>\n";
    steps += sipp_recv(401, false, true) + non_2xx_ack(dialled, 1) + caller.invite(2, true) +
             answered_steps(caller, 2, how, true);
    if (how == ending::refused)
        steps += "  <nop next=\"done\"/>\n  <label id=\"refused_first\"/>\n" + non_2xx_ack(dialled, 1);
    return steps + "  <label id=\"done\"/>\n";
}

// Every INVITE rings and is answered; the caller's BYE ends the call. The
// server sends the INVITE again when a busy machine held the answer back
// past its retransmission timer: the answer is sent again.
std::string callee_steps()
{
    return "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "41", std::string()) +
           "  <label id=\"answer\"/>\n" + sipp_answer_in_dialog("200 OK", "41", offer()) +
           "  <recv request=\"INVITE\" optional=\"true\" next=\"answer\"/>\n  <recv request=\"ACK\"/>\n"
           "  <recv request=\"BYE\"/>\n" + sipp_answer_last();
}

class call_port_overflow : public namespace_suite<call_port_overflow> {
public:
    static constexpr const char* namespace_tag = "overflow";

protected:
    void TearDown() override
    {
        for (peer_process* caller : {&holder, &mailbox_caller}) caller->stop(SIGKILL);
        callee.stop();
        pbx.server.stop();
    }

    long long figure(int id) { return snmp_figure(*ns, "overflow-community", id); }

    // The sipp command of extension 40 calling the number from its own
    // port: calls calls, at most limit at once, its Call-IDs
    // <name>-<n>@127.0.0.1. The run's own time-out only guards against a hang.
    // An answer repeated for an earlier request of the call (a provisional
    // one of the INVITE it has answered again, say) is passed over, as a
    // phone does, instead of failing the call.
    std::vector<std::string> caller_command(const std::string& name, const std::string& dialled, ending how,
                                            int calls, int limit, int port)
    {
        const std::string file = pbx.write_sipp_scenario(name, caller_steps(dialled, how));
        std::vector<std::string> command = {
            "ip", "netns", "exec", ns->name, "timeout", "600", "sipp", "127.0.0.1:5060", "-sf", file, "-t", "u1", "-i",
            "127.0.0.1", "-p", std::to_string(port), "-mi", "127.0.0.1", "-mp", std::to_string(port + 1000), "-au",
            "40", "-ap", "secret40-Xq", "-auth_uri", dialled + "@pbx.example.test", "-aa", "-m",
            std::to_string(calls), "-l", std::to_string(limit), "-r", std::to_string(calls_per_second), "-rp", "1000",
            "-nostdin", "-timeout", "540s", "-timeout_error", "-default_behaviors", "all,-abortunexp", "-trace_err",
            "-error_file",
            (pbx.folder.folder / (name + "_errors.txt")).string()};
        for (const std::string& option : sipp_held_call_options(pbx.folder.folder, name)) command.push_back(option);
        return command;
    }
    bool start_caller(peer_process& caller, const std::string& name, const std::string& dialled, ending how,
                      int calls, int limit, int port)
    {
        return caller.start(caller_command(name, dialled, how, calls, limit, port),
                            (pbx.folder.folder / (name + "_out.txt")).string(),
                            (pbx.folder.folder / (name + "_err.txt")).string());
    }
    // Runs the caller to its end; its exit code (1 when some call failed).
    int run_caller(const std::string& name, const std::string& dialled, ending how, int calls, int limit, int port)
    {
        peer_process caller;
        if (!start_caller(caller, name, dialled, how, calls, limit, port)) return -1;
        return caller.exit_code(seconds(600));
    }
    started_pbx pbx;
    peer_process callee;
    peer_process mailbox_caller;
    peer_process holder;
};

TEST_F(call_port_overflow, calls_beyond_the_call_ports_are_refused_and_leave_no_call_behind)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("snmpget");
    REQUIRE_PEER("python3");
    // 41 has no mailbox, so that a call it cannot take ends in a refusal.
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_row_columns(dir / "extensions" / "2.xml", "<mb_enable>false</mb_enable>");
    };
    // The guards against floods of new calls are lifted, as for a load test;
    // the held calls, which send no media, are not ended for the lack of it
    // while the test holds them.
    ASSERT_TRUE(pbx.start(*ns, "<max_udp_invite>0</max_udp_invite><performance_limit>0</performance_limit>"
                               "<timeout_connected>3600</timeout_connected>"
                               "<camp_enabled>false</camp_enabled><log_event_general>5</log_event_general>" +
                                   snmp_agent_settings("overflow-community")))
        << pbx.report();

    const std::string registration = pbx.write_sipp_scenario("register", register_steps("41", "5070"));
    ASSERT_EQ(std::system(ns->inside("timeout 120 sipp 127.0.0.1:5060 -sf " + registration +
                                     " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw -auth_uri pbx.example.test"
                                     " -m 1 -nostdin -timeout 100s -timeout_error >" +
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
    ASSERT_TRUE(wait_for_udp_listener(*ns, 5070)) << pbx.report();

    // The ports fill up to all but one: 40's own mailbox holds one, the
    // calls to 41 two each. Each count is waited for, however long a busy
    // machine takes to place the calls; a caller that ended has failed.
    ASSERT_TRUE(start_caller(mailbox_caller, "mailbox", "40", ending::held_until_released, 1, 1, 5076));
    ASSERT_TRUE(wait_until([&] { return figure(13) == 1 || !mailbox_caller.running(); }, busy_machine_bound,
                           milliseconds(100)) &&
                mailbox_caller.running())
        << pbx.report();
    ASSERT_TRUE(start_caller(holder, "held", "41", ending::held_until_released, held_calls, held_calls, 5080));
    long long legs = -1;
    ASSERT_TRUE(wait_until(
                    [&] {
                        legs = figure(13);
                        return legs == 2 * held_calls + 1 || !holder.running();
                    },
                    minutes(5), milliseconds(250)) &&
                holder.running())
        << legs << " legs\n" << pbx.report();

    // Every further call is refused, none left waiting: its own leg takes
    // the last port, and the leg placed to 41 finds none.
    EXPECT_EQ(run_caller("overflow", "41", ending::refused, overflow_calls, 1, 5084), 0) << pbx.report();
    const int unplaced = count_of(read_text(pbx.log), "Cannot allocate Call-ID ");
    std::printf("%lld legs held, %d calls beyond them; %d placed legs found no call port\n", legs, overflow_calls,
                unplaced);
    ASSERT_GT(unplaced, 0) << pbx.report();

    // The held calls end once released.
    EXPECT_TRUE(release_sipp_calls(*ns, pbx.folder.folder, "held", held_calls, 5080)) << pbx.report();
    EXPECT_TRUE(release_sipp_calls(*ns, pbx.folder.folder, "mailbox", 1, 5076)) << pbx.report();
    EXPECT_EQ(holder.exit_code(busy_machine_bound), 0) << pbx.report();
    EXPECT_EQ(mailbox_caller.exit_code(busy_machine_bound), 0) << pbx.report();
    long long call_objects = -1, call_legs = -1;
    const bool all_gone = wait_until(
        [&] {
            call_objects = figure(1);
            call_legs = figure(13);
            return call_objects == 0 && call_legs == 0;
        },
        busy_machine_bound, milliseconds(500));
    std::printf("after the calls: %lld call objects, %lld legs\n", call_objects, call_legs);
    EXPECT_TRUE(all_gone) << call_objects << " call objects and " << call_legs << " legs left\n" << pbx.report();

    // 41 is not held busy by anything the calls left: a new call is answered.
    EXPECT_EQ(run_caller("after", "41", ending::brief, 1, 1, 5090), 0) << pbx.report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
