// The makers' redirect services of a started vantrel against a Python
// XML-RPC service over TLS on 127.0.0.2: binding a Yealink MAC to an
// extension deregisters, announces the server and registers, in that order;
// a second binding for the same URL is not announced again; the CA the
// administrator entered for the Yealink service vouches for that service
// only (not for another maker's service on the same host, and it never
// reaches the trust list); a maker without a host entered is not contacted;
// the register-all request sends one list per maker and domain.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/web/provisioning/network/peer_log.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"
#include "tests/support/tls_peers.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

class redirect_services : public namespace_suite<redirect_services> {
public:
    static constexpr const char* namespace_tag = "redirect";

protected:
    void SetUp() override
    {
        namespace_suite::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        REQUIRE_PEER("curl");
        REQUIRE_PEER("python3");
        REQUIRE_PEER("openssl");
        const std::filesystem::path certs = pbx.folder.folder / "certs";
        ASSERT_TRUE(make_test_ca(certs, "Test Redirect CA", {{"service", "127.0.0.2", "IP:127.0.0.2,DNS:127.0.0.2"}}));
        const std::string ca = read_text(certs / "ca.pem");
        // Yealink and Htek on the same host; only Yealink has a CA entered.
        // kvir has credentials but no host.
        pbx.prepare = [ca](const std::filesystem::path& dir) {
            write_text(dir / "redirect_services.xml",
                       "<redirect-services>"
                       "<service maker=\"2\"><host>127.0.0.2</host><ca>" + ca + "</ca></service>"
                       "<service maker=\"3\"><host>127.0.0.2</host></service>"
                       "</redirect-services>");
        };
        // The service takes port 443, so the web pages keep off it.
        ASSERT_TRUE(pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>8443</ip_https_port>"
                                   "<provuser>kv-user</provuser><provpass>kv-pass</provpass>"
                                       "<provuser2>yl-user</provuser2><provpass2>yl-pass</provpass2>"
                                       "<provuser4>ht-user</provuser4><provpass4>ht-pass</provpass4>"
                                       "<pw_user>root</pw_user><pw_pass>5f4dcc3b5aa765d61d8327deb882cf99</pw_pass>"
                                       "<log_event_tftp>9</log_event_tftp><log_event_webclient>9</log_event_webclient>"
                                       "<log_event_tls>9</log_event_tls>") &&
                    wait_for_tcp_listener(*ns, 8080))
            << read_text(pbx.log);
        service_log = (pbx.folder.folder / "service.txt").string();
        ASSERT_TRUE(start_ready_peer(service, ns->name,
                                     {"python3", VANTREL_SOURCE_DIR "/tests/web/provisioning/network/redirect_service.py",
                                      "127.0.0.2", "443", (certs / "service.pem").string(),
                                      (certs / "service.key").string(), service_log},
                                     (pbx.folder.folder / "service_out.txt").string()))
            << read_text(pbx.folder.folder / "service_out.txt.err");
    }
    void TearDown() override
    {
        service.stop(SIGKILL);
        pbx.server.stop();
    }

    // Binds the MAC to the extension through the set-up resource (a vendor
    // no sequence knows: binding only).
    std::string bind(const std::string& mac, int extension) const
    {
        const std::string path = (pbx.folder.folder / "bind.json").string();
        std::ofstream(path) << "{\"vendor\":\"none\",\"mac\":\"" << mac << "\",\"domain\":\"1\",\"extension\":\""
                            << extension << "\"}";
        return ns->run("curl -s --max-time 20 -H 'Host: pbx.example.test' -u root:password -w '\\n%{http_code}' "
                       "-H 'Content-Type: application/json' --data-binary @" + path +
                       " http://127.0.0.1:8080/rest/system/prov_phones");
    }
    std::vector<std::string> calls() const { return peer_log_lines(service_log); }
    bool calls_reach(size_t count) const { return peer_log_reaches(service_log, count, seconds(30)); }
    std::string report() const
    {
        return peer_log_text(service_log) + "--- log\n" + read_text(pbx.log);
    }

    started_pbx pbx;
    peer_process service;
    std::string service_log;
};

TEST_F(redirect_services, a_bound_yealink_is_announced_once_and_registered)
{
    ASSERT_EQ(bind("001565A1B2C3", 1), "{}\n200");
    ASSERT_TRUE(calls_reach(3)) << report();
    std::vector<std::string> seen = calls();
    const std::string url = "http://pbx.example.test/prov/yealink.cfg?rps=1";
    EXPECT_EQ(seen[0].rfind("/xmlrpc redirect.deRegisterDevice 001565A1B2C3 Basic ", 0), 0u) << seen[0];
    EXPECT_EQ(seen[1].rfind("/xmlrpc redirect.addServer ", 0), 0u) << seen[1];
    EXPECT_NE(seen[1].find(" " + url + " "), std::string::npos) << seen[1];
    const std::string server_name = seen[1].substr(seen[1].find(' ', 9) + 1, 20);
    EXPECT_EQ(seen[2], "/xmlrpc redirect.registerDevice 001565A1B2C3 " + server_name + " Basic eWwtdXNlcjp5bC1wYXNz");

    // Another phone for the same URL: the server is known by now.
    ASSERT_EQ(bind("001565A1B2C4", 2), "{}\n200");
    ASSERT_TRUE(calls_reach(5)) << report();
    seen = calls();
    EXPECT_EQ(seen[3].rfind("/xmlrpc redirect.deRegisterDevice 001565A1B2C4 ", 0), 0u) << seen[3];
    EXPECT_EQ(seen[4].rfind("/xmlrpc redirect.registerDevice 001565A1B2C4 " + server_name + " ", 0), 0u) << seen[4];

    // The Htek service on the same host has no CA of its own: the Yealink
    // CA does not vouch for it, so its request never arrives.
    ASSERT_EQ(bind("001FC1000001", 1), "{}\n200");
    EXPECT_TRUE(wait_until([&] { return read_text(pbx.log).find("Certificate mismatch for 127.0.0.2") !=
                                        std::string::npos; },
                           seconds(30)))
        << report();
    // kvir has credentials but no host: nothing is sent, nothing logged.
    ASSERT_EQ(bind("00B7E2000001", 2), "{}\n200");
    ASSERT_EQ(bind("001565A1B2C5", 2), "{}\n200");
    // Releasing 001565A1B2C3 and 001565A1B2C4 from their extensions, then
    // the new binding: the last call registers 001565A1B2C5.
    ASSERT_TRUE(calls_reach(9)) << report();
    EXPECT_EQ(calls()[8].rfind("/xmlrpc redirect.registerDevice 001565A1B2C5 ", 0), 0u) << report();
    for (const std::string& call : calls()) {
        EXPECT_EQ(call.find("/rps/xmlrpc.php"), std::string::npos) << call;
        EXPECT_EQ(call.find("Phone"), std::string::npos) << call;
    }
    EXPECT_EQ(read_text(pbx.log).find("redirect.registerPhone"), std::string::npos);
    // Registering every bound phone at once: one list per maker and domain,
    // the server already known.
    EXPECT_EQ(ns->run("curl -s --max-time 20 -H 'Host: pbx.example.test' -u root:password -X POST "
                      "-w '\\n%{http_code}' http://127.0.0.1:8080/rest/system/synckvir"),
              "true\n200");
    ASSERT_TRUE(calls_reach(10)) << report();
    EXPECT_EQ(calls()[9], "/xmlrpc redirect.registerDevices ['001565A1B2C5'] " + server_name +
                              " 1 Basic eWwtdXNlcjp5bC1wYXNz");

    // The CA stays out of the general trust list.
    for (const std::string& row : pbx.table_rows("certificates"))
        EXPECT_EQ(row.find("Test Redirect CA"), std::string::npos) << row;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
