// Features of calls to extensions with a started vantrel, its peers in a
// namespace of their own: a carrier on 127.0.0.2 behind trunk "First" (41's
// direct number is +19785550141), sipp phones and baresip. The door opener
// (41 is a door station whose relay is a Python http.server), a carrier's
// call from 41's cell phone number (the cell-phone star code runs as 41 only
// where the domain trusts caller ids), and camp-on (40 finds 41 busy, asks
// to be called back, the server restarts, and 41's next call ending rings
// 40 and then 41).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/server/server_test_util.h"
#include "tests/support/baresip_peer.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string carrier_uri = "sip:9785550141@127.0.0.1";
const std::string carrier_to = "<sip:9785550141@127.0.0.1>";
const std::string dtmf_type = "application/dtmf-relay";

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"features\">\n" + steps +
           "</scenario>\n";
}

std::string answer(const std::string& status, bool with_sdp)
{
    return sipp_answer_in_dialog(status, "phone", with_sdp ? sipp_pcmu_offer() : std::string());
}

std::string pause(int milliseconds)
{
    return "  <pause milliseconds=\"" + std::to_string(milliseconds) + "\"/>\n";
}

// A key as the carrier sends it inside its dialog.
std::string carrier_key(const std::string& from, int cseq, const std::string& key)
{
    std::string info = sipp_request("INFO", carrier_uri, from, carrier_to, cseq, true, false, false);
    const std::string empty = "Content-Length: 0\n\n";
    info.replace(info.find(empty), empty.size(),
                 "Content-Type: " + dtmf_type + "\nContent-Length: [len]\n\nSignal=" + key + "\r\nDuration=160\r\n");
    return info + sipp_recv(200);
}

// The carrier's call to 41's number from the number given, answered, with
// the steps between the ACK and the BYE.
std::string carrier_call(const std::string& from, const std::string& answered)
{
    return sipp_request("INVITE", carrier_uri, from, carrier_to, 1, false, false, true) + sipp_recv(100, true) +
           sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
           sipp_request("ACK", carrier_uri, from, carrier_to, 1, true, false, false) + answered +
           sipp_request("BYE", carrier_uri, from, carrier_to, 9, true, false, false) + sipp_recv(200);
}

// 41's phone: rings a moment (so the caller learns whom it reached before
// the answer), answers and waits for the end of the call; a key its caller
// presses reaches it as an INFO, since it offers no telephone events.
std::string answering_phone(bool key_relayed)
{
    return "  <recv request=\"INVITE\"/>\n" + answer("180 Ringing", false) + pause(1000) + answer("200 OK", true) +
           "  <recv request=\"ACK\"/>\n" +
           (key_relayed ? "  <recv request=\"INFO\"/>\n" + answer("200 OK", false) : std::string()) +
           "  <recv request=\"BYE\"/>\n" + answer("200 OK", false);
}

class extension_features : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("extfeat");
        // Before any fixture makes its working folder the current one.
        scripts = tests_source() / "support";
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override
    {
        REQUIRE_NAMESPACE(*ns);
    }
    void TearDown() override
    {
        for (peer_process* peer : {&phone, &baresip, &sink}) peer->stop(SIGKILL);
        pbx.server.stop();
    }

    // The trunk, 41's number, a dial plan of 41's that sends every number to
    // the trunk, and the columns given for the domain and for 41's extension
    // row.
    bool start(const std::string& domain_columns, const std::string& carl_columns)
    {
        pbx.prepare = [=](const std::filesystem::path& dir) {
            write_table_rows(dir, "trunks",
                             {"<row><name>First</name><domain>1</domain><reg_registrar>127.0.0.2:5080</reg_registrar>"
                              "<glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
            write_text(dir / "user_alias/3.xml",
                       "<row><user>2</user><domain>1</domain><name>+19785550141</name></row>");
            write_text(dir / "user_alias/index.txt", "4");
            write_table_rows(dir, "dial_plan", {"<row><name>Carrier</name><domain>1</domain></row>"});
            write_table_rows(dir, "dial_plan_entry",
                             {"<row><id>1</id><preference>10</preference><trunk>1</trunk><pattern>*</pattern></row>"});
            add_row_columns(dir / "users/2.xml", "<dial_plan>1</dial_plan>");
            add_row_columns(dir / "domains/1.xml", domain_columns);
            add_row_columns(dir / "extensions/2.xml", carl_columns);
        };
        return pbx.start(*ns, settings());
    }
    // The same working directory again, as after a crash or an update.
    bool restart()
    {
        pbx.server.stop(SIGKILL);
        std::vector<std::string> command = {"ip", "netns", "exec", ns->name, pbx.binary, "--no-daemon", "--dir",
                                            pbx.dir.string()};
        const std::string log = (pbx.folder.folder / "log2.txt").string();
        if (!pbx.server.start(command, (pbx.folder.folder / "stdout2.txt").string(), log)) return false;
        pbx.log = log;
        return wait_until(
            [&] {
                return read_text(log).find("The server is running") != std::string::npos &&
                       ns->run("ss -H -lnu").find(":5060 ") != std::string::npos;
            },
            seconds(20), milliseconds(100));
    }
    static std::string settings()
    {
        return "<log_event_general>9</log_event_general><log_event_app>9</log_event_app>"
               "<log_event_trunk>9</log_event_trunk><log_event_webclient>9</log_event_webclient>"
               "<log_sip_dialog>true</log_sip_dialog><ring180>true</ring180>";
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }
    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(file(name + ".xml"), scenario(steps));
        return file(name + ".xml");
    }
    // A sipp left to answer on 127.0.0.1 at the port.
    bool start_phone(peer_process& peer, const std::string& name, int port, const std::string& steps,
                     const std::string& address = "127.0.0.1")
    {
        return peer.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", write_scenario(name, steps), "-t", "u1",
                           "-i", address, "-p", std::to_string(port), "-mi", address, "-mp",
                           std::to_string(port + 1000), "-m", "1", "-nostdin", "-timeout", "40s", "-timeout_error",
                           "-trace_err", "-error_file", file(name + "_errors.txt")},
                          file(name + "_out.txt"), file(name + "_err.txt"));
    }
    // A sipp that sends to vantrel from the address and port; its exit code.
    int run_sender(const std::string& name, const std::string& address, int port, const std::string& options,
                   const std::string& steps)
    {
        const std::string command = "timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    write_scenario(name, steps) + " -t u1 -i " + address + " -p " +
                                    std::to_string(port) + " -mi " + address + " -mp " + std::to_string(port + 2000) +
                                    " " + options + " -m 1 -nostdin -timeout 30s -timeout_error -trace_err -error_file " +
                                    file(name + "_errors.txt") + " >" + file(name + "_out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool register_phone(const std::string& extension, const std::string& password, int contact_port)
    {
        return run_sender("register" + extension, "127.0.0.1", contact_port + 1,
                          "-au " + extension + " -ap " + password + " -auth_uri pbx.example.test",
                          register_steps(extension, std::to_string(contact_port))) == 0;
    }
    static int exit_code(peer_process& peer)
    {
        int status = -1;
        const bool ended = wait_until(
            [&] { return peer.pid > 0 && waitpid(peer.pid, &status, WNOHANG) == peer.pid; }, seconds(40),
            milliseconds(100));
        if (!ended) return -1;
        peer.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool log_shows(const std::string& text, seconds bound = seconds(10))
    {
        return wait_until([&] { return read_text(pbx.log).find(text) != std::string::npos; }, bound,
                          milliseconds(100));
    }
    std::string report()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.folder.folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find("_out.txt") != std::string::npos || name.find("_errors.txt") != std::string::npos ||
                name == "http.jsonl" || name == "output.txt")
                text += "--- " + name + "\n" + read_text(entry.path());
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    // Extension 40 as baresip answering every call at once, its control
    // socket on port 4440; true once registered.
    bool start_baresip()
    {
        const std::string modules = baresip_modules("aufile.so");
        if (modules.empty()) {
            ADD_FAILURE() << "baresip's modules were not found";
            return false;
        }
        const std::filesystem::path folder = pbx.folder.folder / "baresip40";
        std::filesystem::create_directories(folder);
        const std::string tone = (folder / "tone.wav").string();
        if (std::system(("sox -n -r 8000 -c 1 -b 16 " + tone + " synth 60 sine 1000 vol 0.5").c_str()) != 0)
            return false;
        write_text(folder / "config",
                   "sip_listen 127.0.0.1:5094\nnet_interface 127.0.0.1\nmodule_path " + modules +
                       "\nmodule account.so\nmodule menu.so\nmodule g711.so\nmodule aufile.so\nmodule aubridge.so\n"
                       "module ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:4440\naudio_player aubridge,p40\n"
                       "audio_source aufile," + tone + "\n");
        write_text(folder / "accounts", "<sip:40@pbx.example.test>;auth_pass=secret40-Xq;outbound=\"sip:127.0.0.1:5060;"
                                        "transport=udp\";answermode=auto\n");
        const std::string output = (folder / "output.txt").string();
        if (!baresip.start({"ip", "netns", "exec", ns->name, "baresip", "-t", "90", "-f", folder.string()}, output,
                           output + ".err"))
            return false;
        return wait_until([&] { return baresip_output().find("200 Ok") != std::string::npos; }, seconds(10),
                          milliseconds(100));
    }
    std::string baresip_output() { return read_text(pbx.folder.folder / "baresip40" / "output.txt"); }
    // One command to baresip's control socket, as a netstring.
    bool control(const std::string& json)
    {
        const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
        const std::string command = "printf '%s' '" + netstring + "' | ip netns exec " + ns->name +
                                    " socat -t 1 - TCP:127.0.0.1:4440 >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // Presses the key on 40's call until the condition holds.
    bool press_until(const std::string& key, const std::function<bool()>& done)
    {
        for (int i = 0; i < 10; i++) {
            if (!control(R"({"command":"sndcode","params":")" + key + R"("})")) return false;
            if (wait_until(done, seconds(3), milliseconds(100))) return true;
        }
        return false;
    }

    static network_namespace* ns;
    static std::filesystem::path scripts;
    started_pbx pbx;
    peer_process phone;
    peer_process baresip;
    peer_process sink;
};

network_namespace* extension_features::ns = nullptr;
std::filesystem::path extension_features::scripts;

TEST_F(extension_features, hash_key_opens_the_door_for_an_extension_and_not_for_a_carrier)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    std::filesystem::create_directories(pbx.folder.folder);
    ASSERT_TRUE(sink.start({"ip", "netns", "exec", ns->name, "/usr/bin/python3", (scripts / "http_sink.py").string(),
                            "8090", file("http.jsonl")},
                           file("http.out"), file("http.err")));
    ASSERT_TRUE(wait_until([&] { return read_text(file("http.out")).find("ready") != std::string::npos; },
                           seconds(10)));
    ASSERT_TRUE(start("", "<door_url>http://127.0.0.1:8090/open</door_url>")) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5070)) << report();

    // 40 calls the door station and presses # once connected.
    ASSERT_TRUE(start_phone(phone, "door", 5070, answering_phone(true)));
    const sipp_caller anna{"40", "41", sipp_pcmu_offer()};
    const int extension_call =
        run_sender("anna", "127.0.0.1", 5072, "-au 40 -ap secret40-Xq -auth_uri 41@pbx.example.test -s 41",
                   anna.start() + sipp_recv(180, true) + sipp_recv(200) +
                       anna.request("ACK", 2, true) + pause(500) +
                       anna.request("INFO", 3, true, 0, dtmf_type, "Signal=#\r\nDuration=160\r\n") + sipp_recv(200) +
                       pause(1000) + anna.request("BYE", 4, true) + sipp_recv(200));
    EXPECT_EQ(extension_call, 0) << report();
    EXPECT_EQ(exit_code(phone), 0) << report();
    ASSERT_TRUE(wait_until([&] { return count_of(read_text(file("http.jsonl")), "\"/open\"") == 1; }, seconds(10)))
        << report();
    EXPECT_NE(read_text(file("http.jsonl")).find("\"GET\""), std::string::npos);
    EXPECT_TRUE(log_shows("Door was opened by 40")) << report();

    // A carrier's caller connected to the door station presses # too.
    ASSERT_TRUE(start_phone(phone, "door2", 5070, answering_phone(true)));
    const std::string outsider = "<sip:4155550123@127.0.0.2:5080>";
    EXPECT_EQ(run_sender("carrier", "127.0.0.2", 5080, "", carrier_call(outsider, pause(500) + carrier_key(outsider, 2, "#") + pause(1000))),
              0)
        << report();
    EXPECT_EQ(exit_code(phone), 0) << report();
    EXPECT_TRUE(log_shows("Door opener: Only a local extension may open the door")) << report();
    EXPECT_EQ(count_of(read_text(file("http.jsonl")), "\"/open\""), 1) << report();
}

// The carrier calls 41's number from 41's cell phone and presses 1 in the
// cell-phone menu: the outside line opens for 41's account (id 2).
TEST_F(extension_features, a_trusted_call_from_a_cell_phone_runs_the_cell_phone_menu_as_its_user)
{
    REQUIRE_PEER("sipp");
    const std::string cell = "<sip:9785550199@127.0.0.2:5080>";
    ASSERT_TRUE(start("<trust_callerid>true</trust_callerid>", "<cell_dis>+19785550199</cell_dis>"))
        << read_text(pbx.log);
    EXPECT_EQ(run_sender("trusted", "127.0.0.2", 5080, "",
                         carrier_call(cell, pause(500) + carrier_key(cell, 2, "1") + pause(500))),
              0)
        << report();
    EXPECT_TRUE(log_shows("Received call from cell phone of extension 41@pbx.example.test")) << report();
    EXPECT_TRUE(log_shows("Outside line for account 2")) << report();
}

// 41 asks for a call back: the carrier's call from 41's cell phone only
// rings until the caller gives up; ten seconds later the system calls the
// cell phone through the trunk.
TEST_F(extension_features, a_cell_phone_asking_for_a_call_back_is_called_ten_seconds_later)
{
    REQUIRE_PEER("sipp");
    const std::string cell = "<sip:9785550199@127.0.0.2:5080>";
    ASSERT_TRUE(start("<trust_callerid>true</trust_callerid>",
                      "<cell_dis>+19785550199</cell_dis><cell_callback>true</cell_callback>"))
        << read_text(pbx.log);
    // The carrier gives up once it hears the early ringing: CANCEL with the INVITE's
    // branch, then the INVITE's 487 acknowledged.
    const int gave_up = run_sender(
        "cell", "127.0.0.2", 5080, "",
        sipp_request("INVITE", carrier_uri, cell, carrier_to, 1, false, false, true) + sipp_recv(100, true) +
            sipp_recv(183) + pause(500) +
            sipp_request("CANCEL", carrier_uri, cell, carrier_to, 1, false, false, false, "[branch-4]") +
            sipp_recv(200) + sipp_recv(487) +
            sipp_request("ACK", carrier_uri, cell, carrier_to, 1, true, false, false, "[branch-7]"));
    const auto hung_up = steady_clock::now();
    EXPECT_EQ(gave_up, 0) << report();
    // The carrier's number for the cell phone, in the trunk's format.
    ASSERT_TRUE(start_phone(phone, "callback", 5080,
                            "  <recv request=\"INVITE\">\n    <action>\n      <ereg regexp=\"^INVITE sip:1?9785550199@\" "
                            "search_in=\"msg\" check_it=\"true\" assign_to=\"r\"/>\n    </action>\n  </recv>\n"
                            "  <Reference variables=\"r\"/>\n" + answer("486 Busy Here", false) +
                                "  <recv request=\"ACK\"/>\n",
                            "127.0.0.2"));
    EXPECT_EQ(exit_code(phone), 0) << report();
    EXPECT_GE(duration<double>(steady_clock::now() - hung_up).count(), 9.0) << report();
}

// Where the domain does not trust caller ids the same number is an outside
// caller: 41's phone rings with the carrier's caller.
TEST_F(extension_features, an_untrusted_call_from_a_cell_phone_is_an_outside_call)
{
    REQUIRE_PEER("sipp");
    const std::string cell = "<sip:9785550199@127.0.0.2:5080>";
    ASSERT_TRUE(start("", "<cell_dis>+19785550199</cell_dis>")) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5070)) << report();
    ASSERT_TRUE(start_phone(phone, "phone41", 5070, answering_phone(false)));
    EXPECT_EQ(run_sender("untrusted", "127.0.0.2", 5080, "", carrier_call(cell, pause(1000))), 0) << report();
    EXPECT_EQ(exit_code(phone), 0) << report();
    EXPECT_EQ(read_text(pbx.log).find("cell phone"), std::string::npos) << report();
    EXPECT_EQ(read_text(pbx.log).find("Outside line"), std::string::npos) << report();
}

// 41's phone is busy; 40 (baresip) presses 1 to be called back. The
// request outlives a restart; when 41's next call ends, 40 is called, hears
// that 41 is free, presses 1, and 41 rings.
TEST_F(extension_features, camp_on_calls_back_once_the_busy_extension_is_free_across_a_restart)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    ASSERT_TRUE(start("", "")) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5070)) << report();
    ASSERT_TRUE(start_baresip()) << baresip_output() << report();

    ASSERT_TRUE(start_phone(phone, "busy41", 5070,
                            "  <recv request=\"INVITE\"/>\n" + answer("486 Busy Here", false) +
                                "  <recv request=\"ACK\"/>\n"));
    ASSERT_TRUE(control(R"({"command":"dial","params":"sip:41@pbx.example.test"})"));
    // The busy extension's caller is answered with the offers.
    ASSERT_TRUE(wait_until([&] { return baresip_output().find("established") != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << baresip_output() << report();
    EXPECT_EQ(exit_code(phone), 0) << report();
    const auto requested = [&] {
        for (const std::string& row : pbx.table_rows("autocallback"))
            if (row.find("<fuser>1</fuser>") != std::string::npos && row.find("<tuser>2</tuser>") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(press_until("1", requested)) << baresip_output() << report();
    ASSERT_TRUE(wait_until([&] { return baresip_output().find("closed") != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << baresip_output();

    ASSERT_TRUE(restart()) << read_text(pbx.log);
    // The phones register again with the new process.
    baresip.stop(SIGKILL);
    ASSERT_TRUE(start_baresip()) << baresip_output() << report();
    const int answered = count_of(baresip_output(), "established");
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5070)) << report();
    // 41 takes a carrier's call and hangs up: 41 is free.
    ASSERT_TRUE(start_phone(phone, "talk41", 5070, answering_phone(false)));
    const std::string outsider = "<sip:4155550123@127.0.0.2:5080>";
    EXPECT_EQ(run_sender("carrier", "127.0.0.2", 5080, "", carrier_call(outsider, pause(500))), 0) << report();
    EXPECT_EQ(exit_code(phone), 0) << report();
    // Now 41 rings for the camp call, which 40 was asked to take.
    ASSERT_TRUE(start_phone(phone, "ring41", 5070,
                            "  <recv request=\"INVITE\"/>\n" + answer("486 Busy Here", false) +
                                "  <recv request=\"ACK\"/>\n"));
    ASSERT_TRUE(log_shows("Camp on: Calling 40@pbx.example.test back for 41@pbx.example.test")) << report();
    ASSERT_TRUE(wait_until([&] { return count_of(baresip_output(), "established") > answered; }, seconds(10),
                           milliseconds(100)))
        << baresip_output() << report();
    EXPECT_TRUE(press_until("1", [&] { return read_text(file("ring41_out.txt")).find("486") != std::string::npos ||
                                              count_of(read_text(pbx.log), "INVITE sip:41@127.0.0.1:5070") >= 3; }))
        << report();
    EXPECT_EQ(exit_code(phone), 0) << report();
    EXPECT_TRUE(pbx.table_rows("autocallback").empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
