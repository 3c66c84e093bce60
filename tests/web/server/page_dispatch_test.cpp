// The router's last steps: free pages and redirects for visitors, the pages
// of a session that is not logged in, and a logged-in session's requests to
// the form handler or the page server.
#include "web/server/page_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/web/server/login_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace login_test;

std::vector<std::string> handed;

class page_dispatch : public login_fixture {
protected:
    void SetUp() override
    {
        login_fixture::SetUp();
        handed.clear();
    }
    // A user's session with its token, as the login form leaves it.
    std::string log_in(test_connection& c, std::string& token) REQUIRES(ctrl_run_mutex)
    {
        const std::string visitor = visit(c);
        const std::string id = cookie_id(
            exchange(c, post("/login.htm", "login_account=40&login_password=alice-pw", cookie(visitor))));
        token = text_of(get_session(str(id.c_str())).variable("token"));
        return id;
    }
    // A multipart POST with boundary "b1" and one field; end closes it.
    static std::string multipart(const std::string& target, const std::string& field, const std::string& value,
                                 const std::string& end, const std::string& headers)
    {
        const std::string body = "--b1\r\nContent-Disposition: form-data; name=\"" + field + "\"\r\n\r\n" + value +
                                 "\r\n" + end;
        return "POST " + target + " HTTP/1.1\r\nHost: pbx.example.test\r\n" + headers +
               "Content-Type: multipart/form-data; boundary=\"b1\"\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    void hand_forms_to_recorder()
    {
        web_router_hooks.post_file = [](http_request& c, const str& url) {
            handed.push_back(text_of(url));
            c.send_response(200, str("Ok"), str("text/plain"), str("handled"));
        };
    }
};

const char* const mobile = "User-Agent: Mozilla/5.0 (Linux; Android 13) Mobile Safari\r\n";

TEST_F(page_dispatch, a_visitor_sees_the_free_pages_and_is_sent_to_the_login_page_otherwise)
{
    const struct {
        const char* target;
        const char* headers;
        const char* location;
    } cases[] = {
        {"/", "", nullptr},
        {"/welcome.htm", "", nullptr},
        {"/phone_login.htm", "", nullptr},
        {"/css/a.css", "", nullptr},
        {"/img/logo.png", "", nullptr},
        {"/pbx.js", "", nullptr},
        {"/makecall.htm", "", nullptr},
        {"/makecall.htmx", "", "/welcome.htm"},
        {"/dom_index.htm", "", "/welcome.htm"},
        {"/imgs", "", "/welcome.htm"},
        {"/welcome.htm", mobile, "/phone_login.htm"},
        {"/dom_index.htm", mobile, "/phone_login.htm"},
        {"/css/a.css", mobile, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.headers);
        test_connection connection;
        const int sessions = get_session_count();
        const std::string reply = exchange(connection, get(c.target, c.headers));
        if (c.location) {
            EXPECT_EQ(status_of(reply), "HTTP/1.1 302 Moved Temporarily");
            EXPECT_EQ(header_of(reply, "Location"), c.location);
        } else {
            EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
            EXPECT_EQ(body_of(reply).rfind("page ", 0), 0u);
        }
        // Fetching a page, the login pages too, starts no session.
        EXPECT_EQ(get_session_count(), sessions);
        EXPECT_EQ(header_of(reply, "Set-Cookie"), "");
        EXPECT_TRUE(connection.request.session_id.empty());
    }
}

TEST_F(page_dispatch, the_login_forms_post_starts_the_visitors_session_it_is_checked_in)
{
    const struct {
        const char* body;
        const char* headers;
        const char* location;  // the answer's redirect; none: the login page
        bool session;          // a session (and one cookie) comes with it
        bool logged_in;
    } cases[] = {
        {"login_account=40&login_password=alice-pw", "", "/usr_index.htm", true, true},
        {"login_account=40&login_password=alice-pw", "Origin: http://pbx.example.test\r\n", "/usr_index.htm", true,
         true},
        {"login_account=40&login_password=wrong", "", nullptr, true, false},
        {"login_account=", "", nullptr, true, false},
        // A page of another site may not sign the browser in.
        {"login_account=40&login_password=alice-pw", "Origin: http://evil.example\r\n", "/welcome.htm", false,
         false},
        {"login_account=40&login_password=alice-pw", "Origin: null\r\n", "/welcome.htm", false, false},
        {"login_account=40&login_password=alice-pw", "Origin: http://pbx.example.test:8080\r\n", "/welcome.htm",
         false, false},
        // A Host without a port names the default one of the scheme the
        // page was loaded by.
        {"login_account=40&login_password=alice-pw", "Origin: https://pbx.example.test\r\n", "/usr_index.htm",
         true, true},
        // Not the form: a POST without its field is sent to the login page.
        {"login_password=alice-pw", "", "/welcome.htm", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.body) + " " + c.headers);
        test_connection connection;
        const int sessions = get_session_count();
        const std::string reply = exchange(connection, post("/login.htm", c.body, c.headers));
        if (c.location) {
            EXPECT_EQ(status_of(reply), "HTTP/1.1 302 Moved Temporarily");
            EXPECT_EQ(header_of(reply, "Location"), c.location);
        } else {
            EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
            EXPECT_EQ(body_of(reply), "page welcome.htm");
        }
        EXPECT_EQ(get_session_count(), sessions + (c.session ? 1 : 0));
        // One cookie only: a login's new id replaces the visitor's.
        const std::string id = cookie_id(reply);
        EXPECT_EQ(id.size(), c.session ? 20u : 0u);
        EXPECT_EQ(reply.find("Set-Cookie", reply.find("Set-Cookie") + 1), std::string::npos);
        if (!c.session) continue;
        ASSERT_TRUE(session_exists(str(id.c_str())));
        const session& made = get_session(str(id.c_str()));
        EXPECT_EQ(made.type, c.logged_in ? session::user : session::not_logged_in);
    }
}

TEST_F(page_dispatch, the_cookie_of_a_tls_connection_is_marked_secure)
{
    test_connection connection;
    connection.request.is_tls = false;
    http_request& request = connection.request;
    EXPECT_EQ(session_cookie_value(request, str("abc")), str("session=abc; Path=/; HttpOnly; SameSite=Strict"));
    request.is_tls = true;
    EXPECT_EQ(session_cookie_value(request, str("abc")),
              str("session=abc; Path=/; HttpOnly; SameSite=Strict; Secure"));
    request.is_tls = false;
}

TEST_F(page_dispatch, a_session_not_logged_in_gets_the_free_pages_even_on_a_phone_and_the_login_form_otherwise)
{
    test_connection connection;
    const std::string visitor = visit(connection);
    const std::string page = exchange(connection, get("/welcome.htm", std::string(mobile) + cookie(visitor)));
    EXPECT_EQ(status_of(page), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(page), "page welcome.htm");
    // No credentials typed: the login page again, without delay or mark.
    const std::string form = exchange(connection, get("/usr_index.htm", cookie(visitor)));
    EXPECT_EQ(body_of(form), "page welcome.htm");
    EXPECT_FALSE(held);
    EXPECT_EQ(get_session(str(visitor.c_str())).variable("wrong_password"), str());
}

TEST_F(page_dispatch, a_logged_in_session_sends_forms_with_its_token_to_the_form_handler)
{
    hand_forms_to_recorder();
    test_connection connection;
    std::string token;
    const std::string id = log_in(connection, token);
    const struct {
        std::string request;
        const char* status;
        const char* body;
        bool handed_on;
    } cases[] = {
        {get("/usr_index.htm", cookie(id)), "HTTP/1.1 200 Ok", nullptr, false},
        {get("/usr_index.htm?x=1", cookie(id)), "HTTP/1.1 200 Ok", "handled", true},
        {post("/usr_settings.htm", "cfa=1&token=" + token, cookie(id)), "HTTP/1.1 200 Ok", "handled", true},
        {post("/usr_settings.htm", "cfa=1", cookie(id) + "X-Token: " + token + "\r\n"), "HTTP/1.1 200 Ok", "handled",
         true},
        // A form another site's page sent with the user's cookie.
        {post("/usr_settings.htm", "cfa=1", cookie(id)), "HTTP/1.1 403 Forbidden", nullptr, false},
        {post("/usr_settings.htm", "cfa=1&token=" + std::string(20, 'a'), cookie(id)), "HTTP/1.1 403 Forbidden",
         nullptr, false},
        // An upload: the parts become parameters, the token among them; a
        // body without its closing delimiter reaches no handler.
        {multipart("/usr_upload.htm", "token", token, "--b1--\r\n", cookie(id)), "HTTP/1.1 200 Ok", "handled",
         true},
        {multipart("/usr_upload.htm", "token", token, "", cookie(id)), "HTTP/1.1 400 Bad Request", nullptr, false},
        {multipart("/usr_upload.htm", "other", token, "--b1--\r\n", cookie(id)), "HTTP/1.1 403 Forbidden", nullptr,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        handed.clear();
        const std::string reply = exchange(connection, c.request);
        EXPECT_EQ(status_of(reply), c.status);
        if (c.body) {
            EXPECT_EQ(body_of(reply), c.body);
        }
        EXPECT_EQ(handed.size(), c.handed_on ? 1u : 0u);
    }
    EXPECT_EQ(body_of(exchange(connection, get("/usr_index.htm", cookie(id)))),
              "page usr_index.htm type 3 user " + std::to_string(alice));
    // Neither GET nor POST: the bare text, no status line.
    handle_http_request(connection.request, value_of("PUT /usr_index.htm HTTP/1.1\r\n" + cookie(id) + "\r\n"));
    ASSERT_TRUE(connection.sent_anything());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (connection.received.size() < 29 && std::chrono::steady_clock::now() < deadline) connection.sent_anything();
    EXPECT_EQ(connection.received, "<html>Unknown request</html>\n");
}

TEST_F(page_dispatch, without_a_form_handler_the_page_is_served_and_nothing_acts)
{
    test_connection connection;
    std::string token;
    const std::string id = log_in(connection, token);
    const std::string reply = exchange(connection, post("/usr_settings.htm", "cfa=1&token=" + token, cookie(id)));
    EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(reply).rfind("page usr_settings.htm", 0), 0u);
    EXPECT_EQ(extensions.get(users.get(alice, users_col::id).to_int(), extensions_col::cfa), str());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
