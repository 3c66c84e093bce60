// The log lines of a call in a domain the super administrator hid, written
// by parts that know no domain (the resolver of the trunk's request, the
// trunk's discovery, the number format): another system administrator
// finds none of them on the log page, in the download or over REST, while
// the super administrator finds them on each. Extension 50 of the hidden
// fourth.example.test dials 95550177, which its own plan sends to its own
// trunk; a sipp carrier on 127.0.0.2 answers busy.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the log page needs the packed web files"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string base = "http://127.0.0.1:8080";
const std::string super_password = "hidcall-Root-Pw3";
const std::string hidden = "fourth.example.test";

class hidden_call_log : public namespace_suite<hidden_call_log> {
public:
    static constexpr const char* namespace_tag = "hiddencall";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            add_second_tenant_with_extension(dir);
            write_text(dir / "domains" / "2.xml",
                       "<row><name>" + hidden + "</name><visible>false</visible><country_code>1</country_code>"
                                                "<area_code>212</area_code></row>");
            write_text(dir / "domain_alias" / "3.xml", "<row><domain>2</domain><name>" + hidden + "</name></row>");
            write_table_rows(dir, "admins", {"<row><name>sysadm</name><password>sys-Pw7x</password></row>"});
            write_table_rows(dir, "trunks",
                             {"<row><name>Planted</name><domain>2</domain><reg_registrar>127.0.0.2:5080"
                              "</reg_registrar><glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}"
                              "</ht></row>",
                              // A trunk that registers with a carrier nobody answers for.
                              "<row><name>Registering</name><domain>2</domain><reg_registrar>carrier.fourth.test:5090"
                              "</reg_registrar><reg_account>hid400</reg_account><reg_user>hid400</reg_user>"
                              "<reg_pass>Hid-Reg-Pw7</reg_pass></row>"});
            write_table_rows(dir, "dial_plan", {"<row><name>FourthPlan</name><domain>2</domain></row>"});
            write_table_rows(dir, "dial_plan_entry",
                             {"<row><id>1</id><preference>10</preference><trunk>1</trunk><pattern>9*</pattern>"
                              "</row>"});
            add_row_columns(dir / "users" / "3.xml", "<dial_plan>1</dial_plan><ani>+12125550150</ani>");
        };
        return pbx.start_web(*ns, "<pw_user>admin</pw_user><pw_pass>" + text_of(md5_hex(value_of(super_password))) +
                                      "</pw_pass><log_length>20000</log_length><log_event_sip>9</log_event_sip><log_sip_dialog>true</log_sip_dialog>"
                                      "<log_sip_other>true</log_sip_other><log_sip_routing>true</log_sip_routing>"
                                      "<log_event_dns>9</log_event_dns><log_event_media>9</log_event_media>"
                                      "<log_event_register>9</log_event_register><log_event_app>9</log_event_app>"
                                      "<log_event_general>9</log_event_general><log_event_trunk>9</log_event_trunk>");
    }

    std::string jar(const std::string& name) const { return (pbx.folder.folder / name).string(); }
    std::string page(const std::string& jar_name, const std::string& path)
    {
        const std::string output = curl_with_jar(*ns, jar(jar_name), base + path);
        return output.substr(0, output.rfind('\n'));
    }
    std::string rest(const std::string& credentials, const std::string& path)
    {
        return ns->run("curl -s --max-time 20 -u " + credentials + " " + base + path);
    }

    // Extension 50 calls the number, passes the challenge and waits for
    // the busy answer; sipp's exit code.
    int call(const std::string& number)
    {
        const std::string uri = "sip:" + number + "@" + hidden;
        const std::string from = "<sip:50@" + hidden + ">";
        const std::string to = "<" + uri + ">";
        const std::string steps =
            sipp_request("INVITE", uri, from, to, 1, false, false, true) + sipp_recv(100, true) +
            sipp_recv(401, false, true) + sipp_request("ACK", uri, from, to, 1, true, false, false, "[branch-3]") +
            sipp_request("INVITE", uri, from, to, 2, false, true, true) + sipp_recv(100, true) +
            sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(486) +
            sipp_request("ACK", uri, from, to, 2, true, false, false);
        const std::string file = pbx.write_sipp_scenario("caller", steps);
        const std::string command = "timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 6000 -au 50 -ap secret50-Yv" +
                                    sipp_auth_uri_option(steps) +
                                    " -m 1 -nostdin -timeout 30s -timeout_error -trace_err -error_file " +
                                    (pbx.folder.folder / "caller_errors.txt").string() + " >" +
                                    (pbx.folder.folder / "caller_out.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A script that sends one INVITE from 127.0.0.2:5080, as the carrier
    // would, and prints the first final answer (or nothing within 20 s).
    std::string write_carrier_invite()
    {
        const std::filesystem::path script = pbx.folder.folder / "carrier_invite.py";
        write_text(script,
                   "import socket, time\n"
                   "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                   "s.bind(('127.0.0.2', 5080))\n"
                   "body = 'v=0\\r\\no=- 1 1 IN IP4 127.0.0.2\\r\\ns=-\\r\\nc=IN IP4 127.0.0.2\\r\\nt=0 0\\r\\n"
                   "m=audio 6100 RTP/AVP 0\\r\\n'\n"
                   "msg = ('INVITE sip:2125550150@127.0.0.1 SIP/2.0\\r\\n'\n"
                   "  'Via: SIP/2.0/UDP 127.0.0.2:5080;branch=z9hG4bK-carrier-in-1\\r\\n'\n"
                   "  'Max-Forwards: 70\\r\\nFrom: <sip:+13125550199@127.0.0.2>;tag=carrier-in\\r\\n'\n"
                   "  'To: <sip:2125550150@127.0.0.1>\\r\\nCall-ID: carrier-in-1@127.0.0.2\\r\\n'\n"
                   "  'CSeq: 1 INVITE\\r\\nContact: <sip:+13125550199@127.0.0.2:5080>\\r\\n'\n"
                   "  'Content-Type: application/sdp\\r\\nContent-Length: %d\\r\\n\\r\\n%s' % (len(body), body))\n"
                   "s.sendto(msg.encode(), ('127.0.0.1', 5060))\n"
                   "s.settimeout(20)\n"
                   "end = time.time() + 20\n"
                   "while time.time() < end:\n"
                   "    data = s.recv(65535).decode(errors='replace')\n"
                   "    first = data.split('\\r\\n')[0]\n"
                   "    if first.startswith('SIP/2.0 ') and not first.startswith('SIP/2.0 1'):\n"
                   "        print(first)\n"
                   "        break\n");
        return script.string();
    }

    started_pbx pbx;
};

TEST_F(hidden_call_log, lines_of_a_hidden_domains_call_that_name_no_domain_are_the_super_administrators)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    peer_process carrier;
    const std::string carrier_file = pbx.write_sipp_scenario(
        "carrier", "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("486 Busy Here", "carrier", std::string()) +
                       "  <recv request=\"ACK\"/>\n");
    ASSERT_TRUE(carrier.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", carrier_file, "-t", "u1", "-i",
                               "127.0.0.2", "-p", "5080", "-m", "1", "-nostdin", "-timeout", "35s", "-timeout_error",
                               "-trace_err", "-error_file", (pbx.folder.folder / "carrier_errors.txt").string()},
                              (pbx.folder.folder / "carrier_out.txt").string(),
                              (pbx.folder.folder / "carrier_err.txt").string()));
    ASSERT_TRUE(log_in_with_jar(*ns, jar("super.jar"), base, "admin", super_password));
    ASSERT_TRUE(log_in_with_jar(*ns, jar("sys.jar"), base, "sysadm", "sys-Pw7x"));
    EXPECT_EQ(call("95550177"), 0) << pbx.report();
    EXPECT_EQ(carrier.exit_code(seconds(30)), 0) << pbx.report();

    // A call from the hidden domain's carrier, from the trunk's address,
    // for a number of the hidden domain: its final answer is awaited.
    const std::string answered = ns->run("python3 " + write_carrier_invite());
    EXPECT_NE(answered.find("SIP/2.0 "), std::string::npos) << answered << pbx.report();
    // The registering trunk has tried its carrier.
    EXPECT_TRUE(wait_until([&] { return read_text(pbx.log).find("carrier.fourth.test") != std::string::npos; }, seconds(20)));
    // The lines the call and its trunk wrote without naming the domain.
    const std::string log = read_text(pbx.log);
    const std::vector<std::string> lines = {"url sip:5550177@127.0.0.2:5080", "Received reply for discover method",
                                            "Cannot convert number 95550177 into global format"};
    const std::string super_rest = rest("admin:" + super_password, "/rest/system/log");
    const std::string super_page = page("super.jar", "/reg_log.htm");
    const std::string super_download = page("super.jar", "/log.txt");
    const std::string his_rest = rest("sysadm:sys-Pw7x", "/rest/system/log");
    const std::string his_page = page("sys.jar", "/reg_log.htm");
    const std::string his_download = page("sys.jar", "/log.txt");
    EXPECT_EQ(his_rest.front(), '[') << his_rest;
    EXPECT_NE(his_page.find("class=\"logText\""), std::string::npos) << his_page;
    // Nothing of the call reaches him: not the carrier's address, not the
    // number dialled, in whatever line wrote it.
    for (const char* trace : {"127.0.0.2", "5550177", "carrier.fourth.test", "3125550199"}) {
        EXPECT_NE(super_download.find(trace), std::string::npos) << trace;
        for (const std::string* face : {&his_rest, &his_page, &his_download}) {
            size_t at = 0;
            int found = 0;
            std::string shown;
            while ((at = face->find(trace, at)) != std::string::npos) {
                const size_t begin = face->rfind('\n', at);
                const size_t end = face->find('\n', at);
                if (found++ < 30) shown += face->substr(begin == std::string::npos ? 0 : begin, end - begin) + "\n";
                at = end == std::string::npos ? face->size() : end;
            }
            EXPECT_EQ(found, 0) << trace << " on his face:\n" << shown;
        }
    }
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        ASSERT_NE(log.find(line), std::string::npos) << pbx.report();
        for (const std::string* face : {&super_rest, &super_page, &super_download})
            EXPECT_NE(face->find(line), std::string::npos);
        for (const std::string* face : {&his_rest, &his_page, &his_download})
            EXPECT_EQ(face->find(line), std::string::npos) << *face;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
