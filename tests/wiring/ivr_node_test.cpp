// IVR nodes through both halves of a started vantrel. sipp as extension 40
// calls the nodes and types by INFO; one sipp answers for extensions 100 and
// 200, its message trace telling which of them was called. Node 700 plays a
// tone-coded announcement: a 1 during it goes to 100; after its end the
// input is "E1", which the 1-rule leaves alone, and "E12" goes to 200. Node
// 701 has no announcement and sends a caller who types nothing to 200 once
// its input timer ran out. The other nodes hand their input to an outside
// application (Python's http.server sink): a Destination answer routes, a
// WavFile answer plays, 404 and an answer stalled past the client's limit
// end the call; an action URL answered "OK 100" routes by the node's answer
// rule; a "set" action changes the caller's own extension but not another's;
// an answer that comes after a goto took the call away changes nothing; a
// caller who types 200 digits finds the input cut to its newest keys and the
// input timers bounded.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/packet_capture.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/tls_peers.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

constexpr int sink_port = 8093;
// The client asks one address at a time: the stalled application has its own.
constexpr int stall_port = 8094;
constexpr int phone_port = 5070;
const std::string action_password = "Pw-ivr-7731";

const std::string offer =
    "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
    "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"call\">\n" + steps + "</scenario>\n";
}

std::string sink_url(const std::string& path, int port = sink_port)
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// One key the caller types, after a pause (ms) from the key before it, or
// from the answer for the first.
struct typed_key {
    int after_ms;
    char key;
    // With the key rounds_of_ten: 0 to 9 typed this many times over.
    int rounds = 0;
};
constexpr char rounds_of_ten = 'R';

// What the caller does once its keys are typed: hangs up after hold_ms, or
// (server_hangs_up) waits up to hold_ms for the server's BYE.
struct call_end {
    int hold_ms;
    bool server_hangs_up;
};

// A node: its account number and the columns of its "ivrnodes" row.
struct node_row {
    std::string number;
    std::string columns;
};

// The users rows the accounts take: extensions 100 and 200, then the nodes.
constexpr int first_node_user = 5;

std::string answer_body(const std::string& output)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><ns:IVROutput xmlns:ns=\"urn:x\">" +
           output + "</ns:IVROutput></soap:Body></soap:Envelope>";
}

const std::vector<node_row> nodes = {
    {"700", "<wavfile>recordings/ivr5.wav</wavfile><match>/^1$/100/ /^E12$/200/</match>"},
    {"701", "<match>/^T$/200/</match><timeout>2</timeout>"},
    // Eight seconds: the caller's 200 keys are in before the first timer runs
    // out, so every timer the node keeps pending comes back as one "T" (after
    // the "E" of the answer's file).
    {"702", "<match>/^([0-9]+#)$/\\1/ /(T)$/\\1/</match><timeout>8</timeout><soap_uri>" + sink_url("/bounded") +
                "</soap_uri>"},
    {"703", "<match>/^([0-9])$/\\1/</match><soap_uri>" + sink_url("/dest") + "</soap_uri>"},
    {"704", "<match>/^([0-9])$/\\1/</match><soap_uri>" + sink_url("/wav") + "</soap_uri>"},
    {"705", "<match>/^([0-9])$/\\1/</match><soap_uri>" + sink_url("/missing") + "</soap_uri>"},
    {"706", "<match>/^([0-9])$/\\1/</match><soap_uri>" + sink_url("/stall", stall_port) + "</soap_uri>"},
    {"707", "<match>/^([0-9])$/\\1/</match><soap_uri>action:url</soap_uri>"
            "<acturl_settings>{&quot;url&quot;:&quot;" + sink_url("/act?in={input}") + "&quot;}</acturl_settings>"
            "<acturl_username>ivrbot</acturl_username><acturl_password>" + action_password +
            "</acturl_password><acturl_regex>/^OK ([0-9]+)$/\\1/</acturl_regex>"},
    {"708", "<match>/([0-9]+)#$/\\1/</match>"
            "<soap_uri>action:set?name=first_name&amp;value=Mallory</soap_uri>"},
    // The application's answer comes after the goto took the call away.
    {"709", "<match>/^([0-9])$/\\1/</match><soap_uri>" + sink_url("/late") +
                " action:goto?dest=100</soap_uri>"},
};

void add_accounts(const std::filesystem::path& dir)
{
    std::vector<std::pair<std::string, std::string>> accounts = {
        {"100", "<type>extensions</type><id>3</id>"},
        {"200", "<type>extensions</type><id>4</id>"},
    };
    std::vector<std::string> rows;
    for (size_t i = 0; i < nodes.size(); i++) {
        accounts.push_back({nodes[i].number, "<type>ivrnodes</type><id>" + std::to_string(i + 1) + "</id>"});
        rows.push_back("<row>" + nodes[i].columns + "</row>");
    }
    int row = 3;
    for (const auto& [name, columns] : accounts) {
        const std::string id = std::to_string(row);
        write_text(dir / "users" / (id + ".xml"),
                   "<row><alias>" + id + "</alias><domain>1</domain>" + columns + "</row>");
        write_text(dir / "user_alias" / (id + ".xml"),
                   "<row><user>" + id + "</user><domain>1</domain><name>" + name + "</name></row>");
        row++;
    }
    write_text(dir / "users/index.txt", std::to_string(row) + "\n");
    write_text(dir / "user_alias/index.txt", std::to_string(row) + "\n");
    write_text(dir / "extensions/3.xml", "<row><password>secret100-Ha</password></row>");
    write_text(dir / "extensions/4.xml", "<row><password>secret200-Hb</password></row>");
    write_text(dir / "extensions/index.txt", "5\n");
    write_table_rows(dir, "ivrnodes", rows);
}

// The exit status of the peer once it has ended within the bound; -1 when it
// is still running or did not exit normally.
int exit_status(peer_process& peer, milliseconds bound)
{
    int status = -1;
    wait_until(
        [&] {
            int raw = 0;
            if (peer.pid <= 0 || waitpid(peer.pid, &raw, WNOHANG) != peer.pid) return false;
            peer.pid = -1;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return true;
        },
        bound, milliseconds(100));
    return status;
}

// A request the sink received: its path, its header lines and its body.
struct sink_request {
    std::string path;
    std::string headers;
    std::string body;
};

class ivr_node_calls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("ivrnode");
        scripts = tests_source() / "support";
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(file(name + ".xml"), scenario(steps));
        return file(name + ".xml");
    }

    bool start()
    {
        pbx.prepare = [&](const std::filesystem::path& dir) {
            add_accounts(dir);
            std::filesystem::create_directories(dir / "recordings");
            std::filesystem::create_directories(dir / "audio_en");
            std::filesystem::copy_file(std::filesystem::path(VANTREL_PROMPT_SET) / "audio_en/bi_1.wav",
                                       dir / "audio_en/bi_1.wav");
            // Node 700's announcement, under the name its account gives it.
            prompts.add(dir / "recordings", "ivr" + std::to_string(first_node_user), 1000);
            prompts.add(dir / "recordings", "ivr_answer", 800);
        };
        return pbx.start(*ns, "<log_event_app>9</log_event_app><log_event_sip>5</log_event_sip>"
                              "<log_event_webclient>9</log_event_webclient>");
    }

    // 100 and 200 registered with one contact, where a sipp answers every
    // call and waits for its BYE, tracing the messages.
    bool start_phone()
    {
        for (const auto& [number, password] :
             std::vector<std::pair<std::string, std::string>>{{"100", "secret100-Ha"}, {"200", "secret200-Hb"}}) {
            const std::string command =
                "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                write_scenario("register" + number, register_steps(number, std::to_string(phone_port))) +
                " -t u1 -i 127.0.0.1 -p 5170 -au " + number + " -ap " + password +
                " -auth_uri pbx.example.test -m 1 -nostdin -timeout 10s -timeout_error >" +
                file("register" + number + "_out.txt") + " 2>&1";
            if (std::system(command.c_str()) != 0) return false;
        }
        const std::string steps = "  <recv request=\"INVITE\"/>\n" +
                                  sipp_answer_in_dialog("180 Ringing", "phone", "") +
                                  sipp_answer_in_dialog("200 OK", "phone", offer) +
                                  "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + sipp_answer_last();
        return phone.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", write_scenario("phone", steps), "-t",
                            "u1", "-i", "127.0.0.1", "-p", std::to_string(phone_port), "-mi", "127.0.0.1", "-mp",
                            "6400", "-aa", "-nostdin", "-trace_msg", "-message_file", file("phone_messages.txt"),
                            "-trace_err", "-error_file", file("phone_errors.txt")},
                           file("phone_out.txt"), file("phone_err.txt"));
    }

    // The Request-URI users of the INVITEs the phone received, in order.
    std::vector<std::string> phone_calls()
    {
        std::vector<std::string> called;
        const std::string trace = read_text(file("phone_messages.txt"));
        for (size_t at = trace.find("INVITE sip:"); at != std::string::npos; at = trace.find("INVITE sip:", at + 1)) {
            const size_t user = at + 11;
            called.push_back(trace.substr(user, trace.find('@', user) - user));
        }
        return called;
    }

    bool phone_called(const std::vector<std::string>& expected)
    {
        return wait_until([&] { return phone_calls() == expected; }, seconds(10), milliseconds(100));
    }

    std::string call_steps(const std::string& number, const std::vector<typed_key>& keys, call_end end)
    {
        const sipp_caller anna{"40", number, offer};
        std::string steps = anna.start() + sipp_recv(200) + anna.request("ACK", 2, true);
        int cseq = 3;
        auto type = [&](char key) {
            return anna.request("INFO", cseq++, true, 0, "application/dtmf-relay",
                                std::string("Signal=") + key + "\r\nDuration=160\r\n") +
                   sipp_recv(200);
        };
        for (const typed_key& k : keys) {
            if (k.after_ms > 0) steps += "  <pause milliseconds=\"" + std::to_string(k.after_ms) + "\"/>\n";
            if (k.key != rounds_of_ten) {
                steps += type(k.key);
                continue;
            }
            // sipp reads no scenario beyond 64 KB: 0 to 9 typed in a loop,
            // its CSeq counted by sipp above the ones written out, its branch
            // one of each round's own (sipp's repeats per step).
            steps += "  <nop><action><assign assign_to=\"rounds\" value=\"0\"/></action></nop>\n"
                     "  <label id=\"1\"/>\n";
            for (char key = '0'; key <= '9'; key++) {
                std::string info = type(key);
                const size_t at = info.find("CSeq: ");
                info.replace(at, info.find(' ', at + 6) - at, "CSeq: [cseq]");
                const size_t branch = info.find("branch=[branch]") + 15;
                info.insert(branch, "r[$rounds]");
                steps += info;
            }
            steps += "  <nop><action><add assign_to=\"rounds\" value=\"1\"/><test assign_to=\"more\" "
                     "variable=\"rounds\" compare=\"less_than\" value=\"" + std::to_string(k.rounds) +
                     "\"/></action></nop>\n  <nop next=\"1\" test=\"more\"/>\n";
            cseq = 10000;
        }
        if (end.server_hangs_up)
            steps += "  <recv request=\"BYE\" timeout=\"" + std::to_string(end.hold_ms) + "\"/>\n" +
                     sipp_answer_last();
        else
            steps += "  <pause milliseconds=\"" + std::to_string(end.hold_ms) + "\"/>\n" +
                     anna.request("BYE", cseq, true) + sipp_recv(200);
        return steps;
    }

    // 40 calls the node from its own port and media port; the sipp runs in
    // the background.
    bool start_call(peer_process& caller, const std::string& name, const std::string& number,
                    const std::vector<typed_key>& keys, call_end end, int port, int media_port)
    {
        return caller.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                             write_scenario(name, call_steps(number, keys, end)), "-t", "u1", "-i", "127.0.0.1",
                             "-p", std::to_string(port), "-mi", "127.0.0.1", "-mp", std::to_string(media_port),
                             "-au", "40", "-ap", "secret40-Xq", "-auth_uri", number + "@pbx.example.test", "-aa",
                             "-base_cseq", "100", "-m", "1", "-nostdin", "-timeout", "60s", "-timeout_error",
                             "-trace_err",
                             "-error_file", file(name + "_errors.txt")},
                            file(name + "_out.txt"), file(name + "_err.txt"));
    }

    // The same in the foreground: true when sipp's scenario passed.
    bool call(const std::string& name, const std::string& number, const std::vector<typed_key>& keys, call_end end)
    {
        peer_process caller;
        if (!start_call(caller, name, number, keys, end, 5072, 6200)) return false;
        return exit_status(caller, milliseconds(end.hold_ms) + seconds(40)) == 0;
    }

    bool start_sink()
    {
        const std::string wav = answer_body("<WavFile>recordings/ivr_answer.wav</WavFile>");
        const std::string script =
            "[{\"path\": \"^/dest\", \"headers\": {\"Content-Type\": \"text/xml\"}, \"body\": " +
            json_text(answer_body("<CallID>x</CallID><Destination>100</Destination>")) +
            "},\n {\"path\": \"^/wav\", \"body\": " +
            json_text(answer_body("<Destination>200</Destination><WavFile>recordings/ivr_answer.wav</WavFile>")) +
            "},\n {\"path\": \"^/bounded\", \"body\": " + json_text(wav) +
            "},\n {\"path\": \"^/stall\", \"delay_ms\": 20000, \"body\": " +
            json_text(answer_body("<Destination>100</Destination>")) +
            "},\n {\"path\": \"^/late\", \"delay_ms\": 1500, \"body\": " +
            json_text(answer_body("<Destination>200</Destination>")) +
            "},\n {\"path\": \"^/act\", \"body\": \"OK 100\"}]\n";
        write_text(file("sink_script.json"), script);
        return start_ready_peer(sink, ns->name,
                                {"/usr/bin/python3", (scripts / "http_sink.py").string(), std::to_string(sink_port),
                                 file("http.jsonl"), file("sink_script.json")},
                               file("http.out")) &&
               start_ready_peer(stall_sink, ns->name,
                                {"/usr/bin/python3", (scripts / "http_sink.py").string(), std::to_string(stall_port),
                                 file("stall.jsonl"), file("sink_script.json")},
                                file("stall.out"));
    }

    static std::string json_text(const std::string& text)
    {
        std::string quoted = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return quoted + "\"";
    }

    // Every request the sink logged, in order.
    std::vector<sink_request> sink_requests()
    {
        const std::string listing = command_output(
            "/usr/bin/python3 -c \"import json,base64\n"
            "for line in open('" + file("http.jsonl") + "'):\n"
            "    r=json.loads(line)\n"
            "    h=''.join(k+': '+v+'\\\\x01' for k,v in r['headers'])\n"
            "    b=base64.b64decode(r['body']).decode().replace('\\\\n','\\\\x01')\n"
            "    print(r['path']+'\\\\x02'+h+'\\\\x02'+b)\"");
        std::vector<sink_request> requests;
        size_t at = 0;
        while (at < listing.size()) {
            const size_t end = listing.find('\n', at);
            const std::string line = listing.substr(at, end - at);
            at = end == std::string::npos ? listing.size() : end + 1;
            const size_t first = line.find('\x02');
            const size_t second = line.find('\x02', first + 1);
            if (second == std::string::npos) continue;
            requests.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                                line.substr(second + 1)});
        }
        return requests;
    }

    std::vector<sink_request> requests_to(const std::string& prefix)
    {
        std::vector<sink_request> found;
        for (const sink_request& r : sink_requests())
            if (r.path.rfind(prefix, 0) == 0) found.push_back(r);
        return found;
    }

    // The text of an element of a request body.
    static std::string element(const std::string& body, const std::string& name)
    {
        const size_t open = body.find("<" + name + ">");
        const size_t close = body.find("</" + name + ">");
        if (open == std::string::npos || close == std::string::npos) return "(none)";
        return body.substr(open + name.size() + 2, close - open - name.size() - 2);
    }

    std::string report()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.folder.folder)) {
            const std::string name = entry.path().filename().string();
            const bool peer_file = name.ends_with(".txt") || name.ends_with(".jsonl") || name.ends_with(".err");
            if (entry.is_regular_file() && peer_file && name != "log.txt")
                text += "--- " + name + "\n" + read_text(entry.path()).substr(0, 6000);
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    inline static std::filesystem::path scripts;
    started_pbx pbx;
    peer_process phone, sink, stall_sink;
    prompt_finder::tone_prompt_set prompts;
};

network_namespace* ivr_node_calls::ns = nullptr;

TEST_F(ivr_node_calls, keys_and_the_nodes_marks_choose_the_destination)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_phone()) << report();

    // Long after the one-second announcement: "E1" is no match, "E12" is.
    EXPECT_TRUE(call("after_end", "700", {{3500, '1'}, {300, '2'}}, {3000, false})) << report();
    EXPECT_TRUE(phone_called({"200"})) << report();
    // During the announcement 1 alone goes to 100.
    EXPECT_TRUE(call("during", "700", {{200, '1'}}, {3000, false})) << report();
    EXPECT_TRUE(phone_called({"200", "100"})) << report();
    // Nothing typed: the timer's mark goes to 200.
    EXPECT_TRUE(call("silent", "701", {}, {6000, false})) << report();
    EXPECT_TRUE(phone_called({"200", "100", "200"})) << report();
}

TEST_F(ivr_node_calls, the_outside_application_and_the_action_url_steer_the_call)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start_sink()) << report() << read_text(file("sink_script.json"));
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_phone()) << report();

    // The client's limit is fifteen seconds: the stalled call and the one
    // that types 200 digits run beside the others.
    peer_process stalled, typist;
    ASSERT_TRUE(start_call(stalled, "stalled", "706", {{500, '6'}}, {30000, true}, 5073, 6220)) << report();
    const std::vector<typed_key> digits = {{500, rounds_of_ten, 20}, {0, '#'}};
    std::string typed;
    for (int i = 0; i < 20; i++) typed += "0123456789";
    // The node's timers (8 s) have all run out well before the caller hangs up.
    ASSERT_TRUE(start_call(typist, "typist", "702", digits, {14000, false}, 5074, 6240)) << report();

    EXPECT_TRUE(call("destination", "703", {{500, '3'}}, {3000, false})) << report();
    EXPECT_TRUE(phone_called({"100"})) << report();

    // The WavFile answer plays; its Destination is not used.
    const std::string capture = file("wav.pcap");
    peer_process dumpcap;
    ASSERT_TRUE(start_packet_capture(dumpcap, ns->name, "udp dst port 6200", capture, 60, file("dumpcap_out.txt"),
                                     file("dumpcap_err.txt")));
    EXPECT_TRUE(call("wav", "704", {{500, '4'}}, {3500, false})) << report();
    std::this_thread::sleep_for(milliseconds(300));
    dumpcap.stop(SIGINT);
    const auto heard = prompts.names(prompt_finder::find_prompts(prompt_finder::rtp_audio(capture, 6200)));
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "ivr_answer"), 1) << report();

    // 404: the call ends with the server's BYE.
    EXPECT_TRUE(call("missing", "705", {{500, '5'}}, {10000, true})) << report();
    // The action URL's "OK 100" goes to 100 by the node's rule.
    EXPECT_TRUE(call("action", "707", {{500, '7'}}, {3000, false})) << report();
    EXPECT_TRUE(phone_called({"100", "100"})) << report();
    // "set" for 41 (not the caller) changes nothing; for 40, the caller, it
    // takes effect.
    EXPECT_TRUE(call("set", "708", {{500, '4'}, {0, '1'}, {0, '#'}, {300, '4'}, {0, '0'}, {0, '#'}}, {2000, false}))
        << report();
    EXPECT_TRUE(wait_until(
        [&] { return read_text(pbx.dir / "extensions/1.xml").find("<first_name>Mallory</first_name>") !=
                     std::string::npos; },
        seconds(5), milliseconds(100)))
        << read_text(pbx.dir / "extensions/1.xml") << report();
    EXPECT_NE(read_text(pbx.dir / "extensions/2.xml").find("<first_name>Carl</first_name>"), std::string::npos)
        << read_text(pbx.dir / "extensions/2.xml");
    // The goto routes to 100; the application's later answer (200) finds the
    // call gone from the node and changes nothing.
    EXPECT_TRUE(call("late", "709", {{500, '9'}}, {4000, false})) << report();
    EXPECT_TRUE(phone_called({"100", "100", "100"})) << report();
    EXPECT_TRUE(wait_until([&] { return requests_to("/late").size() == 1; }, seconds(5), milliseconds(100)));

    EXPECT_EQ(exit_status(stalled, seconds(40)), 0) << report();
    EXPECT_EQ(exit_status(typist, seconds(40)), 0) << report();
    const std::string log = read_text(pbx.log);
    EXPECT_NE(log.find("IVR Node: Received http code 404"), std::string::npos) << log;
    EXPECT_NE(log.find("IVR Node: Received http code 408"), std::string::npos) << log;
    EXPECT_EQ(log.find(action_password), std::string::npos) << log;
    // No answer after the first routed anywhere else.
    EXPECT_EQ(phone_calls(), (std::vector<std::string>{"100", "100", "100"})) << report();

    // IvrInput: the SOAP action, the fields in order, each escaped.
    const auto destination = requests_to("/dest");
    ASSERT_EQ(destination.size(), 1u) << report();
    EXPECT_NE(destination[0].headers.find("SOAPAction: IvrInput"), std::string::npos) << destination[0].headers;
    const std::string& body = destination[0].body;
    size_t last = 0;
    for (const char* name : {"<CallID>", "<Output>", "<From>", "<To>", "<IpAdr>"}) {
        const size_t at = body.find(name);
        ASSERT_NE(at, std::string::npos) << name << "\n" << body;
        EXPECT_GT(at, last) << name << "\n" << body;
        last = at;
    }
    EXPECT_EQ(element(body, "Output"), "3");
    EXPECT_NE(element(body, "From").find("&lt;sip:40@pbx.example.test&gt;"), std::string::npos) << body;
    EXPECT_NE(element(body, "To").find("703@pbx.example.test"), std::string::npos) << body;
    EXPECT_EQ(element(body, "To").find('<'), std::string::npos) << body;
    EXPECT_NE(element(body, "IpAdr").find("127.0.0.1"), std::string::npos) << body;
    EXPECT_FALSE(element(body, "CallID").empty()) << body;

    // The action URL: the input filled in, the credentials sent, not logged.
    const auto action = requests_to("/act");
    ASSERT_EQ(action.size(), 1u) << report();
    EXPECT_EQ(action[0].path, "/act?in=7");
    EXPECT_NE(action[0].headers.find("Authorization: Basic "), std::string::npos) << action[0].headers;

    // 200 digits: the input holds the newest 63 and the "#"; every timer
    // the node kept pending came back as one "T", no more than its bound.
    const auto bounded = requests_to("/bounded");
    ASSERT_FALSE(bounded.empty()) << report();
    EXPECT_EQ(element(bounded[0].body, "Output"), typed.substr(typed.size() - 63) + "#");
    int marks = 0;
    for (size_t i = 1; i < bounded.size(); i++) marks += element(bounded[i].body, "Output") == "T" ? 1 : 0;
    EXPECT_EQ(marks, int(bounded.size()) - 1) << report();
    EXPECT_EQ(marks, 16) << report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
