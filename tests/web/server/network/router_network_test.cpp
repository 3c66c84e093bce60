// The request router behind the real main loop, with real clients in a
// namespace of the test's own: curl over HTTP and HTTPS on the fixed paths
// (paths that try to leave their folder, a file streamed while another
// connection is answered, the letters chart read by file(1)), a Python
// socket client (pipelining, the input limit, CSTA frames, the WebSocket
// handshake) and a wrong password answered after the hold.
#include "web/server/router.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/text/random.h"
#include "crypto/x509/certificate_store.h"
#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "runtime/net/access_list.h"
#include "runtime/sync/mutex.h"
#include "server/listening_ports.h"
#include "server/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/str_test_util.h"
#include "tests/web/server/web_test_server.h"
#include "web/server/csta_input.h"
#include "web/server/http_authentication.h"
#include "web/server/page_serving.h"
#include "web/server/request_guards.h"
#include "web/server/session.h"

#ifndef VANTREL_SOURCE_DIR
#error "the tests need the source folder for their Python client"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string clients_script = std::string(VANTREL_SOURCE_DIR) + "/tests/web/server/network/router_clients.py";
constexpr int streamed_bytes = 300000;

// One cycle of the main loop, and the control timers that are due (the
// output hold among them), as the control timer thread would run them.
void serve_once() REQUIRES(ctrl_run_mutex)
{
    run_server_cycle(10);
    run_due_timers();
}

str header_value(const str& headers, const char* name)
{
    return str::find_header_value(headers, str(name), ':', whitespace_str);
}

// What the one-request login of a script does with Basic credentials, as
// far as the test needs it: the page for good ones, the challenge for bad.
void basic_login(http_request& connection, const routed_request&) REQUIRES(ctrl_run_mutex)
{
    int32_t account = 0;
    int32_t domain = 0;
    bool mac = false;
    if (authenticate_request(connection, connection.headers, header_value(connection.headers, "Authorization"),
                             credential_scope::web, account, domain, mac))
        connection.send_content(str("welcome"), str("text/plain"), str(), true);
    else
        connection.send_unauthorized(str("PBX"), get_dos_score(header_value(connection.headers, "Host")));
}

class router_network : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns.open("webrouter"); }
    static void TearDownTestSuite() { ns.close(); }

    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        REQUIRE_SUITE_NAMESPACE(ns);
        REQUIRE_PEER("curl");
        REQUIRE_PEER("python3");
        web_test::listen_on_loopback();
        settings_file = str("pbx.xml");
        init_tables();
        certificate_store::init();
        http_set_port2(str("127.0.0.1:8443"), true, web_service);
        install_boundary(web_request_hooks, {.handle_request = handle_http_request});
        install_boundary(web_file_hooks, {
                                             .get_web_file = [](const str& name, str& stamp, int32_t, int32_t) {
                                                 stamp.clear();
                                                 return name == "robots.txt" ? str("User-agent: *\r\nDisallow: /\r\n")
                                                                             : str();
                                             },
                                             .render_page = [](http_request& request, const str& content,
                                                               const str&) { request.page_parts.push_back(content); },
                                         });
        web_router_own = {.basic_auth_request = basic_login};

        mkdir("tftp", 0700);
        mkdir("recordings", 0700);
        write_text("pbx.xml", "<secret/>");
        // A picture leaves the recordings only when its bytes are one.
        write_text("recordings/a.png", std::string("\x89PNG\r\n\x1a\n", 8) + "PNG");
        ASSERT_EQ(symlink("../pbx.xml", "tftp/link.cfg"), 0);
        std::ofstream("tftp/fw.bin", std::ios::binary) << text_of(random_bytes(streamed_bytes));
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        web_test::stop_listening();
        web_file_hooks = web_file_duties();
        web_router_own = real_web_router_handlers();
        csta_request_hooks = csta_request_duties();
        http_sessions.clear();
        domains.clear();
        domain_alias.clear();
        users.clear();
        user_alias.clear();
        extensions.clear();
    }

    peer_result run(const std::string& command) REQUIRES(ctrl_run_mutex)
    {
        return run_peer_while(ns->inside(command), serve_once, std::chrono::milliseconds(30000));
    }
    peer_result clients(const std::string& arguments) REQUIRES(ctrl_run_mutex)
    {
        return run("/usr/bin/python3 " + clients_script + " " + arguments);
    }

    inline static suite_namespace ns;
    working_folder folder;
};

const char* const bases[] = {"http://127.0.0.1:8080", "https://127.0.0.1:8443"};

TEST_F(router_network, curl_reaches_the_fixed_paths_and_never_a_file_outside_their_folders)
{
    mutex_guard control(ctrl_run_mutex);
    REQUIRE_PEER("file");
    for (const std::string base : bases) {
        SCOPED_TRACE(base);
        const peer_result robots = run("curl -sk -i --max-time 10 " + base + "/robots.txt");
        EXPECT_EQ(robots.status, 0);
        EXPECT_EQ(robots.output.substr(0, robots.output.find("\r\n")), "HTTP/1.1 200 Ok");
        EXPECT_NE(robots.output.find("\r\n\r\nUser-agent: *\r\nDisallow: /\r\n"), std::string::npos);

        for (const char* path : {"/tftp/../pbx.xml", "/images/../pbx.xml", "/tftp/link.cfg"}) {
            const peer_result refused =
                run("curl -sk --path-as-is --max-time 10 -w ' %{http_code}' " + base + path);
            EXPECT_EQ(refused.status, 0) << path;
            EXPECT_TRUE(refused.output.size() >= 4 && refused.output.compare(refused.output.size() - 4, 4, " 404") == 0)
                << path << ": " << refused.output;
            EXPECT_EQ(refused.output.find("secret"), std::string::npos) << path;
        }

        const peer_result chart = run("sh -c \"curl -sk --max-time 10 " + base + "/performance/bdz.bmp | file -\"");
        EXPECT_EQ(chart.status, 0);
        EXPECT_NE(chart.output.find("PC bitmap"), std::string::npos) << chart.output;
        EXPECT_NE(chart.output.find("3 x 25"), std::string::npos) << chart.output;
    }
}

TEST_F(router_network, a_large_tftp_file_streams_whole_while_another_connection_is_served)
{
    mutex_guard control(ctrl_run_mutex);
    REQUIRE_PEER("cmp");
    for (const std::string base : bases) {
        SCOPED_TRACE(base);
        const std::string fetched = folder.folder.string() + "/fetched.bin";
        std::filesystem::remove(fetched);
        web_test::asked_meanwhile probe(8080, "GET /x.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "500 Loop Detected");
        auto serve = [&]() REQUIRES(ctrl_run_mutex) { probe.serve(); };
        // Slow enough that the stream is still running when the other
        // connection asks.
        const peer_result curl = run_peer_while(
            ns->inside("curl -sk --max-time 30 --limit-rate 100K -o " + fetched + " -w '%{http_code} %{size_download}' " +
                       base + "/tftp/fw.bin"),
            serve, std::chrono::milliseconds(40000));
        EXPECT_EQ(curl.status, 0);
        EXPECT_EQ(curl.output, "200 " + std::to_string(streamed_bytes));
        EXPECT_EQ(command_output("cmp tftp/fw.bin " + fetched + " && echo same"), "same\n");
        EXPECT_TRUE(probe.answered);
    }
}

TEST_F(router_network, pipelined_requests_are_answered_in_order_also_behind_a_stream)
{
    mutex_guard control(ctrl_run_mutex);
    const peer_result plain = clients("pipeline 8080 x.cgi performance/bc.bmp images/a.png tftp/missing");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.output, "500 200 200:11 404\n");

    const peer_result behind = clients("pipeline 8080 tftp/fw.bin x.cgi performance/bc.bmp tftp/fw.bin");
    EXPECT_EQ(behind.status, 0);
    const std::string file = "200:" + std::to_string(streamed_bytes);
    EXPECT_EQ(behind.output, file + " 500 200 " + file + "\n");
}

TEST_F(router_network, input_beyond_the_limit_gets_one_413_and_nothing_after_it)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::max_tcp_length, str());
    const peer_result result = clients("too_long 8080");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "413s=1 later=0\n");
}

TEST_F(router_network, csta_frames_without_a_session_are_refused_and_a_frame_of_length_0_closes)
{
    mutex_guard control(ctrl_run_mutex);
    // The CSTA services themselves come later; the session gate stands
    // before them.
    install_boundary(csta_request_hooks,
                     {.handle_request = [](http_request&, const str&, const str&, const str&, str&) {}});
    const peer_result result = clients("csta 8080");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "invalidSessionID=1 zero_closed=1\n");
}

TEST_F(router_network, the_websocket_handshake_answers_rfc_6455s_sample_and_refuses_a_foreign_origin)
{
    mutex_guard control(ctrl_run_mutex);
    const peer_result sample = clients("websocket 8080");
    EXPECT_EQ(sample.status, 0);
    EXPECT_EQ(sample.output, "101 s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\n");
    const peer_result same_host = clients("websocket 8080 http://127.0.0.1:8080");
    EXPECT_EQ(same_host.output, "101 s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\n");
    const peer_result foreign = clients("websocket 8080 https://evil.example");
    EXPECT_EQ(foreign.status, 0);
    EXPECT_EQ(foreign.output, "403 \n");
}

TEST_F(router_network, a_wrong_password_is_answered_401_after_the_hold_and_counted_against_the_address)
{
    mutex_guard control(ctrl_run_mutex);
    const int domain = make_domain("localhost");
    const int account = make_extension(domain, {"40"});
    extensions.set(users.get(account, users_col::id).to_int(), extensions_col::web_pass, str("right-one"), false);
    bw_clear_all();

    const std::string curl = "curl -s --max-time 20 -o /dev/null -w '%{http_code} %{time_total}' ";
    const peer_result good = run(curl + "-u 40:right-one 'http://127.0.0.1:8080/index.htm?auth=basic'");
    EXPECT_EQ(good.output.substr(0, 4), "200 ");
    EXPECT_EQ(authentication_failures_size(), 0);

    const peer_result wrong = run(curl + "-u 40:wrong 'http://127.0.0.1:8080/index.htm?auth=basic'");
    EXPECT_EQ(wrong.status, 0);
    EXPECT_EQ(wrong.output.substr(0, 4), "401 ");
    // Held five seconds before it is written.
    EXPECT_GE(std::stod(wrong.output.substr(4)), 4.5) << wrong.output;
    EXPECT_EQ(authentication_failures_size(), 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
