// Named web files over a real loopback connection with a file store and page
// engine of the test's own: the kind each name is served as, the answer
// "304 Not Modified", the 404 and 403 pages, whose domain and user a file
// is looked up for, and the phone browsers' User-Agent words.
#include "web/server/page_serving.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/sync/mutex.h"
#include "server/command_line.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/web/server/web_test_server.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using web_test::client;
using web_test::masked_dates;

struct stored_file {
    std::string content;
    std::string stamp;
};
std::map<std::string, stored_file> files;
struct lookup {
    std::string name;
    int32_t domain;
    int32_t user;
};
std::vector<lookup> lookups;

str get_web_file(const str& name, str& stamp, int32_t domain, int32_t user)
{
    lookups.push_back({text_of(name), domain, user});
    const auto found = files.find(text_of(name));
    if (found == files.end()) return str();
    stamp = str(found->second.stamp.c_str());
    return str(found->second.content.c_str());
}

// Marks what it rendered; refuses "secret.htm".
void render_page(http_request& request, const str& content, const str& name)
{
    request.page_parts.push_back(str("[") + content + str("]"));
    if (name == "secret.htm") request.response_code = 403;
}

std::string server_line()
{
    return std::string("Server: vantrel/") + vantrel_version + "\r\n";
}

std::string page_reply(const std::string& type, const std::string& body)
{
    return "HTTP/1.1 200 Ok\r\nDate: <date>\r\nContent-Type: " + type +
           "\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n" + server_line() +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string error_reply(const std::string& status, const std::string& heading, const std::string& detail,
                        const std::string& advice = "<p>Please ask your system administrator to check the log file.</p>")
{
    const std::string body = "<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>" + heading +
                             "</h1>\r\n<b>" + detail + "</b>\r\n" + advice + "\r\n</body></html>\r\n";
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

size_t wire_length(const std::string& expected)
{
    return expected.find("<date>") == std::string::npos ? expected.size() : expected.size() + 29 - 6;
}

TEST(mobile_user_agents, only_a_whole_word_in_its_own_case_counts)
{
    const struct {
        const char* user_agent;
        bool mobile;
    } cases[] = {
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Mobile Safari/537.36", true},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", true},
        {"Opera  Mobile", true},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0 Safari/537.36", false},
        // Joined to other characters, or in another case: no match.
        {"Mozilla/5.0 Mobile/15E148 Safari/604.1", false},
        {"(iPhone;", false},
        {"android mobile", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_mobile_user_agent(str(c.user_agent)), c.mobile) << c.user_agent;
}

class page_serving : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns.open("webpage"); }
    static void TearDownTestSuite() { ns.close(); }

    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        REQUIRE_SUITE_NAMESPACE(ns);
        web_test::listen_on_loopback();
        install_boundary(web_file_hooks, {.get_web_file = get_web_file, .render_page = render_page});
        files.clear();
        lookups.clear();
        peer = std::make_unique<client>(8080);
        request = web_test::accept_newest(1);
        ASSERT_NE(request, nullptr);
        request->http_version = str("HTTP/1.1");
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        peer.reset();
        web_test::stop_listening();
        web_file_hooks = web_file_duties();
        http_sessions.clear();
    }

    // Serves the name and returns the reply with its dates masked.
    std::string served(const char* name, const std::string& expected, const char* if_modified_since = "")
        REQUIRES(ctrl_run_mutex)
    {
        serve_page(*request, str(name), str(if_modified_since), 0, 0);
        bool ended = false;
        const std::string got = masked_dates(peer->read_bytes(wire_length(expected), ended));
        EXPECT_TRUE(peer->quiet());
        return got;
    }

    inline static suite_namespace ns;
    working_folder folder;
    std::unique_ptr<client> peer;
    http_request* request = nullptr;
};

TEST_F(page_serving, each_kind_of_file_is_rendered_or_sent_as_its_name_says)
{
    mutex_guard control(ctrl_run_mutex);
    const std::string server = server_line();
    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {"index.htm", page_reply("text/html", "[<p>x</p>]")},
        {"a.html", page_reply("text/html", "[<p>x</p>]")},
        {"feed.xml", page_reply("text/xml", "[<p>x</p>]")},
        {"notes.txt", page_reply("text/plain", "[<p>x</p>]")},
        // Only the text between the first and the second dot counts.
        {"page.htm.bak", page_reply("text/html", "[<p>x</p>]")},
        // The welcome page is sent as it is stored.
        {"welcome.htm", page_reply("text/html", "<p>x</p>")},
        {"lib.min.js", page_reply("application/x-javascript", "[<p>x</p>]")},
        {"list.csv", page_reply("application/csv;charset=utf-8'", "[<p>x</p>]")},
        // Static files: without a stamp, no Last-Modified and no Keep-Alive.
        {"name.b.htm", "HTTP/1.1 200 Ok\r\nDate: <date>\r\n" + server +
                           "Connection: keep-alive\r\nContent-Type: application/octet-stream\r\nContent-Length: 8\r\n\r\n"
                           "<p>x</p>"},
        {"logo.png", "HTTP/1.1 200 Ok\r\nDate: <date>\r\n" + server +
                         "Connection: keep-alive\r\nContent-Type: image/png\r\nContent-Length: 8\r\n\r\n<p>x</p>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files[c.name] = {"<p>x</p>", ""};
        EXPECT_EQ(served(c.name, c.expected), c.expected);
        EXPECT_TRUE(request->page_parts.empty());
    }
}

TEST_F(page_serving, a_static_file_is_not_sent_again_when_the_client_names_its_stamp)
{
    mutex_guard control(ctrl_run_mutex);
    const std::string stamp = "Thu, 05-Jan-2017 09:06:27 GMT";
    files["logo.png"] = {"PNGDATA", stamp};
    const std::string not_modified =
        "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n" + server_line() + "Connection: keep-alive\r\nKeep-Alive: timeout=15\r\n\r\n";
    const std::string sent = "HTTP/1.1 200 Ok\r\nDate: <date>\r\n" + server_line() +
                             "Connection: keep-alive\r\nKeep-Alive: timeout=15\r\nLast-Modified: " + stamp +
                             "\r\nCache-Control: public\r\nContent-Type: image/png\r\nContent-Length: 7\r\n\r\nPNGDATA";
    const struct {
        const char* if_modified_since;
        bool modified;
    } cases[] = {
        {"Thu, 05-Jan-2017 09:06:27 GMT", false},
        // Words compare, not the blanks between them.
        {"  Thu,   05-Jan-2017 09:06:27 GMT", false},
        {"Thu, 05-Jan-2017 09:06:28 GMT", true},
        {"Fri, 05-Jan-2017 09:06:27 GMT", true},
        {"Thu, 05-Jan-2017 09:06:27 UTC", true},
        {"Thu, 05-Jan-2017 09:06:27 GMT; length=7", true},
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.if_modified_since);
        const std::string& expected = c.modified ? sent : not_modified;
        EXPECT_EQ(served("logo.png", expected, c.if_modified_since), expected);
    }
}

// A client that asked for the connection to end gets a static file that
// says so, and no promise of a connection kept open.
TEST_F(page_serving, a_static_file_on_a_connection_that_ends_says_close)
{
    mutex_guard control(ctrl_run_mutex);
    const std::string stamp = "Thu, 05-Jan-2017 09:06:27 GMT";
    files["logo.png"] = {"PNGDATA", stamp};
    request->connection_close = true;
    const std::string expected = "HTTP/1.1 200 Ok\r\nDate: <date>\r\n" + server_line() +
                                 "Connection: close\r\nLast-Modified: " + stamp +
                                 "\r\nCache-Control: public\r\nContent-Type: image/png\r\nContent-Length: 7\r\n\r\n"
                                 "PNGDATA";
    EXPECT_EQ(served("logo.png", expected), expected);
}

TEST_F(page_serving, a_missing_or_refused_page_gets_its_error_page)
{
    mutex_guard control(ctrl_run_mutex);
    // A form left its error text in the session: shown once, escaped.
    const str id = new_session_id();
    http_sessions[id].variables[str("err_web")] = str("Name <b> is taken");
    request->set_session(id);
    const std::string first = error_reply("404 Not Found", "File gone.htm not found.", "Name &lt;b&gt; is taken");
    EXPECT_EQ(served("gone.htm", first), first);
    const std::string again = error_reply("404 Not Found", "File gone.htm not found.", "");
    EXPECT_EQ(served("gone.htm", again), again);

    files["secret.htm"] = {"<p>hidden</p>", ""};
    const std::string refused =
        error_reply("403 Permission Denied", "Please log in with the appropriate permissions", "");
    EXPECT_EQ(served("secret.htm", refused), refused);
    // Nothing of the refused page is left for the next one.
    EXPECT_TRUE(request->page_parts.empty());
    request->response_code = 200;
    // One signed in at a lower level keeps the status, and is led back to
    // his own pages instead of being sent to ask for the log.
    http_sessions[id].type = session::domain_admin;
    const std::string led_back =
        error_reply("403 Permission Denied", "This page is not open to your sign-in",
                    "It is for administrators of a level your sign-in does not hold; nothing was changed.",
                    "<p><a href=\"/dom_index.htm\" id=\"way_back\">Back to your own pages</a></p>");
    EXPECT_EQ(served("secret.htm", led_back), led_back);
    EXPECT_TRUE(request->page_parts.empty());
    request->response_code = 200;
    http_sessions[id].type = session::not_logged_in;

    // Without a page engine a page cannot be shown; the file store alone
    // still serves static files.
    web_file_hooks.render_page = nullptr;
    files["index.htm"] = {"<p>x</p>", ""};
    const std::string unrendered = error_reply("404 Not Found", "File index.htm not found", "");
    EXPECT_EQ(served("index.htm", unrendered), unrendered);
    // Without a file store there is no file.
    web_file_hooks = web_file_duties();
    const std::string no_store = error_reply("404 Not Found", "File index.htm not found.", "");
    EXPECT_EQ(served("index.htm", no_store), no_store);
}

TEST_F(page_serving, a_file_is_looked_up_for_the_session_s_domain_and_user)
{
    mutex_guard control(ctrl_run_mutex);
    files["index.htm"] = {"<p>x</p>", ""};
    bool ended = false;
    serve_page(*request, str("index.htm"), str(), 5, 6);
    peer->read_until("]", ended);
    const str id = new_session_id();
    http_sessions[id].variables[str("id")] = str("7");
    http_sessions[id].variables[str("domain")] = str("3");
    request->set_session(id);
    serve_page(*request, str("index.htm"), str(), 5, 6);
    peer->read_until("]", ended);
    ASSERT_EQ(lookups.size(), 2u);
    EXPECT_EQ(lookups[0].domain, 5);
    EXPECT_EQ(lookups[0].user, 6);
    EXPECT_EQ(lookups[1].domain, 3);
    EXPECT_EQ(lookups[1].user, 7);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
