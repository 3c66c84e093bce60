// The REST door as the wiring installs it behind the router, over real
// connections: the login fixture's domain and extensions 40 and 41, a second
// domain with extension 50, a queue and a hunt group, a system administrator
// and a domain administrator of each domain.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/text/encoding.h"
#include "tests/web/server/login_fixture.h"
#include "web/rest/rest_dispatch.h"
#include "web/rest/rest_session.h"
#include "web/server/api_entries.h"

namespace rest_test {

using namespace login_test;

class rest_fixture : public login_fixture {
protected:
    void SetUp() override
    {
        login_fixture::SetUp();
        api_service_hooks.handle_rest_request = handle_rest_request;
        clear_rest_login_memory();
        other_domain = make_domain("other.example.test");
        carol = make_extension(other_domain, {"50"});
        queue = make_account(domain, {"70"}, "acds");
        hunt = make_account(domain, {"71"}, "hunts");
        add_admin("sysadm", "sys-pw", 0);
        add_admin("dadm", "dom-pw", domain);
        add_admin("oadm", "other-pw", other_domain);
    }
    void TearDown() override
    {
        api_service_hooks = api_service_duties{};
        clear_rest_login_memory();
        login_fixture::TearDown();
    }

    int add_admin(const char* name, const char* password, int admin_domain) REQUIRES(ctrl_run_mutex)
    {
        const int row = admins.add(false);
        admins.set(row, admins_col::name, str(name), false);
        admins.set(row, admins_col::domain, admin_domain == 0 ? str() : str(admin_domain, 1), false);
        admins.set(row, admins_col::password, str(password), false);
        return row;
    }

    static std::string basic(const std::string& user, const std::string& password)
    {
        return "Authorization: Basic " + text_of(base64_encode(str((user + ":" + password).c_str()), 1000)) + "\r\n";
    }
    static std::string request(const std::string& method, const std::string& target, const std::string& headers,
                               const std::string& body = std::string())
    {
        return method + " " + target + " HTTP/1.1\r\nHost: pbx.example.test\r\n" + headers +
               (body.empty() ? std::string() : "Content-Type: application/json\r\nContent-Length: " +
                                                   std::to_string(body.size()) + "\r\n") +
               "\r\n" + body;
    }
    std::string rest(const std::string& method, const std::string& target, const std::string& headers = "",
                     const std::string& body = "") REQUIRES(ctrl_run_mutex)
    {
        test_connection c;
        return exchange(c, request(method, target, headers, body));
    }
    // Logs in through the session resource; the id from the reply body.
    std::string rest_log_in(const std::string& value) REQUIRES(ctrl_run_mutex)
    {
        const std::string reply =
            rest("POST", "/rest/system/session", "", "{\"name\":\"auth\",\"value\":\"" + value + "\"}");
        const std::string body = body_of(reply);
        return body.size() >= 2 ? body.substr(1, body.size() - 2) : std::string();
    }

    int other_domain = 0;
    int carol = 0;
    int queue = 0;
    int hunt = 0;
};

}  // namespace rest_test
