// CSTA clients against a started vantrel inside a namespace: the Python
// client of csta_client.py (standard library sockets, the 4-byte-headed
// frames) on the HTTP port and over TLS on the HTTPS port, and sipp phones
// 40 and 41 of the two-extension data whose calls the monitors report and
// the requests control. Every XML document the client receives passes
// xmllint --noout.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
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

const std::string client_script = std::string(VANTREL_SOURCE_DIR) + "/tests/web/soap/csta/network/csta_client.py";
const std::string ns4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"csta\">\n" + steps + "</scenario>\n";
}

std::string sdp()
{
    return "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
           "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
}

// One field of a JSON line the client printed ("root", "callID", ...).
std::string field(const std::string& line, const std::string& name)
{
    std::smatch found;
    if (!std::regex_search(line, found, std::regex("\"" + name + "\": \"([^\"]*)\""))) return std::string();
    return found[1];
}

// A session of the Python client that sends what the test appends to its
// command file and prints every frame it receives, one JSON line each.
struct driven_client {
    peer_process process;
    std::filesystem::path commands;
    std::filesystem::path output;

    bool start(const network_namespace& ns, const std::filesystem::path& folder, const std::string& user,
               const std::string& password)
    {
        commands = folder / ("commands" + user + ".txt");
        output = folder / ("client" + user + ".txt");
        write_text(commands, "");
        if (!process.start({"ip", "netns", "exec", ns.name, "python3", client_script, "driven", "8080", user, password,
                            commands.string()},
                           output.string(), output.string() + ".err"))
            return false;
        return wait_until([&] { return !lines_with("StartApplicationSessionPosResponse").empty(); },
                          busy_machine_bound, milliseconds(50));
    }
    void send(const std::string& xml)
    {
        std::ofstream(commands, std::ios::app) << "SEND " << xml << "\n";
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> all;
        std::istringstream text(read_text(output));
        for (std::string line; std::getline(text, line);) all.push_back(line);
        return all;
    }
    std::vector<std::string> lines_with(const std::string& root) const
    {
        std::vector<std::string> found;
        for (const std::string& line : lines())
            if (field(line, "root") == root) found.push_back(line);
        return found;
    }
    // The answer (or error) to the request sent as number n (from 2 on).
    std::string answer(int n) const
    {
        char invoke[8];
        std::snprintf(invoke, sizeof invoke, "%04d", n);
        for (const std::string& line : lines())
            if (field(line, "invoke") == invoke) return line;
        return std::string();
    }
    bool wait_answer(int n)
    {
        return wait_until([&] { return !answer(n).empty(); }, busy_machine_bound, milliseconds(50));
    }
    // The events in order, as "Name" or "Name/localConnectionInfo".
    std::vector<std::string> events() const
    {
        std::vector<std::string> names;
        for (const std::string& line : lines()) {
            if (field(line, "invoke") != "9999") continue;
            const std::string info = field(line, "info");
            names.push_back(field(line, "root") + (info.empty() ? "" : "/" + info));
        }
        return names;
    }
    std::string report() const { return read_text(output) + read_text(output.string() + ".err"); }
    void quit()
    {
        std::ofstream(commands, std::ios::app) << "QUIT\n";
        wait_until([&] { return !process.running(); }, seconds(5), milliseconds(50));
        process.stop();
    }
};


// Extension 42 beside 40 and 41, and a second tenant "other.example.test"
// whose extension 40 has the web password of ours.
void add_tenant_rows(const std::filesystem::path& dir)
{
    const auto row = [&](const std::string& table, int id, const std::string& columns) {
        write_text(dir / table / (std::to_string(id) + ".xml"), "<row>" + columns + "</row>");
        write_text(dir / table / "index.txt", std::to_string(id + 1));
    };
    row("extensions", 3, "<password>secret42-Kp</password>");
    row("users", 3, "<alias>3</alias><domain>1</domain><type>extensions</type><id>3</id>");
    row("user_alias", 3, "<user>3</user><domain>1</domain><name>42</name><display>42</display>");
    row("domains", 2, "<name>other.example.test</name><country_code>1</country_code><area_code>617</area_code>");
    row("domain_alias", 3, "<domain>2</domain><name>other.example.test</name>");
    row("extensions", 4, "<password>secret-other</password><web_pass>web40-pw</web_pass>");
    row("users", 4, "<alias>4</alias><domain>2</domain><type>extensions</type><id>4</id>");
    row("user_alias", 4, "<user>4</user><domain>2</domain><name>40</name><display>40</display>");
}

std::string monitor_start(const std::string& device)
{
    return "<MonitorStart xmlns=\"" + ns4 + "\"><monitorObject><deviceObject>" + device +
           "</deviceObject></monitorObject></MonitorStart>";
}

class csta_over_web_ports : public namespace_suite<csta_over_web_ports> {
public:
    static constexpr const char* namespace_tag = "csta";

protected:
    void TearDown() override
    {
        for (peer_process* peer : {&callee, &phone40, &phone42}) peer->stop(SIGKILL);
        pbx.server.stop();
    }

    bool start_server(const std::string& more_settings = "")
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            add_row_columns(dir / "extensions" / "1.xml", "<web_pass>web40-pw</web_pass>");
            add_row_columns(dir / "extensions" / "2.xml", "<web_pass>web41-pw</web_pass>");
            add_tenant_rows(dir);
        };
        const bool started = pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>8443</ip_https_port>"
                                            "<ring180>true</ring180><camp_enabled>false</camp_enabled>"
                                            "<log_event_webserver>9</log_event_webserver>"
                                            "<log_event_app>9</log_event_app><log_event_general>9</log_event_general>"
                                            "<log_event_sip>7</log_event_sip>" +
                                                more_settings);
        return started && wait_for_tcp_listener(*ns, 8080) && wait_for_tcp_listener(*ns, 8443);
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, scenario(steps));
        return file.string();
    }

    // The extension's phone registered from another port with the contact
    // 127.0.0.1:contact_port.
    bool register_phone(const std::string& extension, const std::string& password, int contact_port)
    {
        const std::string name = "register" + extension;
        const std::string file = write_scenario(name, register_steps(extension, std::to_string(contact_port)));
        return run_sipp(name, file, "-p " + std::to_string(contact_port + 1) + " -au " + extension + " -ap " +
                                        password + " -auth_uri pbx.example.test") == 0;
    }
    bool register_41() { return register_phone("41", "secret41-Zw", 5070); }

    // sipp as a registered phone answering on its contact port, left to run
    // its steps by itself; ready once it listens. The run's own time-out
    // only guards against a hang: the phone waits while the test acts,
    // however long a busy machine takes for that.
    bool start_phone(peer_process& phone, const std::string& name, int port, const std::string& steps)
    {
        const std::string file = write_scenario(name, steps);
        return phone.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file, "-t", "u1", "-i", "127.0.0.1", "-p",
                            std::to_string(port), "-mi", "127.0.0.1", "-mp", std::to_string(port + 1000), "-m", "1",
                            "-nostdin", "-timeout", "300s", "-timeout_error", "-trace_err", "-trace_msg",
                            "-message_file", (pbx.folder.folder / (name + "_messages.txt")).string(), "-error_file",
                            (pbx.folder.folder / (name + "_errors.txt")).string()},
                           (pbx.folder.folder / (name + "_out.txt")).string(),
                           (pbx.folder.folder / (name + "_err.txt")).string()) &&
               wait_for_udp_listener(*ns, port);
    }
    bool start_callee(const std::string& steps) { return start_phone(callee, "callee", 5070, steps); }

    // A client logged in as the extension (web password "web<extension>-pw")
    // that monitors the extension's own device; its MonitorStart is request 2.
    bool monitoring_client(driven_client& client, const std::string& extension)
    {
        if (!client.start(*ns, pbx.folder.folder, extension, "web" + extension + "-pw")) return false;
        client.send(monitor_start(extension + "@pbx.example.test"));
        return client.wait_answer(2);
    }

    // The phone's exit code once it has ended; -1 when it did not end in time.
    int exit_code(peer_process& phone)
    {
        int status = -1;
        if (!wait_until(
                [&] {
                    if (phone.pid <= 0) return true;
                    int raw = 0;
                    if (waitpid(phone.pid, &raw, WNOHANG) != phone.pid) return false;
                    phone.pid = -1;
                    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                    return true;
                },
                busy_machine_bound, milliseconds(100)))
            return -1;
        return status;
    }
    int callee_exit_code() { return exit_code(callee); }

    // When the phone's sipp received or sent its first message, as its
    // trace writes the time (date and time of day, comparable as text).
    std::string first_message_time(const std::string& name)
    {
        std::smatch found;
        const std::string text = messages(name);
        if (!std::regex_search(text, found, std::regex("-{10,} ([0-9-]+\\s+[0-9:.]+)"))) return std::string();
        return found[1];
    }

    // What the phone's sipp received and sent.
    std::string messages(const std::string& name)
    {
        return read_text(pbx.folder.folder / (name + "_messages.txt"));
    }

    // sipp as 40's phone calling 41 from port 5072, left to run its steps
    // by itself; a call held until released is released by release_caller.
    bool start_caller(peer_process& caller, const std::string& steps)
    {
        const std::string file = write_scenario("caller", steps);
        std::vector<std::string> command = {
            "ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf", file, "-t", "u1", "-i", "127.0.0.1",
            "-p", "5072", "-mi", "127.0.0.1", "-mp", "6000", "-au", "40", "-ap", "secret40-Xq", "-auth_uri",
            "41@pbx.example.test", "-s", "41", "-m", "1", "-nostdin", "-timeout", "300s", "-timeout_error",
            "-trace_msg", "-message_file", (pbx.folder.folder / "caller_messages.txt").string(), "-trace_err",
            "-error_file", (pbx.folder.folder / "caller_errors.txt").string()};
        for (const std::string& option : sipp_held_call_options(pbx.folder.folder, "caller"))
            command.push_back(option);
        return caller.start(command, (pbx.folder.folder / "caller_out.txt").string(),
                            (pbx.folder.folder / "caller_err.txt").string());
    }
    bool release_caller() { return release_sipp_calls(*ns, pbx.folder.folder, "caller", 1, 5072); }

    // sipp as 40's phone calling 41; its exit code.
    int run_caller(const std::string& steps)
    {
        const std::string file = write_scenario("caller", steps);
        return run_sipp("caller", file,
                        "-p 5072 -mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq -auth_uri 41@pbx.example.test -s 41");
    }

    int run_sipp(const std::string& name, const std::string& file, const std::string& options)
    {
        const std::string command = "timeout 120 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i 127.0.0.1 " + options +
                                    " -m 1 -nostdin -timeout 100s -timeout_error -trace_err -error_file " +
                                    (pbx.folder.folder / (name + "_errors.txt")).string() + " >" +
                                    (pbx.folder.folder / (name + "_out.txt")).string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string report()
    {
        std::string text;
        for (const char* name : {"caller_out.txt", "caller_errors.txt", "callee_out.txt", "callee_errors.txt",
                                 "callee_messages.txt", "phone40_errors.txt", "phone40_messages.txt",
                                 "phone42_errors.txt", "phone42_messages.txt", "register41_out.txt", "caller_err.txt",
                                 "caller_messages.txt"}) {
            const std::filesystem::path file = pbx.folder.folder / name;
            if (std::filesystem::exists(file)) text += std::string("--- ") + name + "\n" + read_text(file);
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    started_pbx pbx;
    peer_process callee;
    peer_process phone40;
    peer_process phone42;
};

TEST_F(csta_over_web_ports, a_python_client_logs_in_lists_devices_and_is_answered_in_order_over_tcp_and_tls)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    for (const char* transport : {"tcp", "tls"}) {
        const std::string port = std::string(transport) == "tls" ? "8443" : "8080";
        const std::string output =
            ns->run("timeout 120 python3 " + client_script + " basics " + port + " " + transport +
                    " 2>&1; echo exit=$?");
        SCOPED_TRACE(transport);
        EXPECT_NE(output.find("exit=0"), std::string::npos) << output << read_text(pbx.log);
        for (const char* finding :
             {"ok a request before the login is answered invalidSessionID with its invoke id",
              "ok a wrong web password is answered serverResourcesBusy with its invoke id",
              "ok the web password opens a session with a 20-character id",
              "ok GetSwitchingFunctionDevices is answered with its invoke id",
              "ok the device list follows with invoke id 9999 and the same cross-reference id",
              "ok two frames of one write are answered in order", "ok another client's session is not stopped",
              "ok a frame length below 8 closes the connection"})
            EXPECT_NE(output.find(finding), std::string::npos) << finding << "\n" << output;
    }
    // A refused login is counted against the address and logged.
    EXPECT_NE(read_text(pbx.log).find("CSTA: StartApplicationSession Request failed for 40@pbx.example.test"),
              std::string::npos);
}


// 40 calls 41 with Digest credentials; 41 rings and answers; after the
// steps given (a pause, an INFO to answer) 40 hangs up.
std::string answered_call_from_40(const std::string& before_bye)
{
    const sipp_caller caller{"40", "41", sdp()};
    return caller.start() + sipp_recv(180) + sipp_recv(200) +
           caller.request("ACK", 2, true) + before_bye + caller.request("BYE", 3, true) + sipp_recv(200);
}

// The same call ended after a second.
std::string caller_of_answered_call()
{
    return answered_call_from_40("  <pause milliseconds=\"1000\"/>\n");
}

std::string callee_of_answered_call()
{
    return "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "41", "") +
           "  <pause milliseconds=\"300\"/>\n" + sipp_answer_in_dialog("200 OK", "41", sdp()) +
           "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + sipp_answer_in_dialog("200 OK", "41", "");
}

TEST_F(csta_over_web_ports, each_monitor_sees_its_side_of_a_call_with_one_call_id)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    driven_client anna, carl;
    ASSERT_TRUE(anna.start(*ns, pbx.folder.folder, "40", "web40-pw")) << anna.report() << read_text(pbx.log);
    ASSERT_TRUE(carl.start(*ns, pbx.folder.folder, "41", "web41-pw")) << carl.report();
    anna.send(monitor_start("40@pbx.example.test"));
    carl.send(monitor_start("41@PBX.example.test"));
    ASSERT_TRUE(anna.wait_answer(2) && carl.wait_answer(2));
    ASSERT_EQ(field(anna.answer(2), "root"), "MonitorStartResponse") << anna.report();
    ASSERT_EQ(field(carl.answer(2), "root"), "MonitorStartResponse") << carl.report();

    // 41's phone registers: its monitor hears the device is back in service.
    ASSERT_TRUE(register_41()) << report();
    EXPECT_TRUE(wait_until([&] { return !carl.lines_with("BackInServiceEvent").empty(); }, busy_machine_bound,
                           milliseconds(50)))
        << carl.report();

    ASSERT_TRUE(start_callee(callee_of_answered_call()));
    EXPECT_EQ(run_caller(caller_of_answered_call()), 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
    ASSERT_TRUE(wait_until(
        [&] {
            return !anna.lines_with("ConnectionClearedEvent").empty() &&
                   !carl.lines_with("ConnectionClearedEvent").empty();
        },
        busy_machine_bound, milliseconds(50)))
        << anna.report() << carl.report() << report();

    EXPECT_EQ(anna.events(),
              (std::vector<std::string>{"ServiceInitiatedEvent/initiated", "OriginatedEvent/connected",
                                        "DeliveredEvent/connected", "EstablishedEvent/connected",
                                        "ConnectionClearedEvent/null"}))
        << anna.report();
    EXPECT_EQ(carl.events(),
              (std::vector<std::string>{"BackInServiceEvent", "DeliveredEvent/alerting", "EstablishedEvent/connected",
                                        "ConnectionClearedEvent/null"}))
        << carl.report();
    std::set<std::string> call_ids;
    for (const driven_client* client : {&anna, &carl})
        for (const std::string& line : client->lines())
            if (field(line, "invoke") == "9999" && field(line, "root") != "BackInServiceEvent")
                call_ids.insert(field(line, "callID"));
    EXPECT_EQ(call_ids.size(), 1u);
    EXPECT_FALSE(call_ids.begin()->empty());
    anna.quit();
    carl.quit();
}


std::string csta_request(const std::string& root, const std::string& inner)
{
    return "<" + root + " xmlns=\"" + ns4 + "\">" + inner + "</" + root + ">";
}

std::string connection_field(const std::string& name, const std::string& call_id, const std::string& device)
{
    return "<" + name + "><callID>" + call_id + "</callID><deviceID>" + device + "</deviceID></" + name + ">";
}

// The callID of the client's first event of that name; empty before it came.
std::string call_id_of(const driven_client& client, const std::string& event)
{
    const std::vector<std::string> found = client.lines_with(event);
    return found.empty() ? std::string() : field(found[0], "callID");
}

bool has_event(const driven_client& client, const std::string& event, size_t count = 1)
{
    return client.lines_with(event).size() >= count;
}

bool wait_event(const driven_client& client, const std::string& event, size_t count = 1)
{
    return wait_until([&] { return has_event(client, event, count); }, busy_machine_bound, milliseconds(50));
}

// The 200 to a request inside the phone's own dialog (its To has the
// phone's tag already), with an answer to the offer.
std::string answer_in_dialog_with_sdp(const std::string& extension)
{
    return "\n  <send>\n    <![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
           "[last_CSeq:]\nContact: <sip:" + extension + "@[local_ip]:[local_port]>\n"
           "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sdp() + "\n    ]]>\n  </send>\n";
}

// A phone answering the call it is sent at once, then waiting for the BYE.
std::string answering_phone(const std::string& extension, bool ring_first)
{
    return "  <recv request=\"INVITE\"/>\n" +
           (ring_first ? sipp_answer_in_dialog("180 Ringing", extension, "") + "  <pause milliseconds=\"200\"/>\n"
                       : std::string()) +
           sipp_answer_in_dialog("200 OK", extension, sdp()) +
           "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
           sipp_answer_in_dialog("200 OK", extension, "");
}

TEST_F(csta_over_web_ports, make_call_rings_the_user_then_the_destination_and_clear_connection_ends_both)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("40", "secret40-Xq", 5080)) << report();
    ASSERT_TRUE(register_41()) << report();
    // 40 answers its own call at once, then hears whom it is connected to
    // (the destination's caller ID, as an INFO) and gets the destination's
    // media (a re-INVITE).
    ASSERT_TRUE(start_phone(phone40, "phone40", 5080,
                            "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("200 OK", "40", sdp()) +
                                "  <recv request=\"ACK\"/>\n  <recv request=\"INFO\"/>\n" + sipp_answer_last() +
                                "  <recv request=\"INVITE\"/>\n" + answer_in_dialog_with_sdp("40") +
                                "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
                                sipp_answer_in_dialog("200 OK", "40", "")));
    ASSERT_TRUE(start_callee(answering_phone("41", true)));
    driven_client anna, carl;
    ASSERT_TRUE(monitoring_client(anna, "40")) << anna.report();
    ASSERT_TRUE(monitoring_client(carl, "41")) << carl.report();

    anna.send(csta_request("MakeCall", "<callingDevice>40</callingDevice><calledDirectoryNumber>41"
                                       "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate>"));
    ASSERT_TRUE(anna.wait_answer(3));
    const std::string call_id = field(anna.answer(3), "callID");
    ASSERT_EQ(field(anna.answer(3), "root"), "MakeCallResponse") << anna.report();
    ASSERT_FALSE(call_id.empty());
    ASSERT_TRUE(wait_event(carl, "EstablishedEvent"))
        << anna.report() << carl.report() << report();
    // 40's own phone rang first; 41 only once 40 had answered.
    const std::string anna_rings = first_message_time("phone40");
    const std::string carl_rings = first_message_time("callee");
    ASSERT_FALSE(anna_rings.empty() || carl_rings.empty()) << report();
    EXPECT_LT(anna_rings, carl_rings);
    // Each monitor has a connection of its own: anna's event may come after
    // carl's.
    ASSERT_TRUE(wait_event(anna, "DeliveredEvent")) << anna.report();
    EXPECT_EQ(call_id_of(anna, "DeliveredEvent"), call_id);
    EXPECT_EQ(call_id_of(carl, "EstablishedEvent"), call_id);

    anna.send(
        csta_request("ClearConnection", connection_field("connectionToBeCleared", call_id, "40@pbx.example.test")));
    ASSERT_TRUE(anna.wait_answer(4));
    EXPECT_EQ(field(anna.answer(4), "root"), "ClearConnectionResponse");
    // Both phones got their BYE.
    EXPECT_EQ(exit_code(phone40), 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
    EXPECT_TRUE(wait_event(carl, "ConnectionClearedEvent"));
    // 40 got two INVITEs for the one call, each once: its own call and the
    // re-INVITE with 41's media; no retransmission, no further re-INVITE.
    const std::string trace = messages("phone40");
    int invites = 0;
    for (size_t at = trace.find("message received"); at != std::string::npos;
         at = trace.find("message received", at + 1)) {
        const size_t start = trace.find("\n\n", at);
        if (start != std::string::npos && trace.compare(start + 2, 7, "INVITE ") == 0) invites++;
    }
    EXPECT_EQ(invites, 2) << trace;
    anna.quit();
    carl.quit();
}

TEST_F(csta_over_web_ports, answer_call_sends_the_ringing_phone_a_talk_notify)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(register_41()) << report();
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "41", "") +
                             "  <recv request=\"NOTIFY\">\n    <action>\n      <ereg regexp=\"Event: talk\" "
                             "search_in=\"msg\" check_it=\"true\" assign_to=\"talk\"/>\n    </action>\n  </recv>\n"
                             "  <Reference variables=\"talk\"/>\n" +
                             sipp_answer_last() + "  <recv request=\"CANCEL\"/>\n" +
                             sipp_answer_in_dialog("200 OK", "41", "") + "  <pause milliseconds=\"50\"/>\n" +
                             cancelled_invite_steps()));
    driven_client carl;
    ASSERT_TRUE(monitoring_client(carl, "41")) << carl.report();

    // The caller gives up once the NOTIFY has reached 41.
    const sipp_caller caller{"40", "41", sdp()};
    peer_process calling;
    ASSERT_TRUE(start_caller(calling, caller.start() + sipp_recv(180) + sipp_held_until_released() +
                                          caller.request("CANCEL", 2, false, 5) +
                                          sipp_recv(200) + sipp_recv(487) + caller.request("ACK", 2, true, 8)));
    ASSERT_TRUE(wait_until([&] { return !call_id_of(carl, "DeliveredEvent").empty(); }, busy_machine_bound,
                           milliseconds(50)))
        << carl.report() << report();
    carl.send(csta_request("AnswerCall", connection_field("callToBeAnswered", call_id_of(carl, "DeliveredEvent"),
                                                          "41@pbx.example.test")));
    ASSERT_TRUE(carl.wait_answer(3));
    EXPECT_EQ(field(carl.answer(3), "root"), "AnswerCallResponse") << carl.report();
    EXPECT_TRUE(wait_until([&] { return messages("callee").find("Event: talk") != std::string::npos; },
                           busy_machine_bound, milliseconds(50)))
        << report();
    EXPECT_TRUE(release_caller()) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
    EXPECT_EQ(exit_code(calling), 0) << report();
    EXPECT_NE(messages("callee").find("Event: talk"), std::string::npos);
    carl.quit();
}

TEST_F(csta_over_web_ports, hold_and_retrieve_report_held_then_established_again)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(register_41()) << report();
    ASSERT_TRUE(start_callee(answering_phone("41", true)));
    driven_client anna;
    ASSERT_TRUE(monitoring_client(anna, "40")) << anna.report();

    // 40 hangs up only once the test has held and retrieved the call.
    peer_process calling;
    ASSERT_TRUE(start_caller(calling, answered_call_from_40(sipp_held_until_released())));
    ASSERT_TRUE(wait_event(anna, "EstablishedEvent"))
        << anna.report() << report();
    const std::string call_id = call_id_of(anna, "EstablishedEvent");
    anna.send(csta_request("HoldCall", connection_field("callToBeHeld", call_id, "40@pbx.example.test")));
    ASSERT_TRUE(anna.wait_answer(3));
    EXPECT_EQ(field(anna.answer(3), "root"), "HoldCallResponse");
    EXPECT_TRUE(wait_event(anna, "HeldEvent"))
        << anna.report();
    anna.send(csta_request("RetrieveCall", connection_field("callToBeRetrieved", call_id, "40@pbx.example.test")));
    ASSERT_TRUE(anna.wait_answer(4));
    EXPECT_EQ(field(anna.answer(4), "root"), "RetrieveCallResponse");
    EXPECT_TRUE(wait_event(anna, "EstablishedEvent", 2))
        << anna.report();
    // A consultation that cannot ring 40's phones (none is registered) is an
    // error, and the call held for it is taken back.
    anna.send(csta_request("ConsultationCall", connection_field("existingCall", call_id, "40@pbx.example.test") +
                                                   "<consultedDevice>42</consultedDevice>"));
    ASSERT_TRUE(anna.wait_answer(5));
    EXPECT_EQ(field(anna.answer(5), "error"), "invalidDeviceState") << anna.report();
    EXPECT_TRUE(wait_until([&] { return has_event(anna, "HeldEvent", 2) && has_event(anna, "EstablishedEvent", 3); },
                           busy_machine_bound, milliseconds(50)))
        << anna.report();
    EXPECT_TRUE(release_caller()) << report();
    EXPECT_EQ(exit_code(calling), 0) << report();
    EXPECT_EQ(callee_exit_code(), 0) << report();
    EXPECT_TRUE(wait_event(anna, "ConnectionClearedEvent"));
    anna.quit();
}

TEST_F(csta_over_web_ports, deflect_call_sends_the_ringing_call_to_42_and_reports_it_diverted)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(register_41()) << report();
    ASSERT_TRUE(register_phone("42", "secret42-Kp", 5090)) << report();
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "41", "") +
                             "  <recv request=\"CANCEL\"/>\n" + sipp_answer_in_dialog("200 OK", "41", "") +
                             "  <pause milliseconds=\"50\"/>\n" + cancelled_invite_steps()));
    ASSERT_TRUE(start_phone(phone42, "phone42", 5090, answering_phone("42", false)));
    driven_client carl;
    ASSERT_TRUE(monitoring_client(carl, "41")) << carl.report();

    const sipp_caller caller{"40", "41", sdp()};
    peer_process calling;
    // The call then rings 42; the answer tells the caller it reached 42,
    // and no caller-ID update repeats that after the ACK.
    const std::string answer_names_42 =
        "  <recv response=\"200\">\n    <action>\n"
        "      <ereg regexp=\"P-Asserted-Identity: [^\\r\\n]*sip:42@\" search_in=\"msg\" check_it=\"true\" "
        "assign_to=\"reached\"/>\n    </action>\n  </recv>\n  <Reference variables=\"reached\"/>\n";
    ASSERT_TRUE(start_caller(calling, caller.start() + sipp_recv(180) + sipp_recv(180, true) +
                                          sipp_recv(180, true) + answer_names_42 + caller.request("ACK", 2, true) +
                                          "  <pause milliseconds=\"500\"/>\n" + caller.request("BYE", 3, true) +
                                          sipp_recv(200)));
    ASSERT_TRUE(wait_until([&] { return !call_id_of(carl, "DeliveredEvent").empty(); }, busy_machine_bound,
                           milliseconds(50)))
        << carl.report() << report();
    carl.send(csta_request("DeflectCall", connection_field("callToBeDiverted", call_id_of(carl, "DeliveredEvent"),
                                                           "41@pbx.example.test") +
                                              "<newDestination>42</newDestination>"));
    ASSERT_TRUE(carl.wait_answer(3));
    EXPECT_EQ(field(carl.answer(3), "root"), "DeflectCallResponse") << carl.report();
    ASSERT_TRUE(wait_event(carl, "DivertedEvent"))
        << carl.report() << report();
    EXPECT_NE(carl.lines_with("DivertedEvent")[0].find("<newDestination><deviceIdentifier>42</deviceIdentifier>"),
              std::string::npos);
    EXPECT_FALSE(has_event(carl, "ConnectionClearedEvent"));
    EXPECT_EQ(callee_exit_code(), 0) << report();
    EXPECT_EQ(exit_code(phone42), 0) << report();
    EXPECT_EQ(exit_code(calling), 0) << report();
    carl.quit();
}

TEST_F(csta_over_web_ports, set_forwarding_on_no_answer_reports_the_target_then_the_new_ring_count)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    driven_client anna;
    ASSERT_TRUE(monitoring_client(anna, "40")) << anna.report();
    anna.send(csta_request("SetForwarding", "<device>40@pbx.example.test</device><forwardingType>forwardNoAns"
                                            "</forwardingType><activateForward>true</activateForward>"
                                            "<forwardDN>50</forwardDN><ringCount>3</ringCount>"));
    ASSERT_TRUE(anna.wait_answer(3));
    EXPECT_EQ(field(anna.answer(3), "root"), "SetForwardingResponse");
    ASSERT_TRUE(wait_event(anna, "ForwardingEvent", 2))
        << anna.report();
    const std::vector<std::string> events = anna.lines_with("ForwardingEvent");
    // The target first, with the ring count of the time set before (none:
    // one ring); then the new time, 18 seconds, as four rings.
    EXPECT_NE(events[0].find("<forwardTo>50</forwardTo><ringCount>1</ringCount>"), std::string::npos) << events[0];
    EXPECT_NE(events[1].find("<forwardTo>50</forwardTo><ringCount>4</ringCount>"), std::string::npos) << events[1];
    anna.send(csta_request("GetForwarding", "<device>40@pbx.example.test</device>"));
    ASSERT_TRUE(anna.wait_answer(4));
    EXPECT_NE(anna.answer(4).find("<forwardDN>50</forwardDN><ringCount>4</ringCount>"), std::string::npos);
    anna.quit();
}

TEST_F(csta_over_web_ports, a_session_reaches_only_its_own_account_and_nothing_else_happens)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(register_41()) << report();
    ASSERT_TRUE(register_phone("40", "secret40-Xq", 5080)) << report();
    // 41's phone would ring for a call placed from 41; 40's refuses the
    // one call that may be placed.
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n"));
    ASSERT_TRUE(start_phone(phone40, "phone40", 5080,
                            "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("486 Busy Here", "40", "") +
                                "  <recv request=\"ACK\"/>\n"));
    driven_client anna;
    ASSERT_TRUE(anna.start(*ns, pbx.folder.folder, "40", "web40-pw")) << anna.report();
    const struct {
        std::string request;
        const char* error;
    } refused[] = {
        {csta_request("MakeCall", "<callingDevice>41@pbx.example.test</callingDevice><calledDirectoryNumber>42"
                                  "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate>"),
         "privilegeViolation"},
        {csta_request("MakeCall", "<callingDevice>41</callingDevice><calledDirectoryNumber>42"
                                  "</calledDirectoryNumber>"),
         "privilegeViolation"},
        {csta_request("MakeCall", "<callingDevice>40@other.example.test</callingDevice><calledDirectoryNumber>42"
                                  "</calledDirectoryNumber>"),
         "invalidDeviceID"},
        {monitor_start("41@pbx.example.test"), "privilegeViolation"},
        {monitor_start("40@other.example.test"), "privilegeViolation"},
        {csta_request("SetForwarding", "<device>40@other.example.test</device><forwardingType>forwardImmediate"
                                       "</forwardingType><activateForward>true</activateForward><forwardDN>9"
                                       "</forwardDN>"),
         "invalidDeviceID"},
        {csta_request("SetDoNotDisturb", "<device>41@pbx.example.test</device><doNotDisturbOn>true</doNotDisturbOn>"),
         "invalidDeviceID"},
    };
    int sent = 1;
    for (const auto& c : refused) {
        anna.send(c.request);
        ASSERT_TRUE(anna.wait_answer(++sent));
        EXPECT_EQ(field(anna.answer(sent), "error"), c.error) << c.request << "\n" << anna.report();
    }
    // The one call 40 may place rings 40's own phone; by then anything the
    // refused requests had started would have reached 41's.
    anna.send(csta_request("MakeCall", "<callingDevice>40</callingDevice><calledDirectoryNumber>42"
                                       "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate>"));
    ASSERT_TRUE(anna.wait_answer(++sent));
    EXPECT_EQ(field(anna.answer(sent), "root"), "MakeCallResponse") << anna.report();
    EXPECT_EQ(exit_code(phone40), 0) << report();
    callee.stop(SIGKILL);
    EXPECT_EQ(messages("callee").find("INVITE"), std::string::npos) << messages("callee");
    anna.quit();
}


TEST_F(csta_over_web_ports, a_trusted_peer_needs_no_login_and_acts_for_its_configured_account_only)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    ASSERT_TRUE(start_server("<csta_trusted_ip>41@pbx.example.test:localhost</csta_trusted_ip>")) << read_text(pbx.log);
    const std::string output =
        ns->run("timeout 60 python3 " + client_script + " trusted 8080 2>&1; echo exit=$?");
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output << read_text(pbx.log);
    EXPECT_NE(output.find("ok and for no other account"), std::string::npos) << output;
}


TEST_F(csta_over_web_ports, single_step_transfer_hands_the_far_party_to_42_and_clears_the_transferring_device)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(register_41()) << report();
    ASSERT_TRUE(register_phone("42", "secret42-Kp", 5090)) << report();
    ASSERT_TRUE(start_callee(answering_phone("41", true)));
    ASSERT_TRUE(start_phone(phone42, "phone42", 5090, answering_phone("42", false)));
    driven_client carl;
    ASSERT_TRUE(monitoring_client(carl, "41")) << carl.report();

    // 40 stays in its own dialog and hears whom it is now connected to; it
    // hangs up a second later, once 42 has answered.
    peer_process calling;
    ASSERT_TRUE(start_caller(calling, answered_call_from_40("  <recv request=\"INFO\"/>\n" + sipp_answer_last() +
                                                            "  <pause milliseconds=\"1000\"/>\n")));
    ASSERT_TRUE(wait_event(carl, "EstablishedEvent"))
        << carl.report() << report();
    const std::string call_id = call_id_of(carl, "EstablishedEvent");
    carl.send(csta_request("SingleStepTransferCall", connection_field("activeCall", call_id, "41@pbx.example.test") +
                                                         "<transferredTo>42</transferredTo>"));
    ASSERT_TRUE(carl.wait_answer(3));
    EXPECT_EQ(field(carl.answer(3), "root"), "SingleStepTransferCallResponse") << carl.report();
    // The transferring device's leg ends as an ordinary cleared connection.
    EXPECT_TRUE(wait_event(carl, "ConnectionClearedEvent"))
        << carl.report();
    EXPECT_FALSE(has_event(carl, "DivertedEvent"));
    EXPECT_EQ(callee_exit_code(), 0) << report();
    EXPECT_EQ(exit_code(phone42), 0) << report();
    EXPECT_EQ(exit_code(calling), 0) << report();
    // The caller-ID update names the party 40 now reaches (the answer named 41).
    const std::string trace = messages("caller");
    const size_t last_info = trace.rfind("\n\nINFO ");
    ASSERT_NE(last_info, std::string::npos) << trace;
    const size_t end = trace.find("\n\n", last_info + 2);
    const std::string info = trace.substr(last_info, end == std::string::npos ? std::string::npos : end - last_info);
    EXPECT_NE(info.find("sip:42@"), std::string::npos) << info;
    carl.quit();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
