// Hunt groups through both halves of a started vantrel. Members 41, 42 and
// 43 are sipp phones registered with the server; a sipp on 127.0.0.2 is the
// gateway behind trunk "Gateway", reached through the dial plan's leading 9.
// Group 60 rings 41 and 42 for five seconds, then 42 and 43 for three, and
// ends on the gateway: 41's CANCEL says whether the call was completed
// elsewhere by the group's st2_miss, 42 rings on through the move and 43
// starts with it; members see the group's text beside the caller's name;
// a watcher of the group sees its lamp follow the call.
// Night service rings only the night target. A black-listed caller from
// the gateway is refused and the domain's administrators get the mail (an
// aiosmtpd sink). A member reached on a cell phone through the gateway
// hears the confirmation prompt (tone-coded, found in the capture) and
// connects with 1; one that answers and says nothing does not keep the next
// stage from ringing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/packet_capture.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_notifies.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/tls_peers.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

constexpr int gateway_media_port = 6402;

std::string scenario(const std::string& name, const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" + steps +
           "</scenario>\n";
}

// A member's phone that rings until it is cancelled.
std::string rings_until_cancelled(const std::string& user)
{
    return "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", user, "") +
           "  <recv request=\"CANCEL\"/>\n" + sipp_answer_in_dialog("200 OK", user, "") + cancelled_invite_steps();
}

// A phone that rings, answers and waits for the server's BYE.
std::string answers(const std::string& user)
{
    return "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", user, "") +
           sipp_answer_in_dialog("200 OK", user, sipp_pcmu_offer()) + "  <recv request=\"ACK\"/>\n" +
           "  <recv request=\"BYE\"/>\n" + sipp_answer_in_dialog("200 OK", user, "");
}

// The gateway answers, and after a pause sends the key by INFO inside the
// call (From and To of the ACK swapped, to the server's Contact); without a
// key it only waits for the BYE.
std::string gateway_answers(const std::string& number, const std::string& key)
{
    std::string steps = R"(  <recv request="INVITE">
    <action>
      <ereg regexp="^INVITE sip:[+]?1?)" + number + R"(@127.0.0.2:5080" search_in="msg" check_it="true" assign_to="uri"/>
    </action>
  </recv>
  <Reference variables="uri"/>
)" + sipp_answer_in_dialog("200 OK", "carrier", sipp_pcmu_offer());
    if (key.empty()) return steps + "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
                            sipp_answer_in_dialog("200 OK", "carrier", "");
    steps += R"(  <recv request="ACK">
    <action>
      <ereg regexp=".*" search_in="hdr" header="From:" check_it="true" assign_to="peer"/>
      <ereg regexp=".*" search_in="hdr" header="To:" check_it="true" assign_to="own"/>
      <ereg regexp="sip:[^>;]*" search_in="hdr" header="Contact:" check_it="true" assign_to="contact"/>
    </action>
  </recv>
  <pause milliseconds="2500"/>
  <send retrans="500">
    <![CDATA[
INFO [$contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From:[$own]
To:[$peer]
Call-ID: [call_id]
CSeq: 1 INFO
Max-Forwards: 70
Content-Type: application/dtmf-relay
Content-Length: [len]

Signal=)" + key + R"(
Duration=160

    ]]>
  </send>
)" + sipp_recv(200);
    return steps + "  <recv request=\"BYE\"/>\n" + sipp_answer_in_dialog("200 OK", "carrier", "");
}

// The accounts beside the test data's 40 and 41, as row files: extensions
// 42, 43 and 44 (44 is reached on its cell phone only, and confirms), and
// the groups with their "hunts" rows.
struct group_row {
    std::string name;
    std::string columns;
};

void add_accounts(const std::filesystem::path& dir, const std::vector<group_row>& groups)
{
    int user = 3;
    auto add_user = [&](const std::string& name, const std::string& columns) {
        const std::string id = std::to_string(user);
        write_text(dir / "users" / (id + ".xml"),
                   "<row><alias>" + id + "</alias><domain>1</domain>" + columns + "</row>");
        write_text(dir / "user_alias" / (id + ".xml"),
                   "<row><user>" + id + "</user><domain>1</domain><name>" + name + "</name><display>" + name +
                       "</display></row>");
        return user++;
    };
    for (const char* name : {"42", "43", "44"}) {
        const int row = add_user(name, "<type>extensions</type><id>" + std::to_string(user) + "</id>");
        write_text(dir / "extensions" / (std::to_string(row) + ".xml"),
                   "<row><password>secret" + std::string(name) + "-Hq</password></row>");
    }
    add_row_columns(dir / "extensions/5.xml",
                    "<cell_hunt>true</cell_hunt><cell_conn>true</cell_conn><cell_dis>4155550144</cell_dis>");
    write_text(dir / "extensions/index.txt", "6\n");
    std::vector<std::string> hunt_rows;
    for (const group_row& group : groups) {
        hunt_rows.push_back("<row>" + group.columns + "</row>");
        add_user(group.name, "<type>hunts</type><id>" + std::to_string(hunt_rows.size()) +
                                 "</id><dial_plan>1</dial_plan><dialog_subscribe>40</dialog_subscribe>");
    }
    write_table_rows(dir, "hunts", hunt_rows);
    // The first group's direct inward number, which the gateway calls.
    write_text(dir / "user_alias" / (std::to_string(user) + ".xml"),
               "<row><user>6</user><domain>1</domain><name>+19785550160</name></row>");
    write_text(dir / "users/index.txt", std::to_string(user) + "\n");
    write_text(dir / "user_alias/index.txt", std::to_string(user + 1) + "\n");
}

// When each awaited message first showed in its sipp trace, polled
// together: the time is the one sipp wrote above the message, in seconds of
// the day.
struct awaited {
    std::filesystem::path file;
    std::string text;
    double seen = 0;
    bool found = false;
};

// The time of the trace's entry that holds the position: sipp heads each
// message with a line of dashes, the date and the time of day.
double trace_time(const std::string& trace, size_t at)
{
    const size_t head = trace.rfind("----- ", at);
    if (head == std::string::npos) return -1;
    std::smatch match;
    const std::string line = trace.substr(head, trace.find('\n', head) - head);
    if (!std::regex_search(line, match, std::regex("([0-9]{2}):([0-9]{2}):([0-9]{2}\\.[0-9]+)"))) return -1;
    return std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 + std::stod(match[3]);
}

class hunt_groups : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("huntgrp");
        scripts = tests_source() / "support";
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }

    bool start(const std::vector<group_row>& groups)
    {
        pbx.prepare = [&](const std::filesystem::path& dir) {
            add_accounts(dir, groups);
            write_table_rows(dir, "trunks",
                             {"<row><name>Gateway</name><domain>1</domain><reg_registrar>127.0.0.2:5080"
                              "</reg_registrar><glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf>"
                              "<ht>{to}</ht></row>"});
            write_office_dial_plan(dir, {1});
            // Numbers in global form, as cell phones are stored, go out
            // through the gateway too.
            write_table_rows(dir, "dial_plan_entry",
                             {"<row><id>1</id><preference>10</preference><trunk>1</trunk><pattern>9*</pattern></row>",
                              "<row><id>1</id><preference>20</preference><trunk>1</trunk><pattern>*</pattern></row>"});
            add_row_columns(dir / "domains/1.xml",
                            "<email_cdr>Desk &lt;desk@example.test&gt;</email_cdr><display>Example Office</display>"
                            "<email_from>PBX &lt;pbx@example.test&gt;</email_from>"
                            "<email_smtp>127.0.0.1:2527</email_smtp>");
            write_table_rows(dir, "adrbook",
                             {"<row><domain>1</domain><number>+14155550199</number><type>black</type></row>"});
            // The built-in files hold the mail templates.
            std::filesystem::copy_file(std::filesystem::path(VANTREL_BINARY).parent_path() / "vantrel.dat",
                                       dir / "vantrel.dat");
            std::filesystem::create_directories(dir / "audio_en");
            // The scan needs a prompt language: one file of the set is enough.
            std::filesystem::copy_file(std::filesystem::path(VANTREL_PROMPT_SET) / "audio_en/bi_1.wav",
                                       dir / "audio_en/bi_1.wav");
            prompts.add(dir / "audio_en", "aa_connect_call", 700);
        };
        return pbx.start(*ns, "<email_smtp>127.0.0.1:2527</email_smtp><smtp_starttls>false</smtp_starttls>"
                              "<email_from>PBX &lt;pbx@example.test&gt;</email_from>"
                              "<log_event_app>9</log_event_app><log_event_email>9</log_event_email>"
                              "<pw_pass>not-empty-here</pw_pass>");
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(file(name + ".xml"), scenario(name, steps));
        return file(name + ".xml");
    }

    // The member's phone registered with its contact on 127.0.0.1:port.
    bool register_phone(const std::string& extension, const std::string& password, int port)
    {
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    write_scenario("register" + extension,
                                                   register_steps(extension, std::to_string(port))) +
                                    " -t u1 -i 127.0.0.1 -p " + std::to_string(port + 100) + " -au " + extension +
                                    " -ap " + password + " -auth_uri pbx.example.test -m 1 -nostdin -timeout 10s "
                                    "-timeout_error >" + file("register" + extension + "_out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool register_members()
    {
        return register_phone("41", "secret41-Zw", 5071) && register_phone("42", "secret42-Hq", 5072) &&
               register_phone("43", "secret43-Hq", 5073);
    }

    // sipp takes four ports from its media port on.
    static int media_port(int sip_port) { return 7000 + (sip_port - 5000) * 10; }

    // A sipp that answers on the address and port with the steps, its
    // messages traced to NAME_messages.txt.
    bool start_peer(peer_process& peer, const std::string& name, const std::string& address, int port,
                    const std::string& steps, std::vector<std::string> extra = {})
    {
        std::filesystem::remove(file(name + "_messages.txt"));
        std::vector<std::string> command = {
            "ip", "netns", "exec", ns->name, "sipp", "-sf", write_scenario(name, steps), "-t", "u1", "-i", address,
            "-p", std::to_string(port), "-mi", address, "-mp", std::to_string(media_port(port)), "-m", "1", "-nostdin",
            "-timeout", "40s", "-timeout_error", "-trace_msg", "-message_file", file(name + "_messages.txt"),
            "-trace_err", "-error_file", file(name + "_errors.txt")};
        command.insert(command.end(), extra.begin(), extra.end());
        // Ready once it listens: an INVITE to a port not yet bound is
        // refused, and the call goes on without that member.
        return peer.start(command, file(name + "_out.txt"), file(name + "_err.txt")) &&
               wait_for_udp_listener(*ns, port);
    }

    // Extension 40 calls the number from 127.0.0.1:5090, takes the answer
    // and hangs up after hold_ms. The INFOs that tell it whom it now calls
    // are answered whenever they come.
    bool start_caller(peer_process& caller, const std::string& number, int hold_ms)
    {
        const sipp_caller anna{"40", number, sipp_pcmu_offer()};
        const std::string steps =
            anna.start() + "  <label id=\"1\"/>\n" + "  <recv response=\"180\" optional=\"true\" next=\"1\"/>\n" +
            "  <recv response=\"183\" optional=\"true\" next=\"1\"/>\n" +
            "  <recv request=\"INFO\" optional=\"true\" next=\"2\"/>\n" +
            "  <recv response=\"200\" next=\"3\"/>\n  <label id=\"2\"/>\n" + sipp_answer_last() +
            "  <nop next=\"1\"/>\n  <label id=\"3\"/>\n" + anna.request("ACK", 2, true) + "  <label id=\"5\"/>\n" +
            "  <recv request=\"INFO\" timeout=\"" + std::to_string(hold_ms) + "\" ontimeout=\"4\"/>\n" +
            sipp_answer_last() + "  <nop next=\"5\"/>\n  <label id=\"4\"/>\n" + anna.request("BYE", 3, true) +
            sipp_recv(200);
        std::filesystem::remove(file("caller_messages.txt"));
        return caller.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                             write_scenario("caller", steps), "-t", "u1", "-i", "127.0.0.1", "-p", "5090", "-mi",
                             "127.0.0.1", "-mp", std::to_string(media_port(5090)), "-au", "40", "-ap", "secret40-Xq", "-auth_uri",
                             number + "@pbx.example.test", "-m", "1", "-nostdin", "-timeout", "40s",
                             "-timeout_error", "-trace_msg", "-message_file", file("caller_messages.txt"),
                             "-trace_err", "-error_file", file("caller_errors.txt")},
                            file("caller_out.txt"), file("caller_err.txt"));
    }

    // Polls the files until every text showed or the bound passed; false
    // when one never did.
    static bool follow(std::vector<awaited>& events, milliseconds bound)
    {
        return wait_until(
            [&] {
                bool all = true;
                for (awaited& event : events) {
                    const std::string trace = read_text(event.file);
                    const size_t at = trace.find(event.text);
                    if (!event.found && at != std::string::npos) {
                        event.found = true;
                        event.seen = trace_time(trace, at);
                    }
                    all = all && event.found;
                }
                return all;
            },
            bound, milliseconds(20));
    }

    awaited request_to(const std::string& peer, const std::string& method)
    {
        return {file(peer + "_messages.txt"), "\n" + method + " sip:"};
    }

    // The exit code of a peer once it ended within the bound; -1 otherwise.
    static int exit_code(peer_process& peer, milliseconds bound = seconds(30))
    {
        int code = -1;
        wait_until(
            [&] {
                int status = 0;
                if (peer.pid <= 0 || waitpid(peer.pid, &status, WNOHANG) != peer.pid) return false;
                peer.pid = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            bound, milliseconds(100));
        return code;
    }

    // The first request of the method in a peer's trace, head and body.
    std::string first_request(const std::string& peer, const std::string& method)
    {
        const std::string text = read_text(file(peer + "_messages.txt"));
        const size_t start = text.find("\n" + method + " sip:");
        if (start == std::string::npos) return std::string();
        const size_t end = text.find("\n-----", start);
        return text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    }

    int count_requests(const std::string& peer, const std::string& method)
    {
        return count_of(read_text(file(peer + "_messages.txt")), "\n" + method + " sip:");
    }

    std::string report()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.folder.folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find("_errors.txt") != std::string::npos || name.find("_messages.txt") != std::string::npos ||
                name.find("_out.txt") != std::string::npos)
                text += "--- " + name + "\n" + read_text(entry.path());
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    inline static std::filesystem::path scripts;
    started_pbx pbx;
    prompt_finder::tone_prompt_set prompts;
};

network_namespace* hunt_groups::ns = nullptr;

double seconds_between(const awaited& from, const awaited& to)
{
    return to.seen - from.seen;
}

// What a dialog-info body says of the group's lamp: "empty", "early",
// "confirmed", or the body itself.
std::string lamp_of(const std::string& body)
{
    const bool early = body.find("<state>early</state>") != std::string::npos;
    const bool confirmed = body.find("<state>confirmed</state>") != std::string::npos;
    if (early && !confirmed) return "early";
    if (confirmed && !early) return "confirmed";
    if (body.find("<dialog ") == std::string::npos && body.find("</dialog-info>") != std::string::npos)
        return "empty";
    return body;
}

const std::string stage_columns =
    "<st1_ext>41 42</st1_ext><st1_dur>5</st1_dur><st2_ext>42 43</st2_ext><st2_dur>3</st2_dur>"
    "<st4_ext>914155550123</st4_ext>";

TEST_F(hunt_groups, stages_cancel_the_leaving_member_ring_on_the_others_and_end_on_the_gateway)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start({{"60", stage_columns + "<from_header>display</from_header><display>Sales</display>"},
                       {"61", stage_columns + "<st2_miss>true</st2_miss>"}}))
        << read_text(pbx.log);
    ASSERT_TRUE(register_members()) << report();

    peer_process watcher;
    std::vector<std::string> watcher_command = {
        "ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
        write_scenario("watcher", sipp_watcher_steps("40", "60", "dialog", "application/dialog-info+xml")), "-t",
        "u1", "-i", "127.0.0.1", "-p", "5075", "-m", "1", "-nostdin", "-au", "40", "-ap", "secret40-Xq",
        "-auth_uri", "60@pbx.example.test", "-trace_msg", "-message_file", file("watcher_messages.txt"),
        "-trace_err", "-error_file", file("watcher_errors.txt")};
    ASSERT_TRUE(watcher.start(watcher_command, file("watcher_out.txt"), file("watcher_err.txt")));
    const auto lamps = [&] { return notifies_in(read_text(file("watcher_messages.txt"))); };
    ASSERT_TRUE(wait_until([&] { return lamps().size() == 1; }, seconds(15), milliseconds(100))) << report();

    for (const std::string group : {"60", "61"}) {
        const bool miss = group == "61";
        SCOPED_TRACE(miss ? "st2_miss true" : "st2_miss empty");
        peer_process phone41, phone42, phone43, gateway, caller;
        ASSERT_TRUE(start_peer(phone41, "phone41", "127.0.0.1", 5071, rings_until_cancelled("41")));
        ASSERT_TRUE(start_peer(phone42, "phone42", "127.0.0.1", 5072, rings_until_cancelled("42")));
        ASSERT_TRUE(start_peer(phone43, "phone43", "127.0.0.1", 5073, rings_until_cancelled("43")));
        ASSERT_TRUE(start_peer(gateway, "gateway", "127.0.0.2", 5080, gateway_answers("4155550123", "")));
        ASSERT_TRUE(start_caller(caller, group, 500));

        std::vector<awaited> events = {request_to("phone41", "INVITE"), request_to("phone42", "INVITE"),
                                       request_to("phone41", "CANCEL"), request_to("phone43", "INVITE"),
                                       request_to("phone42", "CANCEL"), request_to("phone43", "CANCEL"),
                                       request_to("gateway", "INVITE")};
        ASSERT_TRUE(follow(events, seconds(25))) << report();
        const awaited &invite41 = events[0], &invite42 = events[1], &cancel41 = events[2], &invite43 = events[3],
                      &cancel42 = events[4], &cancel43 = events[5], &gateway_invite = events[6];
        // Stage 1 rings both for five seconds; then 41 stops, 43 starts and
        // 42 rings on through stage 2's three seconds.
        EXPECT_LT(std::abs(seconds_between(invite41, invite42)), 1.0);
        EXPECT_GE(seconds_between(invite41, cancel41), 4.0);
        EXPECT_LE(seconds_between(invite41, cancel41), 7.0);
        EXPECT_LT(std::abs(seconds_between(cancel41, invite43)), 1.0);
        EXPECT_GE(seconds_between(invite43, cancel42), 2.0);
        EXPECT_LE(seconds_between(invite43, cancel42), 5.0);
        EXPECT_LT(std::abs(seconds_between(cancel42, cancel43)), 1.0);
        EXPECT_GE(seconds_between(cancel42, gateway_invite), -0.2);
        EXPECT_EQ(count_requests("phone42", "INVITE"), 1);

        // Members see the caller through the group: its text before the
        // caller's name where the group asks for it.
        EXPECT_NE(first_request("phone41", "INVITE")
                      .find(miss ? "From: \"Anna Berg\" <sip:40@" : "From: \"Sales (Anna Berg)\" <sip:40@"),
                  std::string::npos)
            << first_request("phone41", "INVITE");

        // The member who leaves stage 1 is told the call was taken elsewhere
        // unless the stage counts it as missed.
        const std::string cancel = first_request("phone41", "CANCEL");
        const bool completed_elsewhere =
            std::regex_search(cancel, std::regex("\nReason: *SIP *; *cause=200", std::regex::icase));
        EXPECT_EQ(completed_elsewhere, !miss) << cancel;

        EXPECT_EQ(exit_code(caller), 0) << report();
        for (peer_process* peer : {&phone41, &phone42, &phone43, &gateway}) EXPECT_EQ(exit_code(*peer), 0) << report();
    }

    // The group's lamp: dark, then ringing while members ring, lit while
    // the call talks on the gateway, dark again once the calls are over.
    ASSERT_TRUE(wait_until([&] { return !lamps().empty() && lamp_of(lamps().back().body) == "empty"; }, seconds(10),
                           milliseconds(100)))
        << report();
    std::vector<std::string> seen;
    for (const sipp_notify& n : lamps()) {
        const std::string lamp = lamp_of(n.body);
        if (seen.empty() || seen.back() != lamp) seen.push_back(lamp);
    }
    std::string sequence;
    for (const std::string& lamp : seen) sequence += lamp.size() < 12 ? lamp + " " : "(other) ";
    SCOPED_TRACE("lamps: " + sequence);
    ASSERT_GE(seen.size(), 3u) << report();
    EXPECT_EQ(seen.front(), "empty");
    EXPECT_EQ(seen[1], "early") << read_text(file("watcher_messages.txt"));
    // The call the group handed to the gateway shows as talking there.
    const auto confirmed = std::find(seen.begin(), seen.end(), "confirmed");
    EXPECT_NE(confirmed, seen.end()) << read_text(file("watcher_messages.txt"));
    EXPECT_EQ(seen.back(), "empty");
    watcher.stop(SIGKILL);
}

TEST_F(hunt_groups, night_service_rings_only_the_night_target)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start({{"62", "<st1_ext>41 42</st1_ext><st1_dur>5</st1_dur><flag>#T</flag><night>43</night>"}}))
        << read_text(pbx.log);
    ASSERT_TRUE(register_members()) << report();
    peer_process phone41, phone42, phone43, caller;
    ASSERT_TRUE(start_peer(phone41, "phone41", "127.0.0.1", 5071, rings_until_cancelled("41")));
    ASSERT_TRUE(start_peer(phone42, "phone42", "127.0.0.1", 5072, rings_until_cancelled("42")));
    ASSERT_TRUE(start_peer(phone43, "phone43", "127.0.0.1", 5073, answers("43")));
    ASSERT_TRUE(start_caller(caller, "62", 500));
    EXPECT_EQ(exit_code(caller), 0) << report();
    EXPECT_EQ(exit_code(phone43), 0) << report();
    EXPECT_EQ(count_requests("phone41", "INVITE"), 0);
    EXPECT_EQ(count_requests("phone42", "INVITE"), 0);
    EXPECT_NE(read_text(pbx.log).find("Hunt group: Night service"), std::string::npos) << report();
}

// A caller who gives up while the members ring takes their rings with it:
// each member's INVITE is cancelled, although the group's only stage would
// ring on for a minute. The caller leaves by CANCEL, or by a BYE in the
// early dialog (RFC 3261 section 15 lets the caller end an early dialog so),
// and its INVITE is answered 487 either way.
TEST_F(hunt_groups, a_caller_leaving_while_members_ring_cancels_their_rings)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start({{"64", "<st1_ext>41 42</st1_ext><st1_dur>60</st1_dur>"}})) << read_text(pbx.log);
    ASSERT_TRUE(register_members()) << report();
    // Every provisional answer of the INVITE is taken; the first names the
    // branch the CANCEL and the ACK of the 487 repeat.
    const std::string branch_of =
        "    <action>\n      <ereg regexp=\"branch=[^;, ]*\" search_in=\"hdr\" header=\"Via:\" "
        "check_it=\"true\" assign_to=\"br\"/>\n    </action>\n";
    const auto provisional = [](const std::string& label) {
        return "  <recv response=\"180\" optional=\"true\" next=\"" + label + "\"/>\n" +
               "  <recv response=\"183\" optional=\"true\" next=\"" + label + "\"/>\n";
    };
    // A request of the caller's dialog: a new transaction (BYE) has a branch
    // of its own, CANCEL and the ACK of the 487 the INVITE's.
    const auto own_request = [](const std::string& method, int cseq, bool new_branch, bool with_tag) {
        return "  <send>\n    <![CDATA[\n" + method + " sip:64@pbx.example.test SIP/2.0\n"
               "Via: SIP/2.0/[transport] [local_ip]:[local_port];" + (new_branch ? "branch=[branch]" : "[$br]") +
               "\nFrom: \"Anna\" <sip:40@pbx.example.test>;tag=[pid]SIPpTag00[call_number]\n"
               "To: <sip:64@pbx.example.test>" + (with_tag ? "[peer_tag_param]" : "") +
               "\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " " + method +
               "\nMax-Forwards: 70\nContent-Length: 0\n\n    ]]>\n  </send>\n";
    };
    const sipp_caller anna{"40", "64", sipp_pcmu_offer()};
    // Up to the first provisional answer, then as long as more come within
    // the quiet time.
    const auto rung = [&](const std::string& quiet_ms) {
        return anna.start() + "  <label id=\"1\"/>\n  <recv response=\"180\" optional=\"true\" next=\"3\">\n" +
               branch_of + "  </recv>\n  <recv response=\"183\" next=\"3\">\n" + branch_of +
               "  </recv>\n  <label id=\"3\"/>\n  <recv response=\"180\" optional=\"true\" next=\"3\" timeout=\"" +
               quiet_ms + "\" ontimeout=\"2\"/>\n  <recv response=\"183\" optional=\"true\" next=\"3\"/>\n" +
               "  <recv request=\"INFO\"/>\n  <label id=\"2\"/>\n";
    };
    const std::string cancel = own_request("CANCEL", 2, false, false) + "  <label id=\"4\"/>\n" + provisional("4") +
                               sipp_recv(200) + sipp_recv(487) + own_request("ACK", 2, false, true);
    const struct {
        const char* name;
        std::string leaving;
        const char* quiet_ms;
    } cases[] = {
        // At once: the members may not have answered their INVITEs yet.
        {"CANCEL at once", cancel, "1"},
        {"CANCEL", cancel, "1500"},
        // The INVITE the BYE leaves pending is answered 487 as well.
        {"BYE", own_request("BYE", 3, true, true) + "  <label id=\"4\"/>\n" + provisional("4") + sipp_recv(200) +
                    sipp_recv(487) + own_request("ACK", 2, false, true), "1500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer_process phone41, phone42, caller;
        ASSERT_TRUE(start_peer(phone41, "phone41", "127.0.0.1", 5071, rings_until_cancelled("41")));
        ASSERT_TRUE(start_peer(phone42, "phone42", "127.0.0.1", 5072, rings_until_cancelled("42")));
        std::filesystem::remove(file("caller_messages.txt"));
        ASSERT_TRUE(caller.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                                  write_scenario("leaving_caller", rung(c.quiet_ms) + c.leaving), "-t", "u1", "-i",
                                  "127.0.0.1", "-p", "5090", "-mi", "127.0.0.1", "-mp",
                                  std::to_string(media_port(5090)), "-au", "40", "-ap", "secret40-Xq", "-auth_uri", "64@pbx.example.test", "-m", "1",
                                  "-nostdin", "-timeout", "40s", "-timeout_error", "-trace_msg", "-message_file",
                                  file("caller_messages.txt"), "-trace_err", "-error_file", file("caller_errors.txt")},
                                 file("caller_out.txt"), file("caller_err.txt")));
        EXPECT_EQ(exit_code(caller), 0) << report();
        // Both members are told, long before their stage would end.
        std::vector<awaited> cancels = {request_to("phone41", "CANCEL"), request_to("phone42", "CANCEL")};
        EXPECT_TRUE(follow(cancels, seconds(20))) << report();
        for (peer_process* phone : {&phone41, &phone42}) EXPECT_EQ(exit_code(*phone), 0) << report();
    }
}

TEST_F(hunt_groups, a_black_listed_caller_is_refused_and_the_domain_told_by_mail)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    peer_process smtp;
    ASSERT_TRUE(start_ready_peer(smtp, ns->name,
                                 {"/usr/bin/python3", (scripts / "smtp_sink.py").string(), "2527", file("smtp.jsonl")},
                                 file("smtp.out")));
    ASSERT_TRUE(start({{"60", stage_columns}})) << read_text(pbx.log);
    ASSERT_TRUE(register_members()) << report();
    peer_process phone41;
    ASSERT_TRUE(start_peer(phone41, "phone41", "127.0.0.1", 5071, rings_until_cancelled("41")));

    const std::string uri = "sip:9785550160@127.0.0.1";
    const std::string from = "<sip:4155550199@127.0.0.2:5080>";
    const std::string to = "<sip:9785550160@127.0.0.1>";
    const std::string steps =
        sipp_request("INVITE", uri, from, to, 1, false, false, true) + sipp_recv(100, true) +
        "  <label id=\"1\"/>\n  <recv response=\"180\" optional=\"true\" next=\"1\"/>\n"
        "  <recv response=\"183\" optional=\"true\" next=\"1\"/>\n"
        "  <recv response=\"486\">\n    <action>\n"
        "      <ereg regexp=\"^SIP/2.0 486 Black listed Number\" search_in=\"msg\" check_it=\"true\" "
        "assign_to=\"status\"/>\n    </action>\n  </recv>\n  <Reference variables=\"status\"/>\n" +
        sipp_request("ACK", uri, from, to, 1, true, false, false, "[branch-5]");
    const std::string command = "timeout 30 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                write_scenario("blacklisted", steps) +
                                " -t u1 -i 127.0.0.2 -p 5080 -mi 127.0.0.2 -mp 6000 -m 1 -nostdin -timeout 20s "
                                "-timeout_error -trace_msg -message_file " + file("blacklisted_messages.txt") +
                                " -trace_err -error_file " + file("blacklisted_errors.txt") + " >" +
                                file("blacklisted_out.txt") + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report();
    EXPECT_EQ(count_requests("phone41", "INVITE"), 0);

    ASSERT_TRUE(wait_until([&] { return read_text(file("smtp.jsonl")).find("\"data\"") != std::string::npos; },
                           seconds(20), milliseconds(100)))
        << report();
    const std::string mail = command_output("/usr/bin/python3 " + (scripts / "mail_check.py").string() + " " +
                                            file("smtp.jsonl"));
    EXPECT_NE(mail.find("rcpt=desk@example.test"), std::string::npos) << mail;
    EXPECT_NE(mail.find("subject=Blocked call from +14155550199 in Example Office"), std::string::npos) << mail;
    std::smatch part;
    ASSERT_TRUE(std::regex_search(mail, part, std::regex("part=text/html\\|\\|\\|([0-9a-f]*)"))) << mail;
    const std::string hex = part[1].str();
    std::string html;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) html += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_NE(html.find("A call from +14155550199 to domain Example Office was dropped"), std::string::npos) << html;
    EXPECT_NE(read_text(pbx.log).find("Sent call dropped due to blacklisted number email for domain Example Office"),
              std::string::npos)
        << report();
}

TEST_F(hunt_groups, a_cell_member_confirms_with_1_and_one_that_stays_silent_holds_nothing_back)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start({{"63", "<st1_ext>44</st1_ext><st1_dur>5</st1_dur><st2_ext>42</st2_ext><st2_dur>5</st2_dur>"}}))
        << read_text(pbx.log);
    ASSERT_TRUE(register_members()) << report();

    {
        SCOPED_TRACE("the member confirms");
        const std::string capture = file("gateway.pcap");
        peer_process dumpcap;
        ASSERT_TRUE(start_packet_capture(dumpcap, ns->name, "udp dst port " + std::to_string(gateway_media_port),
                                         capture, 60, file("dumpcap_out.txt"), file("dumpcap_err.txt")));
        peer_process phone42, gateway, caller;
        ASSERT_TRUE(start_peer(phone42, "phone42", "127.0.0.1", 5072, rings_until_cancelled("42")));
        ASSERT_TRUE(start_peer(gateway, "gateway", "127.0.0.2", 5080,
                               gateway_answers("4155550144", "1"), {"-mp", std::to_string(gateway_media_port)}));
        ASSERT_TRUE(start_caller(caller, "63", 500));
        EXPECT_EQ(exit_code(caller), 0) << report();
        EXPECT_EQ(exit_code(gateway), 0) << report();
        std::this_thread::sleep_for(milliseconds(300));
        dumpcap.stop(SIGINT);
        // Connected before stage 2: 42 never rang.
        EXPECT_EQ(count_requests("phone42", "INVITE"), 0) << report();
        phone42.stop(SIGKILL);
        const auto heard = prompt_finder::find_prompts(prompt_finder::rtp_audio(capture, gateway_media_port));
        const auto names = prompts.names(heard);
        EXPECT_NE(std::find(names.begin(), names.end(), "aa_connect_call"), names.end()) << report();
    }
    {
        SCOPED_TRACE("the member answers and says nothing");
        peer_process phone42, gateway, caller;
        ASSERT_TRUE(start_peer(phone42, "phone42", "127.0.0.1", 5072, answers("42")));
        ASSERT_TRUE(start_peer(gateway, "gateway", "127.0.0.2", 5080, gateway_answers("4155550144", "")));
        ASSERT_TRUE(start_caller(caller, "63", 500));
        std::vector<awaited> events = {request_to("gateway", "INVITE"), request_to("gateway", "BYE"),
                                       request_to("phone42", "INVITE")};
        ASSERT_TRUE(follow(events, seconds(20))) << report();
        // Stage 2 starts when stage 1's five seconds are over, and ends the
        // silent member's call.
        EXPECT_GE(seconds_between(events[0], events[2]), 4.0);
        EXPECT_LE(seconds_between(events[0], events[2]), 7.0);
        EXPECT_LT(std::abs(seconds_between(events[1], events[2])), 1.0);
        EXPECT_EQ(exit_code(caller), 0) << report();
        EXPECT_EQ(exit_code(phone42), 0) << report();
        EXPECT_EQ(exit_code(gateway), 0) << report();
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
