// The WebSocket channel of a started vantrel against python3-websockets
// clients with a session cookie from the login form, in a namespace of the
// test's own: the call list asked for and a pong carrying its ping's
// payload, chat reaching both tabs of the addressee with the true sender,
// the account state pushed when an account's first tab opens and its last
// closes, a frame announcing 2 GiB ending the connection, and the handshake
// of a page of another site refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"
#include "tests/support/str_test_util.h"

#ifndef VANTREL_SOURCE_DIR
#error "the tests need the source folder for their client script"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

class websocket_channel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("wschannel"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override
    {
        REQUIRE_NAMESPACE(*ns);
        REQUIRE_PEER("/usr/bin/python3");
        ASSERT_EQ(std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null"), 0)
            << "python3-websockets is missing (scripts/test installs it)";
        pbx.prepare = [](const std::filesystem::path& dir) {
            add_row_columns(dir / "extensions" / "1.xml", "<web_pass>web40-pw</web_pass>");
            add_row_columns(dir / "extensions" / "2.xml", "<web_pass>web41-pw</web_pass>");
            std::filesystem::create_directories(dir / "html");
            write_text(dir / "html" / "welcome.htm", "<html><body>Login</body></html>");
            write_text(dir / "html" / "usr_index.htm", "<html><body>User</body></html>");
        };
        ASSERT_TRUE(pbx.start(*ns, "<ip_http_port>8080</ip_http_port><log_event_webserver>9</log_event_webserver>"))
            << read_text(pbx.log);
        ASSERT_TRUE(wait_until([&] { return ns->run("ss -H -lnt").find(":8080 ") != std::string::npos; },
                               seconds(10), milliseconds(50)));
    }
    void TearDown() override { pbx.server.stop(); }

    // The verdict lines of one scenario of the client script.
    std::string clients(const std::string& scenario) const
    {
        return ns->run("timeout 60 /usr/bin/python3 " + std::string(VANTREL_SOURCE_DIR) +
                       "/tests/wiring/websocket_clients.py 8080 " + scenario + " 2>&1");
    }

    static network_namespace* ns;
    started_pbx pbx;
};

network_namespace* websocket_channel::ns = nullptr;

TEST_F(websocket_channel, get_calls_is_answered_with_the_call_list_and_a_ping_with_its_pong)
{
    const std::string out = clients("calls");
    EXPECT_NE(out.find("session40 20\n"), std::string::npos) << out;
    EXPECT_NE(out.find("call-state True\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pong payload-17\n"), std::string::npos) << out;
}

TEST_F(websocket_channel, chat_reaches_both_tabs_of_the_addressee_with_the_true_sender)
{
    const std::string out = clients("chat");
    // The sender wrote "src": "99"; the tabs are told who really sent it.
    EXPECT_NE(out.find("tab1 41 hello 40\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tab2 41 hello 40\n"), std::string::npos) << out;
}

TEST_F(websocket_channel, an_accounts_first_tab_and_its_last_closing_are_pushed_to_the_domains_pages)
{
    const std::string out = clients("presence");
    EXPECT_NE(out.find("online_pushes 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("after_close 40 offline\n"), std::string::npos) << out;
}

TEST_F(websocket_channel, a_frame_announcing_two_gibibytes_closes_the_connection)
{
    const std::string out = clients("huge");
    EXPECT_NE(out.find("upgraded HTTP/1.1 101 WebSocket Protocol Handshake\n"), std::string::npos) << out;
    EXPECT_NE(out.find("closed yes\n"), std::string::npos) << out;
    EXPECT_NE(read_text(pbx.log).find("Websocket frame over 1048576 bytes, connection closed"), std::string::npos);
}

TEST_F(websocket_channel, a_page_of_another_site_is_refused)
{
    const std::string out = clients("origin");
    EXPECT_NE(out.find("foreign 403\n"), std::string::npos) << out;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
