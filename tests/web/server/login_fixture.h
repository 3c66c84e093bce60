// The web server's login steps as the wiring joins them to the router, over
// a real connection: a web file store that knows every page (its body names
// the page and the session's type, so a test sees what was served and to
// whom), one domain with two extensions, and the replies read whole with the
// output hold released at once.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "crypto/md5.h"
#include "db/schema.h"
#include "runtime/net/access_list.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"
#include "tests/web/server/api_test_connection.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/page_dispatch.h"
#include "web/server/page_serving.h"
#include "web/server/router.h"
#include "web/server/script_logins.h"
#include "web/server/session.h"

namespace login_test {

using api_test::body_of;
using api_test::header_of;
using api_test::status_of;
using api_test::test_connection;

class login_fixture : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        bw_clear_all();
        install_boundary(web_file_hooks,
                         {
                             .get_web_file = [](const str& name, str& stamp, int32_t, int32_t) {
                                 stamp.clear();
                                 return name == "missing.htm" ? str() : str("page ") + name;
                             },
                             .render_page = [](http_request& request, const str& content, const str&) {
                                 const session& s = get_session(request.session_id);
                                 request.page_parts.push_back(
                                     content + str::sprintf(" type %d user %d", str::make_arg(int(s.type)),
                                                            str::make_arg(request.user)));
                             },
                         });
        domain = make_domain("pbx.example.test");
        alice = make_extension(domain, {"40"});
        bob = make_extension(domain, {"41"});
        extensions.set(users.get(alice, users_col::id).to_int(), extensions_col::web_pass, str("alice-pw"), false);
        extensions.set(users.get(bob, users_col::id).to_int(), extensions_col::web_pass, str("bob-pw"), false);
        set_registry_value(setting::pw_user, str("root"));
        set_registry_value(setting::pw_pass, md5_hex(str("root-pw")));
        set_registry_value(setting::languages_web, str("en de"));
    }
    void TearDown() override
    {
        web_router_hooks = web_router_duties();
        web_file_hooks = web_file_duties();
        http_sessions.clear();
        bw_clear_all();
        accounts_fixture::TearDown();
    }

    // Routes one request and gives its whole reply; a held reply (failed
    // login, redirect) is released at once, and whether it was held is
    // kept in held.
    std::string exchange(test_connection& c, const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        handle_http_request(c.request, value_of(text));
        held = c.request.is_suspended;
        c.request.end_slowdown();
        c.request.is_suspended = false;
        c.request.flush();
        return c.reply();
    }

    static std::string get(const std::string& target, const std::string& headers = std::string())
    {
        return "GET " + target + " HTTP/1.1\r\nHost: pbx.example.test\r\n" + headers + "\r\n";
    }
    static std::string post(const std::string& target, const std::string& body,
                            const std::string& headers = std::string())
    {
        return "POST " + target + " HTTP/1.1\r\nHost: pbx.example.test\r\n" + headers +
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
    static std::string cookie(const std::string& id) { return "Cookie: session=" + id + "\r\n"; }
    // The id a Set-Cookie header hands out.
    static std::string cookie_id(const std::string& reply)
    {
        const std::string value = header_of(reply, "Set-Cookie");
        if (value.rfind("session=", 0) != 0) return std::string();
        return value.substr(8, value.find(';') - 8);
    }
    // A visitor's session as the login form's POST starts it, here with
    // nothing typed.
    std::string visit(test_connection& c) REQUIRES(ctrl_run_mutex)
    {
        return cookie_id(exchange(c, post("/login.htm", "login_account=")));
    }

    int domain = 0;
    int alice = 0;
    int bob = 0;
    bool held = false;
};

}  // namespace login_test
