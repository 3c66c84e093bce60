// The record of a whole call through the started vantrel: extension 40
// calls out through a sipp carrier with automatic recording on, and a
// Python http.server receiver gets the JSON record, asks for the call's
// recording and for two things it must not get (a file that is not the
// call's, and the call's recording sent to another host), and receives the
// recording as audio/wav, which sox reads.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/row_columns.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

// Answers a record's POST with an upload list: each of the call's
// recordings to itself, the settings file (not the call's) to itself, and
// the recording again to a host that did not ask. Uploads are kept as
// upload-N.wav; every request is one line of LOG.
const char* receiver_script = R"(import json, sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
port, folder = int(sys.argv[1]), sys.argv[2]
lock = threading.Lock()
uploads = [0]
def log(entry):
    with lock:
        with open(folder + '/receiver.jsonl', 'a') as f: f.write(json.dumps(entry) + '\n')
class handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        answer = b''
        if self.path == '/webcdr':
            record = json.loads(body)
            log({'path': self.path, 'type': self.headers.get('Content-Type'), 'record': record})
            wanted = [{'file': r['file'], 'url': 'http://127.0.0.1:%d/up' % port} for r in record['recordings']]
            wanted.append({'file': 'pbx.xml', 'url': 'http://127.0.0.1:%d/up' % port})
            wanted += [{'file': r['file'], 'url': 'http://127.0.0.3:%d/up' % port} for r in record['recordings']]
            answer = json.dumps({'upload': wanted}).encode()
        else:
            with lock:
                uploads[0] += 1
                name = '%s/upload-%d.wav' % (folder, uploads[0])
            open(name, 'wb').write(body)
            log({'path': self.path, 'type': self.headers.get('Content-Type'), 'saved': name, 'size': len(body)})
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def log_message(self, *args): pass
server = ThreadingHTTPServer(('127.0.0.1', port), handler)
print('ready', flush=True)
server.serve_forever()
)";

class finished_call_record : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("callrecord2"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    std::string python(const std::string& script)
    {
        write_text(pbx.folder.folder / "check.py", script);
        return command_output("/usr/bin/python3 " + file("check.py") + " 2>&1");
    }

    std::string report()
    {
        std::string text;
        for (const char* name : {"carrier_out.txt", "caller_out.txt", "receiver.jsonl", "receiver.err"})
            text += std::string("--- ") + name + "\n" + read_text(file(name));
        return text + "--- log\n" + read_text(pbx.log);
    }

    // Extension 40 calls out through the sipp carrier on 127.0.0.2 (trunk
    // "First"), talks a second and hangs up.
    bool outside_call()
    {
        peer_process carrier;
        const std::string carrier_steps =
            "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "carrier", "") +
            sipp_answer_in_dialog("200 OK", "carrier", sipp_pcmu_offer()) +
            "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + sipp_answer_in_dialog("200 OK", "carrier", "");
        write_text(pbx.folder.folder / "carrier.xml",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"carrier\">\n" + carrier_steps +
                       "</scenario>\n");
        if (!carrier.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file("carrier.xml"), "-t", "u1", "-i",
                                   "127.0.0.2", "-p", "5080", "-mi", "127.0.0.2", "-mp", "6100", "-m", "1", "-nostdin",
                                   "-timeout", "25s", "-timeout_error"},
                                  file("carrier_out.txt"), file("carrier_err.txt")))
            return false;
        const std::string uri = "sip:914155550123@pbx.example.test";
        const std::string from = "<sip:40@pbx.example.test>";
        const std::string to = "<" + uri + ">";
        const std::string caller_steps =
            sipp_request("INVITE", uri, from, to, 1, false, false, true) + sipp_recv(100, true) +
            sipp_recv(401, false, true) + sipp_request("ACK", uri, from, to, 1, true, false, false, "[branch-3]") +
            sipp_request("INVITE", uri, from, to, 2, false, true, true) + sipp_recv(100, true) + sipp_recv(180, true) +
            sipp_recv(183, true) + sipp_recv(200) +
            sipp_request("ACK", uri, from, to, 2, true, false, false) + "  <pause milliseconds=\"1000\"/>\n" +
            sipp_request("BYE", uri, from, to, 3, true, false, false) + sipp_recv(200);
        write_text(pbx.folder.folder / "caller.xml",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"caller\">\n" + caller_steps +
                       "</scenario>\n");
        const int status = std::system(("timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                        file("caller.xml") +
                                        " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq" +
                                        sipp_auth_uri_option(caller_steps) +
                                        " -m 1 -nostdin -timeout 30s -timeout_error >" + file("caller_out.txt") + " 2>&1")
                                           .c_str());
        // The caller's BYE is answered before the carrier gets its own: the
        // carrier must live until it has answered that one.
        const bool carrier_done = wait_until([&] { return !carrier.running(); }, seconds(15));
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 && carrier_done;
    }

    void prepare_outside_calls()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            write_table_rows(dir, "trunks",
                             {"<row><name>First</name><domain>1</domain><reg_registrar>127.0.0.2:5080</reg_registrar>"
                              "<glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
            write_office_dial_plan(dir, {1});
            add_row_columns(dir / "domains/1.xml", "<rec_external>true</rec_external>");
            write_text(dir / "extensions/1.xml", "<row><password>secret40-Xq</password></row>");
        };
    }

    static network_namespace* ns;
    started_pbx pbx;
};

network_namespace* finished_call_record::ns = nullptr;

TEST_F(finished_call_record, the_receiver_gets_the_record_and_only_the_calls_recording)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("/usr/bin/python3");
    std::filesystem::create_directories(pbx.folder.folder);
    write_text(pbx.folder.folder / "receiver.py", receiver_script);
    peer_process receiver;
    ASSERT_TRUE(receiver.start({"ip", "netns", "exec", ns->name, "/usr/bin/python3", file("receiver.py"), "8091",
                                pbx.folder.folder.string()},
                               file("receiver.out"), file("receiver.err")));
    ASSERT_TRUE(wait_until([&] { return read_text(file("receiver.out")).find("ready") != std::string::npos; },
                           seconds(10)))
        << report();
    prepare_outside_calls();
    ASSERT_TRUE(pbx.start(*ns, "<soap_cdr_adr>WebCDR://127.0.0.1:8091/webcdr</soap_cdr_adr>"
                               "<soap_cdr_username>records</soap_cdr_username>"
                               "<log_event_webclient>9</log_event_webclient>"))
        << read_text(pbx.log);

    ASSERT_TRUE(outside_call()) << report();

    // The record, then one upload: the call's recording to the receiver.
    ASSERT_TRUE(wait_until([&] { return count_of(read_text(file("receiver.jsonl")), "\"saved\"") >= 1; },
                           seconds(20)))
        << report();
    const std::string seen = python(
        "import json\n"
        "for line in open('" + file("receiver.jsonl") + "'):\n"
        "    r=json.loads(line)\n"
        "    if 'record' in r:\n"
        "        c=r['record']\n"
        "        print('record', r['type'], list(c.keys()), len(c['system']), c['domain'], c['from'],"
        " len(c['recordings']), len(c['trunklegs']), len(c['extensionlegs']), c['trunklegs'][0]['trunk'],"
        " c['extensionlegs'][0]['extension'], c['recordings'][0]['file'].endswith('.wav'))\n"
        "    else:\n"
        "        print('upload', r['path'], r['type'], r['size'] > 44)\n");
    EXPECT_EQ(seen,
              "record application/json ['system', 'domain', 'callid', 'from', 'to', 'start', 'connect', 'end', "
              "'recordings', 'trunklegs', 'extensionlegs', 'states'] 32 pbx.example.test \"40\" <sip:40@pbx.example.test> "
              "1 1 1 1 40 True\n"
              "upload /up audio/wav True\n")
        << report();
    const std::string sox = command_output("sox --i " + file("upload-1.wav") + " 2>&1");
    EXPECT_NE(sox.find("Sample Rate"), std::string::npos) << sox;
    // The refused ones are said so, and nothing else arrives.
    ASSERT_TRUE(wait_until([&] { return count_of(read_text(pbx.log), "Not uploading") == 2; }, seconds(10)))
        << report();
    EXPECT_EQ(count_of(read_text(file("receiver.jsonl")), "\n"), 2) << report();
}

// The installation's "mongodb:" entry: each finished call's record reaches
// the wire-level peer on 127.0.0.1:27017 as the bson module encodes it; a
// call made while the peer is stopped waits and follows the next call once
// the peer is back, the request ids counting on.
TEST_F(finished_call_record, records_reach_mongodb_and_wait_while_it_is_away)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    std::filesystem::create_directories(pbx.folder.folder);
    const std::vector<std::string> peer_command = {"ip", "netns", "exec", ns->name, "/usr/bin/python3",
                                                   VANTREL_SOURCE_DIR "/tests/pbx/cdr/mongodb_peer.py", "27017",
                                                   file("mongodb.jsonl")};
    const auto start_peer = [&](peer_process& peer) {
        return peer.start(peer_command, file("mongodb.out"), file("mongodb.err")) &&
               wait_until([&] { return read_text(file("mongodb.out")).find("port 27017") != std::string::npos; },
                          seconds(10));
    };
    peer_process mongodb;
    ASSERT_TRUE(start_peer(mongodb));
    prepare_outside_calls();
    ASSERT_TRUE(pbx.start(*ns, "<soap_cdr_adr>mongodb:</soap_cdr_adr><log_event_webserver>9</log_event_webserver>"))
        << read_text(pbx.log);
    const auto records = [&] { return count_of(read_text(file("mongodb.jsonl")), "\n"); };

    ASSERT_TRUE(outside_call()) << report();
    ASSERT_TRUE(wait_until([&] { return records() == 1; }, seconds(20))) << report();
    mongodb.stop();
    ASSERT_TRUE(wait_until([&] { return read_text(pbx.log).find("Connection closed on MongoDB") != std::string::npos; },
                           seconds(20)))
        << report();
    write_text(pbx.folder.folder / "mongodb.out", "");
    ASSERT_TRUE(outside_call()) << report();
    ASSERT_TRUE(start_peer(mongodb));
    ASSERT_TRUE(outside_call()) << report();
    ASSERT_TRUE(wait_until([&] { return records() == 3; }, seconds(20))) << report();

    const std::string seen = python(
        "import json, bson\n"
        "for line in open('" + file("mongodb.jsonl") + "'):\n"
        "  m = json.loads(line)\n"
        "  raw = bytes.fromhex(m['documents'][0])\n"
        "  d = bson.decode(raw)\n"
        "  print(m['connection'], m['request'], m['opcode'], m['flags'], m['ns'], len(m['documents']),\n"
        "        bson.encode(d) == raw, list(d.keys()), d['domain'], d['from'], d['start'] <= d['connect'] <= d['end'],\n"
        "        len(d['recordings']), len(d['trunklegs']), len(d['extensionlegs']), d['trunklegs'][0]['trunk'],\n"
        "        d['extensionlegs'][0]['extension'], d['recordings'][0]['file'].endswith('.wav'))\n");
    const std::string rest =
        " 2013 2 pbx.cdr 1 True ['domain', 'callid', 'from', 'to', 'start', 'connect', 'end', 'recordings', "
        "'trunklegs', 'extensionlegs', 'states'] pbx.example.test \"40\" <sip:40@pbx.example.test> True 1 1 1 "
        "1 40 True\n";
    // The peer started again counts its connections from 1 again.
    EXPECT_EQ(seen, "1 1" + rest + "1 2" + rest + "1 3" + rest) << report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
