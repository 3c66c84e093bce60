// The engine's reports reaching the control half's rows in the started
// vantrel: a sipp provider grants the trunk's REGISTER, and the trunk's row
// gets the outcome and the refresh interval; a sipp phone that keeps
// failing its Digest authentication is black-listed, and the address is
// filed as an "accesslist" row of the working folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"reports\">" + steps +
           "</scenario>\n";
}

class reports_through_both_halves : public namespace_suite<reports_through_both_halves> {
public:
    static constexpr const char* namespace_tag = "reports";

protected:
    void TearDown() override
    {
        pbx.server.stop();
        provider.stop();
    }

    std::string rows(const std::string& table) const
    {
        std::string all;
        for (const std::string& row : pbx.table_rows(table)) all += row + "\n";
        return all;
    }

    started_pbx pbx;
    peer_process provider;
};


TEST_F(reports_through_both_halves, trunk_status_fills_the_row_and_failed_logins_file_the_address)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("ss");
    pbx.prepare = [](const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir / "trunks");
        write_text(dir / "trunks/index.txt", "2");
        write_text(dir / "trunks/1.xml",
                   "<row><name>Carrier</name><type>register</type><domain>1</domain><reg_account>4711"
                   "</reg_account><reg_registrar>127.0.0.1:5090</reg_registrar><reg_user>4711</reg_user>"
                   "<reg_pass>secret-4711</reg_pass><fraction>240</fraction><send_email>all</send_email></row>");
    };
    // The provider grants an hour: with the fraction 240 the trunk refreshes
    // after 3375 s.
    const std::filesystem::path provider_file = pbx.folder.folder / "provider.xml";
    std::filesystem::create_directories(pbx.folder.folder);
    write_text(provider_file, scenario(sipp_registrar_steps()));
    ASSERT_TRUE(provider.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", provider_file.string(), "-t", "u1",
                                "-i", "127.0.0.1", "-p", "5090", "-m", "1", "-nostdin", "-timeout", "30s"},
                               (pbx.folder.folder / "provider_out.txt").string(),
                               (pbx.folder.folder / "provider_err.txt").string()));
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><blacklist_attempts>2</blacklist_attempts>"
                               "<blacklist_period>60000</blacklist_period>"
                               "<log_event_trunk>2</log_event_trunk>"))
        << read_text(pbx.log);

    EXPECT_TRUE(wait_until([&] { return rows("trunks").find("<status>200 OK</status>") != std::string::npos; },
                           seconds(10), milliseconds(100)))
        << rows("trunks") << read_text(pbx.log);
    EXPECT_NE(rows("trunks").find("<minor>3375 s</minor>"), std::string::npos) << rows("trunks");
    EXPECT_NE(read_text(pbx.log).find("Trunk status Carrier (1) changed to \"200 OK\" (3375 s)"), std::string::npos)
        << read_text(pbx.log);

    // Extension 40 with a wrong password, twice: challenged, then refused.
    std::string steps;
    for (int cseq = 1; cseq <= 2; cseq++) {
        steps += R"(
  <send retrans="500">
    <![CDATA[
REGISTER sip:pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:40@pbx.example.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:40@pbx.example.test>
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) +
                 R"( REGISTER
Contact: <sip:40@[local_ip]:[local_port]>
)" + (cseq > 1 ? "[authentication]\n" : "") +
                 R"(Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response=")" + (cseq == 1 ? std::string("401\" auth=\"true") : std::string("403")) + R"("/>
)";
    }
    const std::filesystem::path phone_file = pbx.folder.folder / "phone.xml";
    write_text(phone_file, scenario(steps));
    for (int attempt = 0; attempt < 2; attempt++) {
        const int status = std::system(ns->inside("sipp 127.0.0.1:5060 -sf " + phone_file.string() +
                                                  " -t u1 -i 127.0.0.1 -p 5072 -m 1 -au 40 -ap wrong-password"
                                                  " -nostdin -timeout 10s -timeout_error >/dev/null 2>&1")
                                           .c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << attempt;
    }
    EXPECT_TRUE(wait_until([&] { return rows("accesslist").find("<adr>127.0.0.1:5072</adr>") != std::string::npos; },
                           seconds(10), milliseconds(100)))
        << rows("accesslist") << read_text(pbx.log);
    const std::string row = rows("accesslist");
    EXPECT_NE(row.find("<mask>48</mask>"), std::string::npos) << row;
    EXPECT_NE(row.find("<type>false</type>"), std::string::npos) << row;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
