// Logins to the web interface of a started vantrel, with real clients in a
// namespace of the test's own: curl with a cookie jar (the visitor's cookie
// and its attributes, logins at the four levels under new ids, wrong
// passwords answered late and black-listing the address, Basic credentials
// of a script), and headless Chromium filling in a login form and landing
// on the user's page, of which it saves a screenshot in the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"
#include "tests/support/str_test_util.h"

#ifndef VANTREL_SOURCE_DIR
#error "the tests need the source folder for their browser script"
#endif

namespace {

using namespace std::chrono;

const std::string web = "http://127.0.0.1:8080";
const std::string host = "-H 'Host: pbx.example.test'";

// The fixture's pages: a login form and one landing page per level, whose
// titles the clients look for.
void write_pages(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir / "html");
    write_text(dir / "html" / "welcome.htm",
               "<html><head><title>Login</title></head><body><form method=\"post\" action=\"/login.htm\">"
               "<input name=\"login_account\"><input type=\"password\" name=\"login_password\">"
               "<input type=\"submit\" id=\"login\" value=\"Log in\"></form></body></html>");
    for (const char* page : {"usr_index.htm", "dom_index.htm", "reg_index.htm"})
        write_text(dir / "html" / page,
                   std::string("<html><head><title>") + page + "</title></head><body><h1>Landed on " + page +
                       "</h1></body></html>");
}

class web_login : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("weblogin"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override { pbx.server.stop(); }

    bool start_server()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            add_row_columns(dir / "extensions" / "1.xml", "<web_pass>web40-pw</web_pass>");
            add_row_columns(dir / "extensions" / "2.xml", "<web_pass>web41-pw</web_pass>");
            add_row_columns(dir / "domains" / "1.xml", "<prov_pass>prov-pw</prov_pass>");
            write_table_rows(dir, "admins",
                             {"<row><name>sysadm</name><password>sys-pw</password></row>",
                              "<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
            write_pages(dir);
        };
        const bool started =
            pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>8443</ip_https_port>"
                           "<pw_user>root</pw_user><pw_pass>" +
                               text_of(md5_hex(str("root-pw"))) +
                               "</pw_pass><blacklist_attempts>2</blacklist_attempts>"
                               "<blacklist_period>600000</blacklist_period>"
                               "<log_event_webserver>9</log_event_webserver>");
        return started && wait_until([&] { return ns->run("ss -H -lnt").find(":8080 ") != std::string::npos; },
                                     seconds(10), milliseconds(50));
    }

    // curl inside the namespace; the reply's head and body, then a line with
    // the status code and the seconds the answer took.
    std::string curl(const std::string& arguments) const
    {
        return ns->run("curl -s -S -i --max-time 20 -w '\\n%{http_code} %{time_total}' " + arguments + " 2>&1");
    }
    static std::string header(const std::string& reply, const std::string& name)
    {
        std::smatch found;
        if (!std::regex_search(reply, found, std::regex("\r\n" + name + ": ([^\r\n]*)", std::regex::icase)))
            return std::string();
        return found[1];
    }
    static std::string status(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
    static double seconds_taken(const std::string& reply) { return std::atof(reply.substr(reply.rfind(' ')).c_str()); }
    static std::string session_id(const std::string& reply)
    {
        const std::string value = header(reply, "Set-Cookie");
        return value.rfind("session=", 0) == 0 ? value.substr(8, value.find(';') - 8) : std::string();
    }
    std::string jar(const std::string& name) const { return (pbx.folder.folder / (name + ".jar")).string(); }

    static network_namespace* ns;
    started_pbx pbx;
};

network_namespace* web_login::ns = nullptr;

TEST_F(web_login, curl_logs_in_at_four_levels_under_new_ids_with_the_cookie_jar)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);

    const struct {
        const char* account;
        const char* password;
        const char* landing;
    } cases[] = {
        {"root", "root-pw", "/reg_index.htm"},
        {"sysadm", "sys-pw", "/reg_index.htm"},
        {"dadm", "dom-pw", "/dom_index.htm"},
        {"40", "web40-pw", "/usr_index.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        const std::string cookies = jar(c.account);
        // The login page hands out the visitor's session.
        const std::string page = curl(host + " -c " + cookies + " " + web + "/welcome.htm");
        EXPECT_EQ(status(page), "HTTP/1.1 200 Ok") << page;
        EXPECT_NE(page.find("<form method=\"post\""), std::string::npos) << page;
        const std::string visitor = session_id(page);
        ASSERT_EQ(visitor.size(), 20u) << page;
        EXPECT_EQ(header(page, "Set-Cookie"), "session=" + visitor + "; Path=/; HttpOnly; SameSite=Strict");
        EXPECT_NE(read_text(cookies).find("#HttpOnly_pbx.example.test\tFALSE\t/\tFALSE\t0\tsession\t" + visitor),
                  std::string::npos)
            << read_text(cookies);

        const std::string login =
            curl(host + " -b " + cookies + " -c " + cookies + " --data-urlencode login_account=" + c.account +
                 " --data-urlencode login_password=" + c.password + " " + web + "/login.htm");
        EXPECT_EQ(status(login), "HTTP/1.1 302 Moved Temporarily") << login;
        EXPECT_EQ(header(login, "Location"), c.landing);
        const std::string id = session_id(login);
        ASSERT_EQ(id.size(), 20u) << login;
        EXPECT_NE(id, visitor);
        EXPECT_EQ(header(login, "Set-Cookie"), "session=" + id + "; Path=/; HttpOnly; SameSite=Strict");

        // The jar now holds the new id, which opens the landing page.
        const std::string landed = curl(host + " -b " + cookies + " " + web + c.landing);
        EXPECT_EQ(status(landed), "HTTP/1.1 200 Ok") << landed;
        EXPECT_NE(landed.find(std::string("Landed on ") + (c.landing + 1)), std::string::npos) << landed;
        // The id the visitor had opens nothing any more.
        const std::string old = curl(host + " -H 'Cookie: session=" + visitor + "' " + web + c.landing);
        EXPECT_EQ(status(old), "HTTP/1.1 302 Moved Temporarily") << old;
        EXPECT_EQ(header(old, "Location"), "/welcome.htm");
    }
    // Neither the password nor the session id reaches the log.
    const std::string log = read_text(pbx.log);
    for (const char* secret : {"root-pw", "sys-pw", "dom-pw", "web40-pw"}) EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST_F(web_login, a_script_with_basic_credentials_is_served_but_not_with_the_provisioning_password)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    const std::string page = curl("-u 40@pbx.example.test:web40-pw '" + web + "/usr_index.htm?auth=basic'");
    EXPECT_EQ(status(page), "HTTP/1.1 200 Ok") << page;
    EXPECT_NE(page.find("Landed on usr_index.htm"), std::string::npos) << page;
    EXPECT_EQ(header(page, "Set-Cookie"), "");

    const std::string refused = curl("-u 40@pbx.example.test:prov-pw '" + web + "/usr_index.htm?auth=basic'");
    EXPECT_EQ(status(refused), "HTTP/1.1 401 Unauthorized") << refused;
    EXPECT_GE(seconds_taken(refused), 4.5) << refused;
}

TEST_F(web_login, wrong_passwords_are_answered_after_five_seconds_and_black_list_the_address)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    // Addressed by its IP address the server names no tenant: each failure
    // weighs a full 16, so two reach 16 x blacklist_attempts (2).
    const std::string bare = "-H 'Host: 127.0.0.1'";
    for (int attempt = 1; attempt <= 2; attempt++) {
        SCOPED_TRACE(attempt);
        const std::string cookies = jar("wrong" + std::to_string(attempt));
        ASSERT_EQ(session_id(curl(bare + " -c " + cookies + " " + web + "/welcome.htm")).size(), 20u);
        const std::string refused = curl(bare + " -b " + cookies + " -d login_account=40 -d login_password=guess " +
                                         web + "/login.htm");
        EXPECT_EQ(status(refused), "HTTP/1.1 200 Ok") << refused;
        EXPECT_NE(refused.find("<form method=\"post\""), std::string::npos) << refused;
        EXPECT_GE(seconds_taken(refused), 4.5) << refused;
    }
    // The address is listed: the next connection is refused at once.
    const bool listed = wait_until(
        [&] {
            const std::string next = curl(bare + " " + web + "/welcome.htm");
            return next.find("HTTP/1.1 200") == std::string::npos;
        },
        seconds(5), milliseconds(200));
    EXPECT_TRUE(listed) << read_text(pbx.log);
}

TEST_F(web_login, chromium_fills_in_the_login_form_and_lands_on_the_users_page)
{
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    const std::string screenshot =
        (std::filesystem::path(VANTREL_BINARY).parent_path() / "web_login_chromium.png").string();
    std::filesystem::remove(screenshot);
    const std::string script = std::string(VANTREL_SOURCE_DIR) + "/tests/wiring/web_login_browser.py";
    const std::string output = ns->run("env HOME=" + pbx.folder.folder.string() + " timeout 90 /usr/bin/python3 " +
                                       script + " http://pbx.example.test:8080 40 web40-pw " + screenshot + " 2>&1");
    EXPECT_NE(output.find("http://pbx.example.test:8080/usr_index.htm\nusr_index.htm\n"), std::string::npos)
        << output << read_text(pbx.log);
    // The browser keeps the session cookie away from scripts and other sites.
    EXPECT_NE(output.find("session:True:Strict"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(screenshot)) << output;
    EXPECT_GT(std::filesystem::file_size(screenshot), 1000u);
}

}  // namespace
