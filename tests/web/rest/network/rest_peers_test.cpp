// The REST interface of a started vantrel, with real clients in a namespace
// of the test's own: curl runs the contract table of the routing tables and
// access checks, logs in with the posted MD5 and the challenge (jq reads the
// summary), reads and writes the settings; a certificate made by openssl is
// imported and shown by openssl s_client for its server name; a reset mail
// reaches an aiosmtpd sink and its password logs in once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"
#include "tests/support/str_test_util.h"
#include "tests/support/tls_peers.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string web = "http://127.0.0.1:8080";
const std::string host = "-H 'Host: pbx.example.test'";

std::string md5(const std::string& text)
{
    return text_of(md5_hex(str(text.c_str())));
}

class rest_peers : public namespace_suite<rest_peers> {
public:
    static constexpr const char* namespace_tag = "restpeers";

protected:
    void TearDown() override
    {
        smtp.stop(SIGKILL);
        pbx.server.stop();
    }

    bool start_server()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            // The shipped files, among them the reset mail's template.
            std::filesystem::copy_file(VANTREL_BUILTIN_FILES, dir / "vantrel.dat");
            add_row_columns(dir / "domains" / "1.xml", "<email_from>pbx@example.test</email_from><email_smtp>127.0.0.1:2527</email_smtp>"
                                                          "<smtp_starttls>false</smtp_starttls>");
            add_row_columns(dir / "extensions" / "1.xml",
                            "<web_pass>web40-pw</web_pass><email_address>alice@example.test</email_address>");
            write_table_rows(dir, "admins",
                             {"<row><name>sysadm</name><password>sys-pw</password></row>",
                              "<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
        };
        const bool started =
            pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>8443</ip_https_port>"
                           "<pw_user>root</pw_user><pw_pass>" + md5("root-pw") +
                               "</pw_pass><blacklist_attempts>3</blacklist_attempts>"
                               "<blacklist_period>600000</blacklist_period>"
                               "<email_smtp>127.0.0.1:2527</email_smtp><smtp_starttls>false</smtp_starttls>"
                               "<email_from>PBX &lt;pbx@example.test&gt;</email_from>"
                               "<email_pass>mail-secret</email_pass><log_event_email>9</log_event_email>"
                               "<log_event_webserver>9</log_event_webserver>");
        return started && wait_until([&] { return ns->run("ss -H -lnt").find(":8080 ") != std::string::npos; },
                                     seconds(10), milliseconds(50));
    }

    // curl inside the namespace: head and body, then the status code.
    std::string curl(const std::string& arguments) const
    {
        return ns->run("curl -s -S -i --max-time 20 -w '\\n%{http_code}' " + arguments + " 2>&1");
    }
    static std::string header(const std::string& reply, const std::string& name)
    {
        std::smatch found;
        if (!std::regex_search(reply, found, std::regex("\r\n" + name + ": ?([^\r\n]*)", std::regex::icase)))
            return "-";
        return found[1].str().empty() ? "-" : found[1].str();
    }
    static std::string body(const std::string& reply)
    {
        const size_t start = reply.find("\r\n\r\n");
        const size_t end = reply.rfind('\n');
        return start == std::string::npos ? std::string() : reply.substr(start + 4, end - start - 4);
    }
    static std::string code(const std::string& reply) { return reply.substr(reply.rfind('\n') + 1); }
    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    std::string post_session(const std::string& json, const std::string& more = "") const
    {
        std::ofstream(file("body.json")) << json;
        return curl(host + " " + more + " -H 'Content-Type: application/json' --data-binary @" + file("body.json") +
                    " " + web + "/rest/system/session");
    }
    std::string log_in(const std::string& value) const
    {
        const std::string reply = post_session("{\"name\":\"auth\",\"value\":\"" + value + "\"}");
        const std::string id = body(reply);
        return id.size() == 22 ? id.substr(1, 20) : std::string();
    }

    started_pbx pbx;
    peer_process smtp;
};

TEST_F(rest_peers, curl_runs_the_contract_table)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    const std::map<std::string, std::string> credentials = {
        {"none", ""},
        {"master", "-u root:root-pw"},
        {"system", "-u sysadm:sys-pw"},
        {"domain", "-u dadm:dom-pw"},
        {"user", "-u 40@pbx.example.test:web40-pw"},
    };
    std::ifstream table(std::string(VANTREL_SOURCE_DIR) + "/tests/web/rest/contract.tsv");
    std::string line;
    int rows = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        std::stringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 6u) << line;
        const std::string reply =
            curl(host + " -X " + cells[0] + " " + credentials.at(cells[2]) + " '" + web + cells[1] + "'");
        EXPECT_EQ(code(reply), cells[3]) << line << "\n" << reply;
        EXPECT_EQ(header(reply, "Content-Type"), cells[4]) << line;
        EXPECT_EQ(header(reply, "Cache-Control"), cells[5]) << line;
        const std::string reason = cells[3] == "404"   ? " notfound"
                                   : cells[3] == "403" ? " Permission Denied"
                                   : cells[3] == "400" ? " Bad Request"
                                                       : " Ok";
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 " + cells[3] + reason) << line;
        rows++;
    }
    EXPECT_GE(rows, 30);
    // Rights too small are no guess: the table's refusals listed nobody.
    EXPECT_EQ(code(curl(host + " -u root:root-pw " + web + "/rest/system/config")), "200");
}

TEST_F(rest_peers, logins_give_sessions_that_jq_reads_and_wrong_hashes_are_held_and_listed)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("jq");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    const std::string admin = log_in("root " + md5("root-pw"));
    ASSERT_EQ(admin.size(), 20u);
    const std::string summary = "curl -s " + host + " -H 'Cookie: session=" + admin + "' " + web +
                                "/rest/system/session";
    EXPECT_EQ(ns->run(summary + " | jq -e .superadmin"), "true\n");

    // The settings show no secret; a system administrator may not take the
    // master's name (his own password he changes with it in hand).
    const std::string config = "curl -s " + host + " -u root:root-pw " + web + "/rest/system/config";
    EXPECT_EQ(ns->run(config + " | jq -r .email_pass"), "***\n");
    EXPECT_EQ(ns->run(config + " | jq -e 'has(\"pw_pass\")'"), "false\n");
    EXPECT_EQ(ns->run(config + " | jq -r .random"), "***\n");
    EXPECT_EQ(ns->run(config).find("mail-secret"), std::string::npos);
    std::ofstream(file("pw.json")) << R"({"pw_user":"root"})";
    EXPECT_EQ(code(curl(host + " -u sysadm:sys-pw -H 'Content-Type: application/json' --data-binary @" +
                        file("pw.json") + " " + web + "/rest/system/config")),
              "403");
    // A word the password policy does not know is refused, and the answer
    // names the setting and the words it takes.
    std::ofstream(file("policy.json")) << R"({"password_policy":"super"})";
    const std::string policy = "curl -s -w '\\n%{http_code}' " + host +
                               " -u root:root-pw -H 'Content-Type: application/json' --data-binary @" +
                               file("policy.json") + " " + web + "/rest/system/config";
    EXPECT_EQ(ns->run(policy + " | head -1 | jq -r .error"), "password_policy: must be one of: weak, medium, high\n");
    EXPECT_EQ(ns->run(policy + " | tail -1"), "400");
    EXPECT_EQ(ns->run(config + " | jq -r .password_policy"), "medium\n");
    EXPECT_EQ(log_in("root " + md5("root-pw")).size(), 20u);

    // The challenge form logs in once; its replay fails.
    const std::string now = std::to_string(::time(nullptr));
    const std::string challenge = "40 " + md5("40web40-pwn-1" + now) + " true n-1 " + now;
    const std::string user = log_in(challenge);
    ASSERT_EQ(user.size(), 20u);
    EXPECT_EQ(ns->run("curl -s " + host + " -H 'Cookie: session=" + user + "' " + web +
                      "/rest/system/session | jq -r .type"),
              "user\n");
    const auto before = steady_clock::now();
    EXPECT_EQ(log_in(challenge), "");
    EXPECT_GE(steady_clock::now() - before, milliseconds(4500));
    // Two more wrong hashes reach the weight of three: the address is listed
    // and its next connection is refused.
    EXPECT_EQ(log_in("root " + md5("wrong")), "");
    EXPECT_EQ(log_in("root " + md5("wrong again")), "");
    EXPECT_EQ(code(curl(host + " " + web + "/rest/system/localization")), "000");
    const std::string log = read_text(pbx.log);
    for (const char* secret : {"root-pw", "web40-pw", "mail-secret"}) EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(log.find(admin), std::string::npos);
}

TEST_F(rest_peers, an_imported_certificate_is_shown_for_its_server_name)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("openssl");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    const std::string in = "cd " + pbx.folder.folder.string() + " && ";
    ASSERT_EQ(std::system((in + "openssl req -x509 -newkey rsa:2048 -nodes -keyout pbx.key -out pbx.pem -days 2 "
                                "-subj /CN=pbx.test >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(std::system((in + "jq -n --rawfile c pbx.pem --rawfile k pbx.key "
                                "'{type:\"domain\",public:$c,private:$k}' > cert.json")
                              .c_str()),
              0);
    const std::string imported = curl(host + " -u root:root-pw -H 'Content-Type: application/json' --data-binary @" +
                                      file("cert.json") + " " + web + "/rest/system/certs");
    EXPECT_EQ(code(imported), "200") << imported;
    EXPECT_EQ(body(imported), "{}");
    const std::string listed = body(curl(host + " -u root:root-pw " + web + "/rest/system/certs"));
    EXPECT_NE(listed.find("\"subject\":\"pbx.test\""), std::string::npos) << listed;
    EXPECT_EQ(listed.find("PRIVATE"), std::string::npos);
    const std::string shown = ns->run("sh -c 'echo | openssl s_client -connect 127.0.0.1:8443 -servername pbx.test "
                                      "2>/dev/null | openssl x509 -noout -subject'");
    EXPECT_NE(shown.find("CN = pbx.test"), std::string::npos) << shown;
}

TEST_F(rest_peers, a_reset_mail_reaches_the_sink_and_its_password_logs_in_once)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    const std::filesystem::path scripts = std::filesystem::path(VANTREL_SOURCE_DIR) / "tests" / "support";
    ASSERT_TRUE(start_ready_peer(smtp, ns->name,
                                 {"/usr/bin/python3", (scripts / "smtp_sink.py").string(), "2527", file("smtp.jsonl")},
                                 file("smtp.out")));
    const std::string known = post_session(R"({"name":"reset","value":"40"})");
    // Another address asks for a name nobody has: the same answer. (The
    // first address may ask again only after a minute.)
    const std::string unknown = post_session(R"({"name":"reset","value":"99"})", "--interface 127.0.0.2");
    EXPECT_EQ(body(unknown), "true");
    EXPECT_EQ(body(known), "true");
    ASSERT_TRUE(wait_until([&] { return read_text(file("smtp.jsonl")).find("\"data\"") != std::string::npos; },
                           seconds(20), milliseconds(100)))
        << read_text(pbx.log);
    // The password as the mail shows it.
    const std::string password = command_output(
        "python3 -c \"import json,base64,email,re,sys\n"
        "m=[json.loads(l) for l in open('" + file("smtp.jsonl") + "') if '\\\"data\\\"' in l][0]\n"
        "msg=email.message_from_bytes(base64.b64decode(m['data']))\n"
        "t=''.join(p.get_payload(decode=True).decode('utf-8','replace') for p in msg.walk() if not p.is_multipart())\n"
        "print(re.search(r'monospace[^>]*>([^<]+)<',t).group(1),end='')\"");
    ASSERT_EQ(password.size(), 16u) << password;
    // Only a digest stays in the extension's row.
    EXPECT_EQ(read_text(pbx.dir / "extensions" / "1.xml").find(password), std::string::npos);
    EXPECT_EQ(log_in("40 " + md5(password)).size(), 20u);
    EXPECT_EQ(log_in("40 " + md5(password)), "");
    EXPECT_EQ(read_text(file("smtp.jsonl")).find("99@"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
