// The MongoDB form of a whole call's record: the BSON encoders against
// Python's bson module, and the record's messages as a wire-level peer
// (tests/pbx/cdr/mongodb_peer.py, decoding with the same module) receives
// them: the document bytes, the namespaces, the request ids, the one shared
// connection, and the records made while the peer was away.
#include "pbx/cdr/mongodb_records.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "pbx/cdr/bson_document.h"
#include "pbx/cdr/call_record_delivery.h"
#include "pbx/cdr/record_text.h"
#include "runtime/settings/settings.h"
#include "server/run_server.h"
#include "tests/pbx/cdr/cdr_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string hex_of(const str& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes.length(); i++) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(bson_elements, each_encoder_gives_the_bytes_of_the_bson_module)
{
    REQUIRE_PEER("/usr/bin/python3");
    const str inner = bson_element_string(str("k"), str("v"));
    const str array = bson_element_document(str("0"), inner, false) + bson_element_int32(str("1"), 7);
    const str document = bson_document(
        bson_element_string(str("text"), str("caf\xc3\xa9 \"x\"")) + bson_element_string(str("empty"), str()) +
        bson_element_int32(str("negative"), -5) + bson_element_int32(str("large"), 2147483647) +
        bson_element_datetime(str("time"), 1700000003120) + bson_element_datetime(str("zero"), 0) +
        bson_element_double(str("double"), -2.5) + bson_element_object_id(str("id"), str("abcdefghijklmnop")) +
        bson_element_object_id(str("short"), str("ab")) + bson_element_bool(str("yes"), true) +
        bson_element_bool(str("no"), false) + bson_element_document(str("sub"), inner, false) +
        bson_element_document(str("list"), array, true) + bson_element_document(str("none"), str(), true));
    const std::string script =
        "import sys, bson, datetime\n"
        "from bson.objectid import ObjectId\n"
        "utc = datetime.timezone.utc\n"
        "expected = {'text': 'caf\\u00e9 \"x\"', 'empty': '', 'negative': -5, 'large': 2147483647,\n"
        "  'time': datetime.datetime(2023, 11, 14, 22, 13, 23, 120000, tzinfo=utc),\n"
        "  'zero': datetime.datetime(1970, 1, 1, tzinfo=utc), 'double': -2.5,\n"
        "  'id': ObjectId(b'abcdefghijkl'), 'short': ObjectId(b'ab' + bytes(10)), 'yes': True, 'no': False,\n"
        "  'sub': {'k': 'v'}, 'list': [{'k': 'v'}, 7], 'none': []}\n"
        "got = bytes.fromhex(sys.stdin.read())\n"
        "print(got == bson.encode(expected) or (got.hex(), bson.encode(expected).hex()))\n";
    // Written to a file so that the quotes of the script need no escaping.
    const std::string path = "/tmp/vantrel_bson_check.py";
    std::ofstream(path) << script;
    EXPECT_EQ(python_output("exec(open(\"" + path + "\").read())", hex_of(document)), "True\n");
    std::remove(path.c_str());
}

TEST(bson_elements, record_times_in_milliseconds)
{
    const struct {
        const char* text;
        int64_t milliseconds;
    } cases[] = {{"", 0}, {"1700000000", 1700000000000}, {"1700000000.5", 1700000000005},
                 {"1700000003.120", 1700000003120}, {"1700000003.050", 1700000003050}};
    for (const auto& c : cases) EXPECT_EQ(record_milliseconds(str(c.text)), c.milliseconds) << c.text;
}

class mongodb_records : public cdr_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        cdr_fixture::SetUp();
        cdri.clear();
        output = (folder.folder / "peer.jsonl").string();
        run_server_hooks.watch_clients = watch_mongodb_connections;
        run_server_hooks.serve_clients = serve_mongodb_connections;
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        peer.stop();
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        cdri.clear();
        set_registry_value(setting::soap_cdr_adr, str());
        cdr_fixture::TearDown();
    }

    // Starts the peer on the port (0: any) and returns the port it took.
    int start_peer(int port)
    {
        const std::string said = (folder.folder / "peer.out").string();
        std::remove(said.c_str());
        if (!peer.start({"/usr/bin/python3", VANTREL_SOURCE_DIR "/tests/pbx/cdr/mongodb_peer.py",
                         std::to_string(port), output},
                        said, said + ".err"))
            return 0;
        std::string text;
        if (!wait_until([&] { return (text = file_text(said)).find('\n') != std::string::npos; }, seconds(10)))
            return 0;
        return std::stoi(text.substr(text.find(' ') + 1));
    }

    // Runs the main loop until done holds.
    bool cycle_until(const std::function<bool()>& done) REQUIRES(ctrl_run_mutex)
    {
        const auto end = steady_clock::now() + seconds(20);
        while (steady_clock::now() < end) {
            run_server_cycle(10);
            if (done()) return true;
        }
        return false;
    }

    int messages() { return occurrences(file_text(output), "\n"); }

    // The main loop's log lines of a closed connection to the server.
    int closes(const std::string& server) const
    {
        int count = 0;
        for (const auto& entry : log.entries())
            count += text_of(entry.text) == "Connection closed on MongoDB " + server;
        return count;
    }

    // A finished call: the "cdr" row, one row of each kind for it, and rows
    // of another call that must stay out of its record.
    int make_record(const char* call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = cdr.add(false);
        for (const auto& [column, value] :
             {std::pair<cdr_col, std::string>{cdr_col::i, call_id}, {cdr_col::d, std::to_string(example)},
              {cdr_col::f, "\"A\" <sip:40@x>"}, {cdr_col::t, "sip:41@x"}, {cdr_col::t0, "1700000000.5"}, {cdr_col::t2, "1700000003.120"}})
            cdr.set(row, column, str(value.c_str()), false);
        EXPECT_TRUE(cdr.write_row(row, true));
        const auto add = [&]<class C>(typed_table<C>& rows, std::initializer_list<std::pair<C, std::string>> columns)
                             REQUIRES(ctrl_run_mutex) {
            const int r = rows.add(false);
            for (const auto& [column, value] : columns) rows.set(r, column, str(value.c_str()), false);
            EXPECT_TRUE(rows.write_row(r, true));
        };
        add(cdre, std::initializer_list<std::pair<cdre_col, std::string>>{{cdre_col::cid, call_id}, {cdre_col::i, "leg-1"}, {cdre_col::u, std::to_string(anna)}, {cdre_col::o, "I"}, {cdre_col::idle, "12"},
                   {cdre_col::s, "1700000000.5"}, {cdre_col::c, "1700000001.250"}, {cdre_col::e, "1700000003.120"}, {cdre_col::xc, "PCMU"}});
        add(cdre, std::initializer_list<std::pair<cdre_col, std::string>>{{cdre_col::cid, call_id}, {cdre_col::i, "leg-2"}, {cdre_col::u, "999"}, {cdre_col::o, "O"}});
        add(cdrt, std::initializer_list<std::pair<cdrt_col, std::string>>{{cdrt_col::cid, call_id}, {cdrt_col::o, "O"}, {cdrt_col::i, "First"}, {cdrt_col::u, "0.25"}, {cdrt_col::x, "41"}, {cdrt_col::s, "1700000001"},
                   {cdrt_col::mos, "42"}});
        add(cdri, std::initializer_list<std::pair<cdri_col, std::string>>{{cdri_col::cid, call_id}, {cdri_col::y, "attendant"}, {cdri_col::di, "3"}, {cdri_col::dt, "-1"}, {cdri_col::u, std::to_string(carl)},
                   {cdri_col::s, "1700000000.5"}});
        add(recs, std::initializer_list<std::pair<recs_col, std::string>>{{recs_col::c, call_id}, {recs_col::t, "1700000002.7"}, {recs_col::f, "recordings/r1.wav"}, {recs_col::a, std::to_string(anna)}});
        add(cdre, std::initializer_list<std::pair<cdre_col, std::string>>{{cdre_col::cid, "other-call"}, {cdre_col::i, "not-this"}});
        add(recs, std::initializer_list<std::pair<recs_col, std::string>>{{recs_col::c, "other-call"}, {recs_col::f, "recordings/other.wav"}});
        return row;
    }

    // What Python makes of the peer's lines, with the expected document of
    // make_record's call encoded by the bson module.
    std::string peer_says(const std::string& call_id)
    {
        const std::string script =
            "import sys, json, bson, datetime\n"
            "utc = datetime.timezone.utc\n"
            "def t(ms): return datetime.datetime(1970, 1, 1, tzinfo=utc) + datetime.timedelta(milliseconds=ms)\n"
            "z = t(0)\n"
            "def record(callid):\n"
            "  return {'domain': 'example', 'callid': callid, 'from': '\"A\" <sip:40@x>', 'to': 'sip:41@x',\n"
            "    'start': t(1700000000005), 'connect': z, 'end': t(1700000003120),\n"
            "    'recordings': [{'time': t(1700000002007), 'file': 'recordings/r1.wav', 'account': '40',\n"
            "      'extension': ''}],\n"
            "    'trunklegs': [{'direction': 'O', 'from': '', 'to': '', 'remoteparty': '', 'localparty': '',\n"
            "      'trunk': 'First', 'cost': '0.25', 'start': t(1700000001000), 'connect': z, 'end': z,\n"
            "      'ipadr': '', 'quality': '', 'cmc': '', 'extension': '41', 'codec': '', 'mos': '42'}],\n"
            "    'extensionlegs': [\n"
            "      {'callid': 'leg-1', 'from': '', 'to': '', 'direction': 'I', 'extension': '40', 'redirect': '',\n"
            "       'idle': 12, 'start': t(1700000000005), 'connect': t(1700000001250), 'end': t(1700000003120),\n"
            "       'ipadr': '', 'quality': '', 'type': '', 'cmc': '', 'codec': 'PCMU'},\n"
            "      {'callid': 'leg-2', 'from': '', 'to': '', 'direction': 'O', 'extension': '', 'redirect': '',\n"
            "       'idle': 0, 'start': z, 'connect': z, 'end': z, 'ipadr': '', 'quality': '', 'type': '',\n"
            "       'cmc': '', 'codec': ''}],\n"
            "    'states': [{'type': 'attendant', 'from': '', 'to': '', 'language': '', 'start': t(1700000000005),\n"
            "      'durationivr': 3, 'durationring': 0, 'durationtalk': -1, 'durationhold': 0, 'durationidle': 0,\n"
            "      'reason': '', 'account': '41', 'extension': ''}]}\n"
            "for line in sys.stdin:\n"
            "  m = json.loads(line)\n"
            "  docs = [bytes.fromhex(d) for d in m['documents']]\n"
            "  print(m['connection'], m['request'], m['response_to'], m['opcode'], m['flags'], m['ns'], m['w'],\n"
            "        m['sequence'], len(docs), all(d == bson.encode(record('" + call_id + "')) for d in docs))\n";
        const std::string path = (folder.folder / "check.py").string();
        std::ofstream(path) << script;
        return python_output("exec(open(\"" + path + "\").read())", file_text(output));
    }

    system_log_capture log{{log_category::WEBSERVER}};
    peer_process peer;
    std::string output;
};

// Two destinations of one server share its connection, each message with
// its own namespace and the next request id; {domain} names the domain,
// and a domain's own list cannot name a database server.
TEST_F(mongodb_records, the_record_reaches_the_peer_as_the_bson_module_encodes_it)
{
    REQUIRE_PEER("/usr/bin/python3");
    const int port = start_peer(0);
    ASSERT_GT(port, 0) << file_text(output);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    set_registry_value(setting::soap_cdr_adr,
                       str(("mongodb:" + server + " MongoDB://" + server + "/calls/{domain} mongodb:" + server +
                            "/calls/")
                               .c_str()));
    domains.set(example, domains_col::cdr_adr, str(("mongodb:" + server + "/domain/own").c_str()), true);
    const int row = make_record("call-1@pbx");
    deliver_domain_cdr(example, row);
    ASSERT_TRUE(cycle_until([&] { return messages() >= 3; })) << file_text(output);
    EXPECT_EQ(peer_says("call-1@pbx"),
              "1 1 0 2013 2 pbx.cdr 0 documents 1 True\n"
              "1 2 0 2013 2 calls.example 0 documents 1 True\n"
              "1 3 0 2013 2 calls. 0 documents 1 True\n");
}

// No name is looked up for a database server, nor read as an address
// (which would make some address of it).
TEST_F(mongodb_records, a_host_name_is_refused_with_a_log_line)
{
    const int row = make_record("call-3@pbx");
    set_registry_value(setting::soap_cdr_adr, str("mongodb:db.example.test:27017/pbx/cdr"));
    deliver_domain_cdr(example, row);
    EXPECT_TRUE(log.has("MongoDB destination db.example.test is not an address, record not sent"));
    for (const char* key : {"db.example.test:27017", "0.0.0.0:27017"})
        EXPECT_EQ(mongodb_waiting_records(str(key)), 0) << key;
}

// The peer goes away and comes back: the records made meanwhile wait, the
// next record after its return takes them along in order on a new
// connection, and the request ids go on counting. Beyond the bound a
// record is lost and said so.
TEST_F(mongodb_records, records_made_while_the_server_is_away_follow_when_it_is_back)
{
    REQUIRE_PEER("/usr/bin/python3");
    const int port = start_peer(0);
    ASSERT_GT(port, 0);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    const int row = make_record("call-2@pbx");
    const auto send = [&]() REQUIRES(ctrl_run_mutex) {
        mongodb_cdr(example, row, str("127.0.0.1"), port, str("pbx"), str("cdr"));
    };
    send();
    ASSERT_TRUE(cycle_until([&] { return messages() == 1; }));

    peer.stop();
    ASSERT_TRUE(cycle_until([&] { return closes(server) == 1; }));
    for (int i = 0; i < 3; i++) send();
    ASSERT_TRUE(cycle_until([&] { return log.has("Connection refused on MongoDB " + server); }));
    EXPECT_EQ(mongodb_waiting_records(str(server.c_str())), 3);
    ASSERT_EQ(start_peer(port), port);
    send();
    ASSERT_TRUE(cycle_until([&] { return messages() == 5; })) << file_text(output);
    // The peer counts its connections from 1 again: the second process
    // took all four on one.
    EXPECT_EQ(peer_says("call-2@pbx"),
              "1 1 0 2013 2 pbx.cdr 0 documents 1 True\n"
              "1 2 0 2013 2 pbx.cdr 0 documents 1 True\n"
              "1 3 0 2013 2 pbx.cdr 0 documents 1 True\n"
              "1 4 0 2013 2 pbx.cdr 0 documents 1 True\n"
              "1 5 0 2013 2 pbx.cdr 0 documents 1 True\n");

    // Away again, and more calls end than the queue holds; once the peer is
    // back the waiting ones go out without another call.
    peer.stop();
    ASSERT_TRUE(cycle_until([&] { return closes(server) == 2; }));
    std::remove(output.c_str());
    for (int i = 0; i < max_waiting_mongodb_records + 1; i++) send();
    EXPECT_EQ(mongodb_waiting_records(str(server.c_str())), max_waiting_mongodb_records);
    EXPECT_TRUE(log.has("MongoDB " + server + ": " + std::to_string(max_waiting_mongodb_records) +
                        " records wait already, record of call-2@pbx lost"));
    ASSERT_EQ(start_peer(port), port);
    ASSERT_TRUE(cycle_until([&] { return messages() == max_waiting_mongodb_records; })) << messages();
    EXPECT_EQ(mongodb_waiting_records(str(server.c_str())), 0);
    const std::string said = peer_says("call-2@pbx");
    EXPECT_EQ(occurrences(said, " 0 2013 2 pbx.cdr 0 documents 1 True\n"), max_waiting_mongodb_records);
    EXPECT_EQ(said.substr(0, said.find('\n')), "1 6 0 2013 2 pbx.cdr 0 documents 1 True");
    EXPECT_EQ(said.substr(said.rfind('\n', said.size() - 2) + 1),
              "1 " + std::to_string(5 + max_waiting_mongodb_records) + " 0 2013 2 pbx.cdr 0 documents 1 True\n");
}

// A record larger than the socket takes at once goes to a server that
// never reads and then drops the connection: the bytes it took are no
// record, so the whole record waits and goes again to the server that
// answers next.
TEST_F(mongodb_records, a_record_the_socket_took_only_in_part_goes_again_whole_after_a_lost_connection)
{
    REQUIRE_PEER("/usr/bin/python3");
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    int option = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &option, sizeof option);
    option = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &option, sizeof option);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int port = ntohs(address.sin_port);
    const std::string server = "127.0.0.1:" + std::to_string(port);

    // Larger than the largest send buffer the system gives a socket.
    const size_t from_length = 8 << 20;
    const int row = make_record("call-4@pbx");
    cdr.set(row, cdr_col::f, value_of(std::string(from_length, 'x')), false);
    mongodb_cdr(example, row, str("127.0.0.1"), port, str("pbx"), str("cdr"));
    int accepted = -1;
    ASSERT_TRUE(cycle_until([&] { return (accepted = ::accept(listener, nullptr, nullptr)) >= 0; }));
    for (int i = 0; i < 20; i++) run_server_cycle(10);
    EXPECT_EQ(mongodb_waiting_records(str(server.c_str())), 1);

    // Closed with unread bytes: the connection is reset.
    ::close(accepted);
    ::close(listener);
    const auto gone = [&] { return closes(server) + log.count_containing("Connection lost on MongoDB " + server) > 0; };
    ASSERT_TRUE(cycle_until(gone));
    EXPECT_EQ(mongodb_waiting_records(str(server.c_str())), 1);

    ASSERT_EQ(start_peer(port), port);
    ASSERT_TRUE(cycle_until([&] { return messages() == 1; })) << messages();
    EXPECT_EQ(mongodb_waiting_records(str(server.c_str())), 0);
    // The peer decoded it whole: its request id and the length of "from".
    EXPECT_EQ(python_output("import sys, json, bson\n"
                            "for line in sys.stdin:\n"
                            "  m = json.loads(line)\n"
                            "  d = bson.decode(bytes.fromhex(m[\"documents\"][0]))\n"
                            "  print(m[\"request\"], m[\"sequence\"], len(d[\"from\"]))\n",
                            file_text(output)),
              "1 documents " + std::to_string(from_length) + "\n");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
