// The CRM link of a started vantrel: a carrier's call through a trunk to
// extension 41's DID, answered by 41's phone (sipp) and hung up, reported to
// 41's CRM. A JSON REST CRM (Python, plain HTTP) sees login, set_entry,
// get_entry_list and set_relationship, and the caller's quote never reaches
// the contact query; the hosted service (Python over TLS with a test CA in
// the trust list) gets its SOAP login, the Bearer query and a task, and the
// web client of 41 (python3-websockets) receives "crmcontact" while one of
// another tenant receives nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/tls_peers.h"

#ifndef VANTREL_SOURCE_DIR
#error "the tests need the source folder for their peer script"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string peers_script = std::string(VANTREL_SOURCE_DIR) + "/tests/wiring/crm_peers.py";

class crm_link : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("crmlink"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    void SetUp() override
    {
        REQUIRE_NAMESPACE(*ns);
        REQUIRE_PEER("sipp");
        REQUIRE_PEER("/usr/bin/python3");
        ASSERT_EQ(std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null"), 0)
            << "python3-websockets is missing (scripts/test installs it)";
    }
    void TearDown() override
    {
        listener.stop(SIGKILL);
        crm.stop(SIGKILL);
        pbx.server.stop();
    }

    // Extension 41 with its DID behind the trunk "Carrier" on 127.0.0.2,
    // web passwords for 41 and for extension 50 of a second domain, and
    // 41's CRM settings (the password stored as an administrator types it).
    void prepare(const std::string& crm_columns, const std::string& ca_pem = "")
    {
        pbx.prepare = [crm_columns, ca_pem](const std::filesystem::path& dir) {
            write_table_rows(dir, "trunks",
                             {"<row><name>Carrier</name><domain>1</domain><reg_registrar>127.0.0.2:5080"
                              "</reg_registrar><glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf>"
                              "<ht>{to}</ht></row>"});
            write_text(dir / "user_alias/3.xml", "<row><user>2</user><domain>1</domain><name>+19785550141</name></row>");
            add_row_columns(dir / "extensions/2.xml", "<web_pass>web41-pw</web_pass>" + crm_columns);
            add_second_domain(dir);
            // The pages the web clients' logins pass through.
            std::filesystem::create_directories(dir / "html");
            write_text(dir / "html" / "welcome.htm", "<html><body>Login</body></html>");
            write_text(dir / "html" / "usr_index.htm", "<html><body>User</body></html>");
            write_text(dir / "users/3.xml", "<row><alias>4</alias><domain>2</domain><type>extensions</type><id>3</id></row>");
            write_text(dir / "users/index.txt", "4");
            write_text(dir / "user_alias/4.xml", "<row><user>3</user><domain>2</domain><name>50</name></row>");
            write_text(dir / "user_alias/index.txt", "5");
            write_text(dir / "extensions/3.xml", "<row><password>secret50-Yq</password><web_pass>web50-pw</web_pass></row>");
            write_text(dir / "extensions/index.txt", "4");
            if (!ca_pem.empty()) write_trusted_ca(dir, "CRM Test CA", ca_pem);
        };
        ASSERT_TRUE(pbx.start_web(*ns, "<log_event_general>9</log_event_general><log_event_webclient>9"
                                       "</log_event_webclient><log_event_app>9</log_event_app>"))
            << read_text(pbx.log);
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        return pbx.write_sipp_scenario(name, steps);
    }

    // 41's phone registers, answers the carrier's call and takes its BYE;
    // the carrier calls 41's DID with the caller number, talks and hangs up.
    void carrier_call(const std::string& caller)
    {
        const std::string registration = write_scenario("register", register_steps("41", "5070"));
        const int registered = std::system(
            ("timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + registration +
             " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw -auth_uri pbx.example.test -m 1 -nostdin "
             "-timeout 10s -timeout_error >" + (pbx.folder.folder / "register_out.txt").string() + " 2>&1")
                .c_str());
        ASSERT_TRUE(WIFEXITED(registered) && WEXITSTATUS(registered) == 0) << report();
        const std::string phone_file = write_scenario(
            "phone", "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "phone", "") +
                         sipp_answer_in_dialog("200 OK", "phone", sipp_pcmu_offer()) +
                         "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
                         sipp_answer_in_dialog("200 OK", "phone", ""));
        ASSERT_TRUE(phone.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", phone_file, "-t", "u1", "-i",
                                 "127.0.0.1", "-p", "5070", "-mi", "127.0.0.1", "-mp", "6300", "-m", "1", "-nostdin",
                                 "-timeout", "25s", "-timeout_error"},
                                (pbx.folder.folder / "phone_out.txt").string(),
                                (pbx.folder.folder / "phone_err.txt").string()));
        const std::string uri = "sip:9785550141@127.0.0.1";
        const std::string from = "<sip:" + caller + "@127.0.0.2:5080>";
        const std::string to = "<sip:9785550141@127.0.0.1>";
        const std::string carrier_file = write_scenario(
            "carrier", sipp_request("INVITE", uri, from, to, 1, false, false, true) + sipp_recv(100, true) +
                           sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
                           sipp_request("ACK", uri, from, to, 1, true, false, false) +
                           "  <pause milliseconds=\"1500\"/>\n" +
                           sipp_request("BYE", uri, from, to, 2, true, false, false) + sipp_recv(200));
        const int status = std::system(("timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                        carrier_file + " -t u1 -i 127.0.0.2 -p 5080 -mi 127.0.0.2 -mp 6000 -m 1 "
                                        "-nostdin -timeout 30s -timeout_error >" +
                                        (pbx.folder.folder / "carrier_out.txt").string() + " 2>&1")
                                           .c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report();
    }

    std::string report() const
    {
        return "--- carrier\n" + read_text(pbx.folder.folder / "carrier_out.txt") + "--- crm\n" +
               read_text(crm_log()) + read_text(pbx.folder.folder / "crm.out.err") + "--- listener\n" +
               read_text(pbx.folder.folder / "listener.out") + read_text(pbx.folder.folder / "listener.out.err") + "--- log\n" + read_text(pbx.log);
    }
    std::filesystem::path crm_log() const { return pbx.folder.folder / "crm.jsonl"; }

    static network_namespace* ns;
    started_pbx pbx;
    peer_process crm;
    peer_process phone;
    peer_process listener;
};

network_namespace* crm_link::ns = nullptr;

TEST_F(crm_link, a_rest_crm_records_the_call_and_relates_the_contact_without_the_callers_quote)
{
    prepare("<crm_username>agent</crm_username><crm_password>crm-pw</crm_password>"
            "<crm_address>http://127.0.0.1:9090/service/v4_1/rest.php</crm_address><crm_type>rest</crm_type>");
    ASSERT_TRUE(start_ready_peer(crm, ns->name, {"/usr/bin/python3", peers_script, "rest", "9090", crm_log().string()},
                                 (pbx.folder.folder / "crm.out").string()));
    carrier_call("415'5550123");
    ASSERT_TRUE(wait_until([&] { return read_text(crm_log()).find("\"set_relationship\"") != std::string::npos; },
                           seconds(30), milliseconds(100)))
        << report();
    const std::string calls = read_text(crm_log());
    for (const char* method : {"\"login\"", "\"set_entry\"", "\"get_entry_list\"", "\"set_relationship\""})
        EXPECT_NE(calls.find("\"method\": " + std::string(method)), std::string::npos) << method << "\n" << calls;
    EXPECT_NE(calls.find("\"password\": \"" + text_of(md5_hex(str("crm-pw"))) + "\""), std::string::npos) << calls;
    // Every contact query holds the number's dialling characters only.
    const std::regex query("\"query\": \"contacts.phone_work='([^\"]*)'\"");
    int queries = 0;
    for (std::sregex_iterator it(calls.begin(), calls.end(), query), end; it != end; ++it, ++queries)
        EXPECT_TRUE(std::regex_match((*it)[1].str(), std::regex("[0-9+*#]+"))) << (*it)[1].str();
    EXPECT_GE(queries, 1) << calls;
    // The call record names the caller as the call gave it.
    EXPECT_NE(calls.find("\"name\": {\"name\": \"name\", \"value\": \"415'5550123\"}"), std::string::npos) << calls;
    // Neither the link's own lines nor the HTTP client's dump of the
    // requests show the password hash or the session.
    EXPECT_NE(read_text(pbx.log).find("CRM: login response: sessionId=*** userId=crm-user-1"), std::string::npos);
    EXPECT_EQ(read_text(pbx.log).find(text_of(md5_hex(str("crm-pw")))), std::string::npos);
    EXPECT_EQ(read_text(pbx.log).find("sess-1"), std::string::npos);
}

TEST_F(crm_link, the_hosted_service_gets_login_query_and_task_and_only_the_accounts_web_client_the_contact)
{
    REQUIRE_PEER("openssl");
    ASSERT_TRUE(make_test_ca(pbx.folder.folder / "pki", "CRM Test CA", {{"peer", "peer", "IP:127.0.0.1"}}));
    prepare("<crm_username>agent@example.test</crm_username><crm_password>crm-pw</crm_password>"
            "<crm_address>https://127.0.0.1:9443</crm_address><crm_type></crm_type>",
            read_text(pbx.folder.folder / "pki" / "ca.pem"));
    ASSERT_TRUE(start_ready_peer(crm, ns->name,
                                 {"/usr/bin/python3", peers_script, "sf", "9443",
                                  (pbx.folder.folder / "pki").string(), crm_log().string()},
                                 (pbx.folder.folder / "crm.out").string()));
    const std::filesystem::path pushes = pbx.folder.folder / "pushes.jsonl";
    ASSERT_TRUE(start_ready_peer(listener, ns->name,
                                 {"/usr/bin/python3", peers_script, "listen", "8080", pushes.string(),
                                  "41@pbx.example.test", "web41-pw", "50@other.example.test", "web50-pw"},
                                 (pbx.folder.folder / "listener.out").string()))
        << report();
    carrier_call("4155550123");
    ASSERT_TRUE(wait_until([&] { return read_text(crm_log()).find("sobjects/Task") != std::string::npos; },
                           seconds(30), milliseconds(100)))
        << report();
    ASSERT_TRUE(wait_until([&] { return read_text(pushes).find("41@pbx.example.test") != std::string::npos; },
                           seconds(10), milliseconds(100)))
        << report();
    const std::string calls = read_text(crm_log());
    EXPECT_NE(calls.find("\"path\": \"/services/Soap/u/34.0\""), std::string::npos) << calls;
    EXPECT_NE(calls.find("<username>agent@example.test</username><password>crm-pw</password>"), std::string::npos)
        << calls;
    EXPECT_NE(calls.find("\"authorization\": \"Bearer 00D!session\""), std::string::npos) << calls;
    EXPECT_NE(calls.find("/services/data/v34.0/query?q=SELECT+Name,Phone,Id,AccountId+FROM+Contact+WHERE+Phone="),
              std::string::npos)
        << calls;
    EXPECT_NE(calls.find("\\\"WhoId\\\":\\\"003A\\\""), std::string::npos) << calls;

    const std::string received = read_text(pushes);
    EXPECT_NE(received.find("\"serverurl\": \"https://127.0.0.1:9443\""), std::string::npos) << received;
    EXPECT_NE(received.find("Ann \\\\\\\"Quote\\\\\\\" Lee"), std::string::npos) << received;
    EXPECT_EQ(received.find("50@other.example.test"), std::string::npos) << received;
    EXPECT_EQ(read_text(pbx.log).find("00D!session"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
