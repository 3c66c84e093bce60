// The request router over a real connection: which handler each request
// reaches in the fixed order, the head analysis (responses ignored, the
// session cookie, the close flag, parameters and what the session keeps),
// the WebSocket upgrade, the paths phones fetch, and the fixed paths with
// their files on disk.
#include "web/server/router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "prov/pnp_paths.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"
#include "tests/web/server/api_test_connection.h"
#include "web/server/api_entries.h"
#include "web/server/connection.h"
#include "web/server/fixed_paths.h"
#include "web/server/page_serving.h"
#include "web/server/session.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using api_test::body_of;
using api_test::header_of;
using api_test::status_of;
using api_test::test_connection;

// Which handler took the request, with the URL (or the service's argument)
// it saw.
std::vector<std::string> taken;
bool accept_parameter_login = false;

void note(const char* handler, const str& what)
{
    taken.push_back(std::string(handler) + " " + text_of(what));
}

void install_recorders()
{
    taken.clear();
    accept_parameter_login = false;
    web_router_own = {
        .post_login = [](http_request&, const routed_request& r) { note("post_login", r.url); },
        .remote_call = [](http_request&, const routed_request& r) { note("remote_call", r.url); },
        .call_state = [](http_request&, const routed_request& r) { note("call_state", r.url); },
        .basic_auth_request = [](http_request&, const routed_request& r) { note("basic_auth", r.url); },
        .parameter_login =
            [](http_request&, const routed_request& r) {
                note("parameter_login", r.url);
                return accept_parameter_login;
            },
        .login_pages = [](http_request&, const routed_request& r) { note("login_pages", r.url); },
        .session_request = [](http_request&, const routed_request& r) { note("session", r.url); },
        .visitor_request = [](http_request&, const routed_request& r) { note("visitor", r.url); },
    };
    install_boundary(web_router_hooks,
                     {
                         .play_page = [](http_request&, const routed_request& r) { note("play_page", r.url); },
                         .audio_endpoint =
                             [](http_request&, const routed_request& r) {
                                 note("audio", r.url);
                                 return false;
                             },
                         .download =
                             [](http_request&, const routed_request& r) {
                                 note("download", r.url);
                                 return false;
                             },
                     });
    install_boundary(api_service_hooks,
                     {
                         .handle_rest_request = [](http_request&, const str&, const str& resource, const str&,
                                                   const str&, const str&) { note("rest", resource); },
                         .handle_soap_request = [](session&, const str& body, int&, str&,
                                                   str&) { note("soap", body); },
                         .handle_json_action = [](http_request&, int, const str& body, int&, str&,
                                                  str&) { note("json", body); },
                         .serve_provisioning_request = [](http_request&, const str& file, const str&,
                                                          const std::map<str, str>&) { note("provisioning", file); },
                     });
    install_boundary(web_file_hooks,
                     {
                         .get_web_file = [](const str& name, str& stamp, int32_t, int32_t) {
                             stamp.clear();
                             if (name == "js/x.js" || name == "img/logo.png" || name == "x.cgi/y") {
                                 stamp = str("Mon, 01-Jan-2024 00:00:00 GMT");
                                 return str("var x;");
                             }
                             if (name == "robots.txt") return str("User-agent: *\r\nDisallow: /\r\n");
                             return str();
                         },
                         .render_page = [](http_request& request, const str& content,
                                           const str&) { request.page_parts.push_back(content); },
                     });
}

const char* const user_session = "u0000000000000000001";
const char* const visitor_session = "v0000000000000000001";

// A working folder with the settings and the tables, ctrl_run_mutex held.
class router : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        install_recorders();
        session& user = http_sessions[str(user_session)];
        user.type = session::user;
        user.variables[str("id")] = str("7");
        user.variables[str("domain")] = str("3");
        http_sessions[str(visitor_session)].type = session::not_logged_in;
    }
    void TearDown() override
    {
        web_router_hooks = web_router_duties();
        web_router_own = real_web_router_handlers();
        api_service_hooks = api_service_duties();
        web_file_hooks = web_file_duties();
        http_sessions.clear();
        pnp_file_prefixes.clear();
        pnp_user_agents.clear();
        accounts_fixture::TearDown();
    }

    void route(test_connection& c, const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        handle_http_request(c.request, value_of(text));
    }
};

// One whole reply, the connection's queued output written as the main loop
// would write it (page bodies and streamed files wait for it).
std::string answer_of(test_connection& c) REQUIRES(ctrl_run_mutex)
{
    for (int round = 0; round < 100000; round++) {
        const bool queued = c.request.conn.output_pending();
        if (!queued && c.request.streamed_fd() < 0) break;
        if (queued) c.request.flush();
        else c.request.on_writable();
        char buffer[65536];
        const ssize_t n = ::recv(c.client, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) c.received.append(buffer, size_t(n));
    }
    return c.reply();
}

std::string get(const std::string& target, const std::string& headers = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: pbx.example.com\r\n" + headers + "\r\n";
}

std::string with_cookie(const char* id)
{
    return std::string("Cookie: session=") + id + "\r\n";
}

TEST_F(router, each_request_reaches_one_handler_in_the_fixed_order)
{
    const struct {
        std::string request;
        const char* cookie;
        std::vector<std::string> handlers;
    } cases[] = {
        // The services, by path and by content type, before anything else.
        {get("///rest/x?y=1"), nullptr, {"rest rest/x"}},
        {"POST /rest/x HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n\r\n<a/>", nullptr, {"rest rest/x"}},
        {"POST /x HTTP/1.1\r\nContent-Type: Text/XML; charset=utf-8\r\nContent-Length: 4\r\n\r\n<a/>", nullptr,
         {"soap <a/>"}},
        {"POST /x HTTP/1.1\r\nc: application/json; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}", nullptr, {"json {}"}},
        {get("/prov/x.cfg"), nullptr, {"provisioning x.cfg"}},
        {get("/provisioning/a/b.xml"), user_session, {"provisioning a/b.xml"}},
        // Cisco phones ask by folder.
        {get("/Cisco/SPA504G/abc.xml"), nullptr, {"provisioning spaabc.xml"}},
        {get("/Cisco/SPA504G"), nullptr, {"visitor Cisco/SPA504G"}},
        // Without a session.
        {get("/post.htm"), nullptr, {"post_login post.htm"}},
        {get("/remote_call.htm?to=40"), nullptr, {"remote_call remote_call.htm"}},
        {get("/call_state.htm"), user_session, {"call_state call_state.htm"}},
        {get("/playpage.wav"), nullptr, {"play_page playpage.wav"}},
        {get("/a.htm?auth=BASIC"), nullptr, {"basic_auth a.htm"}},
        {get("/a.htm?page=x&username=u&password=p"), nullptr, {"parameter_login a.htm", "visitor a.htm"}},
        {get("/"), nullptr, {"visitor welcome.htm"}},
        {get("/?"), nullptr, {"visitor welcome.htm"}},
        {get("/?lang=de"), nullptr, {"visitor lang=de"}},
        {get("/img/logo.png"), nullptr, {"visitor img/logo.png"}},
        {get("/js/x.js?v=2"), nullptr, {"visitor js/x.js"}},
        // A cookie naming no session is no session.
        {get("/post.htm"), "nosuchsession", {"post_login post.htm"}},
        // A logged-in user.
        {get("/usr_index.htm"), user_session, {"session usr_index.htm"}},
        {get("/post.htm"), user_session, {"session post.htm"}},
        {get("/a.htm?auth=basic"), user_session, {"session a.htm"}},
        {get("/audio.wav"), user_session, {"audio audio.wav", "session audio.wav"}},
        {get("/pbx.tar"), user_session, {"download pbx.tar", "session pbx.tar"}},
        // A logged-in session's login page is the router's own answer
        // (signing out, or the way back to its pages).
        {get("/welcome.htm"), user_session, {}},
        {get("/phone_login.htm"), user_session, {}},
        // A session that has not logged in.
        {get("/css/a.css"), visitor_session, {"login_pages css/a.css"}},
        {get("/"), visitor_session, {"login_pages welcome.htm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        http_sessions[str(user_session)].type = session::user;
        test_connection connection;
        taken.clear();
        route(connection, c.request + "");
        if (c.cookie) {
            // The same request again with the cookie; the first pass had none.
            taken.clear();
            std::string with = c.request;
            with.insert(with.find("\r\n") + 2, with_cookie(c.cookie));
            route(connection, with);
        }
        EXPECT_EQ(taken, c.handlers);
    }
}

TEST_F(router, logging_out_takes_the_sessions_websockets_their_account)
{
    http_request& own_tab = http_requests[50];
    own_tab.id = 50;
    own_tab.kind = http_request::websocket;
    own_tab.set_session(str(user_session));
    http_sessions[str("w0000000000000000001")] = http_sessions[str(user_session)];
    http_request& other_login = http_requests[51];
    other_login.id = 51;
    other_login.kind = http_request::websocket;
    other_login.set_session(str("w0000000000000000001"));
    ASSERT_EQ(own_tab.user, 7);

    test_connection connection;
    // A GET of the login page signs nobody out.
    route(connection, get("/welcome.htm", with_cookie(user_session)));
    EXPECT_EQ(own_tab.user, 7);
    EXPECT_EQ(own_tab.session_id, user_session);
    http_sessions[str(user_session)].variables[str("token")] = str("t0000000000000000001");
    route(connection, std::string("POST /welcome.htm HTTP/1.1\r\nHost: pbx.example.com\r\n") + with_cookie(user_session) +
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 26\r\n\r\n"
                          "token=t0000000000000000001");
    EXPECT_EQ(http_sessions[str(user_session)].type, session::not_logged_in);
    EXPECT_EQ(own_tab.user, 0);
    EXPECT_EQ(own_tab.domain, 0);
    EXPECT_TRUE(own_tab.session_id.empty());
    // Another login of the same account keeps its socket.
    EXPECT_EQ(other_login.user, 7);
    EXPECT_EQ(other_login.session_id, "w0000000000000000001");
    http_requests.clear();
}

TEST_F(router, a_successful_parameter_login_finishes_the_request)
{
    accept_parameter_login = true;
    test_connection connection;
    route(connection, get("/a.htm?page=x&username=u&password=p"));
    EXPECT_EQ(taken, (std::vector<std::string>{"parameter_login a.htm"}));
}

TEST_F(router, an_ajax_request_of_a_live_session_goes_to_the_command_table)
{
    test_connection connection;
    route(connection, get("/ajax.htm?action=no_such_command", with_cookie(user_session)));
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(status_of(answer_of(connection)), "HTTP/1.1 404 Not Found");
    // Without a session it is an ordinary request.
    route(connection, get("/ajax.htm?action=no_such_command"));
    EXPECT_EQ(taken, (std::vector<std::string>{"visitor ajax.htm"}));
}

TEST_F(router, a_branch_not_built_is_answered_404)
{
    web_router_hooks = web_router_duties();
    web_router_own = web_router_handlers();
    for (const char* target : {"/post.htm", "/remote_call.htm", "/", "/a.htm?page=x&username=u&password=p"}) {
        SCOPED_TRACE(target);
        test_connection connection;
        route(connection, get(target));
        const std::string reply = answer_of(connection);
        EXPECT_EQ(status_of(reply), "HTTP/1.1 404 Not Found");
        EXPECT_NE(body_of(reply).find("File was not found"), std::string::npos);
        EXPECT_FALSE(connection.sent_anything());
    }
}

TEST_F(router, a_response_is_counted_and_ignored)
{
    test_connection connection;
    connection.request.session_id = str("earlier");
    const uint64_t before = http_request_count;
    route(connection, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(http_request_count, before + 1);
    EXPECT_EQ(web_requests_routed(), before + 1);
    EXPECT_TRUE(taken.empty());
    EXPECT_FALSE(connection.sent_anything());
    EXPECT_EQ(connection.request.session_id, str("earlier"));
    route(connection, get("/"));
    EXPECT_EQ(http_request_count, before + 2);
}

TEST_F(router, the_session_cookie_binds_each_request_anew)
{
    test_connection connection;
    route(connection, get("/usr_index.htm", std::string("Cookie: lang=de; SESSION=\" ") + user_session + "-x \"\r\n"));
    EXPECT_EQ(connection.request.session_id, str(user_session));
    EXPECT_EQ(connection.request.user, 7);
    EXPECT_EQ(connection.request.domain, 3);
    EXPECT_EQ(taken, (std::vector<std::string>{"session usr_index.htm"}));

    taken.clear();
    route(connection, get("/usr_index.htm"));
    EXPECT_TRUE(connection.request.session_id.empty());
    EXPECT_EQ(connection.request.user, 0);
    EXPECT_EQ(connection.request.domain, 0);
    EXPECT_EQ(taken, (std::vector<std::string>{"visitor usr_index.htm"}));
}

TEST_F(router, the_session_keeps_the_request_names_and_the_parameters_of_the_request_served)
{
    test_connection connection;
    route(connection, get("/a.htm?x=1", with_cookie(user_session)));
    const session& user = http_sessions[str(user_session)];
    EXPECT_EQ(user.params, (std::map<str, str>{{str("x"), str("1")}}));
    EXPECT_EQ(user.expiry.pending(), true);
    route(connection, get("//b.htm?Y=%41+b", with_cookie(user_session)));
    EXPECT_EQ(user.params, (std::map<str, str>{{str("y"), str("A b")}}));
    EXPECT_EQ(connection.request.args, (std::map<str, str>{{str("y"), str("A b")}}));
    EXPECT_EQ(user.variable("filename"), str("b.htm?Y=%41+b"));
    EXPECT_EQ(user.variable("host"), str("pbx.example.com"));
    EXPECT_EQ(user.variable("scheme"), str("http://"));
    EXPECT_EQ(user.page, str("b.htm"));
}

TEST_F(router, a_form_body_adds_to_the_query_and_wins)
{
    test_connection connection;
    route(connection,
          "POST /page.htm?a=1&b=3 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
          "7\r\n\r\na=2&c=4");
    EXPECT_EQ(connection.request.args,
              (std::map<str, str>{{str("a"), str("2")}, {str("b"), str("3")}, {str("c"), str("4")}}));
    // Another type of body is not read as parameters.
    route(connection, "POST /page.htm?a=1 HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\na=2");
    EXPECT_EQ(connection.request.args, (std::map<str, str>{{str("a"), str("1")}}));
}

const char* const upgrade_headers =
    "Connection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

TEST_F(router, the_sample_handshake_of_rfc_6455_upgrades_the_connection)
{
    test_connection connection;
    route(connection, get("/", std::string(upgrade_headers) + "sec-websocket-version: 13\r\n" +
                                   with_cookie(user_session)));
    EXPECT_EQ(answer_of(connection),
              "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    EXPECT_EQ(connection.request.kind, http_request::websocket);
    EXPECT_EQ(connection.request.session_id, str(user_session));
    EXPECT_TRUE(connection.request.keepalive_pending());
    // Nothing else of the router ran: a browser call's media security is
    // made per call, not per connection.
    EXPECT_TRUE(taken.empty()) << testing::PrintToString(taken);
}

TEST_F(router, an_upgrade_needs_version_13_a_keeping_connection_and_an_origin_of_this_host)
{
    const struct {
        std::string request;
        const char* status;  // nullptr: nothing is sent
        bool upgraded;
    } cases[] = {
        {get("/", std::string(upgrade_headers) + "sec-websocket-version: 8\r\n"), nullptr, false},
        {get("/", upgrade_headers), nullptr, false},
        {"GET / HTTP/1.0\r\n" + std::string(upgrade_headers) + "sec-websocket-version: 13\r\n\r\n", "", false},
        {"GET /\r\n" + std::string(upgrade_headers) + "sec-websocket-version: 13\r\n\r\n", "", false},
        {"GET / HTTP/0.9\r\n" + std::string(upgrade_headers) + "sec-websocket-version: 13\r\n\r\n", "", false},
        // The tokens are read in order: a close before the upgrade does not
        // stop it.
        {get("/", "Connection: close, upgrade\r\nUpgrade: websocket\r\nsec-websocket-version: 13\r\n"),
         "HTTP/1.1 101 WebSocket Protocol Handshake", true},
        {get("/", std::string(upgrade_headers) + "sec-websocket-version: 13\r\nOrigin: http://PBX.example.com\r\n"),
         "HTTP/1.1 101 WebSocket Protocol Handshake", true},
        {get("/", std::string(upgrade_headers) + "sec-websocket-version: 13\r\nOrigin: http://pbx.example.com:80\r\n"),
         "HTTP/1.1 101 WebSocket Protocol Handshake", true},
        // Another port of the same name is another site.
        {get("/", std::string(upgrade_headers) + "sec-websocket-version: 13\r\nOrigin: http://pbx.example.com:8080\r\n"),
         "HTTP/1.1 403 Forbidden", false},
        {get("/", std::string(upgrade_headers) + "sec-websocket-version: 13\r\nOrigin: https://evil.example\r\n"),
         "HTTP/1.1 403 Forbidden", false},
        {get("/", std::string(upgrade_headers) + "sec-websocket-version: 13\r\nOrigin: null\r\n"),
         "HTTP/1.1 403 Forbidden", false},
        {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\nOrigin: http://[::1]:8080\r\n" + std::string(upgrade_headers) +
             "sec-websocket-version: 13\r\n\r\n",
         "HTTP/1.1 101 WebSocket Protocol Handshake", true},
        {get("/", "Connection: upgrade\r\nUpgrade: h2c\r\n"), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        test_connection connection;
        taken.clear();
        route(connection, c.request);
        if (!c.status) {
            EXPECT_FALSE(connection.sent_anything());
            EXPECT_TRUE(taken.empty());
        } else if (*c.status) {
            EXPECT_EQ(status_of(answer_of(connection)), c.status);
        } else {
            // Not an upgrade: the request went on through the router.
            EXPECT_EQ(taken, (std::vector<std::string>{"visitor welcome.htm"}));
        }
        EXPECT_EQ(connection.request.kind == http_request::websocket, c.upgraded);
        // An upgraded connection lives on, whatever the HTTP exchange said.
        if (c.upgraded) {
            EXPECT_FALSE(connection.request.connection_close);
        }
        // Without a live session there is no keep-alive ping.
        EXPECT_FALSE(connection.request.keepalive_pending());
    }
}

TEST_F(router, phones_bare_paths_are_rewritten_to_provisioning_or_the_tftp_folder)
{
    pnp_file_prefixes.insert({16, str("????????????.cfg")});
    pnp_user_agents.insert(str("Yealink"));
    const char* const phone = "User-Agent: Yealink SIP-T46S 66.85.0.5\r\n";
    system_log_capture log({log_category::PROV});
    const struct {
        std::string request;
        std::vector<std::string> handlers;
        const char* status;
    } cases[] = {
        {get("/001122aabbcc.cfg"), {"provisioning 001122aabbcc.cfg"}, nullptr},
        {get("/001122aabbcc.cfgx"), {"visitor 001122aabbcc.cfgx"}, nullptr},
        // The pattern wins over the phone's folder.
        {get("/001122aabbcc.cfg", phone), {"provisioning 001122aabbcc.cfg"}, nullptr},
        {get("/x.cfg", phone), {}, "HTTP/1.1 404 Not Found"},
        {get("/prov/x.cfg", phone), {"provisioning x.cfg"}, nullptr},
        {get("/", phone), {"visitor welcome.htm"}, nullptr},
        {get("/x.cfg", "User-Agent: Polycom 5.0\r\n"), {"visitor x.cfg"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        test_connection connection;
        taken.clear();
        route(connection, c.request);
        EXPECT_EQ(taken, c.handlers);
        if (c.status) {
            EXPECT_EQ(status_of(answer_of(connection)), c.status);
        }
    }
    EXPECT_EQ(log.level_of("Loading file x.cfg from UA \"Yealink SIP-T46S 66.85.0.5\" from the tftp folder"), 5);
}

void write_file(const std::string& name, const std::string& content)
{
    std::ofstream(name, std::ios::binary) << content;
}

// The width and height a BMP file's header gives.
std::pair<int, int> bmp_size(const std::string& bmp)
{
    auto number = [&](size_t at) {
        return int(uint8_t(bmp[at])) | int(uint8_t(bmp[at + 1])) << 8 | int(uint8_t(bmp[at + 2])) << 16 |
               int(uint8_t(bmp[at + 3])) << 24;
    };
    return bmp.size() < 26 ? std::pair<int, int>{-1, -1} : std::pair<int, int>{number(18), number(22)};
}

TEST_F(router, fixed_paths_serve_files_below_their_folders_only)
{
    mkdir("tftp", 0700);
    mkdir("tftp/sub", 0700);
    mkdir("recordings", 0700);
    write_file("pbx.xml", "<secret/>");
    write_file("tftp/small.cfg", "hello");
    write_file("tftp/empty.cfg", "");
    write_file("tftp/edge.bin", std::string(tftp_stream_bytes - 1, 'e'));
    write_file("tftp/big.bin", std::string(tftp_stream_bytes, 'b'));
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "PNGDATA";
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
    write_file("recordings/a.png", png);
    write_file("recordings/s.svg", svg);
    write_file("recordings/svg.png", svg);
    write_file("recordings/png.gif", png);
    write_file("recordings/c.jpg", "\xff\xd8\xffJPEG");
    write_file("recordings/a.wav", "RIFF");
    write_file("outside.png", "OUTSIDE");
    ASSERT_EQ(symlink("../pbx.xml", "tftp/link.cfg"), 0);
    ASSERT_EQ(symlink("../outside.png", "recordings/b.png"), 0);
    ASSERT_EQ(symlink("sub", "tftp/inner"), 0);
    write_file("tftp/sub/in.cfg", "inner");
    // Links that leave the folder on the way and come back, or name it by
    // its absolute path, stay inside.
    const std::string here = std::filesystem::current_path().string();
    ASSERT_EQ(symlink("../tftp/small.cfg", "tftp/round.cfg"), 0);
    ASSERT_EQ(symlink((here + "/tftp/small.cfg").c_str(), "tftp/absolute_in.cfg"), 0);
    ASSERT_EQ(symlink((here + "/pbx.xml").c_str(), "tftp/absolute_out.cfg"), 0);

    const struct {
        std::string target;
        const char* status;  // nullptr: went on through the router
        const char* body;    // nullptr: not compared
    } cases[] = {
        {"/tftp/small.cfg", "HTTP/1.1 200 Ok", "hello"},
        {"/tftp/inner/in.cfg", "HTTP/1.1 200 Ok", "inner"},
        {"/tftp/empty.cfg", "HTTP/1.1 404 Not Found", nullptr},
        {"/tftp/missing.cfg", "HTTP/1.1 404 Not Found", nullptr},
        {"/tftp/link.cfg", "HTTP/1.1 404 Not Found", nullptr},
        {"/tftp/round.cfg", "HTTP/1.1 200 Ok", "hello"},
        {"/tftp/absolute_in.cfg", "HTTP/1.1 200 Ok", "hello"},
        {"/tftp/absolute_out.cfg", "HTTP/1.1 404 Not Found", nullptr},
        {"/tftp/sub", "HTTP/1.1 404 Not Found", nullptr},
        {"/tftp/../pbx.xml", nullptr, nullptr},
        {"/images/a.png", "HTTP/1.1 200 Ok", png.c_str()},
        {"/images/c.jpg", "HTTP/1.1 200 Ok", "\xff\xd8\xffJPEG"},
        // Only pictures a browser cannot run, by their bytes.
        {"/images/s.svg", nullptr, nullptr},
        {"/images/svg.png", nullptr, nullptr},
        {"/images/a.wav", nullptr, nullptr},
        {"/images/b.png", nullptr, nullptr},
        {"/images/sub/a.png", nullptr, nullptr},
        {"/images/../pbx.xml", nullptr, nullptr},
        {"/js/x.js", "HTTP/1.1 200 Ok", "var x;"},
        {"/x.cgi", "HTTP/1.1 500 Loop Detected", nullptr},
        {"/x.cgi?a=1", "HTTP/1.1 500 Loop Detected", nullptr},
        {"/x.cgi/y", "HTTP/1.1 200 Ok", "var x;"},
        {"/x.cgi/z", nullptr, nullptr},
        {"/robots.txt", "HTTP/1.1 200 Ok", "User-agent: *\r\nDisallow: /\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        test_connection connection;
        taken.clear();
        route(connection, get(c.target));
        if (!c.status) {
            EXPECT_EQ(taken.size(), 1u);
            EXPECT_EQ(taken.empty() ? std::string() : taken[0].substr(0, 8), "visitor ");
            EXPECT_FALSE(connection.sent_anything());
            continue;
        }
        EXPECT_TRUE(taken.empty());
        const std::string reply = answer_of(connection);
        EXPECT_EQ(status_of(reply), c.status);
        if (c.body) {
            EXPECT_EQ(body_of(reply), c.body);
        }
    }

    test_connection connection;
    for (const char* picture : {"/images/a.png", "/images/png.gif"}) {
        route(connection, get(picture));
        const std::string answer = answer_of(connection);
        EXPECT_EQ(header_of(answer, "Content-Type"), "image/png") << picture;
        EXPECT_EQ(header_of(answer, "X-Content-Type-Options"), "nosniff") << picture;
    }
    route(connection, get("/js/x.js"));
    std::string reply = answer_of(connection);
    EXPECT_EQ(header_of(reply, "Last-Modified"), "Mon, 01-Jan-2024 00:00:00 GMT");
    EXPECT_EQ(header_of(reply, "Cache-Control"), "public");
    EXPECT_EQ(header_of(reply, "Content-Type"), "application/javascript");

    // Below the streaming size a file goes out whole; from it on it streams.
    route(connection, get("/tftp/edge.bin"));
    reply = answer_of(connection);
    EXPECT_EQ(header_of(reply, "Cache-Control"), "no-cache");
    EXPECT_EQ(body_of(reply).size(), size_t(tftp_stream_bytes - 1));
    EXPECT_LT(connection.request.streamed_fd(), 0);
    route(connection, get("/tftp/big.bin"));
    EXPECT_GE(connection.request.streamed_fd(), 0);
    reply = answer_of(connection);
    EXPECT_LT(connection.request.streamed_fd(), 0);
    EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
    EXPECT_EQ(header_of(reply, "Content-Length"), std::to_string(tftp_stream_bytes));
}

TEST_F(router, performance_draws_the_letters_of_its_name)
{
    const struct {
        const char* target;
        std::pair<int, int> size;
    } cases[] = {
        {"/performance/bdz.bmp", {3, 25}},
        {"/performance/aaa.bmp", {3, 1}},
        {"/performance", {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        test_connection connection;
        route(connection, get(c.target));
        const std::string reply = answer_of(connection);
        EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
        EXPECT_EQ(header_of(reply, "Content-Type"), "image/bmp");
        EXPECT_EQ(body_of(reply).substr(0, 2), "BM");
        EXPECT_EQ(bmp_size(body_of(reply)), c.size);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
