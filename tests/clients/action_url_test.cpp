// Action URLs against a Python web service in a namespace of the test's
// own: each encoding's escaping of the variables in URL and body, the extra
// header lines, one Authorization line for long credentials, the password
// hidden in the log, the answer logged; and an https action to openssl
// s_server with a certificate for another name, which gets no request.
#include "clients/action_url.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

#include "core/json/json.h"
#include "core/text/encoding.h"
#include "crypto/x509/certificate_store.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/mutex.h"
#include "server/run_server.h"
#include "tests/server/server_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/settings_util.h"
#include "tests/support/tls_peers.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

struct recorded_request {
    std::string head;
    std::string body;
};

// 60 bytes of "user:password" together: Base64 longer than one 72-column line.
const char* const long_user = "action service user 01";
const char* const long_pass = "pa\"ss-word-of-the-action-service-0123";

class action_urls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("acturl");
        scripts = tests_source() / "clients";
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    void SetUp() override
    {
        REQUIRE_NAMESPACE(*ns);
        ASSERT_TRUE(ns->enter());
        run_server_hooks.watch_clients = watch_web_clients;
        run_server_hooks.serve_clients = serve_web_clients;
        set_registry_value(setting::max_web_requests, str("500"));
        mutex_guard guard(ctrl_run_mutex);
        domains.set(4, domains_col::name, str("hotel.test"), false);
        domains.set(4, domains_col::acturl_username, str(long_user), false);
        domains.set(4, domains_col::acturl_password, str(long_pass), false);
        requests_file = (folder.folder / "requests.jsonl").string();
    }
    void TearDown() override
    {
        peer.stop(SIGKILL);
        pump_until([]() REQUIRES(ctrl_run_mutex) { return web_client_entries() == 0; }, seconds(20));
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        mutex_guard guard(ctrl_run_mutex);
        domains.clear();
        ns->leave();
    }

    // The ready text counts on either output.
    bool start_peer(const std::vector<std::string>& arguments, const std::string& ready_text)
    {
        peer_out = (folder.folder / "peer.out").string();
        return start_ready_peer(peer, ns->name, arguments, peer_out, ready_text, true);
    }

    std::vector<recorded_request> recorded() const
    {
        std::vector<recorded_request> requests;
        std::istringstream lines(read_text(requests_file));
        for (std::string line; std::getline(lines, line);) {
            const json entry(value_of(line));
            requests.push_back({text_of(entry.member_string(str("head"))), text_of(entry.member_string(str("body")))});
        }
        return requests;
    }

    static network_namespace* ns;
    inline static std::filesystem::path scripts;
    working_folder folder;
    system_log_capture log{{log_category::WEBCLIENT}};
    peer_process peer;
    std::string requests_file;
    std::string peer_out;
};

network_namespace* action_urls::ns = nullptr;

TEST_F(action_urls, each_encoding_escapes_its_values_and_the_request_carries_one_authorization_line)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start_peer({"/usr/bin/python3", (scripts / "action_peers.py").string(), "8090", requests_file}, "ready"));
    const std::map<str, str> variables = {{"from", "\"Ann & Bob\" <sip:40@hotel.test>"}, {"to", "41"}};
    struct {
        const char* encoding;
        const char* content_type;
        const char* body;
    } cases[] = {
        {"JSON", "Content-Type: application/json", "[\"\\\"Ann & Bob\\\" <sip:40@hotel.test>\",\"41\"]"},
        {"Xml", "Content-Type: application/xml", "<ev from=\"&quot;Ann &amp; Bob&quot; &lt;sip:40@hotel.test&gt;\"/>"},
        {"url", "Content-Type: application/x-www-form-urlencoded", "from=%22Ann+%26+Bob%22+%3csip%3a40%40hotel.test%3e"},
        {"ascii", "Content-Type: text/ascii", "from=\"Ann & Bob\" <sip:40@hotel.test>"},
        {"", nullptr, "from=\"Ann & Bob\" <sip:40@hotel.test> {unknown} {open"},
        {"json", "Content-Type: application/json",
         "{\"call\":{\"from\":\"\\\"Ann & Bob\\\" <sip:40@hotel.test>\",\"to\":\"41\",\"note\":\"{unknown}\"}}"},
    };
    // An array holds the references as they are; a JSON object's own braces
    // are no reference, and the references inside it are still found.
    const char* bodies[] = {"[\"{from}\",\"{to}\"]", "<ev from=\"{from}\"/>", "from={from}",
                            "from={from}", "from={from} {unknown} {open",
                            "{\"call\":{\"from\":\"{from}\",\"to\":\"{ to }\",\"note\":\"{unknown}\"}}"};
    {
        mutex_guard guard(ctrl_run_mutex);
        for (size_t i = 0; i < std::size(cases); i++) {
            const str description = str::sprintf(
                "{\"method\":\"put\",\"url\":\"http://127.0.0.1:8090/event?n=%d&from={from}&u={user}\","
                "\"headers\":\"X-One: 1\\r\\nX-Two: 2\",\"encoding\":%j,\"body\":%j,\"contimeout\":5000}",
                str::make_arg(int(i)), str::make_arg(str(cases[i].encoding)), str::make_arg(str(bodies[i])));
            send_action_url(4, description, variables);
        }
    }
    ASSERT_TRUE(pump_until([&] { return recorded().size() == std::size(cases); }, seconds(20)));
    const std::string credentials = text_of(base64_encode(str(long_user) + ":" + long_pass, 0x7FFFFFFF));
    ASSERT_GT(credentials.size(), 72u);
    for (const recorded_request& request : recorded()) {
        const size_t n = request.head.find("?n=") + 3;
        const auto& c = cases[request.head[n] - '0'];
        EXPECT_EQ(request.head.substr(0, request.head.find('&')), "PUT /event?n=" + std::string(1, request.head[n]));
        EXPECT_NE(request.head.find("&from=%22Ann+%26+Bob%22+%3csip%3a40%40hotel.test%3e&u=action+service+user+01 "),
                  std::string::npos) << request.head;
        EXPECT_EQ(request.body, c.body) << c.encoding;
        // The caller's lines, the authorization, the type: in this order,
        // the authorization on one line.
        const size_t one = request.head.find("\r\nX-One: 1\r\nX-Two: 2\r\nAuthorization: Basic " + credentials + "\r\n");
        EXPECT_NE(one, std::string::npos) << request.head;
        if (c.content_type) {
            EXPECT_NE(request.head.find(c.content_type), std::string::npos) << request.head;
        } else {
            EXPECT_EQ(request.head.find("Content-Type"), std::string::npos) << request.head;
        }
    }
    // Identical answer lines collapse in the log; one is enough here.
    ASSERT_TRUE(pump_until([&] { return log.count_containing("Action URL response") > 0; }, seconds(10)));
    // The log shows the request with the password hidden.
    bool request_logged = false;
    for (const auto& entry : log.entries()) {
        const std::string text = text_of(entry.text) + text_of(entry.tag);
        EXPECT_EQ(text.find("word-of-the-action"), std::string::npos) << text;
        request_logged = request_logged || text.rfind("Action URL request http://127.0.0.1:8090/event?n=", 0) == 0;
    }
    EXPECT_TRUE(request_logged);
}

TEST_F(action_urls, the_password_variable_is_hidden_in_the_log_only)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start_peer({"/usr/bin/python3", (scripts / "action_peers.py").string(), "8091", requests_file}, "ready"));
    {
        mutex_guard guard(ctrl_run_mutex);
        send_action_request(0, str("{\"url\":\"http://127.0.0.1:8091/login?u={user}&p={pass}\",\"body\":\"{pass}\"}"),
                            {}, action_url_response, str(), str("hotel"), str("s3cret pw"));
    }
    ASSERT_TRUE(pump_until([&] { return recorded().size() == 1 && log.count_containing("Action URL response") == 1; },
                           seconds(20)));
    const recorded_request request = recorded()[0];
    EXPECT_EQ(request.head.substr(0, request.head.find("\r\n")), "POST /login?u=hotel&p=s3cret+pw HTTP/1.1");
    EXPECT_EQ(request.body, "s3cret pw");
    EXPECT_EQ(log.level_of("Action URL request http://127.0.0.1:8091/login?u=hotel&p=***"), 5);
    EXPECT_EQ(log.count_containing("s3cret"), 0);
    for (const auto& entry : log.entries()) {
        if (text_of(entry.text) == "Action URL response") {
            EXPECT_EQ(text_of(entry.tag), "ok");
        }
        if (text_of(entry.text).rfind("Action URL request", 0) == 0) {
            EXPECT_EQ(text_of(entry.tag), "***");
        }
    }
}

TEST_F(action_urls, an_https_server_with_a_certificate_for_another_name_gets_no_request)
{
    REQUIRE_PEER("openssl");
    const std::string dir = (folder.folder / "pki").string();
    ASSERT_TRUE(make_test_ca(dir, "Action Test CA", {{"other", "other.test", "DNS:other.test"}}));
    ASSERT_TRUE(start_peer({"openssl", "s_server", "-accept", "127.0.0.1:8443", "-cert", dir + "/other.pem", "-key",
                            dir + "/other.key", "-quiet"},
                           ""));
    ASSERT_TRUE(wait_until([&] { return ns->run("ss -Hltn sport = :8443").find("LISTEN") != std::string::npos; },
                           seconds(10)));
    {
        mutex_guard guard(ctrl_run_mutex);
        send_action_url(4, str("{\"url\":\"https://127.0.0.1:8443/secret?u={user}\",\"body\":\"{pass}\"}"), {});
    }
    ASSERT_TRUE(pump_until([&] { return log.count_containing("Action URL response") == 1; }, seconds(20)));
    EXPECT_TRUE(log.has("Certificate mismatch for 127.0.0.1"));
    // s_server -quiet prints what it receives: nothing of the request.
    EXPECT_EQ(read_text(peer_out).find("secret"), std::string::npos) << read_text(peer_out);
    EXPECT_EQ(read_text(peer_out).find("POST"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
