// Queue calls through both halves of a started vantrel. Queue 500 of the
// test data's domain has agents 41 and 42, sipp phones registered with the
// server; extension 40 calls it with sipp. The queue rings one agent per
// stage in list order: 41 first, 42 five seconds later; 42 answers, 41's
// CANCEL says the call was completed elsewhere and the caller's BYE reaches
// 42. The queue's welcome service (a python http.server sink) hears of the
// call waiting, connected and ended, each notice valid JSON under jq; the
// agent's connect mail reaches an aiosmtpd sink with the caller's hostile
// name (extension 40's, which its calls show) escaped. A caller who hangs up while waiting ends with "hw",
// a key sends the caller to its destination, a full queue refuses with 486,
// a watcher of the queue's dialogs sees its lamp follow the callers, an
// extension picks a waiting caller with the pickup code, and an agent's
// outbound list reaches the gateway and marks the answered row.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/string/str.h"
#include "core/text/encoding.h"
#include "tests/server/server_test_util.h"
#include "tests/support/baresip_peer.h"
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
using steady = steady_clock;

// What a caller shows as its name: it would open elements of its own in
// the connect mail if it went in raw.
const std::string hostile_name = "<b>Eve</b> & Co";

std::string scenario(const std::string& name, const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" + steps +
           "</scenario>\n";
}

std::string xml_text(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// An agent's phone that rings until it is cancelled.
std::string rings_until_cancelled(const std::string& user)
{
    return "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", user, "") +
           "  <recv request=\"CANCEL\"/>\n" + sipp_answer_in_dialog("200 OK", user, "") + cancelled_invite_steps();
}

// An agent's phone that rings, answers and waits for the server's BYE.
std::string answers(const std::string& user)
{
    return "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", user, "") +
           sipp_answer_in_dialog("200 OK", user, sipp_pcmu_offer()) + "  <recv request=\"ACK\"/>\n" +
           "  <recv request=\"BYE\"/>\n" + sipp_answer_in_dialog("200 OK", user, "");
}

// The caller's side while the server tells it whom it talks to: every INFO
// is answered, until none came for ms. label: a number of its own.
std::string answer_infos_for(int ms, int label)
{
    const std::string again = std::to_string(label);
    const std::string done = std::to_string(label + 1);
    std::string answer = sipp_answer_last();
    answer.replace(answer.find("<send>"), 6, "<send next=\"" + again + "\">");
    return "  <label id=\"" + again + "\"/>\n  <recv request=\"INFO\" timeout=\"" + std::to_string(ms) +
           "\" ontimeout=\"" + done + "\"/>\n" + answer + "  <label id=\"" + done + "\"/>\n";
}

// The gateway behind trunk "Gateway" answers the number (in any of its
// forms with or without the country code) and waits for the BYE.
std::string gateway_answers(const std::string& number)
{
    return R"(  <recv request="INVITE">
    <action>
      <ereg regexp="^INVITE sip:[+]?1?)" + number + R"(@127.0.0.2:5080" search_in="msg" check_it="true" assign_to="uri"/>
    </action>
  </recv>
  <Reference variables="uri"/>
)" + sipp_answer_in_dialog("200 OK", "carrier", sipp_pcmu_offer()) +
           "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
           sipp_answer_in_dialog("200 OK", "carrier", "");
}

// The accounts beside the test data's 40 and 41: extension 42 with its
// mail address, and queue 500 with its settings row.
void add_accounts(const std::filesystem::path& dir, const std::string& queue_columns)
{
    write_text(dir / "users/3.xml", "<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id></row>");
    write_text(dir / "user_alias/3.xml",
               "<row><user>3</user><domain>1</domain><name>42</name><display>42</display></row>");
    write_text(dir / "extensions/3.xml",
               "<row><password>secret42-Hq</password><first_name>Dora</first_name>"
               "<email_address>dora@example.test</email_address></row>");
    write_text(dir / "extensions/index.txt", "4\n");
    for (const char* row : {"2", "3"})
        add_row_columns(dir / "extensions" / (std::string(row) + ".xml"), "<cell_acd>false</cell_acd>");
    write_text(dir / "users/4.xml", "<row><alias>4</alias><domain>1</domain><type>acds</type><id>1</id></row>");
    write_text(dir / "user_alias/4.xml",
               "<row><user>4</user><domain>1</domain><name>500</name><display>500</display></row>");
    write_text(dir / "users/index.txt", "5\n");
    write_text(dir / "user_alias/index.txt", "5\n");
    write_table_rows(dir, "acds", {"<row>" + queue_columns + "</row>"});
    add_row_columns(dir / "domains/1.xml",
                    "<email_from>PBX &lt;pbx@example.test&gt;</email_from><email_smtp>127.0.0.1:2527</email_smtp>");
    // Extension 40's name, which its calls show.
    write_text(dir / "extensions/1.xml",
               "<row><password>secret40-Xq</password><first_name>" + xml_text("<b>Eve</b> &") +
                   "</first_name><display_name>Co</display_name><cell_acd>false</cell_acd></row>");
}

// Trunk "Gateway" at 127.0.0.2:5080, reached by the numbers dialled with a
// leading 9 and by numbers in global form, as cell phones are stored; the
// queue's calls use the same dial plan.
void add_gateway(const std::filesystem::path& dir)
{
    write_table_rows(dir, "trunks",
                     {"<row><name>Gateway</name><domain>1</domain><reg_registrar>127.0.0.2:5080"
                      "</reg_registrar><glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf>"
                      "<ht>{to}</ht></row>"});
    write_office_dial_plan(dir, {1});
    write_table_rows(dir, "dial_plan_entry",
                     {"<row><id>1</id><preference>10</preference><trunk>1</trunk><pattern>9*</pattern></row>",
                      "<row><id>1</id><preference>20</preference><trunk>1</trunk><pattern>*</pattern></row>"});
    add_row_columns(dir / "users/4.xml", "<dial_plan>1</dial_plan>");
}

// Replaces text in a row file of the working directory.
void replace_in_row(const std::filesystem::path& file, const std::string& from, const std::string& to)
{
    std::string text = read_text(file);
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    write_text(file, text);
}

// When each awaited text first showed in its file, polled together.
struct awaited {
    std::filesystem::path file;
    std::string text;
    steady::time_point seen{};
    bool found = false;
};

double seconds_between(const awaited& from, const awaited& to)
{
    return duration_cast<milliseconds>(to.seen - from.seen).count() / 1000.0;
}

class queue_calls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("queuecall");
        scripts = tests_source() / "support";
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override
    {
        for (peer_process* peer : {&sink, &smtp}) peer->stop(SIGKILL);
        pbx.server.stop();
    }

    // more: further rows of the working directory.
    bool start(const std::string& queue_columns,
               std::function<void(const std::filesystem::path&)> more = [](const std::filesystem::path&) {})
    {
        pbx.prepare = [queue_columns, more](const std::filesystem::path& dir) {
            add_accounts(dir, queue_columns);
            more(dir);
        };
        return pbx.start(*ns, "<email_smtp>127.0.0.1:2527</email_smtp><smtp_starttls>false</smtp_starttls>"
                              "<email_from>PBX &lt;pbx@example.test&gt;</email_from><ring180>true</ring180>"
                              "<log_event_app>9</log_event_app><log_event_email>9</log_event_email>"
                              "<log_event_webclient>9</log_event_webclient><pw_pass>not-empty-here</pw_pass>");
    }

    // The welcome service: every request answered 200 and logged.
    bool start_welcome_sink()
    {
        return start_ready_peer(sink, ns->name,
                                {"/usr/bin/python3", (scripts / "http_sink.py").string(), "8090", file("welcome.jsonl")},
                                file("welcome.out"));
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(file(name + ".xml"), scenario(name, steps));
        return file(name + ".xml");
    }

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

    bool start_peer(peer_process& peer, const std::string& name, int port, const std::string& steps)
    {
        std::filesystem::remove(file(name + "_messages.txt"));
        return peer.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", write_scenario(name, steps), "-t", "u1",
                           "-i", "127.0.0.1", "-p", std::to_string(port), "-mi", "127.0.0.1", "-mp",
                           std::to_string(port + 1000), "-m", "1", "-nostdin", "-timeout", "40s", "-timeout_error",
                           "-trace_msg", "-message_file", file(name + "_messages.txt"), "-trace_err",
                           "-error_file", file(name + "_errors.txt")},
                          file(name + "_out.txt"), file(name + "_err.txt"));
    }

    // Extension 40 calls the queue (or the number) from the port with the
    // hostile name; the call is answered, and after `middle` (steps sent
    // once answered) it hangs up.
    bool start_caller(peer_process& caller, const std::string& name, int port, const std::string& middle,
                      const std::string& number = "500")
    {
        const sipp_caller anna{"40", number, sipp_pcmu_offer()};
        std::string steps = anna.start() + "  <label id=\"1\"/>\n" +
                            "  <recv response=\"180\" optional=\"true\" next=\"1\"/>\n" +
                            "  <recv response=\"183\" optional=\"true\" next=\"1\"/>\n" + sipp_recv(200) +
                            anna.request("ACK", 2, true) + middle + anna.request("BYE", 9, true) + sipp_recv(200);
        std::filesystem::remove(file(name + "_messages.txt"));
        return caller.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                             write_scenario(name, steps), "-t", "u1", "-i", "127.0.0.1", "-p", std::to_string(port),
                             "-mi", "127.0.0.1", "-mp", std::to_string(port + 1000), "-au", "40", "-ap",
                             "secret40-Xq", "-auth_uri", number + "@pbx.example.test", "-m", "1", "-nostdin", "-timeout",
                             "40s", "-timeout_error", "-trace_msg", "-message_file", file(name + "_messages.txt"),
                             "-trace_err", "-error_file", file(name + "_errors.txt")},
                            file(name + "_out.txt"), file(name + "_err.txt"));
    }

    static bool follow(std::vector<awaited>& events, milliseconds bound)
    {
        return wait_until(
            [&] {
                bool all = true;
                for (awaited& event : events) {
                    if (!event.found && read_text(event.file).find(event.text) != std::string::npos) {
                        event.found = true;
                        event.seen = steady::now();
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

    static int exit_code(peer_process& peer, milliseconds bound = seconds(40))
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

    // The welcome notices received so far, each as "state/reason", after
    // jq has read its body as JSON; "invalid" for one it refused.
    std::vector<std::string> welcome_notices()
    {
        std::vector<std::string> notices;
        const std::string log = read_text(file("welcome.jsonl"));
        std::smatch found;
        std::string rest = log;
        int n = 0;
        while (std::regex_search(rest, found, std::regex("\"body\": *\"([A-Za-z0-9+/=]*)\""))) {
            const str decoded = base64_decode(str(found[1].str().c_str()));
            const std::string body(decoded.get_chars(), decoded.length());
            const std::string path = file("notice" + std::to_string(n++) + ".json");
            write_text(path, body);
            const int status = std::system(("jq -e . " + path + " >/dev/null 2>&1").c_str());
            notices.push_back(WIFEXITED(status) && WEXITSTATUS(status) == 0
                                  ? command_output("jq -j '.state + \"/\" + .reason' " + path)
                                  : std::string("invalid"));
            rest = found.suffix().str();
        }
        return notices;
    }

    // A second call of extension 40 to the queue is refused with 486.
    bool second_caller_is_busy()
    {
        const sipp_caller anna{"40", "500", sipp_pcmu_offer()};
        const std::string steps = anna.start() + "  <label id=\"1\"/>\n" +
                                  "  <recv response=\"180\" optional=\"true\" next=\"1\"/>\n" +
                                  "  <recv response=\"183\" optional=\"true\" next=\"1\"/>\n" + sipp_recv(486) +
                                  anna.request("ACK", 2, true, 5);
        const std::string command =
            "timeout 30 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + write_scenario("second", steps) +
            " -t u1 -i 127.0.0.1 -p 5091 -mi 127.0.0.1 -mp 6091 -au 40 -ap secret40-Xq "
            "-auth_uri 500@pbx.example.test -m 1 -nostdin -timeout 20s -timeout_error -trace_msg -message_file " +
            file("second_messages.txt") + " -trace_err -error_file " + file("second_errors.txt") + " >" +
            file("second_out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string report()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.folder.folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find("_errors.txt") != std::string::npos || name.find("_messages.txt") != std::string::npos ||
                name.find("_out.txt") != std::string::npos || name.find("welcome.jsonl") != std::string::npos)
                text += "--- " + name + "\n" + read_text(entry.path());
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    inline static std::filesystem::path scripts;
    started_pbx pbx;
    peer_process sink;
    peer_process smtp;
};

network_namespace* queue_calls::ns = nullptr;

// The connect mail's template: the caller as the template author wrote
// it, without asking for the escaping.
const std::string connect_template =
    "<html><head><title>Queue {ssi variable name}: {ssi variable from}</title></head>"
    "<body><p>Caller {ssi variable from}</p></body></html>";

TEST_F(queue_calls, the_first_agent_to_answer_takes_the_caller_and_the_others_are_cancelled)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("jq");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_ready_peer(smtp, ns->name,
                                 {"/usr/bin/python3", (scripts / "smtp_sink.py").string(), "2527", file("smtp.jsonl")},
                                 file("smtp.out")));
    ASSERT_TRUE(start_welcome_sink());
    ASSERT_TRUE(start("<agents>41 42</agents><all_agents>41 42</all_agents><algorithm>list</algorithm>"
                      "<speed_limit>1</speed_limit><delay>5</delay><display>Sales</display>"
                      "<soap_welcome>json://127.0.0.1:8090/welcome</soap_welcome><ecf>true</ecf><ecc>" +
                      xml_text(connect_template) + "</ecc>"))
        << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5071) && register_phone("42", "secret42-Hq", 5072)) << report();

    peer_process phone41, phone42, caller;
    ASSERT_TRUE(start_peer(phone41, "phone41", 5071, rings_until_cancelled("41")));
    ASSERT_TRUE(start_peer(phone42, "phone42", 5072, answers("42")));
    // The caller stays well past the second stage, then hangs up.
    ASSERT_TRUE(start_caller(caller, "caller", 5090, answer_infos_for(8000, 20)));

    std::vector<awaited> events = {request_to("phone41", "INVITE"), request_to("phone42", "INVITE"),
                                   request_to("phone41", "CANCEL"), request_to("phone42", "BYE")};
    ASSERT_TRUE(follow(events, seconds(30))) << report();
    // One agent per stage, five seconds apart; the answer of 42 ends 41's
    // ringing at once.
    EXPECT_GE(seconds_between(events[0], events[1]), 4.5);
    EXPECT_LE(seconds_between(events[0], events[1]), 7.0);
    EXPECT_LT(seconds_between(events[1], events[2]), 2.0);
    const std::string cancel = first_request("phone41", "CANCEL");
    EXPECT_TRUE(std::regex_search(cancel, std::regex("\nReason: *SIP *; *cause=200", std::regex::icase))) << cancel;
    EXPECT_EQ(exit_code(caller), 0) << report();
    EXPECT_EQ(exit_code(phone41), 0) << report();
    EXPECT_EQ(exit_code(phone42), 0) << report();

    // The welcome service followed the call.
    ASSERT_TRUE(wait_until([&] { return welcome_notices().size() >= 3; }, seconds(10), milliseconds(100)))
        << report();
    EXPECT_EQ(welcome_notices(), (std::vector<std::string>{"waiting/", "connected/", "terminated/normal"}))
        << report();

    // The agent's connect mail, the caller's name escaped in the page.
    ASSERT_TRUE(wait_until([&] { return read_text(file("smtp.jsonl")).find("\"data\"") != std::string::npos; },
                           seconds(20), milliseconds(100)))
        << report();
    const std::string mail = command_output("/usr/bin/python3 " + (scripts / "mail_check.py").string() + " " +
                                            file("smtp.jsonl"));
    EXPECT_NE(mail.find("rcpt=dora@example.test"), std::string::npos) << mail;
    EXPECT_NE(mail.find("subject=Queue Sales: \"" + hostile_name + "\""), std::string::npos) << mail;
    std::smatch part;
    ASSERT_TRUE(std::regex_search(mail, part, std::regex("part=text/html\\|\\|\\|([0-9a-f]*)"))) << mail;
    const std::string hex = part[1].str();
    std::string html;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) html += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_NE(html.find("Caller \"&#60;b&#62;Eve&#60;/b&#62; &#38; Co\""), std::string::npos) << html;
    EXPECT_EQ(html.find("<b>Eve"), std::string::npos) << html;
}

TEST_F(queue_calls, a_caller_who_hangs_up_while_waiting_ends_with_hw_and_the_lamp_follows)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("jq");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_welcome_sink());
    // 41 is listed but never registers: nobody can be rung.
    ASSERT_TRUE(start("<agents>41</agents><soap_welcome>json://127.0.0.1:8090/welcome</soap_welcome>"))
        << read_text(pbx.log);

    peer_process watcher;
    ASSERT_TRUE(watcher.start(
        {"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
         write_scenario("watcher", sipp_watcher_steps("40", "500", "dialog", "application/dialog-info+xml")), "-t",
         "u1", "-i", "127.0.0.1", "-p", "5075", "-m", "1", "-nostdin", "-au", "40", "-ap", "secret40-Xq",
         "-auth_uri", "500@pbx.example.test", "-trace_msg", "-message_file", file("watcher_messages.txt"),
         "-trace_err", "-error_file", file("watcher_errors.txt")},
        file("watcher_out.txt"), file("watcher_err.txt")));
    const auto lamps = [&] { return notifies_in(read_text(file("watcher_messages.txt"))); };
    ASSERT_TRUE(wait_until([&] { return lamps().size() == 1; }, seconds(15), milliseconds(100))) << report();

    peer_process caller;
    ASSERT_TRUE(start_caller(caller, "caller", 5090, answer_infos_for(2000, 20)));
    EXPECT_EQ(exit_code(caller), 0) << report();
    ASSERT_TRUE(wait_until([&] { return welcome_notices().size() >= 2; }, seconds(10), milliseconds(100)))
        << report();
    EXPECT_EQ(welcome_notices(), (std::vector<std::string>{"waiting/", "terminated/hw"})) << report();

    // The queue's lamp: dark, offered for pickup while the caller waits,
    // dark again.
    ASSERT_TRUE(wait_until(
        [&] {
            const auto all = lamps();
            return all.size() >= 3 && all.back().body.find("<dialog ") == std::string::npos;
        },
        seconds(10), milliseconds(100)))
        << read_text(file("watcher_messages.txt"));
    bool offered = false;
    for (const sipp_notify& n : lamps()) offered = offered || n.body.find("<dialog ") != std::string::npos;
    EXPECT_TRUE(offered) << read_text(file("watcher_messages.txt"));
    watcher.stop(SIGKILL);
}

TEST_F(queue_calls, a_key_sends_the_caller_on_and_a_full_queue_refuses_with_busy)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start("<agents>42</agents><key5>41</key5><maxcall>1</maxcall><max_call_action>reject"
                      "</max_call_action>"))
        << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5071)) << report();
    peer_process phone41, caller, second;
    ASSERT_TRUE(start_peer(phone41, "phone41", 5071, answers("41")));
    const sipp_caller anna{"40", "500", sipp_pcmu_offer()};
    // The caller waits, presses 5 and is put through to 41.
    ASSERT_TRUE(start_caller(caller, "caller", 5090,
                             answer_infos_for(1500, 20) +
                                 anna.request("INFO", 3, true, 0, "application/dtmf-relay",
                                              "Signal=5\nDuration=160\n") +
                                 sipp_recv(200) + answer_infos_for(4000, 30)));
    std::vector<awaited> waiting = {{pbx.log, "Entering queue"}};
    ASSERT_TRUE(follow(waiting, seconds(15))) << report();

    // While the first caller holds the queue's one place, a second is refused.
    EXPECT_TRUE(second_caller_is_busy()) << report();

    EXPECT_EQ(exit_code(caller), 0) << report();
    EXPECT_EQ(exit_code(phone41), 0) << report();
    EXPECT_EQ(count_requests("phone41", "INVITE"), 1);
}

TEST_F(queue_calls, a_full_queue_whose_action_is_unknown_refuses_with_busy_too)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start("<agents>42</agents><maxcall>1</maxcall><max_call_action>ring</max_call_action>"))
        << read_text(pbx.log);
    peer_process caller;
    ASSERT_TRUE(start_caller(caller, "caller", 5090, answer_infos_for(3000, 20)));
    std::vector<awaited> waiting = {{pbx.log, "Entering queue"}};
    ASSERT_TRUE(follow(waiting, seconds(15))) << report();
    EXPECT_TRUE(second_caller_is_busy()) << report();
    EXPECT_EQ(exit_code(caller), 0) << report();
}

TEST_F(queue_calls, an_agent_works_through_the_outbound_list_and_an_answered_row_is_marked)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start("<agents>40</agents>", [](const std::filesystem::path& dir) {
        add_gateway(dir);
        add_row_columns(dir / "domains/1.xml", "<code_ob>*55</code_ob>");
        // Row 1 is pending, row 2 of another queue is never dialled.
        write_table_rows(dir, "outbounds",
                         {"<row><user>4</user><number>914155550123</number></row>",
                          "<row><user>9</user><number>914155550999</number></row>"});
    }))
        << read_text(pbx.log);
    peer_process gateway, agent;
    std::filesystem::remove(file("gateway_messages.txt"));
    ASSERT_TRUE(gateway.start({"ip", "netns", "exec", ns->name, "sipp", "-sf",
                               write_scenario("gateway", gateway_answers("4155550123")), "-t", "u1", "-i",
                               "127.0.0.2", "-p", "5080", "-mi", "127.0.0.2", "-mp", "6080", "-m", "1", "-nostdin",
                               "-timeout", "40s", "-timeout_error", "-trace_msg", "-message_file",
                               file("gateway_messages.txt"), "-trace_err", "-error_file", file("gateway_errors.txt")},
                              file("gateway_out.txt"), file("gateway_err.txt")));
    // The agent dials the outbound code with the queue, presses 1, talks
    // with the called party and hangs up.
    const sipp_caller anna{"40", "*55500", sipp_pcmu_offer()};
    ASSERT_TRUE(start_caller(agent, "agent", 5090,
                             answer_infos_for(1500, 20) +
                                 anna.request("INFO", 3, true, 0, "application/dtmf-relay",
                                              "Signal=1\nDuration=160\n") +
                                 sipp_recv(200) + answer_infos_for(3000, 30),
                             "*55500"));
    EXPECT_EQ(exit_code(agent), 0) << report();
    EXPECT_EQ(exit_code(gateway), 0) << report();
    ASSERT_TRUE(wait_until(
        [&] { return read_text(pbx.dir / "outbounds/1.xml").find("<status>Ok</status>") != std::string::npos; },
        seconds(10), milliseconds(100)))
        << read_text(pbx.dir / "outbounds/1.xml") << report();
    EXPECT_EQ(read_text(pbx.dir / "outbounds/2.xml").find("<status>"), std::string::npos);
}

TEST_F(queue_calls, an_extension_picks_the_waiting_caller_out_of_the_queue)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("jq");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_welcome_sink());
    ASSERT_TRUE(start("<agents>42</agents><soap_welcome>json://127.0.0.1:8090/welcome</soap_welcome>",
                      [](const std::filesystem::path& dir) {
                          add_row_columns(dir / "domains/1.xml", "<code_pickup>*87</code_pickup>");
                      }))
        << read_text(pbx.log);
    peer_process caller, picker;
    // The caller hangs up once nothing was said to it for three seconds.
    ASSERT_TRUE(start_caller(caller, "caller", 5090, answer_infos_for(3000, 20)));
    std::vector<awaited> waiting = {{pbx.log, "Entering queue"}};
    ASSERT_TRUE(follow(waiting, seconds(15))) << report();

    // 41 dials the pickup code with the queue's name and stays until the
    // server ends the call.
    const sipp_caller carl{"41", "*87500", sipp_pcmu_offer()};
    std::string info_answer = sipp_answer_last();
    info_answer.replace(info_answer.find("<send>"), 6, "<send next=\"40\">");
    std::string bye_answer = sipp_answer_last();
    bye_answer.replace(bye_answer.find("<send>"), 6, "<send next=\"42\">");
    const std::string steps = carl.start() + "  <label id=\"1\"/>\n" +
                              "  <recv response=\"180\" optional=\"true\" next=\"1\"/>\n" +
                              "  <recv response=\"183\" optional=\"true\" next=\"1\"/>\n" + sipp_recv(200) +
                              carl.request("ACK", 2, true) + "  <label id=\"40\"/>\n" +
                              "  <recv request=\"INFO\" optional=\"true\" next=\"41\"/>\n" +
                              "  <recv request=\"BYE\"/>\n" + bye_answer + "  <label id=\"41\"/>\n" +
                              info_answer + "  <label id=\"42\"/>\n";
    std::filesystem::remove(file("picker_messages.txt"));
    ASSERT_TRUE(picker.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                              write_scenario("picker", steps), "-t", "u1", "-i", "127.0.0.1", "-p", "5091", "-mi",
                              "127.0.0.1", "-mp", "6091", "-au", "41", "-ap", "secret41-Zw", "-auth_uri",
                              "*87500@pbx.example.test", "-m", "1", "-nostdin", "-timeout", "40s", "-timeout_error",
                              "-trace_msg", "-message_file", file("picker_messages.txt"), "-trace_err",
                              "-error_file", file("picker_errors.txt")},
                             file("picker_out.txt"), file("picker_err.txt")));
    EXPECT_EQ(exit_code(picker), 0) << report();
    EXPECT_EQ(exit_code(caller), 0) << report();
    ASSERT_TRUE(wait_until([&] { return welcome_notices().size() >= 3; }, seconds(10), milliseconds(100)))
        << report();
    EXPECT_EQ(welcome_notices(), (std::vector<std::string>{"waiting/", "connected/", "terminated/normal"}))
        << report();
    EXPECT_NE(read_text(pbx.log).find("[ACD 500] Connected agent 41"), std::string::npos) << report();
}

TEST_F(queue_calls, a_cell_agent_that_answers_and_says_nothing_does_not_hold_back_the_next_stage)
{
    REQUIRE_PEER("sipp");
    // 41 has no desk phone registered; its cell phone rings for queues and
    // must confirm with a key. The gateway answers for it and sends nothing,
    // as a carrier's mailbox does.
    ASSERT_TRUE(start("<agents>41 42</agents><all_agents>41 42</all_agents><algorithm>list</algorithm>"
                      "<speed_limit>1</speed_limit>"
                      "<delay>5</delay>",
                      [](const std::filesystem::path& dir) {
                          add_gateway(dir);
                          replace_in_row(dir / "extensions/2.xml", "<cell_acd>false</cell_acd>",
                                         "<cell_acd>true</cell_acd><cell_conn>true</cell_conn>"
                                         "<cell_dis>4155550141</cell_dis>");
                      }))
        << read_text(pbx.log);
    ASSERT_TRUE(register_phone("42", "secret42-Hq", 5072)) << report();

    peer_process gateway, phone42, caller;
    std::filesystem::remove(file("gateway_messages.txt"));
    ASSERT_TRUE(gateway.start({"ip", "netns", "exec", ns->name, "sipp", "-sf",
                               write_scenario("gateway", gateway_answers("4155550141")), "-t", "u1", "-i",
                               "127.0.0.2", "-p", "5080", "-mi", "127.0.0.2", "-mp", "6080", "-m", "1", "-nostdin",
                               "-timeout", "40s", "-timeout_error", "-trace_msg", "-message_file",
                               file("gateway_messages.txt"), "-trace_err", "-error_file", file("gateway_errors.txt")},
                              file("gateway_out.txt"), file("gateway_err.txt")));
    ASSERT_TRUE(start_peer(phone42, "phone42", 5072, answers("42")));
    ASSERT_TRUE(start_caller(caller, "caller", 5090, answer_infos_for(8000, 20)));

    std::vector<awaited> events = {request_to("gateway", "INVITE"), request_to("phone42", "INVITE"),
                                   request_to("gateway", "BYE"), request_to("phone42", "BYE")};
    ASSERT_TRUE(follow(events, seconds(30))) << report();
    // The answered cell leg took nobody: the second stage came on time and
    // 42's answer ended the cell phone's call.
    EXPECT_GE(seconds_between(events[0], events[1]), 4.5);
    EXPECT_LE(seconds_between(events[0], events[1]), 7.0);
    EXPECT_GE(seconds_between(events[1], events[2]), 0.0);
    EXPECT_LT(seconds_between(events[1], events[2]), 2.0);
    EXPECT_EQ(exit_code(caller), 0) << report();
    EXPECT_EQ(exit_code(phone42), 0) << report();
    EXPECT_EQ(exit_code(gateway), 0) << report();
    EXPECT_NE(read_text(pbx.log).find("[ACD 500] Connected agent 42"), std::string::npos) << report();
    EXPECT_EQ(read_text(pbx.log).find("[ACD 500] Connected agent 41"), std::string::npos) << report();
}

// The order of the names in what the caller heard: each one's first
// showing at or after the one before; -1 for a name not heard in turn.
std::vector<int> heard_in_order(const std::vector<std::string>& heard, const std::vector<std::string>& wanted)
{
    std::vector<int> at;
    size_t from = 0;
    for (const std::string& name : wanted) {
        const auto found = std::find(heard.begin() + std::min(from, heard.size()), heard.end(), name);
        if (found == heard.end()) {
            at.push_back(-1);
            continue;
        }
        at.push_back(int(found - heard.begin()));
        from = size_t(found - heard.begin()) + 1;
    }
    return at;
}

TEST_F(queue_calls, the_caller_hears_welcome_music_announcement_and_ringback_until_baresip_answers)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    REQUIRE_PEER("socat");
    // Tone-coded prompts stand for the welcome, the announcement, the music
    // and the ringback, and for the agent's voice.
    prompt_finder::tone_prompt_set prompts;
    const int announcement_after = 2;
    ASSERT_TRUE(start("<agents>41 43</agents><all_agents>41 43</all_agents><algorithm>list</algorithm>"
                      "<speed_limit>1</speed_limit>"
                      "<delay>7</delay><wavfile0>$a/q_welcome.wav</wavfile0><wavfile1>$a/q_announce.wav</wavfile1>"
                      "<gap_time>30 " + std::to_string(announcement_after) + "</gap_time>",
                      [&](const std::filesystem::path& dir) {
                          // Extension 43, baresip's.
                          write_text(dir / "users/5.xml",
                                     "<row><alias>5</alias><domain>1</domain><type>extensions</type><id>4</id></row>");
                          write_text(dir / "user_alias/5.xml",
                                     "<row><user>5</user><domain>1</domain><name>43</name><display>43</display></row>");
                          write_text(dir / "extensions/4.xml",
                                     "<row><password>secret43-Hq</password><cell_acd>false</cell_acd></row>");
                          write_text(dir / "extensions/index.txt", "5\n");
                          write_text(dir / "users/index.txt", "6\n");
                          write_text(dir / "user_alias/index.txt", "6\n");
                          std::filesystem::create_directories(dir / "audio_en");
                          std::filesystem::create_directories(dir / "audio_moh");
                          // The scan needs a prompt language: one file of the set is enough.
                          std::filesystem::copy_file(std::filesystem::path(VANTREL_PROMPT_SET) / "audio_en/bi_1.wav",
                                                     dir / "audio_en/bi_1.wav");
                          prompts.add(dir / "audio_en", "q_welcome", 800);
                          prompts.add(dir / "audio_en", "q_announce", 800);
                          prompts.add(dir / "audio_moh", "q_music", 800);
                          // The ringback of the installation's tones.
                          prompts.add(dir / "audio_en", "ringback", 800);
                          write_table_rows(dir, "mohs", {"<row><type>file</type><file>q_music.wav</file></row>"});
                      }))
        << read_text(pbx.log);
    ASSERT_TRUE(prompts.add(pbx.folder.folder, "agent_voice", 20000));

    constexpr int caller_media = 6090;
    const std::string capture = file("caller.pcap");
    peer_process dumpcap;
    ASSERT_TRUE(start_packet_capture(dumpcap, ns->name, "udp dst port " + std::to_string(caller_media), capture, 90,
                                     file("dumpcap_out.txt"), file("dumpcap_err.txt")));

    // The caller answers every INFO and stays until the server's BYE.
    const sipp_caller anna{"40", "500", sipp_pcmu_offer()};
    std::string info_answer = sipp_answer_last();
    info_answer.replace(info_answer.find("<send>"), 6, "<send next=\"41\">");
    std::string bye_answer = sipp_answer_last();
    bye_answer.replace(bye_answer.find("<send>"), 6, "<send next=\"42\">");
    const std::string steps = anna.start() + "  <label id=\"1\"/>\n" +
                              "  <recv response=\"180\" optional=\"true\" next=\"1\"/>\n" +
                              "  <recv response=\"183\" optional=\"true\" next=\"1\"/>\n" + sipp_recv(200) +
                              anna.request("ACK", 2, true) + "  <label id=\"41\"/>\n" +
                              "  <recv request=\"INFO\" optional=\"true\" next=\"40\"/>\n" +
                              "  <recv request=\"BYE\"/>\n" + bye_answer + "  <label id=\"40\"/>\n" + info_answer +
                              "  <label id=\"42\"/>\n";
    peer_process caller;
    std::filesystem::remove(file("caller_messages.txt"));
    ASSERT_TRUE(caller.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                              write_scenario("caller", steps), "-t", "u1", "-i", "127.0.0.1", "-p", "5090", "-mi",
                              "127.0.0.1", "-mp", std::to_string(caller_media), "-au", "40", "-ap", "secret40-Xq",
                              "-auth_uri", "500@pbx.example.test", "-m", "1", "-nostdin", "-timeout", "60s",
                              "-timeout_error", "-trace_msg", "-message_file", file("caller_messages.txt"),
                              "-trace_err", "-error_file", file("caller_errors.txt")},
                             file("caller_out.txt"), file("caller_err.txt")));

    // The first stage finds nobody; the agents come in after it.
    std::vector<awaited> first_stage = {{pbx.log, "Next stage in 500 has no agents available"}};
    ASSERT_TRUE(follow(first_stage, seconds(15))) << report();
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5071)) << report();
    peer_process phone41, phone43;
    ASSERT_TRUE(start_peer(phone41, "phone41", 5071, rings_until_cancelled("41")));
    baresip_setup setup;
    setup.sip_port = "5093";
    setup.needed_module = "aufile.so";
    setup.config_lines = "module account.so\nmodule menu.so\nmodule g711.so\nmodule aufile.so\n"
                         "module aubridge.so\nmodule ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:4443\n"
                         "audio_player aubridge,p43\naudio_source aufile," + file("agent_voice.wav") + "\n";
    setup.accounts = "<sip:43@pbx.example.test>;auth_pass=secret43-Hq;outbound=\"sip:127.0.0.1:5060;transport=udp\""
                     ";answermode=auto\n";
    setup.options = {"-t", "90"};
    const std::filesystem::path baresip_output = file("baresip43.txt");
    ASSERT_TRUE(start_baresip(phone43, ns->name, file("baresip43"), setup, baresip_output));
    ASSERT_TRUE(wait_until([&] { return read_text(baresip_output).find("200 Ok") != std::string::npos; },
                           seconds(10), milliseconds(100)))
        << read_text(baresip_output) << report();

    // 41 rings in the second stage, 43 in the third and answers at once.
    std::vector<awaited> stages = {request_to("phone41", "INVITE"), request_to("phone41", "CANCEL"),
                                   {baresip_output, "Call established"}};
    ASSERT_TRUE(follow(stages, seconds(30))) << read_text(baresip_output) << report();

    const auto heard_names = [&] {
        return prompts.names(prompt_finder::find_prompts(prompt_finder::rtp_audio(capture, caller_media)));
    };
    // The agent's voice reaches the caller; then the agent hangs up.
    EXPECT_TRUE(wait_until(
        [&] {
            const auto names = heard_names();
            return std::find(names.begin(), names.end(), "agent_voice") != names.end();
        },
        seconds(10), milliseconds(500)));
    const std::string hangup = "{\"command\":\"hangup\"}";
    const std::string netstring = std::to_string(hangup.size()) + ":" + hangup + ",";
    ASSERT_EQ(std::system(("printf '%s' '" + netstring + "' | ip netns exec " + ns->name +
                           " socat -t 1 - TCP:127.0.0.1:4443 >/dev/null 2>&1")
                              .c_str()),
              0);
    EXPECT_EQ(exit_code(caller), 0) << report();
    EXPECT_EQ(exit_code(phone41), 0) << report();
    std::this_thread::sleep_for(milliseconds(300));
    dumpcap.stop(SIGINT);
    phone43.stop(SIGTERM);

    const auto heard = prompt_finder::find_prompts(prompt_finder::rtp_audio(capture, caller_media));
    const auto names = prompts.names(heard);
    std::string heard_text;
    for (size_t i = 0; i < heard.size(); i++)
        heard_text += names[i] + "@" + std::to_string(heard[i].start_ms) + "+" + std::to_string(heard[i].length_ms) +
                      " ";
    const std::vector<int> at =
        heard_in_order(names, {"q_welcome", "q_music", "q_announce", "ringback", "agent_voice"});
    for (int index : at) ASSERT_GE(index, 0) << heard_text;
    // The announcement comes B seconds after the caller entered the queue
    // at the welcome's end, once the music has gone down for it.
    const auto& welcome = heard[size_t(at[0])];
    const auto& announcement = heard[size_t(at[2])];
    const int after_welcome = announcement.start_ms - (welcome.start_ms + welcome.length_ms);
    EXPECT_GE(after_welcome, announcement_after * 1000 - 200) << heard_text;
    EXPECT_LE(after_welcome, announcement_after * 1000 + 4000) << heard_text;
    // No music or announcement breaks into the ringback.
    for (int i = at[3]; i < at[4]; i++)
        EXPECT_TRUE(names[size_t(i)] == "ringback" || names[size_t(i)] == "?") << heard_text;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
