// The call action URL with a started vantrel: extension 40 dials an outside
// number through the sipp carrier on 127.0.0.2 and talks 90 seconds; the
// domain's action URL reaches the HTTP sink with the whole minutes talked.
// Before it the carrier calls extension 41's number: an outside caller is
// no account, and the sink hears nothing of that call. Registering moves
// the extensions' last-call time in their row files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

constexpr int talk_ms = 90000;

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"records\">\n" + steps +
           "</scenario>\n";
}


// The INVITE's answer, then the ACK, the caller's BYE and its answer.
std::string answer_call(const std::string& contact)
{
    return "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", contact, std::string()) +
           sipp_answer_in_dialog("200 OK", contact, sipp_pcmu_offer()) +
           "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
           sipp_answer_in_dialog("200 OK", contact, std::string());
}

class call_action_url : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("actionurl"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    std::string file(const std::string& name) { return (pbx.folder.folder / name).string(); }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(file(name + ".xml"), scenario(steps));
        return file(name + ".xml");
    }

    // A sipp of its own on the address and port, left to run; it gives up
    // after the time given.
    bool start_sipp(peer_process& peer, const std::string& name, const std::string& address, int port,
                    int media_port, const std::string& target, const std::string& credentials,
                    const std::string& steps, int seconds_bound)
    {
        const std::string path = write_scenario(name, steps);
        std::vector<std::string> command = {"ip", "netns", "exec", ns->name, "sipp"};
        if (!target.empty()) command.push_back(target);
        for (const std::string& word : std::vector<std::string>{
                 "-sf", path, "-t", "u1", "-i", address, "-p", std::to_string(port), "-mi", address, "-mp",
                 std::to_string(media_port), "-m", "1", "-nostdin", "-timeout", std::to_string(seconds_bound) + "s",
                 "-timeout_error", "-trace_err", "-error_file", file(name + "_errors.txt")})
            command.push_back(word);
        std::istringstream extra(credentials + sipp_auth_uri_option(steps));
        for (std::string word; extra >> word;) command.push_back(word);
        return peer.start(command, file(name + "_out.txt"), file(name + "_err.txt"));
    }

    static int exit_code(peer_process& peer, seconds bound)
    {
        int status = -1;
        const bool ended = wait_until(
            [&] { return peer.pid > 0 && waitpid(peer.pid, &status, WNOHANG) == peer.pid; }, bound,
            milliseconds(200));
        if (!ended) return -1;
        peer.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string report()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.folder.folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find("_out.txt") != std::string::npos || name.find("_err") != std::string::npos ||
                name.find("sink") == 0)
                text += "--- " + name + "\n" + read_text(entry.path());
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    // The requests the sink took, one JSON line each.
    std::vector<std::string> sink_requests()
    {
        std::vector<std::string> lines;
        std::istringstream text(read_text(file("sink.jsonl")));
        for (std::string line; std::getline(text, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }

    std::string lastcall(int row)
    {
        const std::string text = read_text(pbx.dir / "extensions" / (std::to_string(row) + ".xml"));
        const size_t at = text.find("<lastcall>");
        if (at == std::string::npos) return std::string();
        return text.substr(at + 10, text.find("</lastcall>") - at - 10);
    }

    static network_namespace* ns;
    started_pbx pbx;
    peer_process sink;
};

network_namespace* call_action_url::ns = nullptr;

TEST_F(call_action_url, an_outside_call_of_an_extension_reports_its_whole_minutes)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    std::filesystem::create_directories(pbx.folder.folder);
    ASSERT_TRUE(sink.start({"ip", "netns", "exec", ns->name, "/usr/bin/python3",
                            VANTREL_SOURCE_DIR "/tests/support/http_sink.py", "8088", file("sink.jsonl")},
                           file("sink_out.txt"), file("sink_err.txt")));
    ASSERT_TRUE(wait_until([&] { return read_text(file("sink_out.txt")).find("ready") != std::string::npos; },
                           seconds(10)))
        << read_text(file("sink_err.txt"));

    pbx.prepare = [](const std::filesystem::path& dir) {
        write_table_rows(dir, "trunks",
                         {"<row><name>Carrier</name><domain>1</domain><reg_registrar>127.0.0.2:5080</reg_registrar>"
                          "<glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
        write_office_dial_plan(dir, {1});
        write_text(dir / "user_alias/3.xml", "<row><user>2</user><domain>1</domain><name>+19785550141</name></row>");
        write_text(dir / "user_alias/index.txt", "4");
        add_row_columns(dir / "domains/1.xml",
                        "<acturl_call>{\"method\":\"POST\",\"url\":\"http://127.0.0.1:8088/call\","
                        "\"body\":\"from={from}&amp;to={to}&amp;duration={duration}\"}</acturl_call>");
    };
    ASSERT_TRUE(pbx.start(*ns, "<log_event_general>9</log_event_general><log_event_app>9</log_event_app>"
                               "<log_event_webclient>9</log_event_webclient>"))
        << read_text(pbx.log);
    EXPECT_EQ(lastcall(1), "");

    // Both extensions register: their last-call time reaches the row files
    // within the second the lazy columns may wait.
    const long started = long(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
    for (const auto& [extension, port, password] :
         std::vector<std::tuple<std::string, int, std::string>>{{"40", 5072, "secret40-Xq"}, {"41", 5071, "secret41-Zw"}}) {
        peer_process registering;
        ASSERT_TRUE(start_sipp(registering, "register" + extension, "127.0.0.1", port, 6400, "127.0.0.1:5060",
                               "-au " + extension + " -ap " + password + " -auth_uri pbx.example.test",
                               register_steps(extension, port == 5072 ? "5072" : "5070"), 10));
        ASSERT_EQ(exit_code(registering, seconds(15)), 0) << report();
    }
    for (int row : {1, 2}) {
        ASSERT_TRUE(wait_until([&] { return !lastcall(row).empty(); }, seconds(5))) << report();
        const std::string moved = lastcall(row);
        EXPECT_LE(std::labs(std::stol(moved) - started), 5) << moved;
    }

    // An outside caller reaches 41: no account placed that call.
    peer_process phone, outside, carrier, caller;
    ASSERT_TRUE(start_sipp(phone, "phone41", "127.0.0.1", 5070, 6300, "", "", answer_call("41"), 40));
    const std::string did_uri = "sip:9785550141@127.0.0.1";
    const std::string outside_from = "<sip:4155550199@127.0.0.2:5080>";
    const std::string did_to = "<" + did_uri + ">";
    ASSERT_TRUE(start_sipp(outside, "outside", "127.0.0.2", 5080, 6200, "127.0.0.1:5060", "",
                           sipp_request("INVITE", did_uri, outside_from, did_to, 1, false, false, true) +
                               sipp_recv(100, true) + sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
                               sipp_request("ACK", did_uri, outside_from, did_to, 1, true, false, false) +
                               "  <pause milliseconds=\"1000\"/>\n" +
                               sipp_request("BYE", did_uri, outside_from, did_to, 2, true, false, false) +
                                   sipp_recv(200),
                           30));
    ASSERT_EQ(exit_code(outside, seconds(35)), 0) << report();
    ASSERT_EQ(exit_code(phone, seconds(10)), 0) << report();

    // 40 calls out through the carrier and talks.
    ASSERT_TRUE(start_sipp(carrier, "carrier", "127.0.0.2", 5080, 6100, "", "", answer_call("carrier"), 150));
    const std::string out_uri = "sip:914155550123@pbx.example.test";
    const std::string from = "\"Anna\" <sip:40@pbx.example.test>";
    const std::string to = "<" + out_uri + ">";
    ASSERT_TRUE(start_sipp(
        caller, "caller", "127.0.0.1", 5072, 6000, "127.0.0.1:5060", "-au 40 -ap secret40-Xq",
        sipp_request("INVITE", out_uri, from, to, 1, false, false, true) + sipp_recv(100, true) +
            sipp_recv(401, false, true) + sipp_request("ACK", out_uri, from, to, 1, true, false, false, "[branch-3]") +
            sipp_request("INVITE", out_uri, from, to, 2, false, true, true) + sipp_recv(100, true) +
            sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
            sipp_request("ACK", out_uri, from, to, 2, true, false, false) + "  <pause milliseconds=\"" +
            std::to_string(talk_ms) + "\"/>\n" + sipp_request("BYE", out_uri, from, to, 3, true, false, false) +
            sipp_recv(200),
        150));
    EXPECT_EQ(exit_code(caller, seconds(150)), 0) << report();
    EXPECT_EQ(exit_code(carrier, seconds(10)), 0) << report();
    ASSERT_TRUE(wait_until([&] { return !sink_requests().empty(); }, seconds(10))) << report();
    // Only the extension's outside call was reported, and once.
    const std::vector<std::string> requests = sink_requests();
    ASSERT_EQ(requests.size(), 1u) << report();
    const std::string body = command_output(
        "/usr/bin/python3 -c 'import base64,json,sys; r=json.loads(sys.stdin.readline()); "
        "print(r[\"method\"], r[\"path\"], base64.b64decode(r[\"body\"]).decode())' <" +
        file("sink.jsonl"));
    // The description asks for no encoding: the values go as they are.
    EXPECT_EQ(body, "POST /call from=\"Anna Berg\" <sip:40@pbx.example.test>&to=<sip:914155550123@pbx.example.test>"
                    "&duration=1\n")
        << report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
