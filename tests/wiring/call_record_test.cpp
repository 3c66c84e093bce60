// The records of calls through the started vantrel, with every record
// destination configured and a real receiver behind each: Python's
// http.server (the SOAP record read with xml.etree, the JSON record with
// json.loads), socat on a TCP port (the cdr_format line), the record file
// read back with Python's csv, and the aiosmtpd sink (the trunk record
// e-mail). Extension 40 calls out through a sipp carrier behind trunk
// "First"; the "cdrt" and "cdre" rows carry the times of the call.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/row_columns.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"records\">\n" + steps + "</scenario>\n";
}



double wall_seconds()
{
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

class call_records : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("callrecords");
        scripts = tests_source() / "support";
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    bool start_sink(peer_process& sink, const std::vector<std::string>& command, const std::string& name,
                    const std::string& ready)
    {
        std::vector<std::string> full = {"ip", "netns", "exec", ns->name};
        full.insert(full.end(), command.begin(), command.end());
        if (!sink.start(full, file(name + ".out"), file(name + ".err"))) return false;
        if (ready.empty()) return true;
        return wait_until([&] { return read_text(file(name + ".out")).find(ready) != std::string::npos; },
                          seconds(10));
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(pbx.folder.folder / (name + ".xml"), scenario(steps));
        return file(name + ".xml");
    }

    // What /usr/bin/python3 prints for the script.
    std::string python(const std::string& script)
    {
        write_text(pbx.folder.folder / "check.py", script);
        return command_output("/usr/bin/python3 " + file("check.py") + " 2>&1");
    }

    std::string report()
    {
        std::string text;
        for (const char* name : {"carrier_out.txt", "caller_out.txt", "http.jsonl", "socat.txt", "smtp.jsonl"})
            text += std::string("--- ") + name + "\n" + read_text(file(name));
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    inline static std::filesystem::path scripts;
    started_pbx pbx;
};

network_namespace* call_records::ns = nullptr;

TEST_F(call_records, an_outside_call_leaves_its_rows_and_reaches_every_destination)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("socat");
    REQUIRE_PEER("/usr/bin/python3");
    std::filesystem::create_directories(pbx.folder.folder);
    peer_process http, tcp, smtp;
    ASSERT_TRUE(start_sink(http, {"/usr/bin/python3", (scripts / "http_sink.py").string(), "8090", file("http.jsonl")},
                           "http", "ready"));
    ASSERT_TRUE(start_sink(tcp, {"socat", "-u", "TCP-LISTEN:9099,bind=127.0.0.1,reuseaddr,fork",
                                 "OPEN:" + file("socat.txt") + ",creat,append"},
                           "socat", ""));
    ASSERT_TRUE(start_sink(smtp, {"/usr/bin/python3", (scripts / "smtp_sink.py").string(), "2525", file("smtp.jsonl")},
                           "smtp", "ready"));
    ASSERT_TRUE(wait_until([&] { return ns->run("ss -H -lnt").find("127.0.0.1:9099") != std::string::npos; },
                           seconds(10)));
    pbx.prepare = [](const std::filesystem::path& dir) {
        write_table_rows(dir, "trunks",
                         {"<row><name>First</name><domain>1</domain><reg_registrar>127.0.0.2:5080</reg_registrar>"
                          "<glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
        write_office_dial_plan(dir, {1});
        // The domain's own destination comes first, then the system's.
        // Names shown "last, first": the caller's display name holds a comma
        // and quotes.
        add_row_columns(dir / "domains/1.xml",
                        "<cdr_adr>soap://127.0.0.1:8090/soap</cdr_adr><display_format>l_comma_f</display_format>");
        write_text(dir / "extensions/1.xml", "<row><password>secret40-Xq</password><first_name>Anna</first_name>"
                                             "<display_name>Berg &quot;Q&quot;</display_name></row>");
    };
    ASSERT_TRUE(pbx.start(*ns, "<soap_cdr_adr>json:127.0.0.1:8090/json cdr:127.0.0.1:9099 file:calls.csv "
                               "mailto:records@example.test</soap_cdr_adr>"
                               "<email_smtp>127.0.0.1:2525</email_smtp><smtp_starttls>false</smtp_starttls>"
                               "<email_from>PBX &lt;pbx@example.test&gt;</email_from>"
                               "<log_event_app>9</log_event_app><log_event_soap>9</log_event_soap>"))
        << read_text(pbx.log);

    peer_process carrier;
    const std::string carrier_steps =
        "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "carrier", "") +
        sipp_answer_in_dialog("200 OK", "carrier", sipp_pcmu_offer()) +
        "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + sipp_answer_in_dialog("200 OK", "carrier", "");
    ASSERT_TRUE(carrier.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", write_scenario("carrier", carrier_steps),
                               "-t", "u1", "-i", "127.0.0.2", "-p", "5080", "-mi", "127.0.0.2", "-mp", "6100", "-m",
                               "1", "-nostdin", "-timeout", "25s", "-timeout_error"},
                              file("carrier_out.txt"), file("carrier_err.txt")));
    const std::string uri = "sip:914155550123@pbx.example.test";
    const std::string from = "<sip:40@pbx.example.test>";
    const std::string to = "<" + uri + ">";
    const std::string caller_steps =
        sipp_request("INVITE", uri, from, to, 1, false, false, true) + sipp_recv(100, true) +
        sipp_recv(401, false, true) + sipp_request("ACK", uri, from, to, 1, true, false, false, "[branch-3]") +
        sipp_request("INVITE", uri, from, to, 2, false, true, true) + sipp_recv(100, true) + sipp_recv(180, true) +
        sipp_recv(183, true) + sipp_recv(200) +
        sipp_request("ACK", uri, from, to, 2, true, false, false) + "  <pause milliseconds=\"2000\"/>\n" +
        sipp_request("BYE", uri, from, to, 3, true, false, false) + sipp_recv(200);
    const std::string caller_file = write_scenario("caller", caller_steps);
    const double before = wall_seconds();
    const int status = std::system(("timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + caller_file +
                                    " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq" +
                                    sipp_auth_uri_option(caller_steps) +
                                    " -m 1 -nostdin -timeout 30s -timeout_error >" + file("caller_out.txt") + " 2>&1")
                                       .c_str());
    const double after = wall_seconds();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report();

    // The rows: one trunk record and the caller's extension record, dialled.
    ASSERT_TRUE(wait_until([&] { return pbx.table_rows("cdrt").size() == 1 && pbx.table_rows("cdre").size() == 1; },
                           seconds(10)))
        << report();
    for (const std::string& row : {pbx.table_rows("cdrt")[0], pbx.table_rows("cdre")[0]}) {
        const double start = stamp_seconds(row_column(row, "s"));
        const double connect = stamp_seconds(row_column(row, "c"));
        const double end = stamp_seconds(row_column(row, "e"));
        EXPECT_GE(start, before - 1) << row;
        EXPECT_LE(start, connect) << row;
        // The caller hung up 2 s after its ACK.
        EXPECT_NEAR(end - connect, 2.0, 1.0) << row;
        EXPECT_LE(end, after + 1) << row;
    }
    const std::string trunk_row = pbx.table_rows("cdrt")[0];
    EXPECT_EQ(row_column(trunk_row, "o"), "O");
    EXPECT_EQ(row_column(trunk_row, "i"), "1");
    // The call's segment records share its primary call id.
    ASSERT_TRUE(wait_until([&] { return !pbx.table_rows("cdri").empty(); }, seconds(10))) << report();
    for (const std::string& row : pbx.table_rows("cdri")) {
        EXPECT_EQ(row_column(row, "cid"), row_column(trunk_row, "cid"));
        const double start = stamp_seconds(row_column(row, "s"));
        EXPECT_GE(start, before - 1) << row;
        EXPECT_LE(start, after + 1) << row;
    }
    const std::string extension_row = pbx.table_rows("cdre")[0];
    EXPECT_EQ(row_column(extension_row, "ct"), "d");
    EXPECT_EQ(row_column(extension_row, "u"), "1");
    EXPECT_EQ(row_column(extension_row, "o"), "I");

    // Every destination, two legs each: the caller's and the carrier's.
    ASSERT_TRUE(wait_until(
        [&] {
            return count_of(read_text(file("http.jsonl")), "\n") >= 4 &&
                   count_of(read_text(file("socat.txt")), "\r\n") >= 2 &&
                   count_of(read_text(file("smtp.jsonl")), "\n") >= 2;
        },
        seconds(15)))
        << report();
    const std::string posts = python(
        "import json,base64,xml.etree.ElementTree as E\n"
        "def d(v): return 'D' if 1 <= int(v) <= 3 else v\n"
        "for line in open('" + file("http.jsonl") + "'):\n"
        "    r=json.loads(line); body=base64.b64decode(r['body']).decode()\n"
        "    if r['path']=='/soap':\n"
        "        cdr=E.fromstring(body).find('*/{*}CDR')\n"
        "        print('soap', cdr.findtext('Direction'), cdr.findtext('From'), cdr.findtext('TrunkName'),"
        " d(cdr.findtext('Duration')))\n"
        "    else:\n"
        "        j=json.loads(body)\n"
        "        print('json', j['Direction'], j['From'], j['TrunkName'], d(j['Duration']))\n");
    // Each leg's SOAP record (the domain's destination) before its JSON one;
    // the caller's name-address as the call object keeps it.
    const std::string shown = "\"Berg \\\"Q\\\", Anna\" <sip:40@pbx.example.test>";
    const std::string caller_leg = "soap I " + shown + "  D\njson I " + shown + "  D\n";
    const std::string carrier_leg = "soap O " + shown + " First D\njson O " + shown + " First D\n";
    EXPECT_TRUE(posts == caller_leg + carrier_leg || posts == carrier_leg + caller_leg) << posts << report();

    // The TCP line of the default template: start, charged account, the
    // dialled number's last ten characters, talk seconds.
    std::istringstream lines(read_text(file("socat.txt")));
    std::string line;
    int tcp_lines = 0;
    while (std::getline(lines, line)) {
        tcp_lines++;
        EXPECT_TRUE(std::regex_match(line, std::regex("20[0-9]{12}   40(4155550123|        40)    [123]\r"))) << line;
    }
    EXPECT_EQ(tcp_lines, 2);

    // The record file of the day, read back with csv: the display name with
    // its comma and quotes stays in its column.
    const std::string csv = python(
        "import csv,glob\n"
        "for name in glob.glob('" + (pbx.dir / "cdr").string() + "/**/*.csv', recursive=True):\n"
        "    rows=list(csv.reader(open(name, newline='')))\n"
        "    print(name.split('/pbx/')[1], len(rows), sorted({len(r) for r in rows}), sorted(r[3] for r in rows[1:]))\n");
    EXPECT_NE(csv.find("cdr/calls.csv 3 [19] ['Berg \"Q\", Anna (40)', 'Berg \"Q\", Anna (40)']"), std::string::npos)
        << csv << report();

    // The trunk record e-mail of each leg.
    const std::string mails = python(
        "import json,base64,email,email.header\n"
        "for line in open('" + file("smtp.jsonl") + "'):\n"
        "    m=json.loads(line); msg=email.message_from_bytes(base64.b64decode(m['data']))\n"
        "    text=msg.get_payload()[0].get_payload(decode=True).decode()\n"
        "    print(m['rcpt'], email.header.make_header(email.header.decode_header(msg['subject'])), 'Primary-CID: ' in text, [l for l in text.split('\\r\\n') if l.startswith('Direction')])\n");
    EXPECT_EQ(count_of(mails, "Trunk CDR for call with"), 2) << mails;
    EXPECT_EQ(count_of(mails, "records@example.test"), 2) << mails;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
