// The administrators' notices of the started vantrel reach an aiosmtpd sink
// in the test's namespace: the start notice "PBX Start" goes to the system
// administrators (setting email_list_performance); an extension whose
// log_register is "email_admin" registering from sipp mails its domain's
// administrators; a phone whose binding moves to another port makes the
// engine's AdminEmail report, which arrives with the REGISTER attached. The
// SNMP agent counts the e-mails sent and failed (snmpget).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string register_steps()
{
    std::string steps;
    for (int cseq : {1, 2}) {
        steps += R"(
  <send retrans="500">
    <![CDATA[
REGISTER sip:pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:40@pbx.example.test>;tag=mail-test
To: <sip:40@pbx.example.test>
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( REGISTER
Contact: <sip:40@[local_ip]:[local_port]>
)" + (cseq == 2 ? "[authentication]\n" : "") + R"(Expires: 3600
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)";
        steps += sipp_recv(cseq == 1 ? 401 : 200, false, cseq == 1);
    }
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register\">" + steps + "</scenario>\n";
}

class mail_notices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("mail");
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
        pbx.server.stop();
        sink.stop(SIGKILL);
    }

    // subject=..., to=..., rcpt=..., part=... lines per message.
    std::vector<std::map<std::string, std::string>> messages() const
    {
        std::vector<std::map<std::string, std::string>> found;
        FILE* pipe = popen(("/usr/bin/python3 " + (scripts / "mail_check.py").string() + " " + sink_file).c_str(), "r");
        if (pipe == nullptr) return found;
        std::string printed;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) printed.append(buffer, n);
        pclose(pipe);
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            if (line.substr(0, eq) == "message") found.emplace_back();
            else if (!found.empty()) found.back()[line.substr(0, eq)] += line.substr(eq + 1) + "\n";
        }
        return found;
    }
    int count_with(const std::string& key, const std::string& part) const
    {
        int count = 0;
        for (auto& message : messages())
            if (message[key].find(part) != std::string::npos) count++;
        return count;
    }

    int run_sipp(int port)
    {
        const std::filesystem::path file = pbx.folder.folder / "register.xml";
        const std::string steps = register_steps();
        write_text(file, steps);
        const std::string command = "sipp 127.0.0.1:5060 -sf " + file.string() + " -t u1 -i 127.0.0.1 -p " +
                                    std::to_string(port) + " -m 1 -cid_str mail-notice-binding -au 40 -ap secret40-Xq" +
                                    sipp_auth_uri_option(steps) + " -nostdin -timeout 15s -timeout_error >" +
                                    (pbx.folder.folder / "sipp_out.txt").string() + " 2>&1";
        const int status = std::system(ns->inside(command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string snmpget(const std::string& identifiers) const
    {
        std::string output;
        FILE* pipe = popen(ns->inside("snmpget -v1 -r 1 -t 2 -On -m '' -c mail-test udp:127.0.0.1:1161 " +
                                      identifiers + " 2>&1").c_str(), "r");
        if (pipe == nullptr) return output;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        pclose(pipe);
        return output;
    }

    static network_namespace* ns;
    inline static std::filesystem::path scripts;
    started_pbx pbx;
    peer_process sink;
    std::string sink_file;
};

network_namespace* mail_notices::ns = nullptr;

TEST_F(mail_notices, start_registration_and_engine_notices_arrive_and_snmp_counts_them)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("snmpget");
    REQUIRE_PEER("/usr/bin/python3");
    std::filesystem::create_directories(pbx.folder.folder);
    sink_file = (pbx.folder.folder / "sink.jsonl").string();
    const std::string sink_out = (pbx.folder.folder / "sink.out").string();
    ASSERT_TRUE(sink.start({"ip", "netns", "exec", ns->name, "/usr/bin/python3", (scripts / "smtp_sink.py").string(),
                            "2525", sink_file},
                           sink_out, sink_out + ".err"));
    ASSERT_TRUE(wait_until([&] { return read_text(sink_out).find("ready") != std::string::npos; }, seconds(10)))
        << read_text(sink_out + ".err");
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_row_columns(dir / "extensions/1.xml", "<log_register>email_admin</log_register>");
        write_table_rows(dir, "admins",
                         {"<row><name>hq</name><domain></domain><email>hq-admin@example.test</email></row>",
                          "<row><name>dom</name><domain>1</domain><email>Dom Admin &lt;dom-admin@example.test&gt;"
                          "</email></row>",
                          "<row><name>other</name><domain>2</domain><email>other-admin@example.test</email></row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<email_smtp>127.0.0.1:2525</email_smtp>"
                               "<email_from>PBX &lt;pbx@example.test&gt;</email_from>"
                               "<email_list_performance>ops@example.test</email_list_performance>"
                               "<smtp_starttls>false</smtp_starttls><email_restart_system>true</email_restart_system>"
                               "<ip_snmp_port>1161</ip_snmp_port><ip_snmp_community>mail-test</ip_snmp_community>"
                               "<snmp_trusted_ip>127.0.0.1</snmp_trusted_ip><pw_pass>not-empty-here</pw_pass>"
                               "<log_event_email>9</log_event_email>"))
        << read_text(pbx.log);

    // The start notice concerns the whole installation: the system list and
    // every administrator, each once.
    ASSERT_TRUE(wait_until([&] { return count_with("subject", "PBX Start") == 4; }, seconds(20))) << read_text(pbx.log);
    for (const char* address : {"ops@", "hq-admin@", "dom-admin@", "other-admin@"})
        EXPECT_EQ(count_with("rcpt", address), 1) << address;

    // A registration of 40 (log_register "email_admin"): the system's and
    // domain 1's administrators, not domain 2's.
    ASSERT_EQ(run_sipp(5072), 0) << read_text(pbx.folder.folder / "sipp_out.txt");
    ASSERT_TRUE(wait_until([&] { return count_with("subject", "Registration status changed for 40@") == 3; },
                           seconds(20)))
        << read_text(pbx.log);
    EXPECT_EQ(count_with("rcpt", "other-admin@example.test"), 1);

    // The same binding from another port: the engine reports the address
    // change with the REGISTER attached.
    ASSERT_EQ(run_sipp(5073), 0) << read_text(pbx.folder.folder / "sipp_out.txt");
    ASSERT_TRUE(wait_until([&] { return count_with("subject", "Address change for") >= 1; }, seconds(20)))
        << read_text(pbx.log);
    for (auto& message : messages()) {
        if (message["subject"].find("Address change for") == std::string::npos) continue;
        // The second part is the REGISTER itself.
        std::string parts = message["part"];
        std::string register_hex;
        for (char c : std::string("REGISTER sip:pbx.example.test SIP/2.0")) {
            static const char digits[] = "0123456789abcdef";
            register_hex += digits[(unsigned char)c >> 4];
            register_hex += digits[c & 15];
        }
        EXPECT_NE(parts.find("text/plain|||" + register_hex), std::string::npos) << parts;
    }

    // SNMP: every e-mail accepted, none failed.
    const int delivered = int(messages().size());
    const std::string figures = snmpget(".1.3.6.1.4.1.32473.1.7.0 .1.3.6.1.4.1.32473.1.8.0");
    EXPECT_NE(figures.find(".1.3.6.1.4.1.32473.1.7.0 = INTEGER: " + std::to_string(delivered)), std::string::npos)
        << figures;
    EXPECT_NE(figures.find(".1.3.6.1.4.1.32473.1.8.0 = INTEGER: 0"), std::string::npos) << figures;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
