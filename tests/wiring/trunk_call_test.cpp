// Calls through trunks with a started vantrel: two sipp carriers on
// 127.0.0.2 and 127.0.0.3 behind trunks "First" (North American numbers)
// and "Second" (numbers with "+"), and a dial plan that tries First, then
// Second, for numbers dialled with a leading 9. Extension 40 dials out:
// First answers 503 and the call fails over to Second, which answers; the
// INVITEs each carrier got are read back from the capture with tshark. A
// carrier's call to the DID of extension 41 rings 41's registered phone. A
// dial-plan entry that asks the caller's PIN sends the call out only once
// the PIN has been keyed.
// The outside number goes from the extension's call through the external
// call and its dial plan, as in the running server.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/packet_capture.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"trunk\">\n" + steps + "</scenario>\n";
}

std::string recv(int status, bool optional = false, bool auth = false)
{
    return sipp_recv(status, optional, auth);
}

// The answer to the request received last, with a To tag and, for an
// INVITE's 200, a session description.
std::string answer(const std::string& status, bool with_sdp)
{
    return sipp_answer_in_dialog(status, "carrier", with_sdp ? sipp_pcmu_offer() : std::string());
}

// A received INVITE whose text must match each expression.
std::string recv_invite(const std::vector<std::string>& expressions)
{
    std::string checks, names;
    for (size_t i = 0; i < expressions.size(); i++) {
        const std::string name = "c" + std::to_string(i);
        // The expression is an XML attribute value.
        std::string escaped;
        for (char c : expressions[i]) escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
        checks += "      <ereg regexp=\"" + escaped + "\" search_in=\"msg\" check_it=\"true\" assign_to=\"" +
                  name + "\"/>\n";
        names += (names.empty() ? "" : ",") + name;
    }
    return "  <recv request=\"INVITE\">\n    <action>\n" + checks + "    </action>\n  </recv>\n" +
           "  <Reference variables=\"" + names + "\"/>\n";
}


std::string trunk_row(const std::string& name, const std::string& host, const std::string& format,
                      const std::string& extra)
{
    return "<row><name>" + name + "</name><domain>1</domain><reg_registrar>" + host +
           "</reg_registrar><glob>" + format + "</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht>" + extra +
           "</row>";
}

class trunk_calls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("trunkcalls"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    void SetUp() override
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            write_table_rows(
                dir, "trunks",
                {trunk_row("First", "127.0.0.2:5080", "nanpa",
                           "<hpai>&lt;sip:{from-ani}@{trunk-host}&gt;</hpai><failover>only_5xx</failover>"
                           "<user_defined_hdr>X-Carrier: first</user_defined_hdr>"),
                 trunk_row("Second", "127.0.0.3:5080", "plus",
                           "<user_defined_hdr>X-Carrier: second</user_defined_hdr>")});
            write_office_dial_plan(dir, {1, 2});
            // Extension 41's direct inward number.
            write_text(dir / "user_alias/3.xml", "<row><user>2</user><domain>1</domain><name>+19785550141</name></row>");
            write_text(dir / "user_alias/index.txt", "4");
        };
    }

    bool start()
    {
        return pbx.start(*ns, "<log_event_general>9</log_event_general><log_event_app>9</log_event_app>"
                              "<log_event_trunk>9</log_event_trunk><log_sip_dialog>true</log_sip_dialog>");
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, scenario(steps));
        return file.string();
    }

    // A sipp that answers on the address and port, left to finish alone.
    bool start_peer(peer_process& peer, const std::string& name, const std::string& address, int port,
                    int media_port, const std::string& steps)
    {
        const std::string file = write_scenario(name, steps);
        return peer.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file, "-t", "u1", "-i", address, "-p",
                           std::to_string(port), "-mi", address, "-mp", std::to_string(media_port), "-m", "1",
                           "-nostdin", "-timeout", "25s", "-timeout_error", "-trace_err", "-error_file",
                           (pbx.folder.folder / (name + "_errors.txt")).string()},
                          (pbx.folder.folder / (name + "_out.txt")).string(),
                          (pbx.folder.folder / (name + "_err.txt")).string());
    }

    // A sipp that sends to vantrel from the address; its exit code.
    int run_sender(const std::string& name, const std::string& address, int port, const std::string& credentials,
                   const std::string& steps)
    {
        const std::string file = write_scenario(name, steps);
        const std::string command = "timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i " + address + " -p " + std::to_string(port) + " -mi " + address +
                                    " -mp 6000 " + credentials + sipp_auth_uri_option(steps) + " -m 1 -nostdin -timeout 30s -timeout_error " +
                                    "-trace_err -error_file " + (pbx.folder.folder / (name + "_errors.txt")).string() +
                                    " >" + (pbx.folder.folder / (name + "_out.txt")).string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static int exit_code(peer_process& peer)
    {
        int status = -1;
        const bool ended = wait_until(
            [&] { return peer.pid > 0 && waitpid(peer.pid, &status, WNOHANG) == peer.pid; }, seconds(30),
            milliseconds(100));
        if (!ended) return -1;
        peer.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string report()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.folder.folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find("_out.txt") != std::string::npos || name.find("_errors.txt") != std::string::npos)
                text += "--- " + name + "\n" + read_text(entry.path());
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    started_pbx pbx;
};

network_namespace* trunk_calls::ns = nullptr;

TEST_F(trunk_calls, an_outside_call_fails_over_to_the_second_carrier_in_its_number_format)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string capture = (pbx.folder.folder / "sip.pcap").string();
    peer_process dumpcap;
    ASSERT_TRUE(start_packet_capture(dumpcap, ns->name, "udp port 5060 or udp port 5080", capture, 40,
                                     (pbx.folder.folder / "dumpcap_stdout.txt").string(),
                                     (pbx.folder.folder / "dumpcap_stderr.txt").string()));

    peer_process first, second;
    ASSERT_TRUE(start_peer(first, "first", "127.0.0.2", 5080, 6100,
                           recv_invite({"^INVITE sip:4155550123@127.0.0.2:5080;user=phone SIP/2.0",
                                        "P-Asserted-Identity: <sip:9785550140@127.0.0.2>",
                                        "From: [^\\r\\n]*<sip:9785550140@pbx.example.test;user=phone>",
                                        "X-Carrier: first"}) +
                               answer("503 Service Unavailable", false) + "  <recv request=\"ACK\"/>\n"));
    ASSERT_TRUE(start_peer(second, "second", "127.0.0.3", 5080, 6200,
                           recv_invite({"^INVITE sip:\\+14155550123@127.0.0.3:5080;user=phone SIP/2.0",
                                        "From: [^\\r\\n]*<sip:\\+19785550140@pbx.example.test;user=phone>",
                                        "X-Carrier: second"}) +
                               answer("180 Ringing", false) + answer("200 OK", true) +
                               "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + answer("200 OK", false)));
    const std::string uri = "sip:914155550123@pbx.example.test";
    const std::string from = "\"Anna\" <sip:40@pbx.example.test>";
    const std::string to = "<" + uri + ">";
    // The caller-ID update that follows the answer is answered by sipp
    // itself (-aa).
    const int caller = run_sender(
        "caller", "127.0.0.1", 5072, "-au 40 -ap secret40-Xq -aa",
        sipp_request("INVITE", uri, from, to, 1, false, false, true) + recv(100, true) + recv(401, false, true) +
            sipp_request("ACK", uri, from, to, 1, true, false, false, "[branch-3]") +
            sipp_request("INVITE", uri, from, to, 2, false, true, true) + recv(100, true) +
            recv(183) + recv(200) +
            sipp_request("ACK", uri, from, to, 2, true, false, false) + "  <pause milliseconds=\"500\"/>\n" +
            sipp_request("BYE", uri, from, to, 3, true, false, false) + recv(200));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(exit_code(first), 0) << report();
    EXPECT_EQ(exit_code(second), 0) << report();
    std::this_thread::sleep_for(milliseconds(300));
    dumpcap.stop(SIGINT);

    // What each carrier was sent, as the capture shows it.
    std::istringstream invites(command_output(
        "tshark -r " + capture + " -Y 'sip.Method == \"INVITE\" && ip.dst != 127.0.0.1' -T fields -E separator='|' "
        "-e ip.dst -e sip.r-uri -e sip.P-Asserted-Identity 2>/dev/null"));
    std::map<std::string, std::string> seen;
    std::string line;
    while (std::getline(invites, line)) seen[line.substr(0, line.find('|'))] = line;
    EXPECT_EQ(seen["127.0.0.2"], "127.0.0.2|sip:4155550123@127.0.0.2:5080;user=phone|<sip:9785550140@127.0.0.2>")
        << report();
    EXPECT_EQ(seen["127.0.0.3"], "127.0.0.3|sip:+14155550123@127.0.0.3:5080;user=phone|") << report();
    EXPECT_NE(read_text(pbx.log).find("Dialplan \"Office\": Match 914155550123@pbx.example.test to "
                                      "sip:14155550123@127.0.0.3:5080;user=phone on trunk Second"),
              std::string::npos)
        << report();
}

TEST_F(trunk_calls, a_carriers_call_to_a_did_rings_its_extension)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string registration = write_scenario("register", register_steps("41", "5070"));
    const int registered = std::system(("timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                        registration +
                                        " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw -auth_uri pbx.example.test -m 1 -nostdin "
                                        "-timeout 10s -timeout_error >" +
                                        (pbx.folder.folder / "register_out.txt").string() + " 2>&1")
                                           .c_str());
    ASSERT_TRUE(WIFEXITED(registered) && WEXITSTATUS(registered) == 0) << report();
    peer_process phone;
    ASSERT_TRUE(start_peer(phone, "phone", "127.0.0.1", 5070, 6300,
                           recv_invite({"^INVITE sip:41@127.0.0.1:5070"}) + answer("180 Ringing", false) +
                               answer("200 OK", true) + "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
                               answer("200 OK", false)));
    const std::string uri = "sip:9785550141@127.0.0.1";
    const std::string from = "<sip:4155550123@127.0.0.2:5080>";
    const std::string to = "<sip:9785550141@127.0.0.1>";
    const int carrier = run_sender("carrier", "127.0.0.2", 5080, "",
                                   sipp_request("INVITE", uri, from, to, 1, false, false, true) + recv(100, true) +
                                       recv(180, true) + recv(183, true) + recv(200) +
                                       sipp_request("ACK", uri, from, to, 1, true, false, false) +
                                       "  <pause milliseconds=\"500\"/>\n" +
                                       sipp_request("BYE", uri, from, to, 2, true, false, false) + recv(200));
    EXPECT_EQ(carrier, 0) << report();
    EXPECT_EQ(exit_code(phone), 0) << report();
    // The trunk's default rule turned the carrier's number into the DID.
    EXPECT_NE(read_text(pbx.log).find("Send call to extension ERE returned +19785550141"), std::string::npos)
        << report();
}

// One keypad digit sent by the caller in its dialog, as phones send INFO.
std::string info_digit(const std::string& uri, const std::string& from, const std::string& to, int cseq, char digit)
{
    return std::string("\n  <send retrans=\"500\">\n    <![CDATA[\nINFO ") + uri + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: )" + from + R"(;tag=[pid]SIPpTag00[call_number]
To: )" + to + R"([peer_tag_param]
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( INFO
Contact: <sip:caller@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/dtmf-relay
Content-Length: [len]

Signal=)" + std::string(1, digit) + "\nDuration=160\n\n    ]]>\n  </send>\n" + sipp_recv(200);
}

TEST_F(trunk_calls, an_entry_that_asks_the_pin_sends_the_call_out_only_after_it)
{
    REQUIRE_PEER("sipp");
    pbx.prepare = [](const std::filesystem::path& dir) {
        write_table_rows(dir, "trunks", {trunk_row("Second", "127.0.0.3:5080", "plus", "")});
        write_office_dial_plan(dir, {1});
        add_row_columns(dir / "dial_plan_entry/1.xml", "<cmc>p</cmc>");
        add_row_columns(dir / "extensions/1.xml", "<mb_pin>4711</mb_pin>");
    };
    // Received keys are logged (as "*") from the SIP level 8 on.
    ASSERT_TRUE(pbx.start(*ns, "<log_event_app>9</log_event_app><log_event_trunk>9</log_event_trunk>"
                               "<log_event_sip>8</log_event_sip><log_sip_dialog>true</log_sip_dialog>"))
        << read_text(pbx.log);
    peer_process carrier;
    ASSERT_TRUE(start_peer(carrier, "second", "127.0.0.3", 5080, 6200,
                           recv_invite({"^INVITE sip:\\+14155550123@127.0.0.3:5080;user=phone SIP/2.0"}) +
                               answer("180 Ringing", false) + answer("200 OK", true) +
                               "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + answer("200 OK", false)));
    const std::string uri = "sip:914155550123@pbx.example.test";
    const std::string from = "\"Anna\" <sip:40@pbx.example.test>";
    const std::string to = "<" + uri + ">";
    std::string keys;
    int cseq = 3;
    for (char digit : std::string("4711")) keys += info_digit(uri, from, to, cseq++, digit);
    // The exchange asks for the PIN in early media; once it is keyed the
    // call goes out, and the caller waits for the carrier's answer before
    // it hangs up. The caller-ID updates the exchange sends in the
    // dialog meanwhile are answered by sipp itself (-aa).
    const int caller = run_sender(
        "caller", "127.0.0.1", 5072, "-au 40 -ap secret40-Xq -aa",
        sipp_request("INVITE", uri, from, to, 1, false, false, true) + recv(100, true) + recv(401, false, true) +
            sipp_request("ACK", uri, from, to, 1, true, false, false, "[branch-3]") +
            sipp_request("INVITE", uri, from, to, 2, false, true, true) + recv(100, true) + recv(183) +
            "  <pause milliseconds=\"500\"/>\n" + keys + recv(180, true) + recv(183, true) + recv(200) +
            sipp_request("ACK", uri, from, to, 2, true, false, false) + "  <pause milliseconds=\"1000\"/>\n" +
            sipp_request("BYE", uri, from, to, cseq, true, false, false) + recv(200));
    EXPECT_EQ(caller, 0) << report();
    EXPECT_EQ(exit_code(carrier), 0) << report();
    // The call left only after the last key of the PIN reached the dialog.
    const std::string log = read_text(pbx.log);
    const size_t sent_out = log.find("on trunk Second");
    size_t last_key = std::string::npos;
    for (size_t at = log.find("Received INFO DTMF"); at != std::string::npos; at = log.find("Received INFO DTMF", at + 1))
        last_key = at;
    ASSERT_NE(sent_out, std::string::npos) << report();
    ASSERT_NE(last_key, std::string::npos) << report();
    EXPECT_GT(sent_out, last_key) << report();
}

// What the looping carrier wrote when its first calls had their answers:
// the first call's final answer, the Max-Forwards and request URI of every
// INVITE the exchange sent it, the answers of the calls it sent back and
// of each of its first calls.
struct carrier_result {
    std::string line;
    int status = -1;
    std::vector<int> hops;
    std::vector<std::string> uris;
    std::vector<int> sent_back;
    std::vector<int> first;
};

std::vector<std::string> json_list(const std::string& line, const std::string& name)
{
    std::vector<std::string> items;
    const std::string opening = "\"" + name + "\": [";
    const size_t start = line.find(opening);
    if (start == std::string::npos) return items;
    const size_t first = start + opening.size();
    const std::string list = line.substr(first, line.find(']', first) - first);
    const std::regex item("(\"[^\"]*\"|[0-9]+)");
    for (std::sregex_iterator at(list.begin(), list.end(), item), end; at != end; ++at) {
        std::string text = at->str();
        if (text.front() == '"') text = text.substr(1, text.size() - 2);
        items.push_back(text);
    }
    return items;
}

std::vector<int> json_numbers(const std::string& line, const std::string& name)
{
    std::vector<int> numbers;
    for (const std::string& item : json_list(line, name)) numbers.push_back(std::stoi(item));
    return numbers;
}

// Runs looping_carrier.py on the address (port 5080) until its first calls
// are answered; its arguments after the address as the script takes them.
carrier_result run_looping_carrier(started_pbx& pbx, network_namespace& ns, const std::string& address,
                                   const std::string& number, int first_hops, const std::string& mode,
                                   const std::string& options = "")
{
    const std::string result = (pbx.folder.folder / "loop.json").string();
    carrier_result read;
    const std::string output = command_output("timeout 60 ip netns exec " + ns.name + " /usr/bin/python3 " +
                                              std::string(VANTREL_TEST_DATA) + "/../wiring/looping_carrier.py " +
                                              address + " 5080 127.0.0.1 5060 " + number + " " +
                                              std::to_string(first_hops) + " " + result + " 45 " + mode + " " +
                                              options + " 2>&1");
    read.line = read_text(result);
    if (read.line.empty()) {
        read.line = output;
        return read;
    }
    std::smatch found;
    if (std::regex_search(read.line, found, std::regex("\"status\": ([0-9]+)"))) read.status = std::stoi(found[1]);
    read.hops = json_numbers(read.line, "hops");
    read.uris = json_list(read.line, "uris");
    read.sent_back = json_numbers(read.line, "sent_back");
    read.first = json_numbers(read.line, "first");
    return read;
}

// 41 forwards every call to an outside number through the first carrier,
// which sends each call it gets back to 41's direct number as a new call of
// its own, one hop less (the caller's first call comes with first_hops),
// and under a new caller's number each time: nothing tells the calls that
// come back from new ones but the count they carry. Each INVITE of the
// exchange carries the hops of the call it continues less one, and the
// forwards of the call are counted across the carrier: the loop ends within
// a few rounds with the status given, logged, and the first caller hears
// that end.
void forward_loop_ends(started_pbx& pbx, network_namespace& ns, int first_hops, const std::string& max_loop, int status,
                       const std::string& logged, const std::function<std::string()>& report,
                       const std::string& mode = "proxy", bool cross = false)
{
    const auto base_prepare = pbx.prepare;
    pbx.prepare = [base_prepare, cross](const std::filesystem::path& dir) {
        base_prepare(dir);
        add_row_columns(dir / "users/2.xml", "<dial_plan>1</dial_plan>");
        // Crossed: 41 forwards to 40's direct number and 40 to 41's, both
        // through the carrier.
        add_row_columns(dir / "extensions/2.xml",
                        cross ? "<cfa>919785550140</cfa>" : "<cfa>914155550123</cfa>");
        if (cross) {
            add_row_columns(dir / "extensions/1.xml", "<cfa>919785550141</cfa>");
            write_text(dir / "user_alias/4.xml",
                       "<row><user>1</user><domain>1</domain><name>+19785550140</name></row>");
            write_text(dir / "user_alias/index.txt", "5");
        }
    };
    ASSERT_TRUE(pbx.start(ns, "<log_event_app>9</log_event_app><log_sip_dialog>true</log_sip_dialog><max_loop>" +
                                  max_loop + "</max_loop>"))
        << read_text(pbx.log);
    const carrier_result result =
        run_looping_carrier(pbx, ns, "127.0.0.2", "9785550141", first_hops, mode, "present=fresh");
    ASSERT_NE(result.status, -1) << result.line << report();
    EXPECT_EQ(result.status, status) << result.line;
    // Every INVITE the exchange sent the carrier: one hop less than the
    // carrier's INVITE it continued, which was one less than the one before.
    const std::vector<int>& hops = result.hops;
    ASSERT_FALSE(hops.empty()) << result.line;
    EXPECT_LE(hops.size(), 6u) << result.line;
    for (size_t i = 0; i < hops.size(); i++) EXPECT_EQ(hops[i], first_hops - 1 - 2 * int(i)) << result.line;
    EXPECT_NE(read_text(pbx.log).find(logged), std::string::npos) << report();
}

TEST_F(trunk_calls, a_forward_the_carrier_sends_back_ends_at_the_redirection_limit)
{
    forward_loop_ends(pbx, *ns, 70, "10", 482, "Too many redirection loops, configured 10",
                      [this] { return report(); });
}

TEST_F(trunk_calls, a_forward_the_carrier_sends_back_ends_where_its_hops_run_out)
{
    forward_loop_ends(pbx, *ns, 8, "1000", 483, "Max-Forwards exhausted, the call goes no further",
                      [this] { return report(); });
}

// A carrier that is a back-to-back agent gives each call it sends back the
// full Max-Forwards again: the call is the forward's still, and ends at the
// redirection limit, or where the forward's own hops run out.
TEST_F(trunk_calls, a_forward_a_back_to_back_carrier_sends_back_as_new_calls_ends_at_the_redirection_limit)
{
    forward_loop_ends(pbx, *ns, 70, "10", 482, "Too many redirection loops, configured 10",
                      [this] { return report(); }, "b2bua");
}

TEST_F(trunk_calls, a_forward_a_back_to_back_carrier_sends_back_ends_where_the_forwards_hops_run_out)
{
    forward_loop_ends(pbx, *ns, 8, "1000", 483, "Max-Forwards exhausted, the call goes no further",
                      [this] { return report(); }, "b2bua");
}

// A carrier that answers each forwarded call before it sends it back: the
// answered forward still counts, and the loop ends as soon.
// Forwards to numbers the exchange itself answers, through a carrier that
// delivers each as a new call: 41 to 40's number, 40 to 41's. Each call
// that comes back is the forward's still, and the round ends at the limit.
TEST_F(trunk_calls, forwards_to_the_exchanges_own_numbers_through_a_carrier_end_at_the_redirection_limit)
{
    forward_loop_ends(pbx, *ns, 70, "10", 482, "Too many redirection loops, configured 10",
                      [this] { return report(); }, "delivering", true);
}

TEST_F(trunk_calls, a_forward_a_carrier_answers_and_sends_back_ends_at_the_redirection_limit)
{
    forward_loop_ends(pbx, *ns, 70, "10", 482, "Too many redirection loops, configured 10",
                      [this] { return report(); }, "answering");
}

// Two carriers' trunks: "First" (127.0.0.2) for numbers dialled with a
// leading 9, "Loop" (127.0.0.6) for those dialled with an 8, both in North
// American form; the direct numbers +19785550140 and +19785550141 of 40 and
// 41, neither with a mailbox, so that a forward that does not ring is busy.
void prepare_two_carriers(const std::filesystem::path& dir)
{
    write_table_rows(dir, "trunks",
                     {trunk_row("First", "127.0.0.2:5080", "nanpa", ""), trunk_row("Loop", "127.0.0.6:5080", "nanpa", "")});
    write_table_rows(dir, "dial_plan", {"<row><name>Office</name><domain>1</domain></row>"});
    write_table_rows(dir, "dial_plan_entry",
                     {"<row><id>1</id><preference>10</preference><trunk>1</trunk><pattern>9*</pattern></row>",
                      "<row><id>1</id><preference>20</preference><trunk>2</trunk><pattern>8*</pattern></row>"});
    for (const char* user : {"users/1.xml", "users/2.xml"}) add_row_columns(dir / user, "<dial_plan>1</dial_plan>");
    for (const char* extension : {"extensions/1.xml", "extensions/2.xml"})
        add_row_columns(dir / extension, "<mb_enable>false</mb_enable>");
    write_text(dir / "user_alias/3.xml", "<row><user>2</user><domain>1</domain><name>+19785550141</name></row>");
    write_text(dir / "user_alias/4.xml", "<row><user>1</user><domain>1</domain><name>+19785550140</name></row>");
    write_text(dir / "user_alias/index.txt", "5");
}

// Hunt group 60 (account 3) ringing the outside numbers for 30 s in its
// first stage, and nothing after.
void add_outside_hunt_group(const std::filesystem::path& dir, const std::string& members)
{
    write_text(dir / "users/3.xml",
               "<row><alias>5</alias><domain>1</domain><type>hunts</type><id>1</id><dial_plan>1</dial_plan></row>");
    write_text(dir / "users/index.txt", "4");
    write_text(dir / "user_alias/5.xml", "<row><user>3</user><domain>1</domain><name>60</name></row>");
    write_text(dir / "user_alias/index.txt", "6");
    write_table_rows(dir, "hunts", {"<row><st1_ext>" + members + "</st1_ext><st1_dur>30</st1_dur></row>"});
}

const char* const comeback_logged = "again: the call comes back from the forward of call";

// The two carriers' trunks, with 41 forwarding every call over trunk Loop.
bool start_with_41_forwarding(started_pbx& pbx, network_namespace& ns)
{
    pbx.prepare = [](const std::filesystem::path& dir) {
        prepare_two_carriers(dir);
        add_row_columns(dir / "extensions/2.xml", "<cfa>84155550160</cfa>");
    };
    return pbx.start(ns, "<log_event_app>9</log_event_app><log_sip_dialog>true</log_sip_dialog>");
}

// 41 forwards every call over trunk Loop; the carrier brings each call back
// to 41's direct number over trunk First, under the first caller's number,
// as a proxy does (one hop less), as a back-to-back agent does (the hops
// afresh) or after answering it. The call that comes back is the forward's
// own: it is not forwarded again but goes on as 41 without a forward would,
// busy, and only one call ever reaches the carrier.
void brought_back_through_another_trunk(started_pbx& pbx, network_namespace& ns, const std::string& mode,
                                        const std::function<std::string()>& report)
{
    ASSERT_TRUE(start_with_41_forwarding(pbx, ns)) << read_text(pbx.log);
    const carrier_result result =
        run_looping_carrier(pbx, ns, "127.0.0.6", "9785550141", 70, mode, "back_from=127.0.0.2");
    ASSERT_NE(result.status, -1) << result.line << report();
    EXPECT_EQ(result.hops, std::vector<int>{69}) << result.line;
    ASSERT_EQ(result.uris.size(), 1u) << result.line;
    EXPECT_NE(result.uris[0].find("4155550160@127.0.0.6"), std::string::npos) << result.line;
    // The call that came back met a busy 41, and that busy is what the
    // carrier passed back to the first caller (or, answering, its end).
    EXPECT_EQ(result.sent_back, std::vector<int>{486}) << result.line;
    EXPECT_EQ(result.status, 486) << result.line;
    const std::string log = read_text(pbx.log);
    EXPECT_EQ(count_of(log, comeback_logged), 1) << report();
    EXPECT_NE(log.find("Not forwarded to +14155550160 again"), std::string::npos) << report();
}

TEST_F(trunk_calls, a_forward_a_proxy_brings_back_through_another_trunk_is_not_forwarded_again)
{
    brought_back_through_another_trunk(pbx, *ns, "proxy", [this] { return report(); });
}

TEST_F(trunk_calls, a_forward_a_back_to_back_carrier_brings_back_through_another_trunk_is_not_forwarded_again)
{
    brought_back_through_another_trunk(pbx, *ns, "b2bua", [this] { return report(); });
}

TEST_F(trunk_calls, a_forward_a_carrier_answers_and_brings_back_through_another_trunk_is_not_forwarded_again)
{
    brought_back_through_another_trunk(pbx, *ns, "answering", [this] { return report(); });
}

// Hunt group 60's outside members, each brought back by the carrier as a
// new call to 60, under the first caller's number or under the member's
// own: every member is rung once, the calls that come back ring nobody
// outside, and the group's stages end busy.
void hunt_members_brought_back(started_pbx& pbx, network_namespace& ns, const std::string& members,
                               const std::string& present, const std::function<std::string()>& report)
{
    pbx.prepare = [members](const std::filesystem::path& dir) {
        prepare_two_carriers(dir);
        add_outside_hunt_group(dir, members);
    };
    ASSERT_TRUE(pbx.start(ns, "<log_event_app>9</log_event_app><log_sip_dialog>true</log_sip_dialog>"))
        << read_text(pbx.log);
    const carrier_result result =
        run_looping_carrier(pbx, ns, "127.0.0.6", "60", 70, "proxy", "back_from=127.0.0.2 present=" + present);
    ASSERT_NE(result.status, -1) << result.line << report();
    const size_t count = members.find(' ') == std::string::npos ? 1 : 2;
    EXPECT_EQ(result.uris.size(), count) << result.line;
    std::set<std::string> rung;
    for (const std::string& uri : result.uris) rung.insert(uri.substr(0, uri.find('@')));
    EXPECT_EQ(rung.size(), count) << result.line;
    EXPECT_EQ(result.sent_back, std::vector<int>(count, 486)) << result.line;
    EXPECT_EQ(result.status, 486) << result.line;
    // Each call that came back passed over every member, one line each.
    EXPECT_EQ(count_of(read_text(pbx.log), comeback_logged), int(count * count)) << report();
}

TEST_F(trunk_calls, a_hunt_groups_outside_member_brought_back_is_rung_once)
{
    hunt_members_brought_back(pbx, *ns, "84155550160", "caller", [this] { return report(); });
}

TEST_F(trunk_calls, a_hunt_groups_two_outside_members_brought_back_are_rung_once_each)
{
    hunt_members_brought_back(pbx, *ns, "84155550160 84155550161", "caller", [this] { return report(); });
}

// The carrier presents each call it brings back as coming from the member's
// number: the second member is not rung by the first member's return.
TEST_F(trunk_calls, a_hunt_groups_members_brought_back_under_their_own_numbers_are_rung_once_each)
{
    hunt_members_brought_back(pbx, *ns, "84155550160 84155550161", "dialled", [this] { return report(); });
}

// 40 forwards to 41's mobile over trunk Loop, 41 to 40's mobile over trunk
// First, and each mobile forwards to its owner's desk number through the
// carrier: the caller's call rings each mobile once and ends busy at the
// desk it came back to.
TEST_F(trunk_calls, two_desks_forwarding_to_each_others_mobile_ring_each_mobile_once)
{
    REQUIRE_PEER("python3");
    pbx.prepare = [](const std::filesystem::path& dir) {
        prepare_two_carriers(dir);
        add_row_columns(dir / "extensions/1.xml", "<cfa>84155550141</cfa>");
        add_row_columns(dir / "extensions/2.xml", "<cfa>94155550140</cfa>");
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const carrier_result result =
        run_looping_carrier(pbx, *ns, "127.0.0.6", "9785550140", 70, "b2bua",
                            "back_from=127.0.0.2 map=4155550141:9785550141,4155550140:9785550140");
    ASSERT_NE(result.status, -1) << result.line << report();
    ASSERT_EQ(result.uris.size(), 2u) << result.line;
    EXPECT_NE(result.uris[0].find("4155550141@127.0.0.6"), std::string::npos) << result.line;
    EXPECT_NE(result.uris[1].find("4155550140@127.0.0.2"), std::string::npos) << result.line;
    EXPECT_EQ(result.status, 486) << result.line;
    EXPECT_EQ(count_of(read_text(pbx.log), comeback_logged), 1) << report();
}

// The controls: a carrier that keeps the forwarded call gets one INVITE,
// and a second caller to 41 while the first one's forward still rings is
// forwarded as usual.
void forward_kept_by_the_carrier(started_pbx& pbx, network_namespace& ns, const std::string& callers,
                                 const std::function<std::string()>& report)
{
    ASSERT_TRUE(start_with_41_forwarding(pbx, ns)) << read_text(pbx.log);
    const size_t calls = callers.find(',') == std::string::npos ? 1 : 2;
    const carrier_result result =
        run_looping_carrier(pbx, ns, "127.0.0.6", "9785550141", 70, "keeping",
                            "back_from=127.0.0.2 callers=" + callers + " expect=" + std::to_string(calls));
    ASSERT_NE(result.status, -1) << result.line << report();
    EXPECT_EQ(result.uris.size(), calls) << result.line;
    EXPECT_EQ(result.first, std::vector<int>(calls, 486)) << result.line;
    EXPECT_EQ(count_of(read_text(pbx.log), comeback_logged), 0) << report();
}

TEST_F(trunk_calls, a_forward_the_carrier_keeps_places_one_leg)
{
    forward_kept_by_the_carrier(pbx, *ns, "4155550199", [this] { return report(); });
}

TEST_F(trunk_calls, another_caller_while_a_forward_rings_is_forwarded_as_usual)
{
    forward_kept_by_the_carrier(pbx, *ns, "4155550199,4155550177", [this] { return report(); });
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
